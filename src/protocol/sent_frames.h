#pragma once

// The frames the program sent, told to whoever listens (the traffic monitor, the recorder) when
// the serial control hands one to the system (line/line.h decides it; a frame dropped unsent at
// Disconnect is never told):
//
//   Send --OutgoingFrame--> Line::send --> CommControl --handed on--> SentFrames::sent --> every
//                                                                      listener

#include "frame_format.h"
#include "line_time.h"

#include <QByteArrayView>

#include <cstdint>
#include <vector>

namespace sdx {

struct SentFrame {
    QByteArrayView bytes;
    // The values the bytes carry, in the order they travel.
    const Frame &values;
    LineTime sentAt;
};

class SentListener {
public:
    virtual void frameSent(const SentFrame &frame) = 0;

protected:
    ~SentListener() = default;
};

class SentFrames {
public:
    void addListener(SentListener *listener);
    void removeListener(SentListener *listener);

    void sent(QByteArrayView bytes, const Frame &values, LineTime sentAt = LineClock::now());

    std::uint64_t frames() const { return frames_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    void compact();

    std::vector<SentListener *> listeners_;
    bool delivering_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
};

} // namespace sdx
