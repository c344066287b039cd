// Reading back what a view needs: frames from the nearest seek point, statistics from the whole
// blocks and the frames at the ends, columns from blocks or from the frames.

#include "review_file.h"

#include "protocol/frame_assembler.h"
#include "review_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace sdx {
namespace {

// The most bytes asked of one read. Text reading sets kMaxLine more aside, for the unfinished line
// it carries into the next piece.
constexpr std::size_t kReadPiece = std::size_t{256} * 1024;
// Marks a channel without a finite value so far. Comparisons with NaN are false, so code that
// widens a column has to test for it first.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

Status changed(const QString &path)
{
    return Status::failure(QStringLiteral("%1: changed since it was opened").arg(path));
}

// NaN and infinite values are passed over, so a channel with nothing else stays at kNone. From
// kNone, the values 2 and then -1 give least -1 and greatest 2. Channels past the end of values
// are left alone.
void widen(ReviewColumn &column, std::span<const float> values)
{
    for (std::size_t k = 0; k < values.size(); ++k) {
        const float value = values[k];
        if (!std::isfinite(value))
            continue;
        if (std::isnan(column.least[k]) || value < column.least[k])
            column.least[k] = value;
        if (std::isnan(column.greatest[k]) || value > column.greatest[k])
            column.greatest[k] = value;
    }
}

// The frame count is left to the caller, which sets it or counts it up.
ReviewColumn emptyColumn(std::uint64_t first, double position)
{
    ReviewColumn column;
    column.first = first;
    column.position = position;
    column.least.fill(kNone);
    column.greatest.fill(kNone);
    return column;
}

} // namespace

// The range is half open and cut to the frames the file has; an empty one succeeds without a call
// to take. On a failure, take may already have had the first frames of the range.
Status ReviewFile::readFrames(std::uint64_t first, std::uint64_t end, const FrameTaker &take) const
{
    end = std::min(end, counts_.frames);
    if (first >= end)
        return Status();
    // Reading starts at or before first, so the frames between the seek point and first are parsed
    // too, only to be counted.
    const SeekPoint from = seekPointFor(first);
    return kind_ == ReviewKind::RawCapture ? readCaptureFrames(from, first, end, take)
                                           : readTextFrames(from, first, end, take);
}

Status ReviewFile::readRows(std::uint64_t first, std::uint64_t end, const RowTaker &take) const
{
    if (kind_ != ReviewKind::Recording)
        return Status::failure(QStringLiteral("%1: not a recording").arg(path_));
    end = std::min(end, counts_.frames);
    if (first >= end)
        return Status();
    // The frame taker may stay empty: with a row taker given, a recording's frames go to that one
    // instead.
    return readTextFrames(seekPointFor(first), first, end, {}, take);
}

ReviewFile::SeekPoint ReviewFile::seekPointFor(std::uint64_t frame) const
{
    // Finds the first point past the frame, so the one before it is the last that is not past it.
    // With points at frames 0, 1000 and 2000, frame 1000 gives the second. The points must be in
    // ascending order of firstFrame.
    const auto after = std::upper_bound(
        seekPoints_.begin(), seekPoints_.end(), frame,
        [](std::uint64_t first, const SeekPoint &point) { return first < point.firstFrame; });
    return after == seekPoints_.begin() ? SeekPoint{} : *(after - 1);
}

