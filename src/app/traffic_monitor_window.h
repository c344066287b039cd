#pragma once

// The traffic monitor's window: resizable, not modal, usable while a collection run has the main
// window locked.
//
//   counters     bytes received and sent, frames good and unusable, bytes dropped, the rates
//                over the last second, the time since the last frame; Reset
//   Pause        the view stands still (on a snapshot of the history) while counting goes on
//   Clear        lets the held traffic go
//   Copy         the selected bytes as hex text
//   Capture      every received byte into a file, exactly as it arrived
//   hex view     the traffic, each byte marked as the receiver took it (hex_view.h)
//   the current byte's frame in words: its values, or why it was refused; a legend
//
// Nothing is refreshed while the window is hidden; shown, the view follows new traffic within
// kViewRefreshMs (kRushingViewRefreshMs while rows rush by faster than anyone reads them) and the
// counters within kCountersRefreshMs, in the wake-up of the traffic that
// finds them due; their timers only stand in, kFollowMs later, for traffic that stops coming. At
// rest nothing wakes the window: the counters stop once they have stood still for
// kStillAfterMs, the time since the last frame then told as a time of day.

#include "monitor/traffic_history.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <map>
#include <optional>

class QLabel;
class QPushButton;

namespace sdx {

class HexView;
class TrafficMonitor;

class TrafficMonitorWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kViewRefreshMs = 40;
    // While the rows rush by (more than half a page a refresh), none of them can be read: the
    // view follows them less often, still within a tenth of a second.
    static constexpr int kRushingViewRefreshMs = 80;
    static constexpr int kCountersRefreshMs = 250;
    static constexpr int kStillAfterMs = 1500;
    static constexpr int kFollowMs = 15;
    // The time since the last frame is told in seconds this long, then as the frame's time.
    static constexpr int kAgoSeconds = 10;

    explicit TrafficMonitorWindow(TrafficMonitor &monitor);
    ~TrafficMonitorWindow() override;

    HexView *hexView() const { return view_; }
    bool paused() const { return snapshot_.has_value(); }
    void setPaused(bool paused);
    void clear();
    void resetCounters();
    // The monitor took in traffic, received bytes of which the line's figures count already.
    void trafficArrived(std::uint64_t receivedBytes, LineTime at);
    // Whether the view and the counters are due to be refreshed.
    bool awake() const { return viewTimer_.isActive() || countersTimer_.isActive(); }

    // A counter's text by its name ("receivedBytes", "unusableFrames", "framesPerSecond", ...).
    QString counterText(const QString &name) const;
    QLabel *counterLabel(const QString &name) const;
    // What the current byte is, in words.
    QString detailText() const;
    QString captureText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *buildCounters();
    QWidget *buildTools();
    void refreshView();
    bool refreshCounters();
    void countersTick();
    void catchUp();
    void showCurrent();
    void showCapture();
    bool setCounter(const QString &name, const QString &text, bool alert = false);
    const TrafficHistory &shown() const;

    TrafficMonitor &monitor_;
    std::optional<TrafficHistory> snapshot_;
    HexView *view_ = nullptr;
    QLabel *detail_ = nullptr;
    QLabel *legend_ = nullptr;
    QLabel *captureState_ = nullptr;
    QPushButton *pause_ = nullptr;
    QPushButton *capture_ = nullptr;
    QPushButton *copy_ = nullptr;
    std::map<QString, QLabel *> counters_;
    QTimer viewTimer_;
    QTimer countersTimer_;
    std::chrono::steady_clock::time_point countersChanged_{};
    std::chrono::steady_clock::time_point viewShownAt_{};
    std::chrono::steady_clock::time_point countersShownAt_{};
    bool catchUpPosted_ = false;
    int viewInterval_ = kViewRefreshMs;
};

} // namespace sdx
