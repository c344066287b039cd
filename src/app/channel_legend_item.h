#pragma once

#include "plot_library.h"

#include <QPixmap>
#include <QString>

namespace sdx {

// One channel in the plot's legend: its line and name (the graph's), and its current value. The
// values of all items are right-aligned in a column wide enough for any value, so that neither
// the legend nor the plot beside it changes width as the values change. A hidden channel is
// drawn faded.
//
// On screen the line with the name, and the value, are drawn from pictures, each made again only
// when its text, the look or the size changed: laying out text is most of what a legend costs,
// and a live plot draws it several times a second. Exported pictures draw the text itself.
class ChannelLegendItem : public QCPPlottableLegendItem {
    Q_OBJECT

public:
    ChannelLegendItem(QCPLegend *legend, QCPAbstractPlottable *graph);

    QString valueText() const { return value_; }
    bool shown() const { return shown_; }
    void setValueText(const QString &value) { value_ = value; }
    void setShown(bool shown) { shown_ = shown; }
    // Without a value (a review has none to show), the entry takes the name's width alone.
    void setShowsValue(bool shows)
    {
        showsValue_ = shows;
        measuredSize_ = {};
    }

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    struct Look {
        QString text;
        bool shown = true;
        QSize size;
        qreal pixelRatio = 0;
        bool operator==(const Look &) const = default;
    };
    struct Picture {
        QPixmap pixmap;
        Look look;
    };

    void paintName(QCPPainter *painter);
    void paintValue(QCPPainter *painter);
    void drawPicture(QCPPainter *painter, Picture &picture, const QString &text,
                     void (ChannelLegendItem::*paint)(QCPPainter *));

    QString value_;
    bool shown_ = true;
    bool showsValue_ = true;
    Picture name_;
    Picture valuePicture_;
    mutable QString measuredName_;
    mutable QSize measuredSize_;
};

} // namespace sdx