Status ReviewFile::readTextFrames(const SeekPoint &from, std::uint64_t first, std::uint64_t end,
                                  const FrameTaker &take, const RowTaker &rows) const
{
    // The buffer holds the file's bytes from offset base on, held of them. At most kMaxLine are
    // left over between passes, so a full piece fits behind them.
    std::string buffer(kReadPiece + kMaxLine, '\0');
    qint64 base = from.offset;
    std::size_t held = 0;
    std::uint64_t index = from.firstFrame;
    while (index < end && base < end_) {
        // Reads on behind the bytes carried over, and not past end_, so that bytes added to the
        // file later are not taken in.
        const Result<qsizetype> got
            = readAt(base + qint64(held), buffer.data() + held,
                     std::min<std::size_t>(kReadPiece, std::size_t(end_ - base - qint64(held))));
        if (!got)
            return Status::failure(QStringLiteral("%1: %2").arg(path_, got.reason()));
        if (*got == 0)
            return changed(path_);
        held += std::size_t(*got);
        std::size_t at = 0;
        while (index < end) {
            const auto *newline
                = static_cast<const char *>(std::memchr(buffer.data() + at, '\n', held - at));
            if (!newline)
                break;
            std::string_view text(buffer.data() + at, std::size_t(newline - buffer.data()) - at);
            at = std::size_t(newline - buffer.data()) + 1;
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            // A line of a data log is one frame and has no time of its own, so the frame's number
            // serves as its position.
            if (kind_ == ReviewKind::DataLog) {
                const std::optional<Frame> frame = ParseLogLine(text);
                if (!frame)
                    return changed(path_);
                if (index >= first)
                    take(index, double(index), *frame);
                ++index;
                continue;
            }
            const std::optional<RecordingRow> row = ParseRecordingRow(text);
            if (!row)
                return changed(path_);
            // Only in rows count as frames; another row gets the number of the in row that follows
            // it. With first at 5, a row between frames 4 and 5 has index 5 and is left out, while
            // one between 5 and 6 has index 6 and is given.
            if (row->kind != RecordingRow::Kind::In) {
                if (rows && index > first)
                    rows(index, *row);
                continue;
            }
            if (index >= first) {
                if (rows)
                    rows(index, *row);
                else
                    take(index, row->seconds, row->frame);
            }
            ++index;
        }
        // Leaves before the length check, so that what follows the range is not judged.
        if (index >= end)
            break;
        // No newline in so many bytes means this is no line of the file. The check also keeps the
        // next read inside the buffer.
        if (held - at > kMaxLine)
            return changed(path_);
        // The regions can overlap, hence memmove. base moves on by what held loses, so base + held
        // remains the offset of the next read.
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        base += qint64(at);
        held -= at;
    }
    return index >= end ? Status() : changed(path_);
}

Status ReviewFile::readCaptureFrames(const SeekPoint &from, std::uint64_t first, std::uint64_t end,
                                     const FrameTaker &take) const
{
    // The assembler starts empty, so a seek point has to lie where a fresh one finds the same
    // frames.
    FrameAssembler assembler;
    std::string buffer(kReadPiece, '\0');
    qint64 offset = from.offset;
    std::uint64_t index = from.firstFrame;
    while (index < end && offset < end_) {
        const Result<qsizetype> got = readAt(
            offset, buffer.data(), std::min<std::size_t>(kReadPiece, std::size_t(end_ - offset)));
        if (!got)
            return Status::failure(QStringLiteral("%1: %2").arg(path_, got.reason()));
        if (*got == 0)
            break;
        offset += *got;
        // One piece can complete frames on both sides of the range; they are counted but not
        // handed over.
        assembler.feed(QByteArrayView(buffer.data(), *got), [&](const Frame &frame) {
            if (index >= first && index < end)
                take(index, double(index), frame);
            ++index;
        });
    }
    return index >= end ? Status() : changed(path_);
}

Result<RangeStatistics> ReviewFile::statistics(std::uint64_t first, std::uint64_t end) const
{
    RangeStatistics result;
    end = std::min(end, counts_.frames);
    if (first >= end)
        return result;
    const auto takeFrames = [&](std::uint64_t from, std::uint64_t to) {
        return readFrames(from, to, [&result](std::uint64_t, double, const Frame &frame) {
            result.take(frame.values());
        });
    };
    // The start is rounded up and the end down to whole blocks. With blocks of 100 frames, 250 to
    // 620 gives blocks 3 to 5, and frames 250 to 299 and 600 to 619 are read from the file.
    const std::uint64_t wholeFirst = (first + blockFrames_ - 1) / blockFrames_;
    const std::uint64_t wholeEnd = end / blockFrames_;
    // No whole block lies inside: 250 to 290 gives 3 and 2. The two end pieces would then reach
    // outside the range, so it is read in one go.
    if (wholeFirst >= wholeEnd) {
        if (Status read = takeFrames(first, end); !read)
            return Result<RangeStatistics>::failure(read.reason());
        return result;
    }
    // An end piece is empty when the range begins or ends on a block's edge; readFrames() then
    // succeeds at once. After a failure the later parts are skipped.
    Status read = takeFrames(first, wholeFirst * blockFrames_);
    for (std::uint64_t b = wholeFirst; read && b < wholeEnd; ++b)
        result.take(blocks_[b].statistics);
    if (read)
        read = takeFrames(wholeEnd * blockFrames_, end);
    if (!read)
        return Result<RangeStatistics>::failure(read.reason());
    return result;
}

