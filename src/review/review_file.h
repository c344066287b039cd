#pragma once

// A file opened for review: a recording (Record to CSV, sdx record), the data log of a collection
// run, or a raw capture from the traffic monitor. It is read once, from start to end, into an
// index: blocks of blockFrames() incoming frames, each with where its frames start in the file, the
// axis position of its first and last frame, and each channel's statistics (channel_statistics.h).
// The index is all that stays in memory, a few dozen bytes per frame of a block, so a file of
// 12 million rows takes some 35 MB whatever it holds; what a view needs beyond it is read back
// from the file.
//
//   recording   the frames are its `in` rows, at the positions of its `seconds` column; `out`
//               rows are counted, and the first kMaxSent kept whole (what was sent is mostly
//               setpoints, a few a second), `lost`, `back` and `mark` rows are kept as events
//   data log    every line after the header is a frame, at its number from 0
//   raw capture the bytes go through a ReceivedStream, as they went on the line, so the frames,
//               the unusable frames and the dropped bytes are counted exactly as the live run
//               counted them; a frame is at its number from 0
//
// A file is opened through core/regular_file.h (a named pipe or a device is refused, never waited
// on). A line longer than any row can be, or a line that is not a row of its file, refuses the
// file with the line's number; a file cut short in its last row (or a capture in its last frame)
// opens up to there and says so in notice().
//
// The open reads the whole file, seconds for a large one: it tells a Progress of each piece it
// has read (a few MiB), which may cancel it. It touches nothing but the file and the ReviewFile it
// builds, so it may run on a thread of its own while the event loop goes on.

#include "channel_statistics.h"
#include "core/result.h"
#include "protocol/frame_format.h"
#include "protocol/received_stream.h"
#include "replay_steps.h"
#include "review_rows.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sdx {

enum class ReviewKind { Recording, DataLog, RawCapture };

struct ReviewEvent {
    enum class Kind { Lost, Back, Mark };

    Kind kind = Kind::Lost;
    // The incoming frames before it.
    std::uint64_t frame = 0;
    double position = 0;
    // A mark's text, as it was set.
    QString text;
};

// A frame a recording says was sent, at its position.
struct ReviewSent {
    double position = 0;
    std::array<float, kSlotCount> values{};
    std::uint8_t count = 0;
};

// What the file held besides its frames.
struct ReviewCounts {
    // Every incoming frame, usable or not, and the unusable ones on their own.
    std::uint64_t frames = 0;
    std::uint64_t unusableFrames = 0;
    // A capture's bytes dropped while hunting for a start byte.
    std::uint64_t droppedBytes = 0;
    // A recording's sent frames and its lost, back and mark rows.
    std::uint64_t outgoingFrames = 0;
    std::uint64_t events = 0;
};

// The incoming frames [first, first + frames) of a view, with each channel's least and greatest
// drawable value among them (both NaN for a channel with none).
struct ReviewColumn {
    std::uint64_t first = 0;
    std::uint64_t frames = 0;
    double position = 0;
    std::array<float, kSlotCount> least{};
    std::array<float, kSlotCount> greatest{};
};

class ReviewFile {
public:
    // A line longer than this is no row of any file a review opens (a recording's header with ten
    // long names included).
    static constexpr std::size_t kMaxLine = std::size_t{64} * 1024;
    // Events beyond this many are counted, not kept.
    static constexpr std::size_t kMaxEvents = 100'000;
    // Sent frames beyond this many are counted, not kept (some 5 MB).
    static constexpr std::size_t kMaxSent = 100'000;
    // A view gives the frames themselves while there are at most this many per column.
    static constexpr std::uint64_t kFramesPerColumn = 2;

    // Told the bytes read so far and the file's size, once per piece and once at the end with all
    // of them; false cancels the open, which then fails with kCancelled.
    using Progress = std::function<bool(qint64 read, qint64 size)>;
    static inline const QString kCancelled = QStringLiteral("the open was cancelled");

    static Result<ReviewFile> open(const QString &path, const Progress &progress = {});

    ReviewFile(ReviewFile &&other) noexcept = default;
    ReviewFile &operator=(ReviewFile &&other) noexcept = default;
    ReviewFile(const ReviewFile &) = delete;
    ReviewFile &operator=(const ReviewFile &) = delete;
    ~ReviewFile() = default;

