/*
 * Moves the simulated channel values through time: setSetpoints stores targets, step advances the
 * clock and then the values, and reading returns a noisy copy of one value. The noise is not fed
 * back into the stored value, but each reading draws from one shared generator, so with a fixed
 * seed the order of reads decides which channel gets which noise.
 */
#include "follow_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sdx {

FollowModel::FollowModel(double lagSeconds, std::uint32_t seed)
    : lag_(std::max(lagSeconds, 1e-3)), random_(seed)
{
    for (std::size_t i = 0; i < channels_.size(); ++i)
        channels_[i].value = sineAt(i);
}

double FollowModel::sineAt(std::size_t channel) const
{
    const double cycles = time_ / kSinePeriod + static_cast<double>(channel) / 10.0;
    return std::sin(2.0 * std::numbers::pi * cycles);
}

void FollowModel::setSetpoints(std::span<const float> values)
{
    const std::size_t n = std::min(values.size(), channels_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(values[i]))
            channels_[i].setpoint = values[i];
    }
}

void FollowModel::step(double dt)
{
    time_ += dt;
    // The exponential makes the result independent of how time is cut up: two steps of dt / 2 land
    // where one of dt does. With a lag of 1 s and dt = 0.05, moved is about 0.049.
    const double moved = 1.0 - std::exp(-dt / lag_);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Channel &channel = channels_[i];
        if (channel.setpoint)
            channel.value += (static_cast<double>(*channel.setpoint) - channel.value) * moved;
        else
            channel.value = sineAt(i);
    }
}

float FollowModel::reading(std::size_t channel)
{
    const Channel &c = channels_[channel];
    // A setpoint of 50 gives a spread of 0.05; a setpoint of 0 still gets 0.001.
    const double spread = c.setpoint ? std::max(0.001, std::abs(*c.setpoint) * 0.001) : 0.001;
    const double shown = c.value + noise_(random_) * spread;
    // A setpoint near the float limit must not make the noise carry the value out of range.
    return static_cast<float>(std::clamp(shown,
                                         -static_cast<double>(std::numeric_limits<float>::max()),
                                         static_cast<double>(std::numeric_limits<float>::max())));
}

} // namespace sdx
