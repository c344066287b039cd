/*
 * Keeps the marks in time order within fixed bounds, so that a moment can be found by binary
 * search.
 */
#include "plot_marks.h"

#include <algorithm>

namespace sdx {

void PlotMarks::add(const QString &text, LineTime at)
{
    if (!marks_.empty())
        at = std::max(at, marks_.back().at);
    marks_.push_back({at, text});
    // The order makes the front the oldest, so trimming there is enough.
    while (marks_.size() > kMostMarks || marks_.front().at < at - reach_)
        marks_.pop_front();
}

std::size_t PlotMarks::firstFrom(LineTime t) const
{
    const auto first
        = std::lower_bound(marks_.begin(), marks_.end(), t,
                           [](const PlotMark &mark, LineTime at) { return mark.at < at; });
    return std::size_t(first - marks_.begin());
}

} // namespace sdx