    ReviewKind kind() const { return kind_; }
    const QString &path() const { return path_; }
    // Empty, or what the file lacked: "cut short in its last row: the last 17 bytes are left out".
    const QString &notice() const { return notice_; }
    const ReviewCounts &counts() const { return counts_; }
    std::uint64_t frames() const { return counts_.frames; }
    const std::vector<ReviewEvent> &events() const { return events_; }
    // A recording's sent frames in order, the first kMaxSent of them.
    const std::vector<ReviewSent> &sent() const { return sent_; }
    // Each channel's name: a recording's heading, else "Value N".
    const std::array<QString, kSlotCount> &channelNames() const { return channelNames_; }
    // The wall clock at the recording's position 0 (its time column less its seconds column);
    // none for a log or a capture.
    const std::optional<QDateTime> &wallStart() const { return wallStart_; }
    // The axis position of the first and the last frame: seconds for a recording, else the
    // frame number.
    double firstPosition() const;
    double lastPosition() const;
    std::uint64_t blockFrames() const { return blockFrames_; }
    std::size_t indexBytes() const;

    // Calls take(index, position, frame) for every incoming frame in [first, end), in order.
    using FrameTaker = std::function<void(std::uint64_t, double, const Frame &)>;
    Status readFrames(std::uint64_t first, std::uint64_t end, const FrameTaker &take) const;
    // A recording's rows as they stand: take(index, row) for the `in` row of every frame in
    // [first, end), and for every other row between two of them (index: the frames before it).
    // Fails for a log or a capture.
    using RowTaker = std::function<void(std::uint64_t, const RecordingRow &)>;
    Status readRows(std::uint64_t first, std::uint64_t end, const RowTaker &take) const;
    // Exact over every frame in [first, end).
    Result<RangeStatistics> statistics(std::uint64_t first, std::uint64_t end) const;
    // What to draw for [first, end) on about `columns` pixel columns: the frames themselves while
    // there are at most kFramesPerColumn per column, else columns of equal numbers of frames, of
    // whole blocks once a column holds a block or more (the columns then cover the blocks that
    // overlap the range).
    Status reduce(std::uint64_t first, std::uint64_t end, std::size_t columns,
                  std::vector<ReviewColumn> &out) const;
    // The first frame at or after the position, or frames().
    Result<std::uint64_t> frameAt(double position) const;

    // Replay (replay_steps.h): a cursor from which the incoming frames from `frame` on are read,
    // and then up to `most` steps from it into the batch (emptied first), the cursor moved past
    // them; no step at the end of the file.
    ReplayCursor replayCursor(std::uint64_t frame) const;
    Status readReplay(ReplayCursor &cursor, std::size_t most, ReplayBatch &out) const;

private:
    struct Block {
        double firstPosition = 0;
        double lastPosition = 0;
        RangeStatistics statistics;
    };
    // Where reading can begin: a byte offset at which the frames from firstFrame start afresh.
    struct SeekPoint {
        std::int64_t offset = 0;
        std::uint64_t firstFrame = 0;
    };
    class Indexer;

    // The file's descriptor, closed with it.
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        Descriptor &operator=(Descriptor &&other) noexcept
        {
            std::swap(fd_, other.fd_);
            return *this;
        }
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        ~Descriptor();
        int get() const { return fd_; }

    private:
        int fd_;
    };

    ReviewFile() = default;
    // Up to count bytes at offset; fewer only at the end of the file.
    Result<qsizetype> readAt(qint64 offset, char *into, std::size_t count) const;
    // Whether the open goes on after this many bytes.
    bool goOn(qint64 read) const { return !progress_ || (*progress_)(read, size_); }
    Status indexText();
    Status takeLine(std::uint64_t line, std::string_view text, qint64 offset, Indexer &indexer);
    Status indexCapture();
    // Both takers may be empty; rows gets every row as readRows() has it.
    Status readTextFrames(const SeekPoint &from, std::uint64_t first, std::uint64_t end,
                          const FrameTaker &take, const RowTaker &rows = {}) const;
    SeekPoint seekPointFor(std::uint64_t frame) const;
    Status readCaptureFrames(const SeekPoint &from, std::uint64_t first, std::uint64_t end,
                             const FrameTaker &take) const;
    Status readReplayRows(ReplayCursor &cursor, std::size_t most, ReplayBatch &out) const;
    Status readReplayCapture(ReplayCursor &cursor, std::size_t most, ReplayBatch &out) const;
    void reduceBlocks(std::uint64_t first, std::uint64_t end, std::size_t columns,
                      std::vector<ReviewColumn> &out) const;

    Descriptor fd_;
    qint64 size_ = 0;
    // While the file is being opened only.
    const Progress *progress_ = nullptr;
    ReviewKind kind_ = ReviewKind::Recording;
    QString path_;
    QString notice_;
    ReviewCounts counts_;
    std::vector<ReviewEvent> events_;
    std::vector<ReviewSent> sent_;
    std::optional<QDateTime> wallStart_;
    std::array<QString, kSlotCount> channelNames_;
    std::uint64_t blockFrames_ = 64;
    std::vector<Block> blocks_;
    std::vector<SeekPoint> seekPoints_;
    // Where the frames end: the end of the last whole row, or of the capture.
    qint64 end_ = 0;
};

} // namespace sdx
