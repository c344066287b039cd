#pragma once

// What the simulated device sends in its stream mode. Frame n (counting from 0) of a stream carries
// one value per channel; every wave repeats after kWavePeriod frames, and channel c runs c tenths
// of a period ahead of channel 0, so the channels can be told apart on a display:
//
//   sine     sin(2 pi p / kWavePeriod)                  p = (n + c * kWavePeriod / 10) mod period
//   ramp     p / kWavePeriod, from 0 up to 0.99, then back to 0
//   square   1 for the first half of the period, -1 for the second
//   counter  n mod 2^24 on every channel
//
// A frame counter, when asked for, takes channel 0 in place of the wave: it is n mod 2^24, which a
// float holds exactly, so a receiver checks that each frame's channel 0 is the previous one plus 1,
// modulo 2^24.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace sdx {

enum class Wave { Sine, Ramp, Square, Counter };

inline constexpr std::uint64_t kWavePeriod = 100;
// Every integer below 2^24 is exact in a float; the counter wraps there.
inline constexpr std::uint64_t kCounterModulus = std::uint64_t{1} << 24;

float WaveValue(Wave wave, std::uint64_t frame, std::size_t channel);

inline float CounterValue(std::uint64_t frame)
{
    return static_cast<float>(frame % kCounterModulus);
}

// The names used on the command line: "sine", "ramp", "square", "counter".
std::optional<Wave> WaveFromName(const QString &name);
QString WaveName(Wave wave);
QStringList WaveNames();

} // namespace sdx
