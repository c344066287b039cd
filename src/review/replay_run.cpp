/*
 * Plays the steps of a file into a sink, batch by batch, on a single timer. Each wake hands on
 * what is due and arms the timer for the next step; when a batch is used up it is refilled, and a
 * refill without steps ends the run. The sink may call back into the run during a delivery. For
 * that reason play, seek, pause, stop and a speed change while playing raise generation_, which
 * the delivery loops compare after each delivery, and a seek made meanwhile waits in pendingSeek_.
 */
#include "replay_run.h"

#include "review_file.h"

#include <algorithm>
#include <utility>

namespace sdx {

// No steps are read yet: the batch stays empty until the first play() or seek().
ReplayRun::ReplayRun(const ReviewFile &file, ReplaySink &sink, QObject *parent)
    : QObject(parent), file_(file), sink_(sink), cursor_(file.replayCursor(0))
{
    connect(&timer_, &DueTimer::due, this, &ReplayRun::wake);
    if (file_.frames() > 0)
        seconds_ = secondsOf(file_.firstPosition());
}

ReplayRun::~ReplayRun() = default;

// A recording's positions are seconds already; those of the other kinds count frames.
double ReplayRun::secondsOf(double position) const
{
    return file_.kind() == ReviewKind::Recording ? position : position / kFramesPerSecond;
}

double ReplayRun::lengthSeconds() const
{
    return secondsOf(file_.kind() == ReviewKind::Recording ? file_.lastPosition()
                                                           : double(file_.frames()));
}

LineTime ReplayRun::dueOf(double position) const
{
    // With the origin at 10 s of the file and a speed of 2, a step at 14 s is due 2 s after
    // origin_.
    const double after = (secondsOf(position) - originSeconds_) / speed_;
    return origin_
           + std::chrono::duration_cast<LineClock::duration>(std::chrono::duration<double>(after));
}

double ReplayRun::clockSeconds(LineTime now) const
{
    if (state_ != State::Playing || speed_ <= kFastest)
        return seconds_;
    // Never earlier than the last place reached, even while origin_ still lies ahead because
    // play() was given a later time.
    return std::max(seconds_,
                    originSeconds_ + std::chrono::duration<double>(now - origin_).count() * speed_);
}

double ReplayRun::seconds() const
{
    if (state_ != State::Playing || speed_ <= kFastest)
        return seconds_;
    // The time shown waits at the next step until that is handed on: with seconds_ at 5, the next
    // step at 6 and the clock at 6.4, it is 6. Once the batch is used up, the file's length is the
    // bound.
    const double next
        = next_ < batch_.steps.size() ? secondsOf(batch_.steps[next_].position) : lengthSeconds();
    return std::min(clockSeconds(LineClock::now()), std::max(seconds_, next));
}

void ReplayRun::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged();
}

void ReplayRun::setSpeed(double speed)
{
    if (speed < kFastest)
        speed = kFastest;
    if (speed == speed_)
        return;
    // The place is worked out at the old speed and becomes the new origin, so that the change
    // bends the time line without a jump.
    const LineTime now = LineClock::now();
    const double at = clockSeconds(now);
    speed_ = speed;
    if (state_ != State::Playing)
        return;
    ++generation_;
    origin_ = now;
    originSeconds_ = at;
    timer_.wakeAt(now);
}

Status ReplayRun::refill()
{
    next_ = 0;
    return file_.readReplay(cursor_, kReadSteps, batch_);
}

Status ReplayRun::seek(std::uint64_t frame)
{
    ++generation_;
    timer_.cancel();
    // The sink is still using the batch: the seek follows once it has returned.
    if (delivering_) {
        // A later seek in the same delivery replaces this one. The raised generation_ makes the
        // loop return to wake(), which carries it out.
        pendingSeek_ = frame;
        return Status();
    }
    cursor_ = file_.replayCursor(frame);
    if (Status read = refill(); !read) {
        // The failed read may have left some steps; emptying the batch makes the next play() read
        // again from frame_.
        batch_.clear();
        finish(read);
        return read;
    }
    frame_ = batch_.steps.empty() ? file_.frames() : batch_.steps.front().frame;
    seconds_ = batch_.steps.empty() ? lengthSeconds() : secondsOf(batch_.steps.front().position);
    if (state_ == State::Ended)
        setState(State::Stopped);
    // A run that is playing goes on from the new place, timed from this moment.
    if (state_ == State::Playing) {
        origin_ = LineClock::now();
        originSeconds_ = seconds_;
        timer_.wakeAt(origin_);
    }
    return Status();
}

Status ReplayRun::play(LineTime at)
{
    if (state_ == State::Playing)
        return Status();
    // An ended run starts over at frame 0. Otherwise an empty batch is read from frame_, and a
    // batch with steps resumes at next_.
    if (state_ == State::Ended || batch_.steps.empty()) {
        if (Status sought = seek(state_ == State::Ended ? 0 : frame_); !sought)
            return sought;
    }
    ++generation_;
    origin_ = at;
    originSeconds_ = seconds_;
    setState(State::Playing);
    timer_.wakeAt(at);
    return Status();
}

