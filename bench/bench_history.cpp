// The plot's channel history: appending received frames (full ten-value frames in batches of 1,
// 16 and 256, as a device writing one frame at a time and a fast one filling the line give them),
// and reducing a span for drawing on 1000 and 4000 pixel columns, from a history that holds ten
// minutes at 20,000 frames/s (times made up) and from one at 110 frames/s.

#include "plot/channel_history.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using sdx::ChannelHistory;
using sdx::Frame;
using sdx::LineTime;

LineTime timeAt(std::int64_t nanoseconds)
{
    return LineTime(std::chrono::nanoseconds(nanoseconds));
}

Frame fullFrame(std::int64_t n)
{
    Frame frame;
    for (std::size_t c = 0; c < sdx::kChannels; ++c)
        frame.append(std::sin(float(n) * 0.001f + float(c)) * 100.0f);
    return frame;
}

void append(benchmark::State &state)
{
    const auto batchSize = std::size_t(state.range(0));
    ChannelHistory history;
    std::vector<Frame> batch;
    for (std::size_t i = 0; i < batchSize; ++i)
        batch.push_back(fullFrame(std::int64_t(i)));
    std::int64_t at = 1'000'000'000'000;
    for (auto _ : state) {
        at += 50'000 * std::int64_t(batchSize);
        history.append(batch, timeAt(at));
    }
    benchmark::DoNotOptimize(history.frames());
    state.SetItemsProcessed(std::int64_t(history.frames()));
    state.counters["ns/frame"] = benchmark::Counter(
        double(history.frames()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(append)->ArgName("batch")->Arg(1)->Arg(16)->Arg(256);

// The history of ten minutes at `rate`, the newest frame at `end`, made once per rate.
const ChannelHistory &filled(std::int64_t rate, std::int64_t &end)
{
    struct Made {
        std::unique_ptr<ChannelHistory> history;
        std::int64_t end = 0;
    };
    static Made fast;
    static Made slow;
    Made &made = rate > 1000 ? fast : slow;
    if (!made.history) {
        made.history = std::make_unique<ChannelHistory>();
        const std::int64_t step = 1'000'000'000 / rate;
        std::vector<Frame> one(1);
        const std::int64_t start = 1'000'000'000'000;
        for (std::int64_t n = 0; n < rate * 600; ++n) {
            one[0] = fullFrame(n);
            made.history->append(one, timeAt(start + n * step));
        }
        made.end = start + (rate * 600 - 1) * step;
    }
    end = made.end;
    return *made.history;
}

void reduce(benchmark::State &state)
{
    const std::int64_t rate = state.range(0);
    const std::int64_t spanSeconds = state.range(1);
    const auto columns = std::size_t(state.range(2));
    std::int64_t end = 0;
    const ChannelHistory &history = filled(rate, end);
    const sdx::TimeRange range{timeAt(end - spanSeconds * 1'000'000'000), timeAt(end)};
    sdx::Reduction reduction;
    for (auto _ : state) {
        history.reduce(range, columns, reduction);
        benchmark::DoNotOptimize(reduction.columns.data());
    }
    state.counters["columns"] = double(reduction.columns.size());
    state.counters["bucket ms"] = double(reduction.columnWidth.count()) / 1e6;
}
BENCHMARK(reduce)
    ->ArgNames({"rate", "span_s", "columns"})
    ->ArgsProduct({{20'000}, {1, 10, 60, 600}, {1000, 4000}})
    ->Args({110, 10, 1000})
    ->Args({110, 600, 1000})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
