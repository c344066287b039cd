#include "traffic_monitor.h"

#include "line/line.h"
#include "prompts.h"
#include "status_bar.h"
#include "traffic_monitor_window.h"
#include "window_host.h"
#include "window_placement.h"

#include <QAction>
#include <QFileInfo>
#include <QLocale>

namespace sdx {

namespace {

std::unique_ptr<DialogPrompts> ownPrompts(WindowHost &host, Prompts *given)
{
    if (given)
        return nullptr;
    return std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle());
}

} // namespace

TrafficMonitor::TrafficMonitor(WindowHost &host, Prompts *prompts)
    : host_(host), line_(&host.line()), ownPrompts_(ownPrompts(host, prompts)),
      prompts_(prompts ? *prompts : *ownPrompts_)
{
    line_->received().addChunkListener(this);
    line_->sent().addListener(this);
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
            if (capture_.active())
                return {QStringLiteral("Capturing %1 to %2")
                            .arg(QLocale().formattedDataSize(qint64(capture_.bytes())),
                                 QFileInfo(capture_.path()).fileName())};
            if (!captureFailure_.isEmpty())
                return {QStringLiteral("Capture stopped"), true};
            return {};
        },
        StatusBar::Asking::WhenWoken);
    connect(this, &TrafficMonitor::captureChanged, &host.statusFields(), &StatusBar::wake);
}

TrafficMonitor::~TrafficMonitor()
{
    shutDown();
}

void TrafficMonitor::shutDown()
{
    if (!line_)
        return;
    window_.reset();
    capture_.stop();
    captureFlush_.stop();
    line_->received().removeChunkListener(this);
    line_->sent().removeListener(this);
    line_ = nullptr;
}

void TrafficMonitor::open()
{
    if (!line_)
        return;
    if (!window_) {
        window_ = std::make_unique<TrafficMonitorWindow>(*this);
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
    if (!line_)
        return {};
    return {line_->received().counters(), line_->sent().frames(), line_->sent().bytes()};
}

void TrafficMonitor::bytesReceived(QByteArrayView chunk, LineTime receivedAt)
{
    history_.addReceived(chunk, receivedAt);
    if (capture_.active()) {
        if (Status written = capture_.write(chunk); !written)
            captureFailed(written.reason());
    }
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
    Q_EMIT captureChanged();
    return started;
}

void TrafficMonitor::stopCapture()
{
    if (!capture_.active())
        return;
    captureFlush_.stop();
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
    captureFailure_ = reason;
    Q_EMIT captureChanged();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            prompts_.message(QStringLiteral("The capture stopped: the file cannot be written."),
                             reason);
        },
        Qt::QueuedConnection);
}

} // namespace sdx
