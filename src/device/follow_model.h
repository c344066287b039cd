#pragma once

// The follow mode's lab board. Each channel i is a first-order lag towards the last value received
// for slot i: every step of dt seconds moves it by the fraction 1 - exp(-dt / lag) of the way that
// is left, so after one lag it has gone 63% of the way and after three 95%. What is sent is that
// value plus a little noise (a normal spread of a thousandth of the setpoint, at least 0.001).
// A channel that has never had a setpoint shows a slow sine (a 10 s period, channel i a tenth of a
// period ahead of channel i - 1), and starts its lag from where the sine stands.

#include "protocol/frame_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>

namespace sdx {

class FollowModel {
public:
    static constexpr double kSinePeriod = 10.0;

    explicit FollowModel(double lagSeconds = 1.0, std::uint32_t seed = 5489u);

    // Takes values[i] as the setpoint of channel i. Values that are not finite are ignored, so one
    // bad value cannot leave a channel stuck at NaN.
    void setSetpoints(std::span<const float> values);
    std::optional<float> setpoint(std::size_t channel) const { return channels_[channel].setpoint; }

    // Advances every channel by dt seconds.
    void step(double dt);
    // The value that channel shows now, noise included.
    float reading(std::size_t channel);

private:
    struct Channel {
        std::optional<float> setpoint;
        double value = 0;
    };

    double sineAt(std::size_t channel) const;

    std::array<Channel, kMaxGroups> channels_{};
    double lag_;
    double time_ = 0;
    std::mt19937 random_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

} // namespace sdx
