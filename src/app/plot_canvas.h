#pragma once

// The plot's drawing surface: QCustomPlot drawing every layer into one opaque buffer.
//
// QCustomPlot clears its buffers to transparent and, on every paint, fills the widget with its
// background and blends each buffer over it, the always-empty overlay layer's buffer included:
// several passes over every pixel for each picture. Here all layers share one buffer, which is
// cleared to the background colour and so stays opaque; a paint is then one plain copy. This
// halves what an empty picture costs to draw, which a live plot pays up to thirty times a
// second. Pictures written to files are drawn afresh and do not use the buffer.
//
// A screen reader reads the canvas as a chart named "Plot" whose description is the legend: each
// channel's name and the value it shows.

#include "accessible_views.h"
#include "plot_colours.h"
#include "plot_library.h"

namespace sdx {

class PlotCanvas : public QCustomPlot, public SpokenWidget {
    Q_OBJECT

public:
    explicit PlotCanvas(QWidget *parent = nullptr);

    // What the buffer is cleared to: the background of every picture drawn on screen.
    void setBackgroundColour(const QColor &colour);
    QColor backgroundColour() const { return background_; }
    // The palette's background under the picture and its text colour on the axes, both value
    // axes, their labels and grids, and the legend's text.
    void applyColours(const PlotColours &colours);
    // The legend moved out of the picture to its right, at the top, without frame or fill.
    void putLegendBeside();

    void setSpokenLegend(const QString &legend) { spokenLegend_ = legend; }
    QAccessible::Role spokenRole() const override { return QAccessible::Chart; }
    QString spokenName() const override { return QStringLiteral("Plot"); }
    QString spokenDescription() const override { return spokenLegend_; }

private:
    QColor background_ = Qt::white;
    QString spokenLegend_;
};

} // namespace sdx
