// The live plot's view tools and statistics (plot_window.h): the hooks the shared tools of both
// plot windows call, the second value axis and the statistics below the plot.

#include "plot_view_tools.h"
#include "plot_window.h"
#include "range_statistics_table.h"
#include "view_statistics.h"

#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QStatusBar>
#include <QStringList>
#include <QToolBar>

#include <algorithm>
#include <bit>

namespace sdx {

// Wires the shared view tools to this window through hooks and builds the statistics dock, hidden
// until its action is checked. The hooks capture this, so they must not be called once the window
// is gone.
void PlotWindow::buildViewTools()
{
    PlotViewTools::Hooks hooks;
    hooks.current = [this] {
        return currentView();
    };
    hooks.restore = [this](const SavedPlotView &view) {
        restoreView(view);
    };
    hooks.reset = [this] {
        resetZoom();
    };
    hooks.fix = [this](bool timeToo) {
        fixView(timeToo);
    };
    hooks.changed = [this] {
        showValueLimits();
        scheduleRedraw();
    };
    tools_ = new PlotViewTools(plot_, this, std::move(hooks));
    connect(tools_, &PlotViewTools::rightAxisChanged, this, &PlotWindow::useRightAxis);

    statistics_ = new RangeStatisticsTable(QStringLiteral("Statistics of the frames in view"));
    statisticsDock_ = new QDockWidget(QStringLiteral("Statistics"), this);
    statisticsDock_->setObjectName(QStringLiteral("statisticsDock"));
    // With no close or float button, the dock's visibility follows the checkable action alone, so
    // the two cannot drift apart.
    statisticsDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    statisticsDock_->setWidget(statistics_);
    addDockWidget(Qt::BottomDockWidgetArea, statisticsDock_);
    statisticsDock_->hide();

    QToolBar *bar = tools_->toolBar();
    QAction *shown = bar->addAction(QStringLiteral("S&tatistics"));
    shown->setObjectName(QStringLiteral("statisticsAction"));
    shown->setCheckable(true);
    shown->setToolTip(QStringLiteral("Show the statistics of the frames in view"));
    connect(shown, &QAction::toggled, this, [this](bool on) {
        statisticsDock_->setVisible(on);
        if (!on)
            return;
        // Room for a few rows; the plot keeps the rest of the height.
        const int rows = fontMetrics().height() * 2 * 5;
        // The smaller of ten font heights and a third of the window: with a 16 pixel font that is
        // 160 in a window 600 high, but 100 in one 300 high.
        resizeDocks({statisticsDock_}, {std::min(rows, height() / 3)}, Qt::Vertical);
        updateStatistics(visibleRange(), true);
    });
    QAction *copy = bar->addAction(QStringLiteral("Cop&y Statistics"));
    copy->setObjectName(QStringLiteral("copyStatistics"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setToolTip(QStringLiteral("Copy the statistics of the frames in view as text (Ctrl+C)"));
    connect(copy, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(statisticsText()); });
    reachByKeyboard(bar);
}

// The fields are filled by position: three ranges, then two flags. Swapping two of the same type
// would still compile and restore the wrong view.
SavedPlotView PlotWindow::currentView() const
{
    return {plot_->xAxis->range(), plot_->yAxis->range(), plot_->yAxis2->range(), !autoRange(),
            paused_};
}

void PlotWindow::restoreView(const SavedPlotView &view)
{
    setPaused(view.still);
    setAutoRange(!view.fixedValues);
    // Only a still view gets its time range back; live, the right edge follows now, so a saved
    // time would be stale.
    if (view.still)
        plot_->xAxis->setRange(view.time);
    if (view.fixedValues) {
        plot_->yAxis->setRange(view.values);
        plot_->yAxis2->setRange(view.rightValues);
        showValueLimits();
    }
    scheduleRedraw();
}

// Back to the live view of the span, with the values' range as it was before the first zoom.
void PlotWindow::resetZoom()
{
    // The view is copied before the reset, which destroys the saved one. Clearing still makes the
    // reset end live even if the picture was paused before the first zoom. With nothing saved,
    // only the pause is lifted.
    if (beforeZoom_) {
        SavedPlotView view = *beforeZoom_;
        beforeZoom_.reset();
        view.still = false;
        restoreView(view);
    } else {
        setPaused(false);
    }
}

void PlotWindow::fixView(bool timeToo)
{
    // Saved before the range is fixed and the picture paused, because currentView reads both
    // states. A second zoom keeps the first save, so Reset Zoom undoes the whole series.
    if (!beforeZoom_)
        beforeZoom_ = std::make_unique<SavedPlotView>(currentView());
    if (autoRange())
        setAutoRange(false);
    if (timeToo && !paused_) {
        setPaused(true);
        statusBar()->showMessage(QStringLiteral("Zoomed in: the picture stands still, as when "
                                                "paused. Reset Zoom (Ctrl+0) returns to live."));
    }
}

void PlotWindow::useRightAxis()
{
    const std::bitset<kChannels> right = tools_->onRightAxis();
    for (std::size_t k = 0; k < kChannels; ++k)
        graphs_[k]->setValueAxis(right.test(k) ? plot_->yAxis2 : plot_->yAxis);
    plot_->yAxis2->setVisible(right.any());
    QStringList names;
    for (std::size_t k = 0; k < kChannels; ++k) {
        if (right.test(k))
            names.append(shownNames_[k]);
    }
    plot_->yAxis2->setLabel(names.join(QStringLiteral(", ")));
    // With a fixed range the right axis starts from the left one's limits, such as -1 to 1,
    // replacing what it had.
    if (right.any() && !autoRange())
        plot_->yAxis2->setRange(plot_->yAxis->range());
    scheduleRedraw();
}

// Live the figures change at most every kStatisticsMs, and only while they are shown; exact
// statistics of a long view go over up to a million frames.
void PlotWindow::updateStatistics(TimeRange range, bool now)
{
    // The highest channel seen plus one: channels 0 and 2 give binary 101 and so 3, which names
    // the unseen channel 1 too. This comes before the early returns because the tools need the
    // names even while the dock is hidden.
    const auto channels = std::size_t(std::bit_width(history_.channelsSeen()));
    if (channels != namedChannels_) {
        namedChannels_ = channels;
        tools_->setChannelNames(std::vector<QString>(names_.begin(), names_.begin() + channels));
    }
    if (!statisticsDock_->isVisible() && !now)
        return;
    const auto at = std::chrono::steady_clock::now();
    // Paused or forced updates skip this wait. Live, with drawings 33 ms apart, seven are passed
    // over (231 ms) and the eighth, at 264 ms, updates the table.
    if (!now && !paused_ && at - statisticsAt_ < kStatisticsMs)
        return;
    statisticsAt_ = at;
    statistics_->show(StatisticsInView(history_, range, reduction_), names_, hidden_);
}

QString PlotWindow::statisticsText()
{
    // Drawing first brings the visible range up to date. The forced update then fills the table
    // even when the dock is hidden or was updated a moment ago.
    if (drawable())
        redraw();
    updateStatistics(visibleRange(), true);
    return statistics_->text();
}

} // namespace sdx
