#pragma once

// The receiver. Bytes arrive in chunks of any size; the assembler cuts them into frames and hands
// each one, usable or not, to the caller, in order:
//
//   Hunting  --FD-->  Waiting for end  --FF-->  deliver the frame, Hunting again
//                     Waiting for end  --FD-->  deliver the frame so far as unusable, wait anew
//
// While hunting, everything before a start byte is dropped (a lone FF included). While waiting,
// the payload is kept in a fixed buffer of ten groups; a payload longer than that can only be
// unusable, so its bytes are no longer stored, only counted. Memory is fixed, nothing is allocated
// per frame, and the frames depend only on the bytes, never on how they were cut into chunks.

#include "frame_format.h"
#include "value_codec.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace sdx {

class FrameAssembler {
public:
    // Feeds one chunk; calls onFrame(const Frame &) for every frame the chunk completes.
    template<typename OnFrame>
    void feed(QByteArrayView chunk, OnFrame &&onFrame);

    bool waitingForEnd() const { return started_; }
    // The line broke (its device went away and will be opened anew): a frame it cut short is
    // no frame, and what the line brings next starts afresh. Its bytes count as dropped.
    void lineBroken()
    {
        if (started_)
            dropped_ += 1 + length_;
        started_ = false;
        length_ = 0;
    }

    // What the assembler has seen since it was made.
    std::uint64_t frames() const { return frames_; }
    std::uint64_t unusableFrames() const { return unusable_; }
    std::uint64_t droppedBytes() const { return dropped_; }

private:
    Frame decode() const;

    std::array<std::uint8_t, kMaxPayload> payload_{};
    // Payload bytes seen in the current frame, held at kMaxPayload + 1 once it is too long.
    std::size_t length_ = 0;
    bool started_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t unusable_ = 0;
    std::uint64_t dropped_ = 0;
};

inline Frame FrameAssembler::decode() const
{
    Frame frame;
    if (length_ % kGroupSize != 0 || length_ > kMaxPayload)
        return frame;
    for (std::size_t at = 0; at + kGroupSize <= length_; at += kGroupSize)
        frame.append(
            BytesToFloat(std::span<const std::uint8_t, kGroupSize>(&payload_[at], kGroupSize)));
    return frame;
}

template<typename OnFrame>
void FrameAssembler::feed(QByteArrayView chunk, OnFrame &&onFrame)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(chunk.data());
    const auto *const end = p + chunk.size();
    while (p < end) {
        if (!started_) {
            const auto *start = static_cast<const std::uint8_t *>(
                std::memchr(p, kFrameStart, static_cast<std::size_t>(end - p)));
            if (!start) {
                dropped_ += static_cast<std::uint64_t>(end - p);
                return;
            }
            dropped_ += static_cast<std::uint64_t>(start - p);
            p = start + 1;
            started_ = true;
        }

        // One pass to the first frame byte: memchr for each of the two costs more than it saves
        // on payloads of at most 50 bytes, and far more on the small chunks of a slow line.
        // Payload bytes are below 0x80, so eight of them without a high bit hold no frame byte.
        const auto *payloadEnd = p;
        for (std::uint64_t word = 0; end - payloadEnd >= 8; payloadEnd += 8) {
            std::memcpy(&word, payloadEnd, sizeof word);
            if (word & 0x8080808080808080u)
                break;
        }
        while (payloadEnd < end && *payloadEnd != kFrameStart && *payloadEnd != kFrameEnd)
            ++payloadEnd;
        const auto taken = static_cast<std::size_t>(payloadEnd - p);
        if (length_ < kMaxPayload && taken > 0) {
            const std::size_t stored = std::min(taken, kMaxPayload - length_);
            std::memcpy(payload_.data() + length_, p, stored);
        }
        length_ = std::min(length_ + taken, kMaxPayload + 1);
        if (payloadEnd == end)
            return;

        // The frame ends here: at its end byte, or cut short by the start of the next one.
        const bool cutShort = *payloadEnd == kFrameStart;
        const Frame frame = cutShort ? Frame() : decode();
        ++frames_;
        if (!frame.usable())
            ++unusable_;
        length_ = 0;
        started_ = cutShort;
        p = payloadEnd + 1;
        onFrame(frame);
    }
}

} // namespace sdx
