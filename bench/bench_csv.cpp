// The recording's cost per frame without a line: full ten-value frames of the counted stream
// turned into CSV rows in memory, and the whole receiving side (assembler, received stream,
// recorder, writes in large pieces) on bytes fed from memory into a file.

#include "record/csv_recorder.h"
#include "support/counted_stream.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <array>
#include <string>

namespace {

constexpr std::uint64_t kFrames = 20'000;

std::array<float, sdx::kMaxGroups> countedValues(std::uint64_t frame)
{
    std::array<float, sdx::kMaxGroups> values{};
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] = sdx::test::CountedStreamValue(frame, c);
    return values;
}

// Values as a sensor gives them: fractions, most of them needing all nine digits.
std::array<float, sdx::kMaxGroups> measuredValues(std::uint64_t frame)
{
    std::array<float, sdx::kMaxGroups> values{};
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] = float(double(frame) * 0.001 + double(c) / 3.0 - 2.5);
    return values;
}

// state.range(0): 0 the counted stream's whole numbers, 1 measured fractions.
void csvRows(benchmark::State &state)
{
    std::vector<std::array<float, sdx::kMaxGroups>> frames;
    for (std::uint64_t n = 0; n < kFrames; ++n)
        frames.push_back(state.range(0) == 0 ? countedValues(n) : measuredValues(n));
    const sdx::RecordStart start = sdx::RecordStart::now();
    sdx::CsvRows rows(start);
    std::string out;
    out.reserve(kFrames * sdx::CsvRows::kMaxRow);
    std::uint64_t made = 0;
    for (auto _ : state) {
        out.clear();
        // A new receive time every 64 frames, as a fast line's chunks bring them.
        for (std::uint64_t n = 0; n < kFrames; ++n)
            rows.appendFrame(out, sdx::Direction::Received, frames[n],
                             start.line + std::chrono::microseconds(made + n / 64));
        made += kFrames;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(made));
    state.SetBytesProcessed(std::int64_t(out.size() * state.iterations()));
}
BENCHMARK(csvRows)->ArgName("fractions")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

QByteArray countedBytes()
{
    QByteArray stream;
    for (std::uint64_t n = 0; n < kFrames; ++n) {
        stream += char(sdx::kFrameStart);
        sdx::ValueGroup group{};
        for (const float value : countedValues(n)) {
            sdx::FloatToBytes(group, value);
            stream.append(reinterpret_cast<const char *>(group.data()), qsizetype(group.size()));
        }
        stream += char(sdx::kFrameEnd);
    }
    return stream;
}

void recordFromMemory(benchmark::State &state)
{
    const QByteArray stream = countedBytes();
    QTemporaryDir dir;
    sdx::Result<sdx::RecordOutput> output
        = sdx::RecordOutput::create(dir.filePath(QStringLiteral("bench.csv")));
    if (!output) {
        state.SkipWithError(qPrintable(output.reason()));
        return;
    }
    sdx::ReceivedStream received;
    sdx::CsvRecorder recorder;
    received.addListener(&recorder);
    if (!recorder.start(std::move(output.value()), sdx::ChannelNames{})) {
        state.SkipWithError("the recording did not start");
        return;
    }
    const qsizetype chunk = 64 * qsizetype(sdx::kMaxFrameSize);
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            received.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
    }
    recorder.stop();
    state.SetItemsProcessed(std::int64_t(kFrames * state.iterations()));
}
BENCHMARK(recordFromMemory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
