#pragma once

// A value group is the 32 bits L of a float cut into seven-bit pieces, least significant first:
//
//   byte 0: bits 0-6    byte 1: bits 7-13    byte 2: bits 14-20    byte 3: bits 21-27
//   byte 4: bits 28-31 (its bit 3 is the float's sign bit)
//
// Every byte of a group that FloatToBytes makes is at most 0x7F.

#include "frame_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace sdx {

using ValueGroup = std::array<std::uint8_t, kGroupSize>;

// The four low pieces are spread to one byte each in a single word first: fewer operations than
// five separate shift-and-mask steps, and a shape that compilers store in one go.
inline void FloatToBytes(ValueGroup &TheArray, float TheFloat)
{
    const auto bits = std::bit_cast<std::uint32_t>(TheFloat);
    const std::uint32_t low = (bits & 0x7Fu) | ((bits << 1) & 0x7F00u) | ((bits << 2) & 0x7F0000u)
                              | ((bits << 3) & 0x7F000000u);
    TheArray[0] = static_cast<std::uint8_t>(low);
    TheArray[1] = static_cast<std::uint8_t>(low >> 8);
    TheArray[2] = static_cast<std::uint8_t>(low >> 16);
    TheArray[3] = static_cast<std::uint8_t>(low >> 24);
    TheArray[4] = static_cast<std::uint8_t>(bits >> 28);
}

// Bytes 0-3 enter the sum with all eight bits and only the low three bits of byte 4 do; bit 3 of
// byte 4 is the sign. A group that FloatToBytes did not make can hold bytes above 0x7F, and then
// the sum can pass 32 bits: it is formed in 64 bits and its low 32 bits are kept, so any five bytes
// decode to some float.
inline float BytesToFloat(std::span<const std::uint8_t, kGroupSize> TheArray)
{
    const std::uint64_t sum = std::uint64_t{TheArray[0]} + (std::uint64_t{TheArray[1]} << 7)
                              + (std::uint64_t{TheArray[2]} << 14)
                              + (std::uint64_t{TheArray[3]} << 21)
                              + (std::uint64_t{TheArray[4] & 0x07u} << 28);
    auto bits = static_cast<std::uint32_t>(sum);
    if (TheArray[4] & 0x08u)
        bits |= 0x80000000u;
    return std::bit_cast<float>(bits);
}

} // namespace sdx
