/*
 * Stores incoming frames twice: one by one in a ring, and as per-channel extremes in tiers of time
 * buckets, finest tier first. append() writes both, and reduce() picks the form that suits the
 * range and column count, then hands over to reduceFrames(), reduceTier() or reduceKept(). Frame
 * indices count up from the last clear and are masked to slots. Everything rests on receive times
 * that do not decrease, which append() enforces: the binary search over the frame ring and the
 * newest bucket of a tier both depend on it.
 */
#include "channel_history.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

namespace sdx {

namespace {

// Marks a slot that holds no bucket. No real index reaches it, as indices are nanoseconds divided
// by a width of at least 100,000.
constexpr std::int64_t kNoBucket = std::numeric_limits<std::int64_t>::min();
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

std::int64_t nanosecondsOf(LineTime t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

LineTime timeAt(std::int64_t nanoseconds)
{
    return LineTime(
        std::chrono::duration_cast<LineClock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// Rounds towards minus infinity, so that bucket k is [k * width, (k + 1) * width) for negative
// times too.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // Integer division truncates towards zero: -5 / 10 gives 0 with a remainder, corrected to -1,
    // while -10 / 10 is exact and stays -1. The divisor must be positive.
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

} // namespace

void ChannelHistory::Extremes::reset()
{
    // The empty state has least above greatest, so the first drawable value replaces both, and
    // addColumn() can recognise a channel that got none.
    least.fill(std::numeric_limits<float>::infinity());
    greatest.fill(-std::numeric_limits<float>::infinity());
}

// A value that cannot be drawn becomes NaN, which neither comparison takes.
void ChannelHistory::Extremes::take(std::span<const float> values)
{
    const auto takeOne = [this](std::size_t c, float value) {
        // The comparison is false for NaN as well as for both infinities, so one test catches
        // them.
        const float drawable
            = std::fabs(value) <= std::numeric_limits<float>::max() ? value : kNoValue;
        least[c] = drawable < least[c] ? drawable : least[c];
        greatest[c] = drawable > greatest[c] ? drawable : greatest[c];
    };
    // Gives the same result as the loop below, but with a bound known at compile time, which the
    // compiler can unroll.
    if (values.size() == kChannels) {
        for (std::size_t c = 0; c < kChannels; ++c)
            takeOne(c, values[c]);
        return;
    }
    // A shorter frame leaves the extremes of the channels beyond its last value as they were.
    for (std::size_t c = 0; c < values.size(); ++c)
        takeOne(c, values[c]);
}

// Merging an empty side changes nothing, since its infinities lose against whatever the other side
// holds.
void ChannelHistory::Extremes::take(const Extremes &other)
{
    for (std::size_t c = 0; c < kChannels; ++c) {
        least[c] = std::min(least[c], other.least[c]);
        greatest[c] = std::max(greatest[c], other.greatest[c]);
    }
}

// One ring of buckets of one width. Bucket k sits in slot k mod kBucketsPerTier and knows its
// own index, so a slot that a gap in the stream skipped is seen as stale without being visited:
// appending touches one bucket, whatever the gap.
class ChannelHistory::Tier {
public:
    // The extremes start out as zeros, not in the empty state, so they mean something only once
    // add() has claimed the slot and reset them.
    struct Bucket {
        std::int64_t index = kNoBucket;
        std::uint64_t frames = 0;
        Extremes extremes{};
    };

    explicit Tier(std::int64_t width)
        : width_(width), buckets_(std::make_unique<Bucket[]>(kBucketsPerTier))
    {}

    std::int64_t width() const { return width_; }
    std::int64_t newest() const { return newest_; }

    void clear()
    {
        // Old indices have to be wiped, or a bucket from before the clear would match again when
        // its time is asked for.
        std::fill_n(buckets_.get(), kBucketsPerTier, Bucket{});
        newest_ = kNoBucket;
    }

    // Times must not go backwards between calls: newest_ is overwritten without a comparison, and
    // an older index would evict a newer bucket from its slot.
    void add(std::int64_t at, const Extremes &extremes, std::uint64_t frames)
    {
        const std::int64_t index = floorDiv(at, width_);
        // At a width of 100,000, time 1,234,567 falls into bucket 12, which shares its slot with
        // bucket 16,396. The unsigned cast keeps negative indices in range: -1 lands in slot
        // 16,383.
        Bucket &bucket = buckets_[std::size_t(index) & (kBucketsPerTier - 1)];
        if (bucket.index != index) {
            bucket.index = index;
            bucket.frames = 0;
            bucket.extremes.reset();
        }
        bucket.frames += frames;
        bucket.extremes.take(extremes);
        newest_ = index;
    }

    const Bucket *bucket(std::int64_t index) const
    {
        const Bucket &bucket = buckets_[std::size_t(index) & (kBucketsPerTier - 1)];
        return bucket.index == index ? &bucket : nullptr;
    }

    // The tier holds the last kBucketsPerTier buckets up to the newest; older ones count as given
    // up, also where a gap in the stream left their slots alone.
    std::int64_t oldestHeld() const { return newest_ - std::int64_t(kBucketsPerTier) + 1; }
    bool covers(std::int64_t at) const
    {
        // An empty tier has missed nothing, so it covers any time. Testing that first also keeps
        // oldestHeld() from subtracting from the smallest integer.
        return newest_ == kNoBucket || floorDiv(at, width_) >= oldestHeld();
    }

private:
    std::int64_t width_;
    std::unique_ptr<Bucket[]> buckets_;
    std::int64_t newest_ = kNoBucket;
};

ChannelHistory::ChannelHistory(std::size_t frameCapacity)
    : capacity_(frameCapacity), mask_(frameCapacity - 1),
      // Not initialised: a page of the ring is only touched when frames reach it.
      values_(std::make_unique_for_overwrite<std::array<float, kChannels>[]>(frameCapacity)),
      sizes_(std::make_unique_for_overwrite<std::uint8_t[]>(frameCapacity)),
      times_(std::make_unique_for_overwrite<std::int64_t[]>(frameCapacity))
{
    assert(std::has_single_bit(frameCapacity));
    tiers_.reserve(kBucketNanoseconds.size());
    // Finest width first: reduce() searches from the back for the coarsest fitting tier and from
    // the front for the finest that reaches far enough.
    for (const std::int64_t width : kBucketNanoseconds)
        tiers_.emplace_back(width);
}

// Defined here because destroying the vector of tiers needs the complete Tier type, which the
// header only declares.
ChannelHistory::~ChannelHistory() = default;

std::size_t ChannelHistory::memoryBound() const
{
    // Covers the frame ring and the buckets; the marks are not counted.
    const std::size_t perFrame = sizeof(values_[0]) + sizeof(sizes_[0]) + sizeof(times_[0]);
    return capacity_ * perFrame + tiers_.size() * kBucketsPerTier * sizeof(Tier::Bucket);
}

void ChannelHistory::append(std::span<const Frame> frames, LineTime receivedAt)
{
    // A batch stamped 480 after one at 500 is stored as 500. The first batch is exempt, as newest_
    // is then just its initial 0 and the time may be negative.
    const std::int64_t at
        = frames_ > 0 ? std::max(nanosecondsOf(receivedAt), newest_) : nanosecondsOf(receivedAt);
    Extremes batch{};
    batch.reset();
    std::uint64_t usable = 0;
    std::uint32_t seen = 0;
    for (const Frame &frame : frames) {
        const std::span<const float> values = frame.values();
        if (values.empty())
            continue;
        const std::size_t slot = std::size_t(end_) & mask_;
        // From here on the slot still holds frame end_ - capacity_, so its time must be read
        // before it is overwritten below.
        if (end_ >= capacity_)
            droppedThrough_ = times_[slot];
        std::copy(values.begin(), values.end(), values_[slot].begin());
        // A shorter frame leaves values of the slot's previous frame behind its own; the stored
        // size keeps kept() from showing them.
        sizes_[slot] = std::uint8_t(values.size());
        times_[slot] = at;
        ++end_;
        batch.take(values);
        // Three values give (1 << 3) - 1, which sets bits 0 to 2.
        seen |= (1u << values.size()) - 1;
        ++usable;
    }
    if (usable == 0)
        return;
    // The whole batch has one receive time, so it falls into a single bucket of each tier and one
    // merged update is enough.
    for (Tier &tier : tiers_)
        tier.add(at, batch, usable);
    updateLatest(frames);
    seen_ |= seen;
    frames_ += usable;
    newest_ = at;
}

// Each channel's newest value is in the last frame long enough to hold it: usually the last one.
void ChannelHistory::updateLatest(std::span<const Frame> frames)
{
    // Walking backwards, channels below kChannels - missing are already set. With ten channels, a
    // last frame of 3 values sets 0 to 2 and leaves 7 missing; a full frame before it then
    // supplies only 3 to 9. Channels found in no frame keep their earlier value.
    std::size_t missing = kChannels;
    for (auto frame = frames.rbegin(); frame != frames.rend() && missing > 0; ++frame) {
        const std::span<const float> values = frame->values();
        for (std::size_t c = kChannels - missing; c < values.size(); ++c)
            latest_[c] = values[c];
        missing = std::min(missing, kChannels - values.size());
    }
}

void ChannelHistory::clear()
{
    // The ring's contents stay, but no index reaches them any more. latest_ stays too, hidden by
    // the cleared bits of seen_.
    end_ = 0;
    droppedThrough_ = std::numeric_limits<std::int64_t>::min();
    for (Tier &tier : tiers_)
        tier.clear();
    frames_ = 0;
    newest_ = 0;
    seen_ = 0;
    marks_.clear();
}

std::optional<LineTime> ChannelHistory::newest() const
{
    if (frames_ == 0)
        return std::nullopt;
    return timeAt(newest_);
}

std::optional<float> ChannelHistory::latest(std::size_t channel) const
{
    // The range test has to come first, as it also bounds the shift.
    if (channel >= kChannels || (seen_ & (1u << channel)) == 0)
        return std::nullopt;
    return latest_[channel];
}

KeptFrame ChannelHistory::kept(std::uint64_t index) const
{
    assert(index >= firstKept() && index < endKept());
    const std::size_t slot = std::size_t(index) & mask_;
    // The span points into the ring and shows other values once enough frames are appended to
    // reuse the slot.
    return {timeAt(times_[slot]), std::span<const float>(values_[slot].data(), sizes_[slot])};
}

std::uint64_t ChannelHistory::firstKeptFrom(LineTime t) const
{
    const std::int64_t at = nanosecondsOf(t);
    // A lower bound: with times 10, 20, 20, 30 and t at 20 it gives the second frame, the first
    // one of its batch.
    std::uint64_t low = firstKept();
    std::uint64_t high = endKept();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (times_[std::size_t(middle) & mask_] < at)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool ChannelHistory::keepsEveryFrameFrom(LineTime t) const
{
    // Strictly later, because frames of one batch share a time: if one at t was dropped, those
    // still kept at t are not all of them.
    return nanosecondsOf(t) > droppedThrough_;
}

void ChannelHistory::reduce(TimeRange range, std::size_t columns, Reduction &out) const
{
    out.columns.clear();
    out.columnWidth = {};
    out.complete = true;
    const std::int64_t from = nanosecondsOf(range.from);
    const std::int64_t to = nanosecondsOf(range.to);
    if (frames_ == 0 || to < from || columns == 0)
        return;
    if (keepsEveryFrameFrom(range.from)) {
        const std::uint64_t first = firstKeptFrom(range.from);
        // The range includes its end, so the search looks for the first frame after to. With 1000
        // columns, up to 2000 frames are given singly.
        const std::uint64_t end = firstKeptFrom(timeAt(to + 1));
        if (end - first <= columns * kFramesPerColumn) {
            reduceFrames(first, end, out);
            return;
        }
    }
    // Ten seconds on 1000 columns make 10 ms. At least 1 ns, since it serves as a divisor later.
    const std::int64_t ideal = std::max<std::int64_t>((to - from) / std::int64_t(columns), 1);
    // Whether a tier holds every bucket of the first column it would give.
    const auto covering = [from, ideal](const Tier &tier) {
        // Columns start at multiples of their width, so the first may begin before from, and it is
        // that start the tier must reach. An ideal of 25 ms on 10 ms buckets gives columns of 20
        // ms.
        const std::int64_t width = std::max<std::int64_t>(1, ideal / tier.width()) * tier.width();
        return tier.covers(floorDiv(from, width) * width);
    };
    const auto fine = std::find_if(tiers_.rbegin(), tiers_.rend(),
                                   [ideal](const Tier &tier) { return tier.width() <= ideal; });
    if (fine != tiers_.rend() && covering(*fine)) {
        reduceTier(*fine, from, to, ideal, out);
        return;
    }
    // Finer than any bucket, or further back than buckets that fine reach: the kept frames when
    // they reach back to the first column, else the finest buckets that do.
    if (keepsEveryFrameFrom(timeAt(floorDiv(from, ideal) * ideal))) {
        reduceKept(from, to, ideal, out);
        return;
    }
    const auto coarse = std::find_if(tiers_.begin(), tiers_.end(), covering);
    // When not even the coarsest tier reaches back, it is used all the same and gives the columns
    // it still has.
    out.complete = coarse != tiers_.end();
    reduceTier(out.complete ? *coarse : tiers_.back(), from, to, ideal, out);
}

void ChannelHistory::reduceTier(const Tier &tier, std::int64_t from, std::int64_t to,
                                std::int64_t ideal, Reduction &out) const
{
    const std::int64_t perColumn = std::max<std::int64_t>(1, ideal / tier.width());
    const std::int64_t width = perColumn * tier.width();
    // Dividing a bucket index by perColumn gives its column. Limiting both ends to what the tier
    // holds keeps the loop short for a range far wider than the data.
    const std::int64_t firstColumn
        = std::max(floorDiv(from, width), floorDiv(tier.oldestHeld(), perColumn));
    const std::int64_t lastColumn
        = std::min(floorDiv(to, width), floorDiv(tier.newest(), perColumn));
    out.columnWidth = std::chrono::nanoseconds(width);
    for (std::int64_t q = firstColumn; q <= lastColumn; ++q) {
        Extremes extremes{};
        extremes.reset();
        std::uint64_t frames = 0;
        for (std::int64_t b = q * perColumn; b < (q + 1) * perColumn; ++b) {
            // Null stands for a bucket that no frame fell into or whose slot a newer one has
            // taken.
            if (const Tier::Bucket *bucket = tier.bucket(b)) {
                frames += bucket->frames;
                extremes.take(bucket->extremes);
            }
        }
        addColumn(out, q * width, frames, extremes);
    }
}

void ChannelHistory::reduceFrames(std::uint64_t first, std::uint64_t end, Reduction &out) const
{
    for (std::uint64_t i = first; i < end; ++i) {
        const KeptFrame frame = kept(i);
        ReducedColumn &column = out.columns.emplace_back();
        column.start = frame.receivedAt;
        column.frames = 1;
        // Channels the frame does not have stay NaN, and so do values that cannot be drawn.
        column.least.fill(kNoValue);
        for (std::size_t c = 0; c < frame.values.size(); ++c) {
            const float value = frame.values[c];
            column.least[c] = std::isfinite(value) ? value : kNoValue;
        }
        column.greatest = column.least;
    }
}

void ChannelHistory::reduceKept(std::int64_t from, std::int64_t to, std::int64_t width,
                                Reduction &out) const
{
    out.columnWidth = std::chrono::nanoseconds(width);
    const std::int64_t lastColumn = floorDiv(to, width);
    // Starts at the beginning of the column, not at from, so that the first column counts its
    // frames in full.
    std::uint64_t i = firstKeptFrom(timeAt(floorDiv(from, width) * width));
    while (i < end_) {
        const std::int64_t column = floorDiv(times_[std::size_t(i) & mask_], width);
        if (column > lastColumn)
            break;
        Extremes extremes{};
        extremes.reset();
        std::uint64_t frames = 0;
        // Takes at least the frame that named the column, so the outer loop moves on. Gaps cost
        // nothing: with width 10, times 3, 7 and 45 give columns 0 and 4 directly.
        for (; i < end_ && floorDiv(times_[std::size_t(i) & mask_], width) == column; ++i) {
            extremes.take(kept(i).values);
            ++frames;
        }
        addColumn(out, column * width, frames, extremes);
    }
}

void ChannelHistory::addColumn(Reduction &out, std::int64_t start, std::uint64_t frames,
                               const Extremes &extremes)
{
    if (frames == 0)
        return;
    ReducedColumn &column = out.columns.emplace_back();
    column.start = timeAt(start);
    column.frames = frames;
    for (std::size_t c = 0; c < kChannels; ++c) {
        // False while the pair is still in its reset state, as for a channel whose values were all
        // NaN or infinite; the frames still count.
        const bool any = extremes.least[c] <= extremes.greatest[c];
        column.least[c] = any ? extremes.least[c] : kNoValue;
        column.greatest[c] = any ? extremes.greatest[c] : kNoValue;
    }
}

} // namespace sdx
