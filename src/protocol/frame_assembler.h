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
            length_ = 0;
        }

        const auto *stop = static_cast<const std::uint8_t *>(
            std::memchr(p, kFrameEnd, static_cast<std::size_t>(end - p)));
        const auto *const limit = stop ? stop : end;
        const auto *restart = static_cast<const std::uint8_t *>(
            std::memchr(p, kFrameStart, static_cast<std::size_t>(limit - p)));
        const auto *const payloadEnd = restart ? restart : limit;

        const auto taken = static_cast<std::size_t>(payloadEnd - p);
        if (length_ < kMaxPayload) {
            const std::size_t stored = std::min(taken, kMaxPayload - length_);
            std::memcpy(payload_.data() + length_, p, stored);
        }
        length_ = std::min(length_ + taken, kMaxPayload + 1);

        if (!restart && !stop)
            return;

        // The frame ends here: at its end byte, or cut short by the start of the next one.
        const Frame frame = restart ? Frame() : decode();
        ++frames_;
        if (!frame.usable())
            ++unusable_;
        length_ = 0;
        started_ = restart != nullptr;
        p = payloadEnd + 1;
        onFrame(frame);
    }
}

} // namespace sdx
