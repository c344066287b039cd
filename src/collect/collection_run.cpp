/*
 * Turns a typed answer into a sample count and drives one log file through a run. Frames enter by
 * record while a timer flushes the log in between; an error in either goes through abandon. The
 * state changes before a signal is emitted, so a slot already sees the run as over.
 */
#include "collection_run.h"

#include <QLocale>

#include <cmath>

namespace sdx {

Result<int> ReadSampleCount(const QString &answer)
{
    const QString text = answer.trimmed();
    bool ok = false;
    // The locale goes first, so "1.000" is 1000 where the point groups thousands.
    double value = QLocale().toDouble(text, &ok);
    if (!ok)
        value = QLocale::c().toDouble(text, &ok);
    const QString range
        = QStringLiteral("Please enter a number of samples from 1 to %1.").arg(kMaxSamples);
    if (!ok || !std::isfinite(value))
        return Result<int>::failure(range);
    const double rounded = std::nearbyint(value); // the default rounding mode: ties to even
    // The range is checked after rounding: 32767.4 passes as 32767, while 32767.5 becomes 32768
    // and is refused.
    if (rounded < 1 || rounded > kMaxSamples)
        return Result<int>::failure(range);
    return static_cast<int>(rounded);
}

CollectionRun::CollectionRun(QObject *parent) : QObject(parent)
{
    flushTimer_.setInterval(kFlushIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &CollectionRun::flushLog);
}

CollectionRun::~CollectionRun()
{
    log_.close();
}

Status CollectionRun::start(const QString &path, int numSamples, const QDateTime &now)
{
    if (state_ == State::Recording)
        return Status::failure(QStringLiteral("A collection run is already recording."));
    if (numSamples < 1 || numSamples > kMaxSamples)
        return Status::failure(
            QStringLiteral("Please enter a number of samples from 1 to %1.").arg(kMaxSamples));
    if (Status opened = log_.open(path, LogHeader(now)); !opened)
        return opened;
    path_ = path;
    numSamples_ = numSamples;
    sampleCount_ = 0;
    state_ = State::Recording;
    flushTimer_.start();
    return Status();
}

bool CollectionRun::record(const Frame &frame)
{
    if (state_ != State::Recording)
        return false;
    if (Status appended = log_.append(frame); !appended) {
        abandon(appended.reason());
        // Still true after a failed write: the run took the frame, and failed has told of the
        // error.
        return true;
    }
    ++sampleCount_;
    if (sampleCount_ == numSamples_) {
        flushTimer_.stop();
        // The close can fail on lines still pending; the run then ends with failed and not with
        // completed.
        if (Status closed = log_.close(); !closed) {
            abandon(closed.reason());
            return true;
        }
        state_ = State::Done;
        Q_EMIT completed();
    }
    return true;
}

void CollectionRun::cancel()
{
    if (state_ != State::Recording)
        return;
    flushTimer_.stop();
    const Status closed = log_.close();
    state_ = State::Idle;
    if (!closed)
        Q_EMIT failed(closed.reason());
}

void CollectionRun::finish()
{
    if (state_ == State::Done)
        state_ = State::Idle;
}

void CollectionRun::flushLog()
{
    if (Status flushed = log_.flush(); !flushed)
        abandon(flushed.reason());
}

void CollectionRun::abandon(const QString &reason)
{
    flushTimer_.stop();
    // The result is dropped, as reason already holds the error to report.
    log_.close();
    state_ = State::Idle;
    Q_EMIT failed(reason);
}

} // namespace sdx
