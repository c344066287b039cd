#pragma once

// The frames kept for the broker and the database until each has taken them: one queue, in the
// order the frames crossed the line, read by up to two readers at their own pace. A frame leaves
// the queue once every reader has taken it.
//
// The queue holds at most its bound of frames (kDefaultBound: 64 MiB of kept frames, some 930,000,
// a quarter of an hour of a line at 1,000 frames a second). A frame beyond the bound pushes the
// oldest out, and a reader that had not taken that one counts it as dropped, exactly.

#include "publish_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace sdx {

class KeptFrames {
public:
    static constexpr std::size_t kDefaultBytes = std::size_t(64) << 20;
    static constexpr std::size_t kDefaultBound = kDefaultBytes / sizeof(OutboundFrame);
    enum class Reader { Broker, Database };

    explicit KeptFrames(std::size_t bound = kDefaultBound) : bound_(bound < 1 ? 1 : bound) {}

    // Only readers in use hold frames back; both are in use at first.
    void setInUse(Reader reader, bool inUse);
    void push(const OutboundFrame &frame);

    // The frames the reader has not taken yet, oldest first.
    std::size_t waiting(Reader reader) const;
    const OutboundFrame &at(Reader reader, std::size_t index) const;
    // The reader is done with its first count waiting frames.
    void take(Reader reader, std::size_t count);

    std::uint64_t dropped(Reader reader) const { return readers_[index(reader)].dropped; }
    std::size_t size() const { return frames_.size(); }
    std::size_t bound() const { return bound_; }
    // What the kept frames take in memory, as the status tells it.
    std::size_t bytes() const { return frames_.size() * sizeof(OutboundFrame); }

private:
    struct ReaderState {
        bool inUse = true;
        // The absolute number of the next frame this reader takes.
        std::uint64_t next = 0;
        std::uint64_t dropped = 0;
    };

    static std::size_t index(Reader reader) { return reader == Reader::Broker ? 0 : 1; }
    void trim();

    std::size_t bound_;
    std::deque<OutboundFrame> frames_;
    // The absolute number of frames_.front().
    std::uint64_t base_ = 0;
    std::array<ReaderState, 2> readers_{};
};

} // namespace sdx
