/*
 * Plays a prepared sequence file against a clock, sending each frame through a callback. start()
 * reads the first frame and arms the timer; each wake enters handOnDue(), which sends what is due
 * through handOn() and has prepareNext() read the following frame. Due times count from origin_,
 * so moving that one value shifts the whole rest of the run. The callback and the signal handlers
 * may call back into the run, so state_ is checked again after them.
 */
#include "sequence_run.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace sdx {

using std::chrono::nanoseconds;

SequenceRun::SequenceRun(Sender sender, QObject *parent)
    : QObject(parent), sender_(std::move(sender)), timer_(this)
{
    connect(&timer_, &DueTimer::due, this, &SequenceRun::handOnDue);
}

SequenceRun::~SequenceRun() = default;

Status SequenceRun::start(const QString &path, const SequenceSummary &summary, Choices choices,
                          LineTime at)
{
    if (active())
        return Status::failure(QStringLiteral("A sequence runs already."));
    // Opened before any member changes, so a file that fails here leaves the previous run's
    // summary and counters readable.
    Result<SequenceFrames> frames = SequenceFrames::open(path, summary);
    if (!frames)
        return frames.status();
    frames_.emplace(std::move(frames.value()));
    summary_ = summary;
    choices_ = choices;
    origin_ = at;
    step_ = pass_ = sent_ = late_ = refused_ = 0;
    latest_ = nanoseconds(0);
    lastSent_.reset();
    // A failure on the first frame is told only by the returned status: state_ is still Idle and
    // ended() is not emitted.
    const Result<bool> first = frames_->next(next_);
    if (!first) {
        frames_.reset();
        return first.status();
    }
    haveNext_ = *first;
    state_ = State::Running;
    timer_.wakeAt(origin_ + next_.due);
    return {};
}

void SequenceRun::prepareNext()
{
    const Result<bool> got = frames_->next(next_);
    if (!got) {
        haveNext_ = false;
        // end() releases the reader and leaves Running, which the loop in handOnDue() checks for
        // next.
        end(SequenceEnd::How::Failed, got.reason());
        return;
    }
    haveNext_ = *got;
}

void SequenceRun::handOnDue()
{
    if (state_ != State::Running)
        return;
    // One wake may send several frames: with frames due at 10 and 12 ms and the clock at 13 ms,
    // both go out now.
    while (haveNext_ && origin_ + next_.due <= LineClock::now()) {
        if (!handOn(next_))
            return;
        prepareNext();
        if (state_ != State::Running)
            return;
    }
    // The run lasts to the last row's time, so that a final hold is waited out.
    if (!haveNext_ && LineClock::now() >= origin_ + summary_.total) {
        end(SequenceEnd::How::Done);
        return;
    }
    timer_.wakeAt(origin_ + (haveNext_ ? next_.due : summary_.total));
}

bool SequenceRun::handOn(const SequenceFrame &frame)
{
    // The sender and each signal's handlers may delete this object, so alive must be tested before
    // any member is touched again.
    const QPointer<SequenceRun> alive(this);
    const LineTime at = LineClock::now();
    const Status status
        = sender_(QByteArrayView(frame.bytes.data(), qsizetype(frame.size)), frame.values, at);
    // The line may have been lost inside the send, and the run ended or paused with it.
    if (!alive || state_ != State::Running)
        return false;
    // Comparing the pass too announces a step that repeats itself. A refused frame also moves the
    // position.
    if (frame.step != step_ || frame.pass != pass_) {
        step_ = frame.step;
        pass_ = frame.pass;
        Q_EMIT stepChanged();
        if (!alive || state_ != State::Running)
            return false;
    }
    const nanoseconds late = std::max(nanoseconds(0), at - (origin_ + frame.due));
    // Only an accepted frame is remembered, so lineBack() never repeats a refused one.
    if (status) {
        ++sent_;
        lastSent_ = frame;
    }
    // The limit itself still counts as on time: with 5 ms allowed, 5 ms passes and 5.01 ms is
    // reported.
    if (status && late <= choices_.lateAfter)
        return true;
    LateFrame report{frame.number, frame.step,  frame.line,     frame.due,
                     late,         status.ok(), status.reason()};
    if (status) {
        ++late_;
        latest_ = std::max(latest_, late);
    } else {
        ++refused_;
    }
    Q_EMIT frameLate(report);
    if (!alive || state_ != State::Running)
        return false;
    if (choices_.onLate == OnLate::Stop) {
        end(SequenceEnd::How::Failed,
            status
                ? QStringLiteral("%1 went out %2 late, more than the %3 allowed.")
                      .arg(describe(frame), LatenessText(late), LatenessText(choices_.lateAfter))
                : QStringLiteral("%1 could not go out: %2").arg(describe(frame), status.reason()));
        return false;
    }
    return true;
}

