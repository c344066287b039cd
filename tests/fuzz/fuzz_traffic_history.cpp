// Feeds arbitrary bytes, cut where the input says, to the frame assembler and to two traffic
// histories: one that holds everything and one so small that it lets bytes go all the time. The
// marking of everything must give the assembler's frames, values bit for bit, and its dropped
// bytes; the small history must mark every byte it holds as the large one does; and marking any
// part must give the same bytes as marking the whole.

#include "monitor/traffic_history.h"
#include "protocol/frame_assembler.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct ByteMark {
    sdx::ByteRole role;
    sdx::Verdict verdict;
    bool operator==(const ByteMark &) const = default;
};

std::vector<ByteMark> byteMarks(const sdx::TrafficHistory &history, std::uint64_t from,
                                std::uint64_t to)
{
    std::vector<ByteMark> out;
    for (const sdx::Mark &mark : history.markReceived(from, to)) {
        for (std::uint64_t at = std::max(mark.begin, from); at < std::min(mark.end, to); ++at)
            out.push_back(
                {sdx::RoleOf(mark, at), mark.isFrame() ? mark.verdict : sdx::Verdict::Good});
    }
    if (out.size() != to - from)
        std::abort();
    return out;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    sdx::FrameAssembler assembler;
    std::vector<sdx::Frame> frames;
    sdx::TrafficHistory whole(sdx::HistoryCapacity{size + 1, 16, size + 1});
    sdx::TrafficHistory small(sdx::HistoryCapacity{64, 16, 4});
    const sdx::LineTime now = sdx::LineClock::now();
    for (std::size_t at = 0; at < size;) {
        const std::size_t chunk
            = std::min<std::size_t>(std::size_t{data[at] & 0x3Fu} + 1, size - at);
        const QByteArrayView bytes(data + at, qsizetype(chunk));
        assembler.feed(bytes, [&](const sdx::Frame &frame) { frames.push_back(frame); });
        whole.addReceived(bytes, now);
        small.addReceived(bytes, now);
        at += chunk;
        const sdx::ByteWindow held = small.received();
        check(byteMarks(small, held.begin(), held.end())
              == byteMarks(whole, held.begin(), held.end()));
    }

    std::size_t next = 0;
    std::uint64_t dropped = 0;
    bool open = false;
    for (const sdx::Mark &mark : whole.markReceived(0, size)) {
        if (!mark.isFrame()) {
            dropped += mark.end - mark.begin;
            continue;
        }
        if (mark.ending == sdx::Ending::NotYet) {
            open = true;
            continue;
        }
        check(next < frames.size());
        const sdx::Frame &expected = frames[next++];
        const auto decoded = whole.decode(sdx::Direction::Received, mark);
        check(mark.good() == expected.usable() && decoded.has_value() == expected.usable());
        if (decoded)
            check(decoded->size() == expected.size()
                  && std::memcmp(decoded->values().data(), expected.values().data(),
                                 expected.size() * sizeof(float))
                         == 0);
    }
    check(next == frames.size() && dropped == assembler.droppedBytes()
          && open == assembler.waitingForEnd());

    if (size > 0) {
        const std::vector<ByteMark> all = byteMarks(whole, 0, size);
        const std::uint64_t from = data[0] % size;
        const std::uint64_t to = from + 1 + data[size - 1] % (size - from);
        const std::vector<ByteMark> part = byteMarks(whole, from, to);
        check(std::equal(part.begin(), part.end(), all.begin() + std::ptrdiff_t(from)));
    }
    return 0;
}
