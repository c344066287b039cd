#pragma once

// The plot's memory of the ten incoming channels. Channel k is slot k of the received frames: a
// frame with n values feeds channels 0 to n-1, an unusable frame feeds none. Everything is kept in
// two forms, each of a fixed size, so that memory has the same bound whatever the rate and however
// long the program runs:
//
//   frames    the newest frameCapacity() usable frames one by one with their receive times
//             (by default 2^20: 52 s at 20,000 frames/s, 2.6 hours at 110 frames/s)
//   buckets   a ring of 16,384 time buckets for each of the widths 0.1 ms, 1 ms, 10 ms and
//             100 ms (1.6 s, 16 s, 2 min 43 s and 27 min of history); a bucket holds how many
//             frames fell into it and each channel's least and greatest value among them
//
// By default that is 2^20 * 49 bytes for the frames and 4 * 16,384 * 96 bytes for the buckets,
// 57.7 MB in all (memoryBound()), allocated once; the pages of the frame ring are only touched
// as frames arrive. Appending never allocates, and costs the same for every frame whatever is kept:
// a frame is copied once, and the buckets are updated once per batch with the batch's extremes.
//
// reduce() gives what to draw for a time range: the frames themselves while they are few, else
// columns of whole buckets with each channel's least and greatest value, so that a spike stays
// visible when thousands of frames fall on one pixel. A column's extremes are exact: the least and
// greatest value of the frames received within it, each frame in exactly one column.
//
// Values that cannot be drawn (NaN and the infinities) are kept with their frames and count as a
// channel's latest value, but take part in no least or greatest value.
//
// Frames must arrive in time order; one stamped earlier than the newest is taken as received with
// it, so that the history stays ordered.

#include "plot_marks.h"
#include "protocol/frame_format.h"
#include "protocol/line_time.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sdx {

inline constexpr std::size_t kChannels = kSlotCount;

// A closed stretch of time, both ends included.
struct TimeRange {
    LineTime from;
    LineTime to;
};

// One frame as kept: its receive time and its values, channel 0 first.
struct KeptFrame {
    LineTime receivedAt;
    std::span<const float> values;
};

// The frames received within [start, start + width) of a reduction, with each channel's least
// and greatest drawable value among them; both are NaN for a channel with none.
struct ReducedColumn {
    LineTime start;
    std::uint64_t frames = 0;
    std::array<float, kChannels> least{};
    std::array<float, kChannels> greatest{};
};

struct Reduction {
    // Zero when each column is one frame as received (least and greatest are its value).
    LineClock::duration columnWidth{};
    // In time order; columns without frames are left out.
    std::vector<ReducedColumn> columns;
    // Whether each column holds every frame received within it. Not so only for a range that
    // reaches back further than the coarsest buckets (its oldest columns may then miss frames).
    bool complete = true;
};

class ChannelHistory {
public:
    static constexpr std::size_t kDefaultFrameCapacity = std::size_t{1} << 20;
    static constexpr std::size_t kBucketsPerTier = std::size_t{1} << 14;
    static constexpr std::array<std::int64_t, 4> kBucketNanoseconds{100'000, 1'000'000, 10'000'000,
                                                                    100'000'000};
    // reduce() gives the frames themselves while there are at most this many per column.
    static constexpr std::size_t kFramesPerColumn = 2;

    // frameCapacity: a power of two.
    explicit ChannelHistory(std::size_t frameCapacity = kDefaultFrameCapacity);
    ChannelHistory(const ChannelHistory &) = delete;
    ChannelHistory &operator=(const ChannelHistory &) = delete;
    ~ChannelHistory();

    void append(std::span<const Frame> frames, LineTime receivedAt);
    // Forgets everything, the marks too; keeps the memory.
    void clear();

    // How far back from the newest the coarsest buckets reach.
    static constexpr LineClock::duration reach()
    {
        return std::chrono::nanoseconds(kBucketNanoseconds.back() * std::int64_t(kBucketsPerTier));
    }
    PlotMarks &marks() { return marks_; }
    const PlotMarks &marks() const { return marks_; }

    // Usable frames appended since the last clear.
    std::uint64_t frames() const { return frames_; }
    std::optional<LineTime> newest() const;
    // Bit k set: channel k had a value since the last clear.
    std::uint32_t channelsSeen() const { return seen_; }
    // The newest value of the channel, drawable or not.
    std::optional<float> latest(std::size_t channel) const;

    std::size_t frameCapacity() const { return capacity_; }
    std::size_t memoryBound() const;

    // The frames kept one by one have the indices [firstKept(), endKept()), oldest first.
    std::uint64_t firstKept() const { return end_ > capacity_ ? end_ - capacity_ : 0; }
    std::uint64_t endKept() const { return end_; }
    KeptFrame kept(std::uint64_t index) const;
    // The first kept frame received at or after t, or endKept().
    std::uint64_t firstKeptFrom(LineTime t) const;
    // Whether every frame received at or after t is still kept one by one.
    bool keepsEveryFrameFrom(LineTime t) const;

    // What to draw for the range on about `columns` pixel columns (out's memory is reused): the
    // frames in the range when all are kept and there are at most kFramesPerColumn per column;
    // else the columns that overlap the range, each the most whole buckets that fit in
    // range / columns, of the coarsest width that fits and still covers the range. Where buckets
    // that fine no longer reach back so far, or none is that fine, the kept frames make the
    // columns when they reach back far enough, else the finest buckets that do (fewer columns).
    void reduce(TimeRange range, std::size_t columns, Reduction &out) const;

private:
    struct Extremes {
        std::array<float, kChannels> least;
        std::array<float, kChannels> greatest;
        void reset();
        void take(std::span<const float> values);
        void take(const Extremes &other);
    };

    class Tier;

    void updateLatest(std::span<const Frame> frames);
    void reduceFrames(std::uint64_t first, std::uint64_t end, Reduction &out) const;
    void reduceKept(std::int64_t from, std::int64_t to, std::int64_t width, Reduction &out) const;
    void reduceTier(const Tier &tier, std::int64_t from, std::int64_t to, std::int64_t ideal,
                    Reduction &out) const;
    static void addColumn(Reduction &out, std::int64_t start, std::uint64_t frames,
                          const Extremes &extremes);

    std::size_t capacity_;
    std::size_t mask_;
    std::unique_ptr<std::array<float, kChannels>[]> values_;
    std::unique_ptr<std::uint8_t[]> sizes_;
    std::unique_ptr<std::int64_t[]> times_;
    std::uint64_t end_ = 0;
    // The receive time of the newest frame that no longer is kept one by one.
    std::int64_t droppedThrough_ = std::numeric_limits<std::int64_t>::min();
    std::vector<Tier> tiers_;

    std::uint64_t frames_ = 0;
    std::int64_t newest_ = 0;
    std::uint32_t seen_ = 0;
    std::array<float, kChannels> latest_{};
    PlotMarks marks_{reach()};
};

} // namespace sdx
