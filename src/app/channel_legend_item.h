#pragma once

#include "plot_library.h"

#include <QString>

namespace sdx {

// One channel in the plot's legend: its line and name (the graph's), and its current value. The
// values of all items are right-aligned in a column wide enough for any value, so that neither
// the legend nor the plot beside it changes width as the values change. A hidden channel is
// drawn faded.
class ChannelLegendItem : public QCPPlottableLegendItem {
    Q_OBJECT

public:
    ChannelLegendItem(QCPLegend *legend, QCPAbstractPlottable *graph);

    QString valueText() const { return value_; }
    bool shown() const { return shown_; }
    void setValueText(const QString &value) { value_ = value; }
    void setShown(bool shown) { shown_ = shown; }

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    QString value_;
    bool shown_ = true;
};

} // namespace sdx
