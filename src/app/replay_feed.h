#pragma once

// One replay of a file under review into the views: a ReplayRun (review/replay_run.h) feeding a
// ReceivedStream and SentFrames of the replay's own, which the shown line (shown_line.h) hands
// to the displays, the plot and the traffic monitor while the replay runs. The bytes go through
// the replay's stream as they went through the line's, so every view counts what the live run
// counted: a capture's bytes as they were, a recording's or a log's frames as the device sends
// them. Nothing of it reaches the line.
//
//   play --> a new stream and sent frames, shown --> the run's steps --> stream, sent frames
//   pause: still shown;  stop, the end, a failure, another replay, the feed's end: the line shown
//
// The counts start afresh with each play from the stopped or ended state.

#include "review/replay_run.h"
#include "shown_line.h"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <memory>

namespace sdx {

class ReviewFile;

class ReplayFeed : public QObject, public ReplaySource, private ReplaySink {
    Q_OBJECT

public:
    // The speeds offered, fastest last (ReplayRun::kFastest).
    static constexpr std::array<double, 4> kSpeeds{1, 10, 100, ReplayRun::kFastest};
    // A replay that begins to be shown starts this much later, so that the windows that now show
    // it (the plot's replay window, new titles) are drawn before its first frames are due and do
    // not hold them up.
    static constexpr std::chrono::milliseconds kLeadIn{100};

    // The file and the shown line must outlive the feed.
    ReplayFeed(const ReviewFile &file, ShownLine &shown, QObject *parent = nullptr);
    // The line is shown again.
    ~ReplayFeed() override;

    const ReplayRun &run() const { return run_; }
    bool shown() const { return shown_.replay() == this; }
    Status play();
    void pause();
    void stop();
    Status seek(std::uint64_t frame);
    void setSpeed(double speed) { run_.setSpeed(speed); }
    // "1×", "10×", "100×", "as fast as possible".
    static QString speedText(double speed);
    // "12.3 s of 60.0 s", or "frame 1,234 of 5,000" for a file without times.
    QString positionText() const;
    // What the run did last, in words: "Playing at 10×", "Paused", "Ended at the end of the
    // file", "Stopped: another replay began", or why the file could not be read on.
    QString stateText() const { return stateText_; }

    QString replayName() const override;
    QString replayState() const override;
    ReceivedStream &replayStream() override { return *received_; }
    SentFrames &replaySentFrames() override { return *sent_; }
    void replaced() override;

Q_SIGNALS:
    // The state or its words changed.
    void changed();

private:
    void replayReceived(QByteArrayView bytes, LineTime at) override;
    void replaySent(QByteArrayView bytes, const Frame &values, LineTime at) override;
    void runChanged();
    void runEnded(const Status &how);
    void say(const QString &text);

    const ReviewFile &file_;
    ShownLine &shown_;
    std::unique_ptr<ReceivedStream> received_;
    std::unique_ptr<SentFrames> sent_;
    ReplayRun run_;
    QString stateText_;
};

} // namespace sdx
