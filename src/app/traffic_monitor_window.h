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
// Nothing is refreshed while the window is hidden; shown, the view follows the history at most
// kViewRefreshMs apart and the counters kCountersRefreshMs apart.

#include "monitor/traffic_history.h"

#include <QTimer>
#include <QWidget>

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
    static constexpr int kCountersRefreshMs = 250;

    explicit TrafficMonitorWindow(TrafficMonitor &monitor);
    ~TrafficMonitorWindow() override;

    HexView *hexView() const { return view_; }
    bool paused() const { return snapshot_.has_value(); }
    void setPaused(bool paused);
    void clear();
    void resetCounters();

    // A counter's text by its name ("receivedBytes", "unusableFrames", "framesPerSecond", ...).
    QString counterText(const QString &name) const;
    QLabel *counterLabel(const QString &name) const;
    // What the current byte is, in words.
    QString detailText() const;
    QString captureText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    QWidget *buildCounters();
    QWidget *buildTools();
    void refreshView();
    void refreshCounters();
    void showCurrent();
    void showCapture();
    void setCounter(const QString &name, const QString &text, bool alert = false);
    const TrafficHistory &shown() const;

    TrafficMonitor &monitor_;
    std::optional<TrafficHistory> snapshot_;
    HexView *view_ = nullptr;
    QLabel *detail_ = nullptr;
    QLabel *captureState_ = nullptr;
    QPushButton *pause_ = nullptr;
    QPushButton *capture_ = nullptr;
    QPushButton *copy_ = nullptr;
    std::map<QString, QLabel *> counters_;
    QTimer viewTimer_;
    QTimer countersTimer_;
};

} // namespace sdx
