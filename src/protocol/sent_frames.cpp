#include "sent_frames.h"

#include <algorithm>

namespace sdx {

void SentFrames::addListener(SentListener *listener)
{
    listeners_.push_back(listener);
}

// While listeners are being told, a removed one is only blanked, so that the loop stays valid.
void SentFrames::removeListener(SentListener *listener)
{
    std::replace(listeners_.begin(), listeners_.end(), listener,
                 static_cast<SentListener *>(nullptr));
    if (!delivering_)
        compact();
}

void SentFrames::sent(QByteArrayView bytes, const Frame &values, LineTime sentAt)
{
    ++frames_;
    bytes_ += std::uint64_t(bytes.size());
    const SentFrame frame{bytes, values, sentAt};
    delivering_ = true;
    // By index: a listener may add another, which can move the list.
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) { // NOLINT(modernize-loop-convert)
        if (SentListener *listener = listeners_[i])
            listener->frameSent(frame);
    }
    delivering_ = false;
    compact();
}

void SentFrames::compact()
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr), listeners_.end());
}

} // namespace sdx
