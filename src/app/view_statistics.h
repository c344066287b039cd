#pragma once

// The statistics of the live plot's view, from the channel history. While every frame in the
// view is still kept one by one they are exact over those frames. A view that reaches back past
// them (the history keeps only the newest frames one by one, and older ones as each bucket's
// least and greatest value) takes the frames and extremes of the drawn columns, whole buckets
// that may reach a little beyond the view's ends, and says so; the mean and the deviation are
// then unknown.

#include "plot/channel_history.h"
#include "range_statistics_table.h"

namespace sdx {

ShownStatistics StatisticsInView(const ChannelHistory &history, TimeRange range,
                                 const Reduction &drawn);

} // namespace sdx
