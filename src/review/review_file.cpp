/*
 * Opens a file for review by reading it once from start to end and building the index that later
 * reads rest on. The first bytes decide the kind of file; text is then split into lines and each
 * line is taken as a row, while a capture is fed in pieces through a ReceivedStream. Both ways end
 * in the same Indexer, which numbers the frames by the running count in counts_, opens the blocks
 * and adds up their statistics. Reading goes by explicit offsets, so no file position is shared
 * between calls.
 */
#include "review_file.h"

#include "collect/log_file.h"
#include "core/regular_file.h"
#include "core/system_reason.h"
#include "review_rows.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace sdx {
namespace {

// Pieces large enough that the disk, not the calls, sets the pace.
constexpr std::size_t kPiece = std::size_t{4} << 20;
// The fewest bytes a frame takes in each kind of file, to size the blocks before the frames are
// counted: a recording's row of no value, a log's empty line, a capture's empty frame.
constexpr qint64 kFewestRowBytes = 40;
// The index keeps about this many blocks at most, whatever the file's size.
constexpr std::uint64_t kMostBlocks = std::uint64_t{1} << 18;
constexpr std::uint64_t kFewestBlockFrames = 64;

QString notAReview()
{
    return QStringLiteral("not a recording, a data log or a raw capture");
}

} // namespace

// Asks again after a short read or an interrupted call, until count bytes are there or a read
// gives nothing. A caller may therefore take a result below count as the end of the file.
Result<qsizetype> ReviewFile::readAt(qint64 offset, char *into, std::size_t count) const
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_.get(), into + done, count - done, offset + qint64(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Result<qsizetype>::failure(SystemReason(errno));
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return qsizetype(done);
}

// Takes the frames in order, as the file is read, into blocks.
class ReviewFile::Indexer {
public:
    explicit Indexer(ReviewFile &file) : file_(file) {}

    // rowOffset: where the frame's row starts, for a text file; -1 for a capture.
    void add(double position, const Frame &frame, qint64 rowOffset)
    {
        // The count before this frame is its number, so a block opens at each multiple of
        // blockFrames_: with 64, frame 128 opens the third block. Block and frame number can thus
        // be worked out from each other, which holds only while the count goes up by one per call.
        // A text file gets one seek point per block; a capture's are set by indexCapture().
        ReviewCounts &counts = file_.counts_;
        if (counts.frames % file_.blockFrames_ == 0) {
            file_.blocks_.push_back({position, position, {}});
            if (rowOffset >= 0)
                file_.seekPoints_.push_back({rowOffset, counts.frames});
        }
        Block &block = file_.blocks_.back();
        block.lastPosition = position;
        block.statistics.take(frame.values());
        ++counts.frames;
        if (!frame.usable())
            ++counts.unusableFrames;
    }

private:
    ReviewFile &file_;
};

// A descriptor that was moved from holds -1 and closes nothing. Move assignment swaps, so the one
// replaced is closed when the source goes.
ReviewFile::Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Goes by capacity, the memory really reserved, not by the elements in use. The texts of marks are
// not counted.
std::size_t ReviewFile::indexBytes() const
{
    return blocks_.capacity() * sizeof(Block) + seekPoints_.capacity() * sizeof(SeekPoint)
           + events_.capacity() * sizeof(ReviewEvent) + sent_.capacity() * sizeof(ReviewSent);
}

// With no frame there is no block, and both ends of the axis are given as 0.
double ReviewFile::firstPosition() const
{
    return blocks_.empty() ? 0 : blocks_.front().firstPosition;
}

double ReviewFile::lastPosition() const
{
    return blocks_.empty() ? 0 : blocks_.back().lastPosition;
}

