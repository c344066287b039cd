#pragma once

// The received stream: the one owner of what arrives on the line. The serial control's chunks go
// in; the assembler cuts them into frames; the stream counts what it saw and hands the frames of
// each chunk, in order and stamped with the chunk's receive time, to whoever listens:
//
//   chunk --feed--> chunk listeners (raw bytes: the traffic monitor)
//         \-------> FrameAssembler --> batches of frames --> every frame listener
//                                                        \-> the claimant takes what it wants
//                                                            from the front of each batch (the
//                                                            collection run while it records);
//                                                            the rest goes to the listeners of
//                                                            unclaimed frames (the displays)
//
// Frames travel in batches of up to kBatchFrames, never one call per byte; a chunk with more
// frames than that gives several batches, all with the chunk's time. Listeners are called on the
// thread that feeds the stream, one after another in the order they were added. A listener may
// remove itself or another one while it is being called; one added meanwhile hears the next batch.

#include "frame_assembler.h"
#include "frame_format.h"
#include "line_time.h"

#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sdx {

struct FrameBatch {
    std::span<const Frame> frames;
    LineTime receivedAt;

    // The batch without its first count frames.
    FrameBatch from(std::size_t count) const { return {frames.subspan(count), receivedAt}; }
};

class FrameListener {
public:
    virtual void framesReceived(const FrameBatch &batch) = 0;

protected:
    ~FrameListener() = default;
};

class FrameClaimant {
public:
    // Takes frames from the front of the batch, none, some or all, and returns how many it took.
    virtual std::size_t claimFrames(const FrameBatch &batch) = 0;

protected:
    ~FrameClaimant() = default;
};

class ChunkListener {
public:
    virtual void bytesReceived(QByteArrayView chunk, LineTime receivedAt) = 0;

protected:
    ~ChunkListener() = default;
};

// What the stream has seen since it was made.
struct ReceiveCounters {
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    // Every frame, usable or not; unusable ones are counted again on their own.
    std::uint64_t frames = 0;
    std::uint64_t unusableFrames = 0;
    // Bytes thrown away while hunting for a start byte.
    std::uint64_t droppedBytes = 0;
    std::optional<LineTime> lastChunkAt;
    std::optional<LineTime> lastFrameAt;
};

class ReceivedStream {
public:
    static constexpr std::size_t kBatchFrames = 256;

    enum class Frames { All, Unclaimed };

    void addListener(FrameListener *listener, Frames which = Frames::All);
    void removeListener(FrameListener *listener);
    // At most one claimant; nullptr for none.
    void setClaimant(FrameClaimant *claimant) { claimant_ = claimant; }
    void addChunkListener(ChunkListener *listener);
    void removeChunkListener(ChunkListener *listener);

    void feed(QByteArrayView chunk, LineTime receivedAt = LineClock::now());
    // The line broke and will be opened anew: a frame it cut short is dropped, not joined to what
    // comes after.
    void lineBroken() { assembler_.lineBroken(); }

    ReceiveCounters counters() const;
    const FrameAssembler &assembler() const { return assembler_; }

private:
    struct Entry {
        FrameListener *listener;
        Frames which;
    };

    void deliver(LineTime receivedAt);
    void compact();

    FrameAssembler assembler_;
    std::vector<Entry> listeners_;
    std::vector<ChunkListener *> chunkListeners_;
    FrameClaimant *claimant_ = nullptr;
    std::array<Frame, kBatchFrames> batch_{};
    std::size_t batched_ = 0;
    int delivering_ = 0;
    bool removed_ = false;
    std::uint64_t bytes_ = 0;
    std::uint64_t chunks_ = 0;
    std::optional<LineTime> lastChunkAt_;
    std::optional<LineTime> lastFrameAt_;
};

} // namespace sdx
