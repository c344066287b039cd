#pragma once

// The replay bar of a review window: the file replayed into the main window's displays, its plot
// and its traffic monitor (replay_feed.h), with the keys in brackets:
//
//   Play / Pause (Alt+P)   Stop (Alt+T)   Speed (Alt+S): 1×, 10×, 100×, as fast as possible
//   Position (Alt+N): a slider over the file's frames (arrows, Page Up, Page Down, Home, End);
//   moving it replays from that frame on
//   what the replay does and where it is, in words, read by a screen reader, in the window's
//   status bar
//
// Closing the review window stops its replay; playing in another review window stops this one.

#include <QTimer>
#include <QToolBar>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace sdx {

class ReplayFeed;
class ReviewWindow;
class ShownLine;

class ReplayBar : public QToolBar {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 250;

    // Adds itself to the bottom of the window.
    ReplayBar(ReviewWindow &window, ShownLine &shown);
    ~ReplayBar() override;

    ReplayFeed &feed() { return *feed_; }
    QPushButton *playButton() const { return play_; }
    QPushButton *stopButton() const { return stop_; }
    QComboBox *speedBox() const { return speed_; }
    QSlider *positionSlider() const { return position_; }
    // In the window's status bar.
    QLabel *stateLabel() const { return state_; }
    // "Playing at 10× - 12.3 s of 60.0 s", as the bar shows it.
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void playOrPause();
    void showState();
    void seekTo(int frame);

    ShownLine &shown_;
    std::unique_ptr<ReplayFeed> feed_;
    QPushButton *play_ = nullptr;
    QPushButton *stop_ = nullptr;
    QComboBox *speed_ = nullptr;
    QSlider *position_ = nullptr;
    QLabel *state_ = nullptr;
    QTimer refresh_;
};

} // namespace sdx
