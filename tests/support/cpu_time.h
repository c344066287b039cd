#pragma once

// CPU time, user and system together, in seconds: of the whole process, or of the calling thread
// alone, so that a benchmark can tell the program's share from the share of a thread that plays
// the device.

#include <sys/resource.h>

namespace sdx::test {

inline double CpuSeconds(const rusage &usage)
{
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

inline double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return CpuSeconds(usage);
}

} // namespace sdx::test