Status ReviewFile::reduce(std::uint64_t first, std::uint64_t end, std::size_t columns,
                          std::vector<ReviewColumn> &out) const
{
    out.clear();
    end = std::min(end, counts_.frames);
    columns = std::max<std::size_t>(columns, 1);
    if (first >= end)
        return Status();
    const std::uint64_t frames = end - first;
    // With so few frames each gets its own column, so out can hold more columns than were asked
    // for.
    if (frames <= kFramesPerColumn * columns) {
        return readFrames(first, end,
                          [&out](std::uint64_t index, double position, const Frame &frame) {
                              ReviewColumn column = emptyColumn(index, position);
                              column.frames = 1;
                              widen(column, frame.values());
                              out.push_back(column);
                          });
    }
    // Rounded up, so that there are no more columns than asked for: 1000 frames in 300 columns
    // give a width of 4 and 250 columns.
    const std::uint64_t width = (frames + columns - 1) / columns;
    // A column at least a block wide can be made from the blocks' statistics without reading the
    // file.
    if (width >= blockFrames_) {
        reduceBlocks(first, end, columns, out);
        return Status();
    }
    return readFrames(first, end, [&](std::uint64_t index, double position, const Frame &frame) {
        // True for the first frame of the range, so out.back() exists from then on.
        if ((index - first) % width == 0)
            out.push_back(emptyColumn(index, position));
        ++out.back().frames;
        widen(out.back(), frame.values());
    });
}

void ReviewFile::reduceBlocks(std::uint64_t first, std::uint64_t end, std::size_t columns,
                              std::vector<ReviewColumn> &out) const
{
    // Blocks are taken whole, so the first column can begin before first and the last can reach
    // past end.
    const std::uint64_t firstBlock = first / blockFrames_;
    const std::uint64_t endBlock = (end + blockFrames_ - 1) / blockFrames_;
    // Rounded down, so there can be more columns than asked for: 25 blocks in 10 columns give 2
    // blocks each and 13 columns.
    const std::uint64_t perColumn = std::max<std::uint64_t>(1, (endBlock - firstBlock) / columns);
    for (std::uint64_t b = firstBlock; b < endBlock; ++b) {
        const Block &block = blocks_[b];
        if ((b - firstBlock) % perColumn == 0)
            out.push_back(emptyColumn(b * blockFrames_, block.firstPosition));
        ReviewColumn &column = out.back();
        // Set anew with each block the column takes in; the minimum accounts for a last block that
        // is not full.
        column.frames = std::min(counts_.frames, (b + 1) * blockFrames_) - column.first;
        for (std::size_t k = 0; k < kSlotCount; ++k) {
            const ChannelStatistics &channel = block.statistics.channels[k];
            if (channel.frames == 0)
                continue;
            if (std::isnan(column.least[k]) || channel.least < column.least[k])
                column.least[k] = channel.least;
            if (std::isnan(column.greatest[k]) || channel.greatest > column.greatest[k])
                column.greatest[k] = channel.greatest;
        }
    }
}

// The first frame at or after the position, or the number of frames when there is none.
Result<std::uint64_t> ReviewFile::frameAt(double position) const
{
    if (kind_ != ReviewKind::Recording) {
        // Written as a negation so that NaN also gives frame 0.
        if (!(position > 0))
            return std::uint64_t{0};
        return std::min(counts_.frames, std::uint64_t(std::ceil(position)));
    }
    // The first block that does not end before the position holds the frame sought. This needs
    // lastPosition to ascend from block to block.
    const auto block
        = std::lower_bound(blocks_.begin(), blocks_.end(), position,
                           [](const Block &b, double p) { return b.lastPosition < p; });
    if (block == blocks_.end())
        return counts_.frames;
    const std::uint64_t firstFrame = std::uint64_t(block - blocks_.begin()) * blockFrames_;
    // The frame count stands for "not found yet", so only the first match is kept.
    std::uint64_t found = counts_.frames;
    const Status read = readFrames(firstFrame, firstFrame + blockFrames_,
                                   [&](std::uint64_t index, double at, const Frame &) {
                                       if (found == counts_.frames && at >= position)
                                           found = index;
                                   });
    if (!read)
        return Result<std::uint64_t>::failure(read.reason());
    return found;
}

} // namespace sdx
