// Checks the fast rounding of value texts against the exact conversion for every positive finite
// float (2,139,095,039 of them), on several threads; the tests check only stretches of them.
//
//   value_text_check [THREADS]     (default 6)

#include "protocol/value_text.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    const unsigned threads = argc > 1 ? unsigned(std::max(1, std::atoi(argv[1]))) : 6u;
    constexpr std::uint32_t kFirst = 1; // the smallest denormal
    constexpr std::uint32_t kLast = std::bit_cast<std::uint32_t>(FLT_MAX);
    std::atomic<std::uint64_t> differences{0};
    std::atomic<std::uint32_t> firstDifference{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint64_t bits = kFirst + t; bits <= kLast; bits += threads) {
                const float value = std::bit_cast<float>(std::uint32_t(bits));
                if (sdx::RoundToSevenDigits(value) != sdx::RoundToSevenDigitsExactly(value)) {
                    if (differences.fetch_add(1) == 0)
                        firstDifference = std::uint32_t(bits);
                }
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u floats checked on %u threads in %.0f s: ", kLast - kFirst + 1, threads,
                seconds);
    if (differences == 0) {
        std::printf("the fast rounding is exact for every one\n");
        return 0;
    }
    std::printf("%llu differ, the first found at pattern %08x\n",
                (unsigned long long)differences.load(), firstDifference.load());
    return 1;
}
