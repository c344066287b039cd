#pragma once

// The most recent traffic on the line, both ways, for the traffic monitor: the received chunks and
// the sent frames in the order they happened, each with its time. Memory is fixed when the history
// is made, whatever the rate:
//
//   received bytes   a ring of 256 KiB
//   sent bytes       a ring of 64 KiB
//   entries          65,536 chunks and frames, each with its time and where its bytes are
//
// When a ring or the entries run out, the oldest entries go, whatever their direction, so that
// what is held is always one unbroken stretch of time. A received chunk is at least one byte, so
// the history holds at least the last 64 KiB received (the last 256 KiB when chunks are larger
// than four bytes), unless more than 64 KiB was sent meanwhile. A chunk larger than its ring
// keeps its last bytes.
//
// For the hex view every entry is cut into rows of kBytesPerRow bytes. Rows are numbered from the
// first entry ever made, so a row keeps its number while newer ones come and older ones go.
//
// The history is a plain value: a copy is a snapshot that no longer changes.

#include "byte_window.h"
#include "frame_marking.h"
#include "protocol/line_time.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sdx {

enum class Direction : std::uint8_t { Received, Sent };

struct HistoryCapacity {
    std::size_t receivedBytes = std::size_t{256} * 1024;
    std::size_t sentBytes = std::size_t{64} * 1024;
    std::size_t entries = std::size_t{64} * 1024;
};

// One row of the hex view: up to kBytesPerRow bytes of one chunk or sent frame.
struct HistoryRow {
    Direction direction = Direction::Received;
    LineTime at;
    // The row's bytes and its entry's, as offsets in the direction's stream.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t entryBegin = 0;
    std::uint64_t entryEnd = 0;

    bool opensEntry() const { return begin == entryBegin; }
};

class TrafficHistory {
public:
    static constexpr std::size_t kBytesPerRow = 16;

    // Each capacity is rounded up to a power of two.
    explicit TrafficHistory(HistoryCapacity capacity = {});

    void addReceived(QByteArrayView chunk, LineTime at);
    void addSent(QByteArrayView frame, LineTime at);
    // Lets everything held go; what comes next is held again, and offsets and rows go on.
    void clear();

    HistoryCapacity capacity() const;

    // The bytes held of each direction, and everything ever added (the end of each).
    ByteWindow received() const { return window(received_); }
    ByteWindow sent() const { return window(sent_); }
    // Where the receiver stood before the first received byte held.
    MarkState receivedStateAtBegin() const { return stateAtBegin_; }

    std::uint64_t beginRow() const;
    std::uint64_t endRow() const { return nextRow_; }
    std::optional<HistoryRow> row(std::uint64_t number) const;
    // The first row that shows the byte at offset of a direction, if held.
    std::optional<std::uint64_t> rowOf(Direction direction, std::uint64_t offset) const;

    // The marks of held received bytes in [from, to), and of one sent frame.
    std::vector<Mark> markReceived(std::uint64_t from, std::uint64_t to) const;
    std::vector<Mark> markSent(const HistoryRow &row) const;
    // The mark that holds a held byte of a direction, and the values of a good frame whose bytes
    // are all held.
    std::optional<Mark> markAt(Direction direction, std::uint64_t offset) const;
    std::optional<Frame> decode(Direction direction, const Mark &mark) const;

private:
    struct Lane {
        std::vector<std::uint8_t> ring;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;

        std::size_t capacity() const { return ring.size(); }
    };

    struct Entry {
        LineTime at;
        std::uint64_t offset;
        // The bytes of the other direction before this entry: with offset, a key that orders
        // entries of both directions in one sequence.
        std::uint64_t otherOffset;
        std::uint64_t firstRow;
        std::uint32_t size;
        Direction direction;
    };

    Lane &lane(Direction direction) { return direction == Direction::Received ? received_ : sent_; }
    const Lane &lane(Direction direction) const
    {
        return direction == Direction::Received ? received_ : sent_;
    }
    static ByteWindow window(const Lane &lane);
    static ByteWindow window(const Lane &lane, std::uint64_t from, std::uint64_t to);

    void add(Direction direction, QByteArrayView bytes, LineTime at);
    void dropOldest();
    const Entry &entry(std::size_t index) const { return entries_[(head_ + index) & entryMask_]; }
    // The index of the last entry whose first row is at or before number.
    std::size_t entryOfRow(std::uint64_t number) const;
    std::uint64_t rowsOf(std::uint64_t size) const
    {
        return (size + kBytesPerRow - 1) / kBytesPerRow;
    }

    Lane received_;
    Lane sent_;
    MarkState stateAtBegin_;
    std::vector<Entry> entries_;
    std::size_t entryMask_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t nextRow_ = 0;
};

} // namespace sdx
