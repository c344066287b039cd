/*
 * Computes each stream sample from the frame number and channel alone, with no stored state, so
 * any frame can be made in any order; one table maps waves to names and back.
 */
#include "waveform.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace sdx {

namespace {

constexpr std::array<std::pair<Wave, const char *>, 4> kNames{{
    {Wave::Sine, "sine"},
    {Wave::Ramp, "ramp"},
    {Wave::Square, "square"},
    {Wave::Counter, "counter"},
}};

} // namespace

float WaveValue(Wave wave, std::uint64_t frame, std::size_t channel)
{
    // Frame 95 on channel 2 gives (95 + 20) mod 100 = 15: sine about 0.81, ramp 0.15, square 1.
    const std::uint64_t phase = (frame + channel * (kWavePeriod / 10)) % kWavePeriod;
    switch (wave) {
    case Wave::Sine:
        return static_cast<float>(
            std::sin(2.0 * std::numbers::pi * static_cast<double>(phase) / kWavePeriod));
    case Wave::Ramp:
        return static_cast<float>(static_cast<double>(phase) / kWavePeriod);
    case Wave::Square:
        return phase < kWavePeriod / 2 ? 1.0f : -1.0f;
    // Uses the frame number, not the phase, so channels are equal.
    case Wave::Counter:
        return CounterValue(frame);
    }
    return 0.0f;
}

// The match is exact, case included; other text gives nullopt.
std::optional<Wave> WaveFromName(const QString &name)
{
    for (const auto &[wave, text] : kNames) {
        if (name == QLatin1String(text))
            return wave;
    }
    return std::nullopt;
}

QString WaveName(Wave wave)
{
    for (const auto &[each, text] : kNames) {
        if (each == wave)
            return QLatin1String(text);
    }
    return {};
}

QStringList WaveNames()
{
    QStringList names;
    for (const auto &entry : kNames)
        names << QLatin1String(entry.second);
    return names;
}

} // namespace sdx
