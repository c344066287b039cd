#pragma once

// A replay of a file under review (review_file.h): its steps (replay_steps.h) handed to a sink
// on the event loop's thread, on the file's own timing or as fast as possible:
//
//   Stopped --play--> Playing --the last step handed on--> Ended (ended: ok)
//                     Playing --pause--> Paused --play--> Playing
//                     Playing, Paused --stop--> Stopped          the position kept
//                     Playing --the file cannot be read on--> Stopped (ended: the reason)
//   seek(frame): from that incoming frame on, in any state; Ended becomes Stopped
//
// Timing: a recording by its seconds column (the monotonic clock of the live run), a data log
// and a raw capture, which have no time of their own, at kFramesPerSecond. At speed s a step at
// position p is due at start + (p - p0) / s on the line's clock, where start and p0 are set
// by play (and again by a change of speed), so nothing adds up to drift; a DueTimer (a timerfd
// armed with the moment itself) wakes the run at each moment. A step is handed on stamped with
// its due moment; steps of one moment (a recording's frames of one chunk) go as one chunk.
// Steps that fell due while the program was busy follow at once, at most kMostPerWake per wake-up
// before the event loop runs again.
//
// As fast as possible (speed kFastest), the steps go in chunks stamped with the moment they are
// handed on, for kFastSlice at a time, after which the event loop runs before the next slice:
// the program stays responsive.
//
// The sink may pause, stop or seek the run while it is being called; the run then hands nothing
// more of what it had planned.

#include "core/result.h"
#include "protocol/line_time.h"
#include "replay_steps.h"
#include "sequence/due_timer.h"

#include <QByteArrayView>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>

namespace sdx {

class ReviewFile;

class ReplaySink {
public:
    // Bytes from the device, as one chunk.
    virtual void replayReceived(QByteArrayView bytes, LineTime at) = 0;
    // A frame the program sent.
    virtual void replaySent(QByteArrayView bytes, const Frame &values, LineTime at) = 0;

protected:
    ~ReplaySink() = default;
};

class ReplayRun : public QObject {
    Q_OBJECT

public:
    enum class State : std::uint8_t { Stopped, Playing, Paused, Ended };

    // A data log's and a raw capture's pace at 1x: they have no time of their own.
    static constexpr double kFramesPerSecond = 100;
    static constexpr double kFastest = 0;
    static constexpr std::size_t kReadSteps = 4096;
    static constexpr std::size_t kMostPerWake = 4096;
    static constexpr std::chrono::milliseconds kFastSlice{8};

    // The file must outlive the run.
    ReplayRun(const ReviewFile &file, ReplaySink &sink, QObject *parent = nullptr);
    ~ReplayRun() override;

    State state() const { return state_; }
    // 1, 10, 100: times the file's pace; kFastest: as fast as possible.
    double speed() const { return speed_; }
    void setSpeed(double speed);

    // From the position (from the start once Ended); fails when the file cannot be read.
    Status play(LineTime at = LineClock::now());
    void pause();
    void stop();
    Status seek(std::uint64_t frame);

    // The incoming frames of the file handed on, or skipped by a seek.
    std::uint64_t frame() const { return frame_; }
    // The position on the file's clock, in seconds: while it plays on time, where the replay's
    // clock has come (never past the next step not yet handed on); else the last step handed on,
    // or where a seek went.
    double seconds() const;
    // The file's length on that clock: its last frame's position.
    double lengthSeconds() const;
    // A step's position on the file's clock, in seconds.
    double secondsOf(double position) const;

Q_SIGNALS:
    void stateChanged();
    // At the end of the file (ok), or when the file could not be read on (why).
    void ended(const Status &how);

private:
    Status refill();
    void wake();
    bool handOnFastest();
    bool handOnTimed();
    void deliver(const ReplayStep &step, QByteArrayView bytes, LineTime at);
    void finish(const Status &how);
    void setState(State state);
    LineTime dueOf(double position) const;
    // Where the replay is on the file's clock now, while it plays.
    double clockSeconds(LineTime now) const;

    const ReviewFile &file_;
    ReplaySink &sink_;
    DueTimer timer_;
    ReplayCursor cursor_;
    ReplayBatch batch_;
    std::size_t next_ = 0;
    State state_ = State::Stopped;
    double speed_ = 1;
    LineTime origin_{};
    double originSeconds_ = 0;
    std::uint64_t frame_ = 0;
    double seconds_ = 0;
    // Counts every play, pause, stop and seek, so that a step loop notices one made by the sink.
    std::uint64_t generation_ = 0;
    bool delivering_ = false;
    std::optional<std::uint64_t> pendingSeek_;
};

} // namespace sdx
