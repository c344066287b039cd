/*
 * Splits held bytes into dropped runs and frames, and judges, decodes and describes those frames.
 * MarkFrames first asks frameBefore whether its range begins inside a frame, then alternates
 * between looking for a start byte and letting finish() find that frame's end and verdict. FrameAt
 * is the same walk over a single byte. The Advance functions compute the state that must be handed
 * in as stateAtBegin when bytes in front of the window are gone.
 */
#include "frame_marking.h"

#include "protocol/value_codec.h"

#include <algorithm>
#include <array>

namespace sdx {

namespace {

MarkState afterFrameByte(std::uint8_t byte, std::uint64_t bytesAfter)
{
    if (byte == kFrameEnd)
        return {};
    // The minimum is taken in 64 bits, before narrowing, so a very long run cannot wrap to a small
    // payload.
    return {true, std::uint32_t(std::min<std::uint64_t>(bytesAfter, MarkState::kHeldPayload))};
}

MarkState carriedOver(MarkState before, std::uint64_t count)
{
    // Without a start byte in the run, a hunting receiver goes on hunting; inside a frame the
    // whole run is payload, so 48 and 5 more give 53, held at 51.
    if (!before.inFrame)
        return before;
    return {true, std::uint32_t(
                      std::min<std::uint64_t>(before.payload + count, MarkState::kHeldPayload))};
}

Verdict judge(const Mark &frame)
{
    // Tested before the ending, so a frame once too long keeps that verdict however it ends. With
    // an unknown start, payload() counts only from the first held byte and must not be relied on.
    if (!frame.startKnown || frame.payload() > kMaxPayload)
        return Verdict::TooLong;
    switch (frame.ending) {
    case Ending::NotYet:
        return Verdict::Open;
    case Ending::NextStart:
        return Verdict::CutShort;
    case Ending::EndByte:
        break;
    }
    // Must come before the group test, which zero bytes would pass as a multiple of five.
    if (frame.payload() == 0)
        return Verdict::Empty;
    if (frame.payload() % kGroupSize != 0)
        return Verdict::NotWholeGroups;
    return Verdict::Good;
}

Mark frameFrom(std::uint64_t start, bool known)
{
    Mark frame;
    frame.kind = Mark::Kind::Frame;
    frame.verdict = Verdict::Open;
    frame.begin = start;
    // Only a placeholder: payload() would wrap below zero until finish() has set the real end.
    frame.end = start;
    frame.startKnown = known;
    return frame;
}

// The frame the byte at offset belongs to when it is not its start byte, if any.
std::optional<Mark> frameBefore(const ByteWindow &bytes, MarkState stateAtBegin,
                                std::uint64_t offset)
{
    // The last start or end byte before offset settles the matter alone; the state at the
    // beginning counts only when there is none.
    if (const auto last = bytes.lastFrameByte(bytes.begin(), offset)) {
        if (bytes.at(*last) == kFrameEnd)
            return std::nullopt;
        return frameFrom(*last, true);
    }
    if (!stateAtBegin.inFrame)
        return std::nullopt;
    // The start byte sits one in front of the payload already seen: with begin 1000 and payload 7
    // it was at 992. A payload held at its cap is no longer an exact count, so no start can be
    // derived from it, and the second test keeps the subtraction from going below offset 0.
    const std::uint64_t before = std::uint64_t(stateAtBegin.payload) + 1;
    if (stateAtBegin.payload < MarkState::kHeldPayload && before <= bytes.begin())
        return frameFrom(bytes.begin() - before, true);
    return frameFrom(bytes.begin(), false);
}

// Finds where the frame ends, as far as bytes are held, and judges it.
std::uint64_t finish(const ByteWindow &bytes, std::uint64_t from, Mark &frame)
{
    // Searches to the end of the held bytes rather than of the marked range, so a frame reaching
    // past the range still gets its true ending.
    const std::uint64_t stop = bytes.nextFrameByte(from, bytes.end());
    std::uint64_t next = stop;
    // Has to be tested first, since at() may only be asked for a held byte.
    if (stop == bytes.end()) {
        frame.end = stop;
        frame.ending = Ending::NotYet;
    } else if (bytes.at(stop) == kFrameStart) {
        // The start byte stays outside this frame, and next is left on it so that the caller opens
        // the following frame there.
        frame.end = stop;
        frame.ending = Ending::NextStart;
    } else {
        frame.end = ++next;
        frame.ending = Ending::EndByte;
    }
    frame.verdict = judge(frame);
    return next;
}

} // namespace

MarkState Advance(MarkState before, std::span<const std::uint8_t> bytes)
{
    const std::size_t last = FindLastFrameByte(bytes);
    if (last == bytes.size())
        return carriedOver(before, bytes.size());
    // For FD 01 02 the last frame byte is at 0, which leaves 3 - 0 - 1 = 2 payload bytes. Feeding
    // a run in pieces gives the same state as feeding it whole.
    return afterFrameByte(bytes[last], bytes.size() - last - 1);
}

MarkState Advance(MarkState before, const ByteWindow &bytes)
{
    const auto last = bytes.lastFrameByte(bytes.begin(), bytes.end());
    if (!last)
        return carriedOver(before, bytes.end() - bytes.begin());
    return afterFrameByte(bytes.at(*last), bytes.end() - *last - 1);
}

ByteRole RoleOf(const Mark &mark, std::uint64_t offset)
{
    if (!mark.isFrame())
        return ByteRole::Dropped;
    // With an unknown start, begin is merely the first held byte, which is payload.
    if (mark.startKnown && offset == mark.begin)
        return ByteRole::Start;
    if (mark.ending == Ending::EndByte && offset + 1 == mark.end)
        return ByteRole::End;
    return ByteRole::Payload;
}

std::size_t GroupOf(const Mark &mark, std::uint64_t offset)
{
    // Offset must lie behind the start byte, or the subtraction wraps. With begin 100, offsets 101
    // to 105 are group 0 and 106 opens group 1.
    return std::size_t((offset - mark.begin - 1) / kGroupSize);
}

std::vector<Mark> MarkFrames(const ByteWindow &bytes, MarkState stateAtBegin, std::uint64_t from,
                             std::uint64_t to)
{
    from = std::clamp(from, bytes.begin(), bytes.end());
    to = std::clamp(to, from, bytes.end());
    std::vector<Mark> marks;
    if (from == to)
        return marks;
    std::optional<Mark> frame = frameBefore(bytes, stateAtBegin, from);
    std::uint64_t at = from;
    // A start byte at from cuts the earlier frame short right there, so that frame has no byte in
    // the range.
    if (frame && bytes.at(from) == kFrameStart)
        frame.reset();
    while (at < to) {
        if (!frame) {
            // Example: 00 FD 01 FD FF gives dropped [0, 1), a frame [1, 3) cut short and an empty
            // frame [3, 5).
            const std::uint64_t start = bytes.nextStartByte(at, to);
            if (start > at) {
                Mark dropped;
                dropped.begin = at;
                dropped.end = start;
                marks.push_back(dropped);
            }
            if (start >= to)
                break;
            frame = frameFrom(start, true);
            at = start + 1;
        }
        at = finish(bytes, at, *frame);
        marks.push_back(*frame);
        frame.reset();
    }
    return marks;
}

std::optional<Mark> FrameAt(const ByteWindow &bytes, MarkState stateAtBegin, std::uint64_t offset)
{
    if (!bytes.contains(offset))
        return std::nullopt;
    const std::vector<Mark> marks = MarkFrames(bytes, stateAtBegin, offset, offset + 1);
    if (marks.empty() || !marks.front().isFrame())
        return std::nullopt;
    return marks.front();
}

std::optional<Frame> DecodeFrame(const ByteWindow &bytes, const Mark &mark)
{
    if (!mark.good() || !mark.startKnown || mark.begin < bytes.begin() || mark.end > bytes.end())
        return std::nullopt;
    Frame frame;
    // The strict comparison keeps the end byte out: a one-group frame from 0 to 7 reads at 1,
    // since 6 < 7, and stops at 6.
    for (std::uint64_t at = mark.begin + 1; at + kGroupSize < mark.end; at += kGroupSize) {
        ValueGroup group{};
        for (std::size_t i = 0; i < kGroupSize; ++i)
            group[i] = bytes.at(at + i);
        frame.append(BytesToFloat(group));
    }
    return frame;
}

QString DescribeMark(const Mark &mark)
{
    if (!mark.isFrame())
        return QStringLiteral("dropped while hunting for a start byte");
    // Used when the start is unknown, where the exact count is lost but is certain to be over the
    // limit.
    QString payload = QStringLiteral("more than %1 payload bytes").arg(kMaxPayload);
    if (mark.startKnown)
        payload = mark.payload() == 1 ? QStringLiteral("1 payload byte")
                                      : QStringLiteral("%1 payload bytes").arg(mark.payload());
    switch (mark.verdict) {
    case Verdict::Good:
        return mark.groups() == 1 ? QStringLiteral("good frame, 1 value")
                                  : QStringLiteral("good frame, %1 values").arg(mark.groups());
    case Verdict::Empty:
        return QStringLiteral("unusable: empty frame, no values");
    case Verdict::NotWholeGroups:
        return QStringLiteral("unusable: %1 are not whole groups of %2")
            .arg(payload)
            .arg(kGroupSize);
    case Verdict::TooLong: {
        QString told
            = QStringLiteral("unusable: %1, more than %2 groups").arg(payload).arg(kMaxGroups);
        if (mark.ending == Ending::NextStart)
            return told + QStringLiteral(", cut short by the next start byte");
        if (mark.ending == Ending::NotYet)
            return told + QStringLiteral(", no end byte yet");
        return told;
    }
    case Verdict::CutShort:
        return QStringLiteral("unusable: cut short by the next start byte after %1").arg(payload);
    case Verdict::Open:
        break;
    }
    return QStringLiteral("waiting for the end byte, %1 so far").arg(payload);
}

} // namespace sdx
