#include "traffic_monitor.h"

#include "form1.h"
#include "prompts.h"
#include "traffic_monitor_window.h"
#include "window_placement.h"

#include <QAction>
#include <QFileInfo>
#include <QLocale>

namespace sdx {

TrafficMonitor::TrafficMonitor(Form1 &form, Prompts &prompts)
    : QObject(&form), form_(&form), prompts_(prompts)
{
    form.receivedStream().addChunkListener(this);
    form.sentFrames().addListener(this);
    counters_.reset(figures(), LineClock::now());

    openAction_ = new QAction(QStringLiteral("&Traffic Monitor"), this);
    form.addViewCommand(openAction_, Form1::ViewGroup::Windows);
    openAction_->setObjectName(QStringLiteral("mnuViewTraffic"));
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(openAction_, &QAction::triggered, this, &TrafficMonitor::open);
    connect(&form, &Form1::shuttingDown, this, &TrafficMonitor::shutDown);

    captureFlush_.setInterval(kCaptureFlushMs);
    connect(&captureFlush_, &QTimer::timeout, this, &TrafficMonitor::flushCapture);

    form.statusFields()->addField(
        QStringLiteral("capture"), 0, StatusBar::Side::Right, [this]() -> StatusField {
            if (capture_.active())
                return {QStringLiteral("Capturing %1 to %2")
                            .arg(QLocale().formattedDataSize(qint64(capture_.bytes())),
                                 QFileInfo(capture_.path()).fileName())};
            if (!captureFailure_.isEmpty())
                return {QStringLiteral("Capture stopped"), true};
            return {};
        });
}

TrafficMonitor::~TrafficMonitor()
{
    shutDown();
}

// The line's parts are the window's members: the monitor lets go of them while they still live.
void TrafficMonitor::shutDown()
{
    if (!form_)
        return;
    window_.reset();
    capture_.stop();
    captureFlush_.stop();
    form_->receivedStream().removeChunkListener(this);
    form_->sentFrames().removeListener(this);
    form_ = nullptr;
}

void TrafficMonitor::open()
{
    if (!form_)
        return;
    if (!window_) {
        window_ = std::make_unique<TrafficMonitorWindow>(*this);
        PlaceBeside(*window_, *form_);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

LineFigures TrafficMonitor::figures() const
{
    if (!form_)
        return {};
    return {form_->receivedStream().counters(), form_->sentFrames().frames(),
            form_->sentFrames().bytes()};
}

void TrafficMonitor::bytesReceived(QByteArrayView chunk, LineTime receivedAt)
{
    history_.addReceived(chunk, receivedAt);
    if (capture_.active()) {
        if (Status written = capture_.write(chunk); !written)
            captureFailed(written.reason());
    }
}

void TrafficMonitor::frameSent(const SentFrame &frame)
{
    history_.addSent(frame.bytes, frame.sentAt);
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
    request.initialPath = form_ ? form_->LastPath : QString();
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
