// The review window's time axis: the recording's seconds or its wall clock.

#include "review_window.h"

#include "plot_canvas.h"
#include "time_axis.h"

#include <QStatusBar>

namespace sdx {

void ReviewWindow::useTimeAxis()
{
    timeAxis_ = new TimeAxisChoice(*statusBar(), *plot_->xAxis, plot_->xAxis->label());
    // Beside the choice, a narrow window breaks what the file held over two lines rather than
    // cut it short.
    status_->setWordWrap(true);
    if (const std::optional<QDateTime> &wall = file_.wallStart())
        timeAxis_->setZero(wall->toMSecsSinceEpoch() * 1000, QTimeZone(wall->offsetFromUtc()));
    else if (file_.kind() == ReviewKind::Recording)
        timeAxis_->setUnavailable(
            QStringLiteral("The recording has no frames to tell the time by"));
    else
        timeAxis_->setUnavailable(QStringLiteral("%1 has no times: the axis counts its frames")
                                      .arg(file_.kind() == ReviewKind::DataLog
                                               ? QStringLiteral("A data log")
                                               : QStringLiteral("A raw capture")));
    connect(timeAxis_, &TimeAxisChoice::changed, plot_, [this] { plot_->replot(); });
}

} // namespace sdx
