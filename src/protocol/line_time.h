#pragma once

#include <chrono>

namespace sdx {

// When something crossed the line, in both directions. The clock is monotonic, so that a pause
// in the stream shows as a pause whatever the wall clock does.
using LineClock = std::chrono::steady_clock;
using LineTime = LineClock::time_point;

} // namespace sdx
