/*
 * Keeps the recent traffic, its counts and an optional raw capture, and feeds them from two sets
 * of listeners. The monitor itself hears the shown line and fills history_ and the window; LiveTap
 * hears the line's own traffic for the capture and, during a replay, for the live history set
 * aside. shownChanged() exchanges the live and the replayed state. A write or flush that fails
 * goes through captureFailed(), which tells the status bar and the window at once and the user a
 * little later. shutDown() undoes the constructor's registrations and must run while the line and
 * the shown line still exist.
 */
#include "traffic_monitor.h"

#include "line/line.h"
#include "prompts.h"
#include "shown_line.h"
#include "status_bar.h"
#include "traffic_monitor_window.h"
#include "window_host.h"
#include "window_placement.h"

#include <QAction>
#include <QFileInfo>
#include <QLocale>

namespace sdx {

namespace {

// Null when the caller gave prompts. ownPrompts_ has to be initialised before prompts_, which
// refers to it when none were given.
std::unique_ptr<DialogPrompts> ownPrompts(WindowHost &host, Prompts *given)
{
    if (given)
        return nullptr;
    return std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle());
}

} // namespace

// The line's own traffic, shown or not: the capture, and the live history while a replay is
// shown.
class TrafficMonitor::LiveTap final : public ChunkListener, public SentListener {
public:
    explicit LiveTap(TrafficMonitor &monitor) : monitor_(monitor) {}

    void bytesReceived(QByteArrayView chunk, LineTime receivedAt) override
    {
        // liveHistory_ exists only while a replay is shown. At other times the monitor's own
        // bytesReceived() fills history_, so a chunk is not held twice.
        if (monitor_.liveHistory_)
            monitor_.liveHistory_->addReceived(chunk, receivedAt);
        if (monitor_.capture_.active()) {
            if (Status written = monitor_.capture_.write(chunk); !written)
                monitor_.captureFailed(written.reason());
        }
    }
    void frameSent(const SentFrame &frame) override
    {
        if (monitor_.liveHistory_)
            monitor_.liveHistory_->addSent(frame.bytes, frame.sentAt);
    }

private:
    TrafficMonitor &monitor_;
};

TrafficMonitor::TrafficMonitor(WindowHost &host, Prompts *prompts)
    : host_(host), line_(&host.line()), shown_(&host.shownLine()),
      live_(std::make_unique<LiveTap>(*this)), ownPrompts_(ownPrompts(host, prompts)),
      prompts_(prompts ? *prompts : *ownPrompts_)
{
    shown_->addChunkListener(this);
    shown_->addSentListener(this);
    line_->received().addChunkListener(live_.get());
    line_->sent().addListener(live_.get());
    connect(shown_, &ShownLine::changed, this, &TrafficMonitor::shownChanged);
    // What the line has counted so far becomes the base, so the monitor counts from its own start.
    counters_.reset(figures(), LineClock::now());

    openAction_ = new QAction(QStringLiteral("&Traffic Monitor"), this);
    host.addViewCommand(openAction_, WindowHost::ViewGroup::Windows);
    openAction_->setObjectName(QStringLiteral("mnuViewTraffic"));
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(openAction_, &QAction::triggered, this, &TrafficMonitor::open);

    captureFlush_.setInterval(kCaptureFlushMs);
    connect(&captureFlush_, &QTimer::timeout, this, &TrafficMonitor::flushCapture);

    host.statusFields().addField(
        QStringLiteral("capture"), 0, StatusBar::Side::Right,
        [this]() -> StatusField {
            // A running capture comes before an old failure. The failure text stays until a
            // capture starts successfully, so the alert remains in the bar until then.
            if (capture_.active())
                return {QStringLiteral("Capturing %1 to %2")
                            .arg(QLocale().formattedDataSize(qint64(capture_.bytes())),
                                 QFileInfo(capture_.path()).fileName())};
            if (!captureFailure_.isEmpty())
                return {QStringLiteral("Capture stopped"), true};
            return {};
        },
        StatusBar::Asking::WhenWoken);
    // A WhenWoken field is not asked while the bar is at rest, so without this a start or stop on
    // a quiet line would not show.
    connect(this, &TrafficMonitor::captureChanged, &host.statusFields(), &StatusBar::wake);
}

TrafficMonitor::~TrafficMonitor()
{
    shutDown();
}

void TrafficMonitor::shutDown()
{
    // A null line_ marks the monitor as shut down, which makes the destructor's call harmless
    // after an explicit one.
    if (!line_)
        return;
    // The window goes first, as it reads the history, the counters and the capture.
    window_.reset();
    capture_.stop();
    captureFlush_.stop();
    shown_->removeChunkListener(this);
    shown_->removeSentListener(this);
    line_->received().removeChunkListener(live_.get());
    line_->sent().removeListener(live_.get());
    line_ = nullptr;
}

