// Encoding and decoding of single values, one group at a time, over floats of every kind.

#include "protocol/value_codec.h"
#include "varied_values.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Each value into its own group, groups back to back as in a frame's payload.
void encode(benchmark::State &state)
{
    const std::vector<float> values = sdx::bench::VariedValues();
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
    const std::vector<float> values = sdx::bench::VariedValues();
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
