#pragma once

// The traffic monitor: one more listener of the line. From the moment it is made it keeps the
// most recent traffic both ways (a TrafficHistory, fixed in size) and, when asked, a raw capture
// of every received byte; its window, made on first use from View > Traffic Monitor, shows them
// with the monitor's own counters.
//
//   shown line (shown_line.h) --chunks, sent frames--> history, counters, the window
//   the line's own chunks -----------------------------> raw capture
//   status bar <-- "capture": what the capture is doing, or why it stopped
//
// While a replay is shown, the history and the counters are the replay's, and the window's title
// says so; the live history and counters are kept aside meanwhile, the live traffic still going
// into them (and into a capture), and come back when the replay ends.
//
// The window has no parent: the main window is disabled during a collection run, and the
// monitor stays usable then. It goes when the main window goes (shutDown), the capture
// completed and closed first. Its dialogs belong to no window, so that they work while the main
// window is locked.

#include "monitor/raw_capture.h"
#include "monitor/traffic_counters.h"
#include "monitor/traffic_history.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "window_feature.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QAction;

namespace sdx {

class DialogPrompts;
class Line;
class Prompts;
class ShownLine;
class TrafficMonitorWindow;
class WindowHost;

class TrafficMonitor : public QObject,
                       public WindowFeature,
                       public ChunkListener,
                       public SentListener {
    Q_OBJECT

public:
    // How long captured bytes may wait in memory before they reach the file.
    static constexpr int kCaptureFlushMs = 200;

    // Listens to the host's line from now on and adds its entry to the View menu. prompts serve
    // its dialogs and must outlive it; without, it makes its own.
    explicit TrafficMonitor(WindowHost &host, Prompts *prompts = nullptr);
    ~TrafficMonitor() override;

    // The line's parts are the window's: the monitor lets go of them while they still live.
    void shutDown() override;

    // Shows the window, making it on first use, and brings it to the front.
    void open();
    TrafficMonitorWindow *window() const { return window_.get(); }
    QAction *openAction() const { return openAction_; }
    Prompts &prompts() { return prompts_; }

    TrafficHistory &history() { return history_; }
    const TrafficHistory &history() const { return history_; }
    TrafficCounters &counters() { return counters_; }
    LineFigures figures() const;

    // File > the capture: asks for a file and starts, or stops the one under way.
    void toggleCapture();
    Status startCapture(const QString &path);
    void stopCapture();
    const RawCapture &capture() const { return capture_; }
    // Why the last capture stopped on its own; empty when it did not.
    QString captureFailure() const { return captureFailure_; }

    void bytesReceived(QByteArrayView chunk, LineTime receivedAt) override;
    void frameSent(const SentFrame &frame) override;

Q_SIGNALS:
    // Started, stopped, or stopped by a failure.
    void captureChanged();

private:
    class LiveTap;

    void flushCapture();
    void shownChanged();
    void captureFailed(const QString &reason);

    WindowHost &host_;
    Line *line_;
    ShownLine *shown_;
    std::unique_ptr<LiveTap> live_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    TrafficHistory history_;
    TrafficCounters counters_;
    // The live ones, while a replay is shown.
    std::optional<TrafficHistory> liveHistory_;
    std::optional<TrafficCounters> liveCounters_;
    QString windowTitle_;
    RawCapture capture_;
    QTimer captureFlush_;
    QString captureFailure_;
    QAction *openAction_ = nullptr;
    std::unique_ptr<TrafficMonitorWindow> window_;
};

} // namespace sdx
