// Feeds arbitrary bytes to the frame assembler three ways: in one chunk, one byte at a time, and in
// cuts whose sizes are taken from the input itself. The frames, their values bit for bit, and the
// counters must be the same every way, and no frame may hold more than ten values.

#include "protocol/frame_assembler.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Outcome {
    std::vector<sdx::Frame> frames;
    std::uint64_t count = 0;
    std::uint64_t unusable = 0;
    std::uint64_t dropped = 0;
    bool waiting = false;
};

struct Cut {
    std::size_t size;
    bool emptyBefore;
};

bool sameFrames(const std::vector<sdx::Frame> &a, const std::vector<sdx::Frame> &b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const sdx::Frame &x, const sdx::Frame &y) {
            return x.size() == y.size()
                   && std::memcmp(x.values().data(), y.values().data(), x.size() * sizeof(float))
                          == 0;
        });
}

bool same(const Outcome &a, const Outcome &b)
{
    return sameFrames(a.frames, b.frames) && a.count == b.count && a.unusable == b.unusable
           && a.dropped == b.dropped && a.waiting == b.waiting;
}

// Feeds the input in chunks of the sizes (at least 1) that cutAt gives from each position on,
// with an empty chunk before each one where the input says so.
template<typename CutAt>
Outcome feed(const std::uint8_t *data, std::size_t size, CutAt cutAt)
{
    sdx::FrameAssembler assembler;
    Outcome outcome;
    const auto keep = [&](const sdx::Frame &frame) {
        if (frame.size() > sdx::kMaxGroups || frame.values().size() != frame.size()
            || frame.usable() != (frame.size() > 0))
            std::abort();
        outcome.frames.push_back(frame);
    };
    for (std::size_t at = 0; at < size;) {
        const auto [chunk, emptyBefore] = cutAt(at);
        if (emptyBefore)
            assembler.feed(QByteArrayView(), keep);
        const std::size_t taken = std::clamp<std::size_t>(chunk, 1, size - at);
        assembler.feed(QByteArrayView(data + at, qsizetype(taken)), keep);
        at += taken;
    }
    outcome.count = assembler.frames();
    outcome.unusable = assembler.unusableFrames();
    outcome.dropped = assembler.droppedBytes();
    outcome.waiting = assembler.waitingForEnd();
    if (outcome.count != outcome.frames.size())
        std::abort();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Outcome whole = feed(data, size, [&](std::size_t) { return Cut{size, false}; });
    const Outcome bytes = feed(data, size, [](std::size_t) { return Cut{1, false}; });
    // Cut sizes 1 to 64 from the byte at each position, so that cuts fall everywhere.
    const Outcome cuts = feed(data, size, [&](std::size_t at) {
        return Cut{std::size_t{data[at] & 0x3Fu} + 1, (data[at] & 0x40u) != 0};
    });
    if (!same(whole, bytes) || !same(whole, cuts))
        std::abort();
    return 0;
}
