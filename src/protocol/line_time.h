#pragma once

#include <chrono>
#include <cstdint>

namespace sdx {

// When something crossed the line, in both directions. The clock is monotonic, so that a pause
// in the stream shows as a pause whatever the wall clock does.
using LineClock = std::chrono::steady_clock;
using LineTime = LineClock::time_point;

// Which way something crossed the line: from the device, or to it.
enum class Direction : std::uint8_t { Received, Sent };

} // namespace sdx
