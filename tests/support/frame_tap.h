#pragma once

// A listener that calls a function for every frame of the received stream, for checking a stream
// end to end. Add it with ReceivedStream::addListener; the stream must not be fed after the tap
// is gone, so a tap lives no longer than the window it listens to, or removes itself first.

#include "protocol/received_stream.h"

#include <functional>
#include <utility>

namespace sdx::test {

class FrameTap : public FrameListener {
public:
    explicit FrameTap(std::function<void(const Frame &)> onFrame) : onFrame_(std::move(onFrame)) {}

    void framesReceived(const FrameBatch &batch) override
    {
        for (const Frame &frame : batch.frames)
            onFrame_(frame);
    }

private:
    std::function<void(const Frame &)> onFrame_;
};

} // namespace sdx::test
