#include "received_stream.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace sdx {

void ReceivedStream::addListener(FrameListener *listener, Frames which)
{
    listeners_.push_back(Entry{listener, which});
}

// While a batch is being handed out, a removed listener is only blanked, so that the loop over
// the listeners stays valid; the list is tidied once the chunk is done.
void ReceivedStream::removeListener(FrameListener *listener)
{
    for (Entry &entry : listeners_) {
        if (entry.listener == listener) {
            entry.listener = nullptr;
            removed_ = true;
        }
    }
    if (delivering_ == 0)
        compact();
}

void ReceivedStream::addChunkListener(ChunkListener *listener)
{
    chunkListeners_.push_back(listener);
}

void ReceivedStream::removeChunkListener(ChunkListener *listener)
{
    std::replace(chunkListeners_.begin(), chunkListeners_.end(), listener,
                 static_cast<ChunkListener *>(nullptr));
    removed_ = true;
    if (delivering_ == 0)
        compact();
}

void ReceivedStream::feed(QByteArrayView chunk, LineTime receivedAt)
{
    // A listener that fed the stream again would overwrite the batch it is being handed.
    assert(delivering_ == 0);
    if (chunk.isEmpty())
        return;
    ++delivering_;
    bytes_ += std::uint64_t(chunk.size());
    ++chunks_;
    lastChunkAt_ = receivedAt;
    // By index: a listener may add another, which can move the list.
    const std::size_t chunkListeners = chunkListeners_.size();
    for (std::size_t i = 0; i < chunkListeners; ++i) { // NOLINT(modernize-loop-convert)
        if (ChunkListener *listener = chunkListeners_[i])
            listener->bytesReceived(chunk, receivedAt);
    }
    const std::uint64_t framesBefore = assembler_.frames();
    assembler_.feed(chunk, [this, receivedAt](const Frame &frame) {
        batch_[batched_++] = frame;
        if (batched_ == kBatchFrames)
            deliver(receivedAt);
    });
    if (batched_ > 0)
        deliver(receivedAt);
    if (assembler_.frames() != framesBefore)
        lastFrameAt_ = receivedAt;
    if (--delivering_ == 0 && removed_)
        compact();
}

void ReceivedStream::deliver(LineTime receivedAt)
{
    const FrameBatch batch{std::span<const Frame>(batch_.data(), std::exchange(batched_, 0)),
                           receivedAt};
    const std::size_t claimed
        = claimant_ ? std::min(claimant_->claimFrames(batch), batch.frames.size()) : 0;
    const FrameBatch unclaimed = batch.from(claimed);
    // By index: a listener may add another, which can move the list.
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) { // NOLINT(modernize-loop-convert)
        const Entry entry = listeners_[i];
        if (!entry.listener)
            continue;
        if (entry.which == Frames::All)
            entry.listener->framesReceived(batch);
        else if (!unclaimed.frames.empty())
            entry.listener->framesReceived(unclaimed);
    }
}

void ReceivedStream::compact()
{
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [](const Entry &entry) { return !entry.listener; }),
                     listeners_.end());
    chunkListeners_.erase(std::remove(chunkListeners_.begin(), chunkListeners_.end(), nullptr),
                          chunkListeners_.end());
    removed_ = false;
}

ReceiveCounters ReceivedStream::counters() const
{
    ReceiveCounters counters;
    counters.bytes = bytes_;
    counters.chunks = chunks_;
    counters.frames = assembler_.frames();
    counters.unusableFrames = assembler_.unusableFrames();
    counters.droppedBytes = assembler_.droppedBytes();
    counters.lastChunkAt = lastChunkAt_;
    counters.lastFrameAt = lastFrameAt_;
    return counters;
}

} // namespace sdx