Result<ReviewFile> ReviewFile::open(const QString &path, const Progress &progress)
{
    const auto refused = [&path](const QString &reason) {
        return Result<ReviewFile>::failure(QStringLiteral("%1: %2").arg(path, reason));
    };
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file)
        return refused(file.reason());
    ReviewFile review;
    review.path_ = path;
    for (std::size_t k = 0; k < kSlotCount; ++k)
        review.channelNames_[k] = QStringLiteral("Value %1").arg(k + 1);
    review.size_ = file->size();
    review.fd_ = Descriptor(file.value().release());
    if (review.size_ == 0)
        return refused(QStringLiteral("empty: ") + notAReview());

    // For a file of 1 GiB: 26,843,545 rows of 40 bytes, over 262,144 blocks, is 102, rounded up to
    // a power of two, 128. A small file gives 0 here and gets the least size, 64.
    const std::uint64_t most = std::uint64_t(review.size_ / kFewestRowBytes) / kMostBlocks;
    review.blockFrames_ = std::max(kFewestBlockFrames, std::bit_ceil(most));

    std::string head(std::min<std::size_t>(kMaxLine, std::size_t(review.size_)), '\0');
    const Result<qsizetype> got = review.readAt(0, head.data(), head.size());
    if (!got)
        return refused(got.reason());
    head.resize(std::size_t(*got));

    Status indexed;
    review.progress_ = progress ? &progress : nullptr;
    // The bytes FD and FF never occur in UTF-8 text, so one of them in the head is enough to take
    // the file for a capture. Other binary files pass this test too; indexCapture() refuses those
    // without a usable frame.
    if (head.find_first_of("\xFD\xFF") != std::string::npos) {
        review.kind_ = ReviewKind::RawCapture;
        indexed = review.indexCapture();
    } else if (head.starts_with(kRecordingHeadStart)) {
        review.kind_ = ReviewKind::Recording;
        indexed = review.indexText();
    } else if (head.starts_with(kLogHeadStart)) {
        review.kind_ = ReviewKind::DataLog;
        indexed = review.indexText();
    } else {
        return refused(notAReview());
    }
    if (indexed && !review.goOn(review.size_))
        indexed = Status::failure(kCancelled);
    // The pointer leads to the caller's argument and must not travel on in the ReviewFile that is
    // returned.
    review.progress_ = nullptr;
    // A cancel is passed on without the path in front, so that its reason still equals kCancelled.
    if (!indexed)
        return indexed.reason() == kCancelled ? Result<ReviewFile>::failure(kCancelled)
                                              : refused(indexed.reason());
    return review;
}

Status ReviewFile::indexText()
{
    Indexer indexer(*this);
    // Room for the unfinished line carried over, at most kMaxLine bytes, and a full piece behind
    // it.
    std::string buffer(kPiece + kMaxLine, '\0');
    qint64 base = 0;      // the file offset of buffer[0]
    std::size_t held = 0; // the bytes in the buffer
    std::uint64_t line = 0;
    bool fileEnd = false;
    while (true) {
        std::size_t at = 0;
        // Takes the whole lines held so far. On the first pass the buffer is empty and control
        // falls through to the first read.
        while (true) {
            const char *start = buffer.data() + at;
            const auto *newline = static_cast<const char *>(std::memchr(start, '\n', held - at));
            if (!newline)
                break;
            std::string_view text(start, std::size_t(newline - start));
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            ++line;
            if (Status taken = takeLine(line, text, base + qint64(at), indexer); !taken)
                return taken;
            at = std::size_t(newline - buffer.data()) + 1;
        }
        const std::size_t rest = held - at;
        // This also keeps the next read inside the buffer: what is carried over must fit in front
        // of a full piece.
        if (rest > kMaxLine)
            return Status::failure(
                QStringLiteral("line %1 is longer than any row of its file can be").arg(line + 1));
        // The short last piece has had its lines taken by now. Bytes after the last newline are
        // not parsed, since a row cut short could still look like a valid one, and end_ stops
        // before them.
        if (fileEnd) {
            end_ = base + qint64(at);
            if (rest > 0)
                notice_ = QStringLiteral("cut short in line %1: its %2 bytes are left out")
                              .arg(line + 1)
                              .arg(rest);
            break;
        }
        // The unfinished line moves to the front and base moves with it, so that base + at stays
        // the file offset of a line's start, which becomes a seek point.
        std::memmove(buffer.data(), buffer.data() + at, rest);
        base += qint64(at);
        const Result<qsizetype> got = readAt(base + qint64(rest), buffer.data() + rest, kPiece);
        if (!got)
            return got.status();
        held = rest + std::size_t(*got);
        fileEnd = std::size_t(*got) < kPiece;
        if (!fileEnd && !goOn(base + qint64(held)))
            return Status::failure(kCancelled);
    }
    // A data log needs its header and the empty line after it, a recording its header alone. Lines
    // without a newline were not counted.
    if (line < (kind_ == ReviewKind::DataLog ? 2u : 1u))
        return Status::failure(QStringLiteral("cut short in its header"));
    return Status();
}

