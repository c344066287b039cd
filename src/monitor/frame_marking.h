#pragma once

// What the receiver made of each held byte, for the hex view: runs of bytes dropped while hunting
// for a start byte, and frames with their verdict. The marking follows the frame assembler's rules
// exactly, so the view shows the very frames the displays got:
//
//   hunting: every byte but FD is dropped (a lone FF too); FD starts a frame
//   in a frame: FF ends it; FD cuts it short and starts the next; anything else is payload
//   a frame is good when its payload is 1 to 10 whole groups of five bytes
//
// Only part of the held bytes needs marking (the rows on screen). Where the receiver stood before
// a byte follows from the last start or end byte in front of it: after FF it was hunting, after FD
// it was in a frame that began there. Only when neither is held does the state at the start of
// the held bytes count, which the history keeps as it lets old bytes go.

#include "byte_window.h"
#include "protocol/frame_format.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sdx {

// Where the receiver stands before a byte: hunting, or in a frame with so many payload bytes seen
// (held at kHeldPayload once the frame is too long to be good).
struct MarkState {
    static constexpr std::uint32_t kHeldPayload = kMaxPayload + 1;

    bool inFrame = false;
    std::uint32_t payload = 0;

    friend bool operator==(const MarkState &, const MarkState &) = default;
};

// The state after bytes, from the state before them. Looks only at the bytes after the last start
// or end byte, so it costs little however long the run.
MarkState Advance(MarkState before, std::span<const std::uint8_t> bytes);
MarkState Advance(MarkState before, const ByteWindow &bytes);

// A frame longer than ten groups can never be good, however it ends: it is too long from its
// 51st payload byte on, and stays so, so that its verdict does not change while it goes on.
enum class Verdict : std::uint8_t {
    Good,
    Empty,          // FD FF
    NotWholeGroups, // ended by FF after a payload that is not a multiple of five bytes
    TooLong,        // more than ten groups' worth of payload
    CutShort,       // ended by the start byte of the next frame
    Open,           // no end yet among the held bytes
};

// How a frame ended.
enum class Ending : std::uint8_t { EndByte, NextStart, NotYet };

// One frame, or one run of dropped bytes.
struct Mark {
    enum class Kind : std::uint8_t { Dropped, Frame };

    Kind kind = Kind::Dropped;
    Verdict verdict = Verdict::Good;
    // A dropped run: its first byte in the marked range. A frame: its start byte, which can lie
    // in front of the held bytes; unknown (startKnown false) when the frame was already too long
    // at the first held byte.
    std::uint64_t begin = 0;
    // One past the last byte: its end byte, the byte before the next frame's start byte, or the
    // end of the held bytes (no end yet). A dropped run ends with the marked range.
    std::uint64_t end = 0;
    bool startKnown = true;
    Ending ending = Ending::NotYet;

    bool isFrame() const { return kind == Kind::Frame; }
    bool good() const { return isFrame() && verdict == Verdict::Good; }
    // Payload bytes: exact when the start is known.
    std::uint64_t payload() const { return end - begin - 1 - (ending == Ending::EndByte ? 1 : 0); }
    std::size_t groups() const { return good() ? payload() / kGroupSize : 0; }

    friend bool operator==(const Mark &, const Mark &) = default;
};

enum class ByteRole : std::uint8_t { Dropped, Start, Payload, End };

ByteRole RoleOf(const Mark &mark, std::uint64_t offset);
// Which group a payload byte of a frame with a known start belongs to, from 0.
std::size_t GroupOf(const Mark &mark, std::uint64_t offset);

// Marks the held bytes in [from, to): every byte in the range belongs to exactly one of the marks
// returned, in order. Frames reaching over the range's edges are marked whole, as far as held.
// stateAtBegin is where the receiver stood before bytes.begin().
std::vector<Mark> MarkFrames(const ByteWindow &bytes, MarkState stateAtBegin, std::uint64_t from,
                             std::uint64_t to);

// The frame that holds the byte at offset; nullopt for a dropped byte or one not held.
std::optional<Mark> FrameAt(const ByteWindow &bytes, MarkState stateAtBegin, std::uint64_t offset);

// The values of a good frame whose bytes are all held; nullopt otherwise.
std::optional<Frame> DecodeFrame(const ByteWindow &bytes, const Mark &mark);

// Why a frame was refused, or that it is good, in words: "good, 3 values", "cut short by the next
// start byte after 7 bytes of payload".
QString DescribeMark(const Mark &mark);

} // namespace sdx
