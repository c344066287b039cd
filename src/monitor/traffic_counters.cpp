/*
 * Turns running line counters into totals since a base and into rates over recent samples. Each
 * update() appends a sample and drops those no longer needed; rate() compares the oldest kept with
 * the newest. resume() and reset() replace the samples with a single one, so rates read zero until
 * the next update.
 */
#include "traffic_counters.h"

#include <algorithm>

namespace sdx {

namespace {

TrafficTotals difference(const LineFigures &now, const LineFigures &base)
{
    TrafficTotals totals;
    totals.receivedBytes = now.received.bytes - base.received.bytes;
    totals.sentBytes = now.sentBytes - base.sentBytes;
    totals.sentFrames = now.sentFrames - base.sentFrames;
    totals.frames = now.received.frames - base.received.frames;
    totals.unusableFrames = now.received.unusableFrames - base.received.unusableFrames;
    totals.goodFrames = totals.frames - totals.unusableFrames;
    totals.droppedBytes = now.received.droppedBytes - base.received.droppedBytes;
    return totals;
}

} // namespace

void TrafficCounters::update(const LineFigures &figures, LineTime now)
{
    totals_ = difference(figures, base_);
    if (figures.received.lastFrameAt)
        lastFrameAt_ = figures.received.lastFrameAt;
    // Samples later than now would give negative spans, so a time that steps back starts afresh.
    if (!samples_.empty() && samples_.back().at > now)
        samples_.clear();
    if (samples_.empty() || samples_.back().bytes != totals_.receivedBytes
        || samples_.back().frames != totals_.frames)
        steadySince_ = now;
    samples_.push_back(Sample{now, totals_.receivedBytes, totals_.frames});
    // With samples at 0, 0.5 and 1 s, an update at 1.5 s drops the first. Two always remain,
    // however far apart.
    while (samples_.size() > 2 && samples_[1].at <= now - kRateWindow) {
        samples_.pop_front();
        quietUntil_.reset();
    }
}

void TrafficCounters::resume(const LineFigures &figures, LineTime now)
{
    const LineTime since = samples_.empty() ? now - kRateWindow : std::min(steadySince_, now);
    if (figures.received.lastFrameAt)
        lastFrameAt_ = figures.received.lastFrameAt;
    totals_ = difference(figures, base_);
    samples_.clear();
    // One sample stands for the whole quiet spell, dated from when its counts first held.
    samples_.push_back(Sample{since, totals_.receivedBytes, totals_.frames});
    quietUntil_ = now;
}

void TrafficCounters::reset(const LineFigures &figures, LineTime now)
{
    base_ = figures;
    totals_ = TrafficTotals{};
    if (figures.received.lastFrameAt)
        lastFrameAt_ = figures.received.lastFrameAt;
    samples_.clear();
    samples_.push_back(Sample{now, 0, 0});
    steadySince_ = now;
    quietUntil_.reset();
}

double TrafficCounters::rate(std::uint64_t Sample::*count) const
{
    if (samples_.size() < 2)
        return 0;
    const Sample &from = samples_.front();
    const Sample &to = samples_.back();
    // Through a quiet spell the first sample's counts stood until it ended.
    const LineTime fromAt
        = quietUntil_ ? std::clamp(to.at - kRateWindow, from.at, std::max(from.at, *quietUntil_))
                      : from.at;
    // Two updates at the same moment would otherwise divide by zero.
    const std::chrono::duration<double> span = to.at - fromAt;
    if (span.count() <= 0)
        return 0;
    return double(to.*count - from.*count) / span.count();
}

std::optional<LineClock::duration> TrafficCounters::sinceLastFrame(LineTime now) const
{
    if (!lastFrameAt_)
        return std::nullopt;
    return now - *lastFrameAt_;
}

} // namespace sdx
