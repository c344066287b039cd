/*
 * Holds recent traffic in two byte rings, one for each direction, and a ring of entries that puts
 * the chunks and frames of both in one sequence. Positions are running 64-bit counts, masked down
 * to ring slots on access, so offsets and row numbers survive wrapping. Adding evicts from the
 * oldest entry on until the new bytes fit, then copies them and appends their entry. Received
 * bytes that leave are first fed to stateAtBegin_, so that marking can start in the middle of the
 * stream. Queries search the entries and read bytes through windows cut from the rings.
 */
#include "traffic_history.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sdx {

namespace {

// A size of 0 becomes 1 and 1000 becomes 1024. Masking with size - 1 in place of a modulo depends
// on this.
std::size_t powerOfTwo(std::size_t size)
{
    return std::bit_ceil(std::max<std::size_t>(size, 1));
}

} // namespace

TrafficHistory::TrafficHistory(HistoryCapacity capacity)
{
    received_.ring.resize(powerOfTwo(capacity.receivedBytes));
    sent_.ring.resize(powerOfTwo(capacity.sentBytes));
    entries_.resize(powerOfTwo(capacity.entries));
    entryMask_ = entries_.size() - 1;
}

HistoryCapacity TrafficHistory::capacity() const
{
    return {received_.capacity(), sent_.capacity(), entries_.size()};
}

ByteWindow TrafficHistory::window(const Lane &lane)
{
    return window(lane, lane.begin, lane.end);
}

ByteWindow TrafficHistory::window(const Lane &lane, std::uint64_t from, std::uint64_t to)
{
    from = std::clamp(from, lane.begin, lane.end);
    // Clamping against the already clamped from turns a reversed range into an empty window, so
    // the subtraction below cannot wrap around.
    to = std::clamp(to, from, lane.end);
    const std::size_t at = std::size_t(from & (lane.capacity() - 1));
    const std::size_t size = std::size_t(to - from);
    // Bytes that run past the end of the ring go on at its start: with capacity 8, from 6 and to
    // 11, first is 2 and the second span holds the other 3 bytes.
    const std::size_t first = std::min(size, lane.capacity() - at);
    const std::span<const std::uint8_t> ring(lane.ring);
    return ByteWindow(from, ring.subspan(at, first), ring.first(size - first));
}

void TrafficHistory::addReceived(QByteArrayView chunk, LineTime at)
{
    add(Direction::Received, chunk, at);
}

void TrafficHistory::addSent(QByteArrayView frame, LineTime at)
{
    add(Direction::Sent, frame, at);
}

void TrafficHistory::add(Direction direction, QByteArrayView bytes, LineTime at)
{
    if (bytes.isEmpty())
        return;
    Lane &into = lane(direction);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const auto size = std::size_t(bytes.size());
    const std::size_t held = std::min(size, into.capacity());
    // Dropping an entry moves its lane's begin to the entry's end, so both lanes are empty when
    // count_ reaches 0, and held, capped at the capacity, then fits.
    while (count_ > 0
           && (count_ == entries_.size() || into.end - into.begin + held > into.capacity()))
        dropOldest();

    // A chunk larger than the ring: its first bytes go at once, as if they had been held.
    const std::size_t skipped = size - held;
    // Here held equals the capacity, so the loop above has emptied this lane and stateAtBegin_
    // stands at into.end, just where the skipped bytes start.
    if (skipped > 0) {
        if (direction == Direction::Received)
            stateAtBegin_ = Advance(stateAtBegin_, std::span(data, skipped));
        into.end += skipped;
        into.begin = into.end;
    }

    const std::size_t ringAt = std::size_t(into.end & (into.capacity() - 1));
    const std::size_t first = std::min(held, into.capacity() - ringAt);
    std::memcpy(into.ring.data() + ringAt, data + skipped, first);
    std::memcpy(into.ring.data(), data + skipped + first, held - first);

    const Lane &other = direction == Direction::Received ? sent_ : received_;
    // The entry takes into.end and nextRow_ as its start, so both may only move on after it is
    // written.
    entries_[(head_ + count_) & entryMask_]
        = Entry{at, into.end, other.end, nextRow_, std::uint32_t(held), direction};
    ++count_;
    into.end += held;
    // Rows are not shared between entries: 40 bytes take 3 rows, the last one with 8 bytes.
    nextRow_ += rowsOf(held);
}

