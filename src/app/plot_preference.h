#pragma once

// The plot's span, range and hidden channels, kept between runs in the program's one preference
// file (QSettings, as the reconnect preference is), under "plot/". What is not there, or not
// readable, is taken as the plot first opens.

#include "plot_window.h"

namespace sdx {

PlotView PlotPreference();
void SetPlotPreference(const PlotView &view);

} // namespace sdx
