// Reading a file on for a replay: rows or capture bytes from a cursor, as the steps of
// replay_steps.h.

#include "review_file.h"

#include "protocol/frame_writing.h"
#include "review_rows.h"

#include <algorithm>
#include <string>

namespace sdx {
namespace {

constexpr std::size_t kReadPiece = std::size_t{256} * 1024;

Status changed(const QString &path)
{
    return Status::failure(QStringLiteral("%1: changed since it was opened").arg(path));
}

void addFrame(ReplayBatch &out, Direction direction, double position, std::uint64_t frame,
              const Frame &values)
{
    std::array<std::uint8_t, kMaxFrameSize> bytes{};
    const std::size_t size = WriteFrame(values.values(), bytes);
    ReplayStep step;
    step.direction = direction;
    step.position = position;
    step.frame = frame;
    step.begin = std::uint32_t(out.bytes.size());
    step.size = std::uint32_t(size);
    if (direction == Direction::Sent)
        step.values = values;
    out.bytes.append(reinterpret_cast<const char *>(bytes.data()), size);
    out.steps.push_back(step);
}

} // namespace

ReplayCursor ReviewFile::replayCursor(std::uint64_t frame) const
{
    ReplayCursor cursor;
    frame = std::min(frame, counts_.frames);
    const auto after = std::upper_bound(
        seekPoints_.begin(), seekPoints_.end(), frame,
        [](std::uint64_t f, const SeekPoint &point) { return f < point.firstFrame; });
    // From the start, a text file is read from its header on, so that a recording's rows
    // before its first frame are replayed too.
    if (frame > 0 && after != seekPoints_.begin()) {
        cursor.offset = (after - 1)->offset;
        cursor.frame = (after - 1)->firstFrame;
    } else if (kind_ != ReviewKind::RawCapture) {
        cursor.headerLines = kind_ == ReviewKind::DataLog ? 2 : 1;
    }
    cursor.skipBefore = frame;
    return cursor;
}

Status ReviewFile::readReplay(ReplayCursor &cursor, std::size_t most, ReplayBatch &out) const
{
    out.clear();
    most = std::max<std::size_t>(most, 1);
    return kind_ == ReviewKind::RawCapture ? readReplayCapture(cursor, most, out)
                                           : readReplayRows(cursor, most, out);
}

Status ReviewFile::readReplayRows(ReplayCursor &cursor, std::size_t most, ReplayBatch &out) const
{
    std::string buffer;
    while (out.steps.size() < most && cursor.offset < end_) {
        buffer.resize(std::min<std::size_t>(kReadPiece, std::size_t(end_ - cursor.offset)));
        const Result<qsizetype> got = readAt(cursor.offset, buffer.data(), buffer.size());
        if (!got)
            return Status::failure(QStringLiteral("%1: %2").arg(path_, got.reason()));
        if (std::size_t(*got) < buffer.size())
            return changed(path_);
        std::size_t at = 0;
        bool whole = false;
        while (out.steps.size() < most) {
            const std::size_t newline = buffer.find('\n', at);
            if (newline == std::string::npos)
                break;
            whole = true;
            std::string_view text(buffer.data() + at, newline - at);
            at = newline + 1;
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            if (cursor.headerLines > 0) {
                --cursor.headerLines;
                continue;
            }
            const bool skipping = cursor.frame < cursor.skipBefore;
            if (kind_ == ReviewKind::DataLog) {
                const std::optional<Frame> frame = ParseLogLine(text);
                if (!frame)
                    return changed(path_);
                if (!skipping)
                    addFrame(out, Direction::Received, double(cursor.frame), cursor.frame, *frame);
                ++cursor.frame;
                continue;
            }
            const std::optional<RecordingRow> row = ParseRecordingRow(text);
            if (!row)
                return changed(path_);
            if (row->kind == RecordingRow::Kind::In) {
                if (!skipping)
                    addFrame(out, Direction::Received, row->seconds, cursor.frame, row->frame);
                ++cursor.frame;
            } else if (row->kind == RecordingRow::Kind::Out && !skipping) {
                addFrame(out, Direction::Sent, row->seconds, cursor.frame, row->frame);
            }
        }
        // Every line of the file was no longer than kMaxLine when it was opened, and a piece is
        // longer than that: a piece without a whole line is a file that changed.
        if (!whole)
            return changed(path_);
        cursor.offset += qint64(at);
    }
    return Status();
}

// The bytes are cut after each end byte: after one the assembler always hunts afresh, so that
// each piece is what the line could have delivered as one chunk, and the frames a piece completes
// are counted by the cursor's assembler.
Status ReviewFile::readReplayCapture(ReplayCursor &cursor, std::size_t most, ReplayBatch &out) const
{
    std::string buffer;
    while (out.steps.size() < most && cursor.offset < end_) {
        buffer.resize(std::min<std::size_t>(kReadPiece, std::size_t(end_ - cursor.offset)));
        const Result<qsizetype> got = readAt(cursor.offset, buffer.data(), buffer.size());
        if (!got)
            return Status::failure(QStringLiteral("%1: %2").arg(path_, got.reason()));
        if (std::size_t(*got) < buffer.size())
            return changed(path_);
        std::size_t at = 0;
        while (at < buffer.size() && out.steps.size() < most) {
            const std::size_t endByte = buffer.find(char(kFrameEnd), at);
            // A piece without an end byte goes whole: the rest of the file, or a run of bytes as
            // long as a read (the assembler in the cursor carries its frame across).
            const std::size_t next = endByte == std::string::npos ? buffer.size() : endByte + 1;
            const QByteArrayView piece(buffer.data() + at, qsizetype(next - at));
            const std::uint64_t before = cursor.frame;
            cursor.assembler.feed(piece, [&cursor](const Frame &) { ++cursor.frame; });
            if (cursor.frame > cursor.skipBefore
                || (cursor.frame == cursor.skipBefore && before >= cursor.skipBefore)) {
                ReplayStep step;
                step.position = double(before);
                step.frame = before;
                step.begin = std::uint32_t(out.bytes.size());
                step.size = std::uint32_t(piece.size());
                out.bytes.append(piece.data(), std::size_t(piece.size()));
                out.steps.push_back(step);
            }
            at = next;
        }
        cursor.offset += qint64(at);
    }
    return Status();
}

} // namespace sdx
