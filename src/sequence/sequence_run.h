#pragma once

// A sequence as it runs: each frame handed to the line at its due time, start + t on the line's
// clock, by a DueTimer on the event loop's thread.
//
//   Idle --start--> Running --the last frame handed on--> Idle, ended(Done)
//                   Running --stop()--> Idle, ended(Stopped)
//                   Running --a frame late or refused, when the choice is to stop--> Idle,
//                                                                      ended(Failed, why)
//                   Running --the line lost--> Idle, ended(Failed), or Paused when the choice is
//                                              to wait; Paused --the line back--> Running
//
// After each frame the next one is read at once, so that it is ready before it is due. A frame
// handed on later than lateAfter, or refused by the line (a device that does not read), is told
// with how late it was; the run goes on or stops, as chosen. A pause moves the rest of the
// sequence by its length, and the frame last sent goes again first, since a device that went away
// may have forgotten it.

#include "core/result.h"
#include "due_timer.h"
#include "protocol/line_time.h"
#include "sequence_frames.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace sdx {

// A frame that did not go out on time, or not at all.
struct LateFrame {
    std::uint64_t number = 0;
    std::uint64_t step = 0;
    qint64 line = 0;
    std::chrono::nanoseconds due{0};
    std::chrono::nanoseconds late{0};
    // Refused by the line, with its reason; otherwise sent late.
    bool sent = true;
    QString reason;
};

struct SequenceEnd {
    enum class How : std::uint8_t { Done, Stopped, Failed };
    How how = How::Done;
    QString reason;
};

class SequenceRun : public QObject {
    Q_OBJECT

public:
    enum class State : std::uint8_t { Idle, Running, Paused };
    enum class OnLate : std::uint8_t { Continue, Stop };
    enum class OnLost : std::uint8_t { Stop, Pause };
    struct Choices {
        OnLate onLate = OnLate::Continue;
        std::chrono::nanoseconds lateAfter = std::chrono::milliseconds(5);
        OnLost onLost = OnLost::Stop;
    };
    // Hands one frame to the line, telling the moment it does; fails with the line's reason.
    using Sender = std::function<Status(QByteArrayView bytes, const Frame &values, LineTime at)>;

    explicit SequenceRun(Sender sender, QObject *parent = nullptr);
    ~SequenceRun() override;

    // Reads the file again from its start (CheckSequence gave the summary) and hands the first
    // frame on at its time from at; fails, sending nothing, when the file cannot be read.
    Status start(const QString &path, const SequenceSummary &summary, Choices choices,
                 LineTime at = LineClock::now());
    void stop();
    // Ends the run as failed, for a reason of the caller's (the port closed under it).
    void abort(const QString &reason);
    void lineLost();
    void lineBack();

    State state() const { return state_; }
    bool active() const { return state_ != State::Idle; }
    const SequenceSummary &summary() const { return summary_; }
    // The step and the pass of the frame last handed on (0 before the first).
    std::uint64_t step() const { return step_; }
    std::uint64_t pass() const { return pass_; }
    // The run's time, its pauses left out, and what remains of it.
    std::chrono::nanoseconds elapsed(LineTime now = LineClock::now()) const;
    std::chrono::nanoseconds timeLeft(LineTime now = LineClock::now()) const;
    // Where the due times count from: the start, moved by every pause.
    LineTime origin() const { return origin_; }

    std::uint64_t framesSent() const { return sent_; }
    std::uint64_t framesLate() const { return late_; }
    std::uint64_t framesRefused() const { return refused_; }
    std::chrono::nanoseconds latest() const { return latest_; }

Q_SIGNALS:
    void stepChanged();
    void frameLate(const sdx::LateFrame &late);
    void paused();
    void resumed();
    void ended(const sdx::SequenceEnd &end);

private:
    void handOnDue();
    // false when the run ended meanwhile.
    bool handOn(const SequenceFrame &frame);
    void prepareNext();
    void end(SequenceEnd::How how, const QString &reason = {});
    QString describe(const SequenceFrame &frame) const;

    Sender sender_;
    DueTimer timer_;
    State state_ = State::Idle;
    Choices choices_;
    SequenceSummary summary_;
    std::optional<SequenceFrames> frames_;
    SequenceFrame next_;
    bool haveNext_ = false;
    std::optional<SequenceFrame> lastSent_;
    LineTime origin_{};
    LineTime pausedAt_{};
    std::uint64_t step_ = 0;
    std::uint64_t pass_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t late_ = 0;
    std::uint64_t refused_ = 0;
    std::chrono::nanoseconds latest_{0};
};

// The words a line refuses other senders with while a sequence runs on it.
QString SequenceRunningWords();

// "12.5 s", "3 min 20 s", "2 h 05 min": a length as the program shows it.
QString DurationText(std::chrono::nanoseconds length);
// "1.24 ms": a lateness.
QString LatenessText(std::chrono::nanoseconds late);

} // namespace sdx
