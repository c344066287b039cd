#pragma once

// Marks drawn on a plot as labelled lines: a dashed vertical line at each mark's key across the
// plot, its text at the top beside it, cut short with an ellipsis when long. The items are made
// as they are first needed and then reused, so a plot drawn thirty times a second makes none
// anew; at most kMostDrawn are drawn, the first ones given.

#include <QColor>
#include <QString>

#include <cstddef>
#include <vector>

class QCustomPlot;
class QCPItemStraightLine;
class QCPItemText;

namespace sdx {

struct DrawnMark {
    double key = 0;
    QString text;
};

class MarkLines {
public:
    static constexpr std::size_t kMostDrawn = 200;
    // A label longer than this many characters is cut short.
    static constexpr int kLongestLabel = 32;

    explicit MarkLines(QCustomPlot &plot) : plot_(plot) {}

    // Shows these marks, and no others; does not replot.
    void show(const std::vector<DrawnMark> &marks, const QColor &colour);
    std::size_t shown() const { return shown_; }
    // The label of the i-th shown mark, as drawn.
    QString label(std::size_t i) const;

private:
    struct Item {
        QCPItemStraightLine *line;
        QCPItemText *text;
    };

    QCustomPlot &plot_;
    std::vector<Item> items_;
    std::size_t shown_ = 0;
};

} // namespace sdx