void ReplayRun::pause()
{
    if (state_ != State::Playing)
        return;
    ++generation_;
    // Must come before the state changes, since clockSeconds() follows the clock only while
    // playing. The next play() resumes from this time, between two steps if need be.
    seconds_ = clockSeconds(LineClock::now());
    timer_.cancel();
    setState(State::Paused);
}

void ReplayRun::stop()
{
    if (state_ == State::Stopped)
        return;
    ++generation_;
    timer_.cancel();
    setState(State::Stopped);
}

void ReplayRun::deliver(const ReplayStep &step, QByteArrayView bytes, LineTime at)
{
    // While this is set seek() leaves the batch alone, as bytes points into it.
    delivering_ = true;
    if (step.direction == Direction::Received)
        sink_.replayReceived(bytes, at);
    else
        sink_.replaySent(bytes, step.values, at);
    delivering_ = false;
}

void ReplayRun::finish(const Status &how)
{
    timer_.cancel();
    // After a failure frame_ stays where it was, so that play() can try again from there.
    if (how)
        frame_ = file_.frames();
    setState(how ? State::Ended : State::Stopped);
    Q_EMIT ended(how);
}

void ReplayRun::wake()
{
    if (state_ != State::Playing)
        return;
    const std::uint64_t generation = generation_;
    const bool more = speed_ <= kFastest ? handOnFastest() : handOnTimed();
    // Comes before the generation check: the seek raised generation_ itself, so that check would
    // return and the seek would be lost. A failure is reported by seek() through ended().
    if (pendingSeek_) {
        const std::uint64_t frame = *std::exchange(pendingSeek_, std::nullopt);
        seek(frame);
        return;
    }
    if (generation != generation_ || state_ != State::Playing || more)
        return;
    if (next_ < batch_.steps.size())
        return;
    if (Status read = refill(); !read) {
        finish(read);
        return;
    }
    // A read that succeeds without a step means the end of the file.
    if (batch_.steps.empty())
        finish(Status());
    else
        timer_.wakeAt(speed_ <= kFastest ? LineClock::now() : dueOf(batch_.steps.front().position));
}

// Hands on the steps of the batch from next_: one chunk of the received steps in a row, or one
// sent frame, each followed by a look whether the sink changed the run. True when the timer was
// armed again (the slice is over, or the next step is not due yet).
bool ReplayRun::handOnFastest()
{
    const LineTime began = LineClock::now();
    const std::uint64_t generation = generation_;
    while (next_ < batch_.steps.size()) {
        const LineTime now = LineClock::now();
        // Ends the slice so that the event loop gets a turn; the timer is armed for now and the
        // work continues at once.
        if (now - began >= kFastSlice) {
            timer_.wakeAt(now);
            return true;
        }
        const ReplayStep &first = batch_.steps[next_];
        std::size_t end = next_ + 1;
        if (first.direction == Direction::Received) {
            while (end < batch_.steps.size() && batch_.steps[end].direction == Direction::Received)
                ++end;
        }
        const ReplayStep &last = batch_.steps[end - 1];
        // The bytes of neighbouring steps lie end to end in the batch, so one view covers them:
        // from a first step at 0 to a last one at 30 of size 10, it is 40 bytes.
        const QByteArrayView bytes(batch_.bytes.data() + first.begin,
                                   qsizetype(last.begin + last.size - first.begin));
        // The place moves on before the delivery, so that a sink that pauses the run or asks where
        // it is finds the chunk already counted.
        next_ = end;
        frame_ = end < batch_.steps.size() ? batch_.steps[end].frame : cursor_.frame;
        seconds_ = secondsOf(last.position);
        deliver(first, bytes, now);
        // True here keeps wake() from refilling or ending a run whose course the sink has just
        // changed.
        if (generation != generation_)
            return true;
    }
    return false;
}

bool ReplayRun::handOnTimed()
{
    const std::uint64_t generation = generation_;
    std::size_t handed = 0;
    while (next_ < batch_.steps.size()) {
        const ReplayStep &first = batch_.steps[next_];
        const LineTime due = dueOf(first.position);
        if (due > LineClock::now()) {
            timer_.wakeAt(due);
            return true;
        }
        // Checked between chunks, so one chunk may pass the limit. The due time is already past,
        // so the timer only gives the event loop its turn.
        if (handed >= kMostPerWake) {
            timer_.wakeAt(due);
            return true;
        }
        std::size_t end = next_ + 1;
        // Received steps of the same position go as one chunk: three at 1.5 s and one at 1.6 s
        // make two deliveries. A sent step always goes alone.
        if (first.direction == Direction::Received) {
            while (end < batch_.steps.size() && batch_.steps[end].direction == Direction::Received
                   && batch_.steps[end].position == first.position)
                ++end;
        }
        const ReplayStep &last = batch_.steps[end - 1];
        const QByteArrayView bytes(batch_.bytes.data() + first.begin,
                                   qsizetype(last.begin + last.size - first.begin));
        handed += end - next_;
        next_ = end;
        frame_ = end < batch_.steps.size() ? batch_.steps[end].frame : cursor_.frame;
        seconds_ = secondsOf(first.position);
        // The sink gets the due time, not the current one, so a late wake does not distort the
        // spacing of the frames.
        deliver(first, bytes, due);
        if (generation != generation_)
            return true;
    }
    return false;
}

} // namespace sdx
