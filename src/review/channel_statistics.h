#pragma once

// The statistics of one channel over a stretch of frames: how many frames had a value in it, the
// least and the greatest, the mean and the spread. Values that cannot be drawn (NaN and the
// infinities) take part in none of them, as in the plot. Two stretches merge exactly (the mean and
// the sum of squared deviations by Chan's rule), so a file's index keeps them per block and a
// range is the merge of its whole blocks and the frames at its two ends.

#include "protocol/frame_format.h"

#include <array>
#include <cstdint>
#include <span>

namespace sdx {

struct ChannelStatistics {
    std::uint64_t frames = 0;
    float least = 0;
    float greatest = 0;
    double mean = 0;
    // The sum of the squared deviations from the mean.
    double squares = 0;

    void take(float value);
    void take(const ChannelStatistics &other);

    // The population standard deviation; 0 for fewer than two frames.
    double deviation() const;
    double peakToPeak() const { return frames ? double(greatest) - double(least) : 0; }
};

struct RangeStatistics {
    // Every frame in the range, usable or not.
    std::uint64_t frames = 0;
    std::array<ChannelStatistics, kSlotCount> channels{};

    // A frame's values: value k goes to channel k.
    void take(std::span<const float> values);
    void take(const RangeStatistics &other);
};

} // namespace sdx
