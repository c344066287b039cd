// What a collection run costs per frame: the text of each value, and the log lines of whole
// batches of frames as the received stream hands them over, written to a real file.
//
// The values are of two kinds: floats of every kind, and what a board sends (slow sines of a few
// digits' amplitude and counters). The exact conversion alone is measured too: it is what every
// value cost before the fast rounding, and what a value next to a tie still costs.

#include "collect/collection_run.h"
#include "protocol/value_text.h"
#include "support/counted_stream.h"
#include "varied_values.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using sdx::ValueFormatter;

std::vector<float> boardValues()
{
    std::vector<float> values;
    for (int i = 0; i < 4096; ++i) {
        const double t = i * 0.01;
        switch (i % 4) {
        case 0:
            values.push_back(float(std::sin(t)));
            break;
        case 1:
            values.push_back(float(250.0 * std::sin(t * 0.3) + 20.0));
            break;
        case 2:
            values.push_back(float(-3.3 * std::cos(t * 2.0)));
            break;
        default:
            values.push_back(float(i));
        }
    }
    return values;
}

void formatEach(benchmark::State &state, const std::vector<float> &values, const QLocale &locale)
{
    const ValueFormatter formatter(locale);
    std::array<char, ValueFormatter::kMaxText> text{};
    for (auto _ : state) {
        for (float value : values) {
            benchmark::DoNotOptimize(formatter.format(value, text));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(values.size()));
}

void formatVaried(benchmark::State &state)
{
    formatEach(state, sdx::bench::VariedValues(), QLocale::c());
}
BENCHMARK(formatVaried);

void formatBoardValues(benchmark::State &state)
{
    formatEach(state, boardValues(), QLocale::c());
}
BENCHMARK(formatBoardValues);

void formatBoardValuesWithComma(benchmark::State &state)
{
    formatEach(state, boardValues(), QLocale(QLocale::German, QLocale::Germany));
}
BENCHMARK(formatBoardValuesWithComma);

void roundExactly(benchmark::State &state)
{
    std::vector<float> values = boardValues();
    for (float &value : values)
        value = value == 0 ? 1.0f : std::fabs(value);
    for (auto _ : state) {
        for (float value : values)
            benchmark::DoNotOptimize(sdx::RoundToSevenDigitsExactly(value));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(values.size()));
}
BENCHMARK(roundExactly);

// Full frames of the counted stream, recorded by a run in batches of 256 as claimFrames hands
// them over; a run ends after the largest count and the next begins (not timed). Frames per second.
void recordBatches(benchmark::State &state)
{
    constexpr std::size_t kBatch = 256;
    std::vector<sdx::Frame> frames(kBatch * 64);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        for (std::size_t c = 0; c < sdx::kMaxGroups; ++c)
            frames[n].append(sdx::test::CountedStreamValue(n, c));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    sdx::CollectionRun run;
    std::size_t next = 0;
    std::int64_t recorded = 0;
    for (auto _ : state) {
        if (!run.recording()) {
            state.PauseTiming();
            run.finish();
            if (!run.start(path, sdx::kMaxSamples, QDateTime::currentDateTime()))
                state.SkipWithError("cannot start a run");
            state.ResumeTiming();
        }
        const std::span<const sdx::Frame> batch(frames.data() + next, kBatch);
        for (const sdx::Frame &frame : batch) {
            if (!run.record(frame))
                break;
            ++recorded;
        }
        next = (next + kBatch) % frames.size();
    }
    state.SetItemsProcessed(recorded);
}
BENCHMARK(recordBatches);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
