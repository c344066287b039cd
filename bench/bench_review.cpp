// Opening a recording for review: ten minutes at 20,000 frames/s (12 M rows of ten values, about
// 1.26 GB), written by the recorder's own row code into a temporary folder, then opened once and
// read back in the views a review window draws: the whole file, a zoomed second and a zoomed
// 50 ms, on 1000 columns, and the exact statistics of the zoomed second. Prints the open time and
// the resident memory against their targets (under 10 s, under 300 MB); a view's target is
// 100 ms.
//
// The open is timed again as the window's opening runs it, telling its progress to an atomic
// once per piece and asking whether it was cancelled; the two times should not differ.
//
//   bench_review [--review_rows=N] [benchmark options]   N rows instead of 12,000,000
//   bench_review --review_write=FILE [--review_rows=N]   only writes the recording, to FILE

#include "review/review_file.h"
#include "review_recording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kRate = 20'000;
constexpr std::size_t kColumns = 1000;

std::uint64_t rows = 12'000'000;
std::optional<sdx::ReviewFile> opened;

bool writeRecording(const QString &path)
{
    return sdx::bench::WriteReviewRecording(path, rows, kRate);
}

// The figure of /proc/self/status for the field ("VmRSS", "VmHWM"), in MB.
double statusMegabytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    }
    return 0;
}

void reduceSpan(benchmark::State &state, double seconds)
{
    const sdx::ReviewFile &file = *opened;
    const std::uint64_t span = std::min(file.frames(), std::uint64_t(seconds * double(kRate)));
    const std::uint64_t first = (file.frames() - span) / 2;
    std::vector<sdx::ReviewColumn> columns;
    for (auto _ : state) {
        if (!file.reduce(first, first + span, kColumns, columns))
            state.SkipWithError("the file could not be read back");
        benchmark::DoNotOptimize(columns.data());
    }
    state.counters["columns"] = double(columns.size());
    state.SetLabel("target < 100 ms");
}

void reduceWhole(benchmark::State &state)
{
    reduceSpan(state, 1e9);
}
BENCHMARK(reduceWhole)->Unit(benchmark::kMillisecond);

void reduceSecond(benchmark::State &state)
{
    reduceSpan(state, 1);
}
BENCHMARK(reduceSecond)->Unit(benchmark::kMillisecond);

void reduceFiftyMilliseconds(benchmark::State &state)
{
    reduceSpan(state, 0.05);
}
BENCHMARK(reduceFiftyMilliseconds)->Unit(benchmark::kMillisecond);

void statisticsOfASecond(benchmark::State &state)
{
    const sdx::ReviewFile &file = *opened;
    const std::uint64_t first = file.frames() / 3 + 17;
    for (auto _ : state) {
        const auto statistics = file.statistics(first, first + kRate);
        benchmark::DoNotOptimize(statistics.ok());
    }
    state.SetLabel("target < 100 ms");
}
BENCHMARK(statisticsOfASecond)->Unit(benchmark::kMillisecond);

void statisticsOfTheWhole(benchmark::State &state)
{
    const sdx::ReviewFile &file = *opened;
    for (auto _ : state) {
        const auto statistics = file.statistics(3, file.frames() - 3);
        benchmark::DoNotOptimize(statistics.ok());
    }
    state.SetLabel("target < 100 ms");
}
BENCHMARK(statisticsOfTheWhole)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--review_rows=", 14) == 0)
            rows = std::stoull(argv[i] + 14);
    }
    QString keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--review_write=", 15) == 0)
            keep = QString::fromLocal8Bit(argv[i] + 15);
    }
    if (!keep.isEmpty()) {
        if (writeRecording(keep))
            return 0;
        std::fprintf(stderr, "bench_review: cannot write %s\n", qPrintable(keep));
        return 1;
    }
    benchmark::Initialize(&argc, argv);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    QElapsedTimer timer;
    timer.start();
    if (!dir.isValid() || !writeRecording(path)) {
        std::fprintf(stderr, "bench_review: cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("recording: %llu rows, %.2f GB, written in %.1f s\n",
                static_cast<unsigned long long>(rows), double(QFile(path).size()) / 1e9,
                double(timer.elapsed()) / 1000.0);

    const double residentBefore = statusMegabytes("VmRSS");
    timer.restart();
    sdx::Result<sdx::ReviewFile> file = sdx::ReviewFile::open(path);
    const double openSeconds = double(timer.elapsed()) / 1000.0;
    if (!file) {
        std::fprintf(stderr, "bench_review: %s\n", qPrintable(file.reason()));
        return 1;
    }
    opened.emplace(std::move(file.value()));
    std::printf("open: %.2f s (target < 10 s), %.0f MB/s\n", openSeconds,
                double(QFile(path).size()) / 1e6 / openSeconds);
    std::printf("resident: %.0f MB after the open, %.0f MB at most (target < 300 MB for the whole"
                " program); %.0f MB before it; the index %.1f MB, blocks of %llu frames\n",
                statusMegabytes("VmRSS"), statusMegabytes("VmHWM"), residentBefore,
                double(opened->indexBytes()) / 1e6,
                static_cast<unsigned long long>(opened->blockFrames()));

    // As the opening under the progress dialog reads: the same file, from the cache now as the
    // first open was not, so the plain open is timed again beside it.
    std::atomic<qint64> told{0};
    std::atomic<bool> cancelled{false};
    int pieces = 0;
    timer.restart();
    const bool again = sdx::ReviewFile::open(path).ok();
    const double againSeconds = double(timer.elapsed()) / 1000.0;
    timer.restart();
    const bool withProgress = sdx::ReviewFile::open(path, [&](qint64 read, qint64) {
                                  told.store(read, std::memory_order_relaxed);
                                  ++pieces;
                                  return !cancelled.load(std::memory_order_relaxed);
                              }).ok();
    const double progressSeconds = double(timer.elapsed()) / 1000.0;
    if (!again || !withProgress) {
        std::fprintf(stderr, "bench_review: the file did not open again\n");
        return 1;
    }
    std::printf("open again: %.2f s plain, %.2f s telling its progress (%d times) as the dialog "
                "reads it (target: the same)\n",
                againSeconds, progressSeconds, pieces);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    opened.reset();
    return 0;
}