void TrafficMonitor::open()
{
    if (!line_)
        return;
    if (!window_) {
        window_ = std::make_unique<TrafficMonitorWindow>(*this);
        // Kept without the replay's addition, so that titled() starts from the plain title at each
        // change.
        windowTitle_ = window_->windowTitle();
        window_->setWindowTitle(shown_->titled(windowTitle_));
        host_.shareViewCommands(window_.get());
        if (const QWidget *main = host_.mainWindow())
            PlaceBeside(*window_, *main);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

LineFigures TrafficMonitor::figures() const
{
    // After shutDown() the shown line may be gone, so it must not be asked.
    if (!line_)
        return {};
    return {shown_->received().counters(), shown_->sent().frames(), shown_->sent().bytes()};
}

// The live history and counters step aside for the replay's, and come back after it.
void TrafficMonitor::shownChanged()
{
    if (!line_)
        return;
    const LineTime now = LineClock::now();
    if (shown_->replaying()) {
        // Only the first replay sets the live state aside. When one replay follows another,
        // liveHistory_ already holds it, and a second swap would put replayed bytes in its place.
        if (!liveHistory_) {
            liveHistory_.emplace(history_.capacity());
            // The contents change places, not the objects, so the window's pointer to history_
            // stays valid.
            std::swap(history_, *liveHistory_);
            liveCounters_ = counters_;
        } else {
            history_.clear();
        }
        counters_ = TrafficCounters();
        counters_.reset(figures(), now);
    } else if (liveHistory_) {
        std::swap(history_, *liveHistory_);
        liveHistory_.reset();
        counters_ = *liveCounters_;
        liveCounters_.reset();
        counters_.resume(figures(), now);
    }
    if (window_) {
        window_->setWindowTitle(shown_->titled(windowTitle_));
        // No bytes came in; the call only gets the view and the counters refreshed.
        window_->trafficArrived(0, now);
    }
}

void TrafficMonitor::bytesReceived(QByteArrayView chunk, LineTime receivedAt)
{
    history_.addReceived(chunk, receivedAt);
    if (window_)
        window_->trafficArrived(std::uint64_t(chunk.size()), receivedAt);
}

void TrafficMonitor::frameSent(const SentFrame &frame)
{
    history_.addSent(frame.bytes, frame.sentAt);
    if (window_)
        window_->trafficArrived(0, frame.sentAt);
}

void TrafficMonitor::toggleCapture()
{
    if (capture_.active()) {
        stopCapture();
        return;
    }
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = QStringLiteral("Capture Received Bytes");
    // After shutDown() the host is no longer asked for its last path.
    request.initialPath = line_ ? host_.lastPath() : QString();
    request.fileName = QStringLiteral("capture.bin");
    request.defaultSuffix = QStringLiteral("bin");
    request.filters
        = QStringList{QStringLiteral("Raw Captures (*.bin)"), QStringLiteral("All Files (*)")};
    request.confirmOverwrite = true;
    const std::optional<QString> path = prompts_.file(request);
    if (!path)
        return;
    if (Status started = startCapture(*path); !started)
        prompts_.message(QStringLiteral("The capture cannot start."), started.reason());
}

Status TrafficMonitor::startCapture(const QString &path)
{
    Status started = capture_.start(QFileInfo(path).absoluteFilePath());
    if (started) {
        captureFailure_.clear();
        captureFlush_.start();
    }
    // Sent after a failed start too; the caller gets the reason from the returned status and shows
    // it.
    Q_EMIT captureChanged();
    return started;
}

void TrafficMonitor::stopCapture()
{
    if (!capture_.active())
        return;
    captureFlush_.stop();
    // Closing can fail as well. captureFailed() then emits captureChanged() itself, hence the
    // return before the signal below.
    if (Status stopped = capture_.stop(); !stopped) {
        captureFailed(stopped.reason());
        return;
    }
    Q_EMIT captureChanged();
}

void TrafficMonitor::flushCapture()
{
    if (Status flushed = capture_.flush(); !flushed)
        captureFailed(flushed.reason());
}

// The capture has stopped by now. The message waits for the notification that found the failure
// to return: a modal box never waits inside the received stream's delivery.
void TrafficMonitor::captureFailed(const QString &reason)
{
    captureFlush_.stop();
    // Set before the signal, because the status field and the window read it in answer.
    captureFailure_ = reason;
    Q_EMIT captureChanged();
    // With this as its context, the queued call is dropped if the monitor is destroyed first; the
    // reason is captured by value to last until it runs.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            prompts_.message(QStringLiteral("The capture stopped: the file cannot be written."),
                             reason);
        },
        Qt::QueuedConnection);
}

} // namespace sdx
