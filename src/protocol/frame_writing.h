#pragma once

#include "protocol/frame_format.h"
#include "protocol/value_codec.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sdx {

// Writes the exchange frame of the values (at most ten) into out and returns its length, 2 + 5k.
// out must hold at least that many bytes; kMaxFrameSize always does.
inline std::size_t WriteFrame(std::span<const float> values, std::span<std::uint8_t> out)
{
    assert(values.size() <= kMaxGroups && out.size() >= 2 + kGroupSize * values.size());
    std::size_t at = 0;
    out[at++] = kFrameStart;
    ValueGroup group{};
    for (const float value : values) {
        FloatToBytes(group, value);
        for (const std::uint8_t byte : group)
            out[at++] = byte;
    }
    out[at++] = kFrameEnd;
    return at;
}

} // namespace sdx
