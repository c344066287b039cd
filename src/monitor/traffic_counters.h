#pragma once

// The line's counters as the status bar and the traffic monitor show them: totals since the last
// Reset, rates over the last second and the time since the last frame. The received stream and
// the sent frames do the counting; this only takes their figures on a timer and keeps enough
// earlier ones to tell the rates:
//
//   rate = (count now - count a second ago) / the time between the two updates
//
// so a rate is over the last second as closely as the updates come (between one second and one
// second plus the timer's period), and costs nothing per byte.

#include "protocol/line_time.h"
#include "protocol/received_stream.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace sdx {

struct TrafficTotals {
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
    std::uint64_t sentFrames = 0;
    // Every frame received, usable or not; good and unusable ones are counted apart too.
    std::uint64_t frames = 0;
    std::uint64_t goodFrames = 0;
    std::uint64_t unusableFrames = 0;
    std::uint64_t droppedBytes = 0;

    friend bool operator==(const TrafficTotals &, const TrafficTotals &) = default;
};

// What the line's two counting parts say, at one moment.
struct LineFigures {
    ReceiveCounters received;
    std::uint64_t sentFrames = 0;
    std::uint64_t sentBytes = 0;
};

class TrafficCounters {
public:
    static constexpr LineClock::duration kRateWindow = std::chrono::seconds(1);

    void update(const LineFigures &figures, LineTime now);
    // For a caller that stops updating while the line is quiet: the line has been quiet since
    // the last update and brings traffic again now, which the figures do not count yet. The
    // rates of the second that follows count from these figures as they stood a second before
    // each update, as regular updates through the quiet spell would have.
    void resume(const LineFigures &figures, LineTime now);
    // From these figures on the totals and rates count from zero; the time since the last frame
    // stays.
    void reset(const LineFigures &figures, LineTime now);

    TrafficTotals totals() const { return totals_; }
    double receivedBytesPerSecond() const { return rate(&Sample::bytes); }
    double framesPerSecond() const { return rate(&Sample::frames); }
    // Since the last frame received, if one ever was.
    std::optional<LineClock::duration> sinceLastFrame(LineTime now) const;

private:
    struct Sample {
        LineTime at;
        std::uint64_t bytes;
        std::uint64_t frames;
    };

    double rate(std::uint64_t Sample::*count) const;

    LineFigures base_;
    TrafficTotals totals_;
    std::optional<LineTime> lastFrameAt_;
    // The newest sample at least a window old, and every one since.
    std::deque<Sample> samples_;
    // Since when the counts have been what the newest sample holds.
    LineTime steadySince_{};
    // After resume(): the first sample's counts held until then.
    std::optional<LineTime> quietUntil_;
};

} // namespace sdx
