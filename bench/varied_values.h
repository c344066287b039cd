#pragma once

// An array of floats of every kind (small and large magnitudes, both signs, zeros, denormals,
// infinities, NaNs), so that no branch predictor or constant folding flatters a benchmark's
// figures.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace sdx::bench {

inline std::vector<float> VariedValues(std::size_t count = 4096)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> ordinary(-1000.0f, 1000.0f);
    std::vector<float> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0:
            values.push_back(ordinary(random));
            break;
        case 1:
            values.push_back(std::bit_cast<float>(std::uint32_t(random())));
            break;
        case 2:
            values.push_back(float(i) * 0.25f - 500.0f);
            break;
        default:
            values.push_back(std::ldexp(ordinary(random), int(random() % 200) - 100));
        }
    }
    values[1] = 0.0f;
    values[2] = -0.0f;
    values[3] = std::numeric_limits<float>::infinity();
    values[5] = std::numeric_limits<float>::quiet_NaN();
    values[6] = std::numeric_limits<float>::denorm_min();
    return values;
}

} // namespace sdx::bench
