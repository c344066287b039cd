// The frame assembler on a stream of full ten-value frames, fed in chunks of 1, 64 and 4096 bytes
// (a byte at a time, a full-speed USB packet, a large read). Every frame is decoded and handed to
// a receiver that looks at its values, as the displays and the log do.

#include "protocol/frame_assembler.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kFrames = 20'000; // about 1 MB, more than the caches hold

QByteArray fullFrames()
{
    QByteArray stream;
    stream.reserve(qsizetype(kFrames) * qsizetype(sdx::kMaxFrameSize));
    sdx::ValueGroup group{};
    for (int frame = 0; frame < kFrames; ++frame) {
        stream += char(sdx::kFrameStart);
        for (std::size_t slot = 0; slot < sdx::kMaxGroups; ++slot) {
            sdx::FloatToBytes(group, float(frame) * 0.5f - float(slot) * 1.25f);
            stream.append(reinterpret_cast<const char *>(group.data()), qsizetype(group.size()));
        }
        stream += char(sdx::kFrameEnd);
    }
    return stream;
}

void assemble(benchmark::State &state)
{
    const QByteArray stream = fullFrames();
    const auto chunk = qsizetype(state.range(0));
    sdx::FrameAssembler assembler;
    std::uint64_t frames = 0;
    float sum = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const QByteArrayView piece(stream.constData() + at,
                                       std::min(chunk, stream.size() - at));
            assembler.feed(piece, [&](const sdx::Frame &frame) {
                ++frames;
                sum += frame.values()[frame.size() - 1];
            });
        }
        benchmark::DoNotOptimize(sum);
    }
    if (assembler.unusableFrames() != 0)
        state.SkipWithError("a full frame came out unusable");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(assemble)->ArgName("chunk")->Arg(1)->Arg(64)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