QString SequenceRun::describe(const SequenceFrame &frame) const
{
    return QStringLiteral("Frame %1 (line %2, due at %3)")
        .arg(frame.number)
        .arg(frame.line)
        .arg(DurationText(frame.due));
}

void SequenceRun::stop()
{
    if (active())
        end(SequenceEnd::How::Stopped);
}

void SequenceRun::abort(const QString &reason)
{
    if (active())
        end(SequenceEnd::How::Failed, reason);
}

void SequenceRun::lineLost()
{
    if (state_ != State::Running)
        return;
    if (choices_.onLost == OnLost::Stop) {
        // Before the first frame step_ is still 0, so the message names step 1 instead.
        end(SequenceEnd::How::Failed,
            QStringLiteral("The line was lost at step %1 of %2; the sequence stopped.")
                .arg(std::max<std::uint64_t>(step_, 1))
                .arg(summary_.steps));
        return;
    }
    timer_.cancel();
    pausedAt_ = LineClock::now();
    state_ = State::Paused;
    Q_EMIT paused();
}

void SequenceRun::lineBack()
{
    if (state_ != State::Paused)
        return;
    const LineTime now = LineClock::now();
    // Lost at 2 s and back 3 s later, origin_ moves by 3 s, and a frame due at 2.5 s goes out half
    // a second after the return.
    origin_ += now - pausedAt_;
    state_ = State::Running;
    const QPointer<SequenceRun> alive(this);
    Q_EMIT resumed();
    if (!alive || state_ != State::Running)
        return;
    // This repeat bypasses handOn(): it raises sent_ when accepted, but is not judged for
    // lateness, and a refusal is not counted.
    if (lastSent_) {
        const Status again
            = sender_(QByteArrayView(lastSent_->bytes.data(), qsizetype(lastSent_->size)),
                      lastSent_->values, LineClock::now());
        if (!alive || state_ != State::Running)
            return;
        if (again)
            ++sent_;
    }
    // Also arms the timer again, which lineLost() cancelled.
    handOnDue();
}

nanoseconds SequenceRun::elapsed(LineTime now) const
{
    if (state_ == State::Paused)
        now = pausedAt_;
    // The clamp gives 0 before a start set in the future and the total after the end, so
    // timeLeft() does not go negative.
    return std::clamp(nanoseconds(now - origin_), nanoseconds(0), summary_.total);
}

nanoseconds SequenceRun::timeLeft(LineTime now) const
{
    return summary_.total - elapsed(now);
}

void SequenceRun::end(SequenceEnd::How how, const QString &reason)
{
    timer_.cancel();
    state_ = State::Idle;
    frames_.reset();
    haveNext_ = false;
    // Emitted last, with the run already Idle, so that a handler can call start() at once.
    Q_EMIT ended(SequenceEnd{how, reason});
}

QString SequenceRunningWords()
{
    return QStringLiteral("Error: A sequence is running.");
}

QString DurationText(nanoseconds length)
{
    const double seconds = double(length.count()) / 1e9;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(QString::number(seconds, 'f', seconds < 10 ? 3 : 1));
    const auto whole = std::int64_t(seconds);
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s")
            .arg(whole / 60)
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    // Leftover seconds are cut, not rounded: 3725 s gives "1 h 02 min".
    return QStringLiteral("%1 h %2 min")
        .arg(whole / 3600)
        .arg(whole % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QString LatenessText(nanoseconds late)
{
    return QStringLiteral("%1 ms").arg(QString::number(double(late.count()) / 1e6, 'f', 2));
}

} // namespace sdx
