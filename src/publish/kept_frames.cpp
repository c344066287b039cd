/*
 * Keeps one queue of frames for two readers that advance independently. Frames are numbered
 * consecutively: base_ is the number of the front frame, and each reader's next is the number it
 * reads next. A frame leaves once no reader in use needs it, or when the queue outgrows bound_.
 */
#include "kept_frames.h"

#include <algorithm>

namespace sdx {

void KeptFrames::setInUse(Reader reader, bool inUse)
{
    ReaderState &state = readers_[index(reader)];
    state.inUse = inUse;
    // Starts the reader at the end, so it sees only frames pushed from now on.
    state.next = base_ + frames_.size();
    trim();
}

void KeptFrames::push(const OutboundFrame &frame)
{
    if (!readers_[0].inUse && !readers_[1].inUse)
        return;
    frames_.push_back(frame);
    if (frames_.size() > bound_) {
        frames_.pop_front();
        ++base_;
        // With base_ going from 10 to 11, a reader at 10 loses one frame and moves to 11; one at
        // 12 is untouched.
        for (ReaderState &state : readers_) {
            if (state.inUse && state.next < base_) {
                state.dropped += base_ - state.next;
                state.next = base_;
            }
        }
    }
}

std::size_t KeptFrames::waiting(Reader reader) const
{
    const ReaderState &state = readers_[index(reader)];
    return state.inUse ? std::size_t(base_ + frames_.size() - state.next) : 0;
}

// The index counts from the reader's own position and must be below waiting(reader).
const OutboundFrame &KeptFrames::at(Reader reader, std::size_t index) const
{
    return frames_[std::size_t(readers_[this->index(reader)].next - base_) + index];
}

void KeptFrames::take(Reader reader, std::size_t count)
{
    ReaderState &state = readers_[index(reader)];
    state.next += std::min<std::uint64_t>(count, waiting(reader));
    trim();
}

void KeptFrames::trim()
{
    // Starting from the end empties the queue when no reader is in use.
    std::uint64_t oldest = base_ + frames_.size();
    for (const ReaderState &state : readers_) {
        if (state.inUse)
            oldest = std::min(oldest, state.next);
    }
    while (base_ < oldest) {
        frames_.pop_front();
        ++base_;
    }
}

} // namespace sdx
