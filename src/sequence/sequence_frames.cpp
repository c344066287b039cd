/*
 * Turns the rows of a sequence file into frames with due times, in two readings. CheckSequence
 * goes through every row once, keeps no row, and returns the pass length, repeat count and frame
 * total. SequenceFrames reads the path again with that summary and expands one row at a time, so
 * next holds a single row however long the file is. Both sides place the frames inside a row with
 * OffsetOf, which keeps the count in step with what next hands out.
 */
#include "sequence_frames.h"

#include "protocol/frame_writing.h"

#include <cmath>
#include <limits>
#include <utility>

namespace sdx {

using std::chrono::nanoseconds;

std::chrono::nanoseconds OffsetOf(std::uint64_t k, double rate)
{
    // Worked out from k each time, so the rounding to whole nanoseconds never adds up: at 3 frames
    // a second, k = 1, 2, 3 give 333333333, 666666667 and 1000000000.
    return nanoseconds(std::llround(double(k) * 1e9 / rate));
}

std::uint64_t FramesBefore(nanoseconds span, double rate)
{
    if (rate <= 0 || span.count() <= 0)
        return 0;
    // The largest k strictly before the end: 10 s at 2 a second gives ceil(20) - 1 = 19, the last
    // at 9.5 s. A frame falling on the end itself is not counted.
    const double estimate = std::ceil(double(span.count()) / 1e9 * rate) - 1;
    std::uint64_t k = estimate > 0 ? std::uint64_t(estimate) : 0;
    // Floating point can put the estimate off by one near a boundary, so OffsetOf settles it with
    // the same strict comparison that next uses.
    while (OffsetOf(k + 1, rate) < span)
        ++k;
    while (k > 0 && OffsetOf(k, rate) >= span)
        --k;
    return k;
}

Result<SequenceSummary> CheckSequence(const QString &path)
{
    using R = Result<SequenceSummary>;
    Result<SequenceReader> reader = SequenceReader::open(path);
    if (!reader)
        return R::failure(reader.reason());
    SequenceSummary summary;
    summary.layout = reader->layout();
    SequenceRow row;
    nanoseconds before{0};
    std::uint64_t perPass = 0;
    for (;;) {
        const Result<bool> got = reader.value().next(row);
        if (!got)
            return R::failure(got.reason());
        if (!*got)
            break;
        ++summary.steps;
        switch (row.kind) {
        case SequenceRow::Kind::Step:
            perPass += 1;
            break;
        case SequenceRow::Kind::Ramp:
            // The added one is the row's own frame at its time, which FramesBefore leaves out.
            perPass += FramesBefore(row.time - before, row.rate) + 1;
            break;
        case SequenceRow::Kind::Hold:
            perPass += FramesBefore(row.time - before, row.rate);
            break;
        }
        before = row.time;
    }
    if (summary.steps == 0)
        return R::failure(QStringLiteral("%1: no row to send after the header").arg(path));
    summary.length = before;
    const std::uint64_t repeat = summary.layout.repeat;
    // With a length of 0 every pass would fall due at the same moment.
    if (repeat > 1 && summary.length.count() == 0)
        return R::failure(
            QStringLiteral("%1: a sequence repeated must last: its last row's time is "
                           "0")
                .arg(path));
    constexpr auto kLongest = std::int64_t(SequenceReader::kLongestSeconds * 1e9);
    // Divides rather than multiplies, so the test itself cannot overflow; the product for total is
    // taken only after it.
    if (summary.length.count() > 0 && std::uint64_t(kLongest / summary.length.count()) < repeat)
        return R::failure(QStringLiteral("%1: repeated %2 times, the sequence would last longer "
                                         "than %3 seconds")
                              .arg(path)
                              .arg(repeat)
                              .arg(SequenceReader::kLongestSeconds, 0, 'g', 3));
    summary.total = summary.length * std::int64_t(repeat);
    // Stops at the largest value instead of wrapping round.
    summary.frames = perPass > std::numeric_limits<std::uint64_t>::max() / repeat
                         ? std::numeric_limits<std::uint64_t>::max()
                         : perPass * repeat;
    return summary;
}

Result<SequenceFrames> SequenceFrames::open(const QString &path, const SequenceSummary &summary)
{
    Result<SequenceReader> reader = SequenceReader::open(path);
    if (!reader)
        return Result<SequenceFrames>::failure(reader.reason());
    return SequenceFrames(path, std::move(reader.value()), summary);
}

SequenceFrames::SequenceFrames(QString path, SequenceReader reader, const SequenceSummary &summary)
    : path_(std::move(path)), reader_(std::move(reader)), passes_(summary.layout.repeat),
      length_(summary.length)
{}

void SequenceFrames::fill(SequenceFrame &frame, nanoseconds at)
{
    // With passes of 15 s, a frame at 5 s in pass 2 is due at 20 s.
    frame.due = length_ * std::int64_t(pass_ - 1) + at;
    frame.size = WriteFrame(frame.values.values(), frame.bytes);
    frame.number = ++number_;
    frame.step = step_;
    frame.pass = pass_;
    frame.line = row_.line;
    // Kept for a hold that follows, which sends this frame again.
    last_ = frame;
}

Result<bool> SequenceFrames::next(SequenceFrame &frame)
{
    for (;;) {
        if (expanding_) {
            const nanoseconds to = row_.time;
            switch (row_.kind) {
            case SequenceRow::Kind::Step:
                frame.values = Frame();
                for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
                    if (row_.slots[slot]) {
                        frame.values.append(*row_.slots[slot]);
                        current_[slot] = row_.slots[slot];
                    }
                }
                expanding_ = false;
                fill(frame, to);
                return true;
            case SequenceRow::Kind::Ramp: {
                const nanoseconds at = from_ + OffsetOf(k_, row_.rate);
                frame.values = Frame();
                // A ramp of no length fails this test at once, so the division below never has a
                // zero divisor.
                if (at < to) {
                    const double part = double((at - from_).count()) / double((to - from_).count());
                    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
                        if (!row_.slots[slot])
                            continue;
                        // Relies on the reader refusing a ramp for a slot that has had no value
                        // yet.
                        const double v0 = *rampFrom_[slot];
                        const double v1 = *row_.slots[slot];
                        // From 10 to 20 over 10 s at 2 a second, k = 1 is at 0.5 s: part is 0.05
                        // and the value 10.5.
                        frame.values.append(float(v0 + (v1 - v0) * part));
                    }
                    ++k_;
                    fill(frame, at);
                    return true;
                }
                // The end values are copied, not interpolated, so they are exact, and current_
                // moves only now, as the start for a later ramp.
                for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
                    if (row_.slots[slot]) {
                        frame.values.append(*row_.slots[slot]);
                        current_[slot] = row_.slots[slot];
                    }
                }
                expanding_ = false;
                fill(frame, to);
                return true;
            }
            case SequenceRow::Kind::Hold: {
                const nanoseconds at = from_ + OffsetOf(k_, row_.rate);
                if (row_.rate > 0 && at < to) {
                    ++k_;
                    // Takes the values of the last frame; fill then gives it a new number, due
                    // time, step and line.
                    frame = last_;
                    fill(frame, at);
                    return true;
                }
                expanding_ = false;
                // The hold has no frame of its own at its end, so go on to the next row.
                continue;
            }
            }
        }
        const Result<bool> got = reader_->next(row_);
        if (!got)
            return Result<bool>::failure(
                QStringLiteral("%1 (the file has changed since it was checked)").arg(got.reason()));
        // A later row would run into the due times of the next pass.
        if (*got && row_.time > length_)
            return Result<bool>::failure(
                QStringLiteral("%1, line %2: the file has changed since it was checked")
                    .arg(path_)
                    .arg(row_.line));
        if (*got) {
            ++step_;
            expanding_ = true;
            // Starts at 1 because k = 0 would be the time of the row before.
            k_ = 1;
            // Must come before lastTime_ is overwritten, or the row would have no span.
            from_ = lastTime_;
            lastTime_ = row_.time;
            rampFrom_ = current_;
            continue;
        }
        if (pass_ >= passes_)
            return false;
        Result<SequenceReader> again = SequenceReader::open(path_);
        if (!again)
            return Result<bool>::failure(again.reason());
        reader_.reset();
        reader_.emplace(std::move(again.value()));
        ++pass_;
        step_ = 0;
        // Row times start from 0 again in each pass, while number_, current_ and last_ carry on
        // across passes.
        lastTime_ = nanoseconds(0);
    }
}

} // namespace sdx
