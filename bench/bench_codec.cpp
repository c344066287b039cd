// Encoding and decoding of single values, one group at a time, over an array of floats of every
// kind (small and large magnitudes, both signs, zeros, denormals, infinities, NaNs) so that no
// branch predictor or constant folding flatters the figures.

#include "protocol/value_codec.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kValues = 4096;

std::vector<float> variedValues()
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> ordinary(-1000.0f, 1000.0f);
    std::vector<float> values;
    values.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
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

// Each value into its own group, groups back to back as in a frame's payload.
void encode(benchmark::State &state)
{
    const std::vector<float> values = variedValues();
    std::vector<sdx::ValueGroup> groups(values.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < values.size(); ++i)
            sdx::FloatToBytes(groups[i], values[i]);
        benchmark::DoNotOptimize(groups.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(values.size()));
}
BENCHMARK(encode);

// As the assembler does it: groups back to back in a payload buffer, each value used at once.
void decode(benchmark::State &state)
{
    const std::vector<float> values = variedValues();
    std::vector<sdx::ValueGroup> groups(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        sdx::FloatToBytes(groups[i], values[i]);
    for (auto _ : state) {
        for (const sdx::ValueGroup &group : groups) {
            const float value = sdx::BytesToFloat(group);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(groups.size()));
}
BENCHMARK(decode);

} // namespace

BENCHMARK_MAIN();
