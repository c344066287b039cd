#pragma once

// The plot's span, range and hidden channels, kept between runs in the program's one preference
// file (QSettings, as the reconnect preference is), under "plot/", and the time axis both plot
// windows show (time_axis.h). What is not there, or not readable, is taken as the plot first
// opens: seconds on the time axis.

#include "plot_window.h"
#include "time_axis.h"

namespace sdx {

PlotView PlotPreference();
void SetPlotPreference(const PlotView &view);
TimeAxis TimeAxisPreference();
void SetTimeAxisPreference(TimeAxis axis);

} // namespace sdx
