// Feeds arbitrary bytes to the sequence reader as a file. The reader must never crash or read out
// of bounds; a refusal must say why; a file it accepts must give, when read through, frames whose
// due times never go back, each a whole frame, as many as the check counted (up to a bound, since
// a ramp of a few bytes can last for years).

#include "protocol/frame_format.h"
#include "sequence/sequence_frames.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint64_t kMostFrames = 20'000;

const QString &filePath()
{
    static const QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.csv"));
    if (!dir.isValid())
        std::abort();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();

    const sdx::Result<sdx::SequenceSummary> summary = sdx::CheckSequence(filePath());
    if (!summary) {
        if (summary.reason().isEmpty())
            std::abort();
        return 0;
    }
    if (summary->steps == 0 || summary->total < summary->length)
        std::abort();
    sdx::Result<sdx::SequenceFrames> frames = sdx::SequenceFrames::open(filePath(), *summary);
    if (!frames)
        std::abort();
    sdx::SequenceFrame frame;
    std::chrono::nanoseconds last{0};
    std::uint64_t count = 0;
    for (; count < kMostFrames; ++count) {
        const sdx::Result<bool> got = frames.value().next(frame);
        if (!got)
            std::abort();
        if (!*got)
            break;
        if (frame.due < last || frame.due > summary->total || frame.number != count + 1
            || frame.size != 2 + sdx::kGroupSize * frame.values.size()
            || frame.bytes[0] != sdx::kFrameStart || frame.bytes[frame.size - 1] != sdx::kFrameEnd)
            std::abort();
        last = frame.due;
    }
    if (count < kMostFrames && count != summary->frames)
        std::abort();
    return 0;
}
