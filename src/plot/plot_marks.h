#pragma once

// The marks the live plot shows: each a short text at the moment it was set (View > Mark..., a
// program through the line service), in the order they were set. They are kept with the channel
// history: cleared with it, and bounded as it is, so that a program that runs for weeks keeps
// a fixed amount: at most kMostMarks, and none older than the history's coarsest buckets still
// reach (ChannelHistory::reach()) from the newest mark.

#include "protocol/line_time.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>

namespace sdx {

struct PlotMark {
    LineTime at;
    QString text;
};

class PlotMarks {
public:
    static constexpr std::size_t kMostMarks = 10'000;

    explicit PlotMarks(LineClock::duration reach) : reach_(reach) {}

    // A mark set earlier than the newest is taken as set with it, so that the marks stay in order.
    void add(const QString &text, LineTime at);
    void clear() { marks_.clear(); }

    const std::deque<PlotMark> &all() const { return marks_; }
    // The index of the first mark at or after t, or all().size().
    std::size_t firstFrom(LineTime t) const;

private:
    LineClock::duration reach_;
    std::deque<PlotMark> marks_;
};

} // namespace sdx