void TrafficHistory::dropOldest()
{
    const Entry &oldest = entry(0);
    Lane &from = lane(oldest.direction);
    const std::uint64_t end = oldest.offset + oldest.size;
    // The state must advance before begin moves, since window() clamps to begin and would give no
    // bytes afterwards.
    if (oldest.direction == Direction::Received)
        stateAtBegin_ = Advance(stateAtBegin_, window(from, oldest.offset, end));
    from.begin = end;
    head_ = (head_ + 1) & entryMask_;
    --count_;
}

void TrafficHistory::clear()
{
    stateAtBegin_ = Advance(stateAtBegin_, received());
    received_.begin = received_.end;
    sent_.begin = sent_.end;
    count_ = 0;
}

std::uint64_t TrafficHistory::beginRow() const
{
    return count_ > 0 ? entry(0).firstRow : nextRow_;
}

std::size_t TrafficHistory::entryOfRow(std::uint64_t number) const
{
    // Needs at least one entry and a number not before the first row. With first rows 0, 3 and 4,
    // number 3 ends at index 1.
    std::size_t low = 0;
    std::size_t high = count_;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (entry(middle).firstRow <= number)
            low = middle;
        else
            high = middle;
    }
    return low;
}

std::optional<HistoryRow> TrafficHistory::row(std::uint64_t number) const
{
    if (number < beginRow() || number >= endRow())
        return std::nullopt;
    const Entry &found = entry(entryOfRow(number));
    HistoryRow row;
    row.direction = found.direction;
    row.at = found.at;
    row.entryBegin = found.offset;
    row.entryEnd = found.offset + found.size;
    // An entry at offset 100 with 40 bytes and first row 5 gives row 7 the bytes [132, 140), cut
    // short by the entry's end.
    row.begin = found.offset + (number - found.firstRow) * kBytesPerRow;
    row.end = std::min<std::uint64_t>(row.begin + kBytesPerRow, row.entryEnd);
    return row;
}

std::optional<std::uint64_t> TrafficHistory::rowOf(Direction direction, std::uint64_t offset) const
{
    if (!window(lane(direction)).contains(offset))
        return std::nullopt;
    const auto key = [direction](const Entry &e) {
        return e.direction == direction ? e.offset : e.otherOffset;
    };
    // The last entry whose key is at or before offset holds it: entries of the other direction
    // with the same key come before it.
    std::size_t low = 0;
    // Received 10 bytes, then a sent frame, then received 5 bytes give the received keys 0, 10,
    // 10: offset 12 ends at index 2, offset 4 at index 0.
    std::size_t high = count_;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (key(entry(middle)) <= offset)
            low = middle;
        else
            high = middle;
    }
    while (low > 0 && entry(low).direction != direction)
        --low;
    const Entry &found = entry(low);
    return found.firstRow + (offset - found.offset) / kBytesPerRow;
}

std::vector<Mark> TrafficHistory::markReceived(std::uint64_t from, std::uint64_t to) const
{
    return MarkFrames(received(), stateAtBegin_, from, to);
}

std::vector<Mark> TrafficHistory::markSent(const HistoryRow &row) const
{
    // A sent frame is marked from a fresh state, independent of what was sent before it.
    return MarkFrames(window(sent_, row.entryBegin, row.entryEnd), MarkState{}, row.entryBegin,
                      row.entryEnd);
}

std::optional<Mark> TrafficHistory::markAt(Direction direction, std::uint64_t offset) const
{
    std::vector<Mark> marks;
    if (direction == Direction::Received) {
        marks = markReceived(offset, offset + 1);
    } else if (const auto number = rowOf(Direction::Sent, offset)) {
        for (const Mark &mark : markSent(*row(*number))) {
            if (offset >= mark.begin && offset < mark.end)
                marks.push_back(mark);
        }
    }
    if (marks.empty())
        return std::nullopt;
    return marks.front();
}

std::optional<Frame> TrafficHistory::decode(Direction direction, const Mark &mark) const
{
    return DecodeFrame(window(lane(direction)), mark);
}

} // namespace sdx
