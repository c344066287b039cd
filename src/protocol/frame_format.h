#pragma once

// The exchange frame, the same in both directions:
//
//   FD  g0 g1 ... g(k-1)  FF        k = 0..10 value groups of five bytes each
//
// A group carries the 32 bits of one float in seven-bit pieces (value_codec.h), so no payload byte
// is ever FD or FF. There is no length field and no checksum: a group's place is its only
// identification, and the receiver gives group j to incoming slot j.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sdx {

inline constexpr std::uint8_t kFrameStart = 0xFD;
inline constexpr std::uint8_t kFrameEnd = 0xFF;
inline constexpr std::size_t kGroupSize = 5;
inline constexpr std::size_t kMaxGroups = 10;
inline constexpr std::size_t kMaxPayload = kGroupSize * kMaxGroups;
inline constexpr std::size_t kMaxFrameSize = kMaxPayload + 2;
// Ten outgoing slots and ten incoming displays, one per group a frame can hold.
inline constexpr std::size_t kSlotCount = kMaxGroups;

// One received frame: 0 to 10 decoded values in slot order. A frame with no values is unusable
// (empty, cut short, or of a length that is not whole groups); it is still a frame that arrived.
class Frame {
public:
    std::size_t size() const { return count_; }
    bool usable() const { return count_ > 0; }
    std::span<const float> values() const { return {values_.data(), count_}; }

    // Returns false, and keeps the frame as it was, when the frame is already full.
    bool append(float value)
    {
        if (count_ >= values_.size())
            return false;
        values_[count_++] = value;
        return true;
    }

private:
    std::array<float, kMaxGroups> values_{};
    std::size_t count_ = 0;
};

} // namespace sdx
