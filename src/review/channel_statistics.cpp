/*
 * Keeps running statistics that need no stored values: each new value, or another stretch's
 * totals, updates the count, extremes, mean and sum of squared deviations in place. A range counts
 * its frames itself, since a channel skips values that are not finite.
 */
#include "channel_statistics.h"

#include <cmath>

namespace sdx {

void ChannelStatistics::take(float value)
{
    if (!std::isfinite(value))
        return;
    if (frames == 0) {
        // The first value sets both extremes; the initial zeros must not count as values.
        least = greatest = value;
    } else {
        least = std::min(least, value);
        greatest = std::max(greatest, value);
    }
    ++frames;
    // Taking 2 and then 4: delta is 2, the mean becomes 3, squares grows by 2 * (4 - 3) = 2, and
    // deviation() gives 1.
    const double delta = double(value) - mean;
    mean += delta / double(frames);
    squares += delta * (double(value) - mean);
}

void ChannelStatistics::take(const ChannelStatistics &other)
{
    if (other.frames == 0)
        return;
    if (frames == 0) {
        *this = other;
        return;
    }
    const double total = double(frames) + double(other.frames);
    const double delta = other.mean - mean;
    // Both lines need the old count, so frames is raised after them.
    mean += delta * double(other.frames) / total;
    squares += other.squares + delta * delta * double(frames) * double(other.frames) / total;
    frames += other.frames;
    least = std::min(least, other.least);
    greatest = std::max(greatest, other.greatest);
}

double ChannelStatistics::deviation() const
{
    return frames > 1 ? std::sqrt(std::max(0.0, squares / double(frames))) : 0.0;
}

void RangeStatistics::take(std::span<const float> values)
{
    ++frames;
    for (std::size_t k = 0; k < values.size() && k < channels.size(); ++k)
        channels[k].take(values[k]);
}

void RangeStatistics::take(const RangeStatistics &other)
{
    frames += other.frames;
    for (std::size_t k = 0; k < channels.size(); ++k)
        channels[k].take(other.channels[k]);
}

} // namespace sdx