Status ReviewFile::takeLine(std::uint64_t line, std::string_view text, qint64 offset,
                            Indexer &indexer)
{
    if (kind_ == ReviewKind::DataLog) {
        if (line == 1)
            return Status();
        if (line == 2)
            return text.empty()
                       ? Status()
                       : Status::failure(QStringLiteral("line 2 is not empty: not a data log"));
        const std::optional<Frame> frame = ParseLogLine(text);
        if (!frame)
            return Status::failure(QStringLiteral("line %1 is not a line of a data log").arg(line));
        // The count is read before add() raises it, so the first frame is at 0.
        indexer.add(double(counts_.frames), *frame, offset);
        return Status();
    }
    if (line == 1) {
        const auto headings = RecordingHeadings(text);
        if (!headings)
            return Status::failure(QStringLiteral("line 1 is not the header of a recording"));
        channelNames_ = *headings;
        return Status();
    }
    const std::optional<RecordingRow> row = ParseRecordingRow(text);
    if (!row)
        return Status::failure(QStringLiteral("line %1 is not a row of a recording").arg(line));
    // Set by the first row whose time can be parsed. A row stamped 12:00:05.250 at 5.25 seconds
    // gives 12:00:00.000.
    if (!wallStart_) {
        const QDateTime time = QDateTime::fromString(
            QString::fromLatin1(row->time.data(), qsizetype(row->time.size())), Qt::ISODateWithMs);
        if (time.isValid())
            wallStart_ = time.addMSecs(-std::llround(row->seconds * 1000));
    }
    switch (row->kind) {
    case RecordingRow::Kind::In:
        indexer.add(row->seconds, row->frame, offset);
        break;
    case RecordingRow::Kind::Out:
        ++counts_.outgoingFrames;
        if (sent_.size() < kMaxSent) {
            ReviewSent &sent = sent_.emplace_back();
            sent.position = row->seconds;
            const std::span<const float> values = row->frame.values();
            // Bounded by the array, whatever the frame holds; count tells how many of the values
            // are set.
            sent.count = std::uint8_t(std::min(values.size(), sent.values.size()));
            std::copy_n(values.begin(), sent.count, sent.values.begin());
        }
        break;
    case RecordingRow::Kind::Lost:
    case RecordingRow::Kind::Back:
    case RecordingRow::Kind::Mark:
        ++counts_.events;
        if (events_.size() < kMaxEvents) {
            const ReviewEvent::Kind kind
                = row->kind == RecordingRow::Kind::Lost   ? ReviewEvent::Kind::Lost
                  : row->kind == RecordingRow::Kind::Back ? ReviewEvent::Kind::Back
                                                          : ReviewEvent::Kind::Mark;
            // The count of frames so far is also the number of the next incoming frame, which
            // places the event between two frames.
            events_.push_back(
                {kind, counts_.frames, row->seconds,
                 kind == ReviewEvent::Kind::Mark ? MarkOf(row->markCell) : QString()});
        }
        break;
    }
    return Status();
}

Status ReviewFile::indexCapture()
{
    // The capture goes through the same stream as the live line, so its counts are the live run's.
    class Taker final : public FrameListener {
    public:
        explicit Taker(Indexer &indexer, const ReviewCounts &counts)
            : indexer_(indexer), counts_(counts)
        {}
        void framesReceived(const FrameBatch &batch) override
        {
            // counts_ is the file's own count, which add() raises, so each frame of a batch gets
            // the next number.
            for (const Frame &frame : batch.frames)
                indexer_.add(double(counts_.frames), frame, -1);
        }

    private:
        Indexer &indexer_;
        const ReviewCounts &counts_;
    };

    Indexer indexer(*this);
    // Declared before the stream, so that it outlives the stream that is given a pointer to it.
    Taker taker(indexer, counts_);
    ReceivedStream stream;
    stream.addListener(&taker);
    std::string buffer(kPiece, '\0');
    qint64 offset = 0;
    while (offset < size_) {
        // A piece that starts inside a frame cannot be read from afresh and gets no seek point.
        // Neither does one before which no frame was added since the last point, so firstFrame
        // rises from point to point.
        if (!stream.assembler().waitingForEnd()
            && (seekPoints_.empty() || seekPoints_.back().firstFrame < counts_.frames))
            seekPoints_.push_back({offset, counts_.frames});
        const Result<qsizetype> got = readAt(offset, buffer.data(), buffer.size());
        if (!got)
            return got.status();
        if (*got == 0)
            break;
        // Cut the piece after its last end byte, where the assembler hunts afresh, so that the
        // next piece starts at a point from which the frames can be read again.
        std::size_t take = std::size_t(*got);
        const auto *piece = reinterpret_cast<const unsigned char *>(buffer.data());
        // If the last end byte of a 4,194,304 byte piece is at index 4,194,299, then 4,194,300
        // bytes are fed and the other 4 are read again with the next piece. A piece without an end
        // byte is fed whole, so the loop still moves on, and so is the last piece.
        if (offset + *got < size_) {
            for (std::size_t i = take; i > 0; --i) {
                if (piece[i - 1] == kFrameEnd) {
                    take = i;
                    break;
                }
            }
        }
        stream.feed(QByteArrayView(buffer.data(), qsizetype(take)));
        offset += qint64(take);
        if (offset < size_ && !goOn(offset))
            return Status::failure(kCancelled);
    }
    end_ = offset;
    const ReceiveCounters counters = stream.counters();
    counts_.droppedBytes = counters.droppedBytes;
    if (stream.assembler().waitingForEnd())
        notice_ = QStringLiteral("ends inside a frame, which is left out");
    // Also true when there are no frames at all, both counts being 0.
    if (counts_.frames == counts_.unusableFrames)
        return Status::failure(QStringLiteral("holds no usable frame: ") + notAReview());
    return Status();
}

} // namespace sdx
