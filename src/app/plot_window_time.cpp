// The live plot's time: its clocks, the time axis and the marks drawn on it.

#include "plot_window.h"

#include "plot_library.h"
#include "time_axis.h"

#include <QStatusBar>

namespace sdx {

namespace {

// A screen reader is told of this many marks in view at most, and how many more there are.
constexpr std::size_t kMostSpokenMarks = 20;

std::int64_t unixMicros(WallClock::time_point wall)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
}

} // namespace

void PlotWindow::useTimeAxis()
{
    timeAxis_ = new TimeAxisChoice(*statusBar(), *plot_->xAxis, plot_->xAxis->label());
    timeAxis_->setZero(unixMicros(clock_.wall));
    markLines_ = std::make_unique<MarkLines>(*plot_);
    connect(timeAxis_, &TimeAxisChoice::changed, this, [this] {
        if (cursor_)
            moveCursor(cursor_);
        scheduleRedraw();
    });
}

void PlotWindow::setClock(RecordStart clock)
{
    clock_ = clock;
    origin_ = clock.line;
    timeAxis_->setZero(unixMicros(clock.wall));
}

void PlotWindow::drawMarks(TimeRange range)
{
    const auto &marks = history_.marks().all();
    drawnMarks_.clear();
    for (std::size_t i = history_.marks().firstFrom(range.from);
         i < marks.size() && marks[i].at <= range.to && drawnMarks_.size() < MarkLines::kMostDrawn;
         ++i)
        drawnMarks_.push_back({secondsOf(marks[i].at), marks[i].text});
    markLines_->show(drawnMarks_, cursorText_->color());
}

QString PlotWindow::spokenMarks() const
{
    if (drawnMarks_.empty())
        return {};
    QStringList marks;
    for (std::size_t i = 0; i < std::min(drawnMarks_.size(), kMostSpokenMarks); ++i)
        marks.append(QStringLiteral("%1 at %2")
                         .arg(drawnMarks_[i].text, timeAxis_->textOf(drawnMarks_[i].key)));
    QString text = QStringLiteral("marks: ") + marks.join(QStringLiteral("; "));
    if (drawnMarks_.size() > kMostSpokenMarks)
        text += QStringLiteral("; %1 more").arg(drawnMarks_.size() - kMostSpokenMarks);
    return text;
}

} // namespace sdx
