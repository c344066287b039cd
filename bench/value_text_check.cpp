// Checks value texts for every positive finite float (2,139,095,039 of them) on several threads;
// the tests check only stretches of them. The fast rounding is compared with the exact
// conversion, and with --text the whole text with the C library's seven-digit general form
// (%.7G), which takes a few minutes more.
//
//   value_text_check [--text] [THREADS]     (default 6 threads)

#include "protocol/value_text.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

bool sameText(const sdx::ValueFormatter &formatter, float value)
{
    std::array<char, sdx::ValueFormatter::kMaxText> text{};
    const std::size_t size = formatter.format(value, text);
    char reference[32];
    const int length = std::snprintf(reference, sizeof reference, "%.7G", double(value));
    return std::size_t(length) == size && std::memcmp(reference, text.data(), size) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool texts = false;
    unsigned threads = 6;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--text") == 0)
            texts = true;
        else
            threads = unsigned(std::max(1, std::atoi(argv[i])));
    }
    constexpr std::uint32_t kFirst = 1; // the smallest denormal
    constexpr std::uint32_t kLast = std::bit_cast<std::uint32_t>(FLT_MAX);
    const sdx::ValueFormatter formatter(QLocale::c());
    std::atomic<std::uint64_t> differences{0};
    std::atomic<std::uint32_t> firstDifference{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint64_t bits = kFirst + t; bits <= kLast; bits += threads) {
                const float value = std::bit_cast<float>(std::uint32_t(bits));
                const bool same
                    = sdx::RoundToSevenDigits(value) == sdx::RoundToSevenDigitsExactly(value)
                      && (!texts || sameText(formatter, value));
                if (!same && differences.fetch_add(1) == 0)
                    firstDifference = std::uint32_t(bits);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u floats checked on %u threads in %.0f s (%s): ", kLast - kFirst + 1, threads,
                seconds, texts ? "rounding and texts" : "rounding");
    if (differences == 0) {
        std::printf("every one is exact\n");
        return 0;
    }
    std::printf("%llu differ, the first found at pattern %08x\n",
                (unsigned long long)differences.load(), firstDifference.load());
    return 1;
}
