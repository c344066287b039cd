/*
 * Turns received batches, sent frames, line events and marks into CSV rows, appended to the
 * pending buffer of the output that start() was given. Whether a recording runs is read from that
 * output alone, so closing it is what makes the recorder idle. Frame rows go through wrote(),
 * which lets them gather into a piece, while events and marks flush at once. The status of either
 * path reaches end(), which closes the recording on a failure.
 */
#include "csv_recorder.h"

#include <algorithm>

namespace sdx {

CsvRecorder::CsvRecorder(QObject *parent) : QObject(parent)
{
    flushTimer_.setInterval(kFlushIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &CsvRecorder::flushOutput);
}

CsvRecorder::~CsvRecorder()
{
    stop();
}

Status CsvRecorder::start(RecordOutput output, const ChannelNames &names, RecordStart at,
                          std::optional<QTimeZone> zone)
{
    if (recording())
        return Status::failure(QStringLiteral("A recording is running already."));
    // The header goes out through the argument before a member changes: if that fails, the
    // recorder stays idle and keeps the name and counts of its last recording.
    output.pending() += CsvHeader(names).toStdString();
    if (Status flushed = output.flush(); !flushed)
        return flushed;
    output_ = std::move(output);
    outputName_ = output_.name();
    rowText_.emplace(at, std::move(zone));
    rows_ = 0;
    incomingRows_ = 0;
    readerGone_ = false;
    flushTimer_.start();
    return Status();
}

Status CsvRecorder::stop()
{
    if (!recording())
        return Status();
    flushTimer_.stop();
    Status closed = output_.close();
    readerGone_ = output_.readerGone();
    return closed;
}

void CsvRecorder::framesReceived(const FrameBatch &batch)
{
    if (!recording())
        return;
    std::size_t count = batch.frames.size();
    // With a limit of 100, 90 rows written and 25 frames in the batch, count becomes 10; the other
    // 15 are dropped and the recording finishes below.
    if (incomingLimit_ > 0)
        count = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, incomingLimit_ - incomingRows_));
    std::string &out = output_.pending();
    for (std::size_t i = 0; i < count; ++i)
        rowText_->appendFrame(out, Direction::Received, batch.frames[i].values(), batch.receivedAt);
    rows_ += count;
    incomingRows_ += count;
    wrote();
    // wrote() may already have ended the recording. Without asking again, stop() would report
    // success on the closed output and finished() would follow failed().
    if (recording() && incomingLimit_ > 0 && incomingRows_ >= incomingLimit_) {
        if (const Status stopped = stop(); !stopped)
            Q_EMIT failed(stopped.reason());
        else
            Q_EMIT finished();
    }
}

void CsvRecorder::frameSent(const SentFrame &frame)
{
    if (!recording())
        return;
    rowText_->appendFrame(output_.pending(), Direction::Sent, frame.values.values(), frame.sentAt);
    ++rows_;
    wrote();
}

void CsvRecorder::lineLost(LineTime at)
{
    if (!recording())
        return;
    rowText_->appendEvent(output_.pending(), LineEvent::Lost, at);
    ++rows_;
    // The moment the line went away is worth having on the disk at once.
    end(output_.flush());
}

void CsvRecorder::lineBack(LineTime at)
{
    if (!recording())
        return;
    rowText_->appendEvent(output_.pending(), LineEvent::Back, at);
    ++rows_;
    end(output_.flush());
}

void CsvRecorder::mark(const QString &text, LineTime at)
{
    if (!recording())
        return;
    rowText_->appendMark(output_.pending(), text, at);
    ++rows_;
    end(output_.flush());
}

void CsvRecorder::wrote()
{
    end(output_.written());
}

void CsvRecorder::flushOutput()
{
    end(output_.flush());
}

// A failed output ends the recording; the reason goes to whoever shows it.
void CsvRecorder::end(const Status &status)
{
    if (status)
        return;
    // Closing comes before the signal, so that a slot of failed() finds the recorder idle and
    // readerGone() up to date.
    flushTimer_.stop();
    output_.close();
    readerGone_ = output_.readerGone();
    Q_EMIT failed(status.reason());
}

} // namespace sdx
