// The plot windows' views with their tools on, on the offscreen platform:
//
//   review   a recording of ten minutes at 20,000 frames/s (12 M rows, about 1.26 GB, a setpoint
//            sent every second), written by the recorder's own row code into a temporary folder
//            and opened in the real ReviewWindow with the second channel on the right axis and the
//            sent setpoint shown; the time to draw the whole file, a zoomed second and a zoomed
//            50 ms (reading back, reducing, statistics, the picture), target 100 ms each
//   live     the statistics of the live plot's view (view_statistics.h) over a full history of
//            2^20 frames at 20,000 frames/s: a view of 10 s and one of the whole 52 s kept one by
//            one (exact), and one reaching back past them (over the drawn columns); the plot
//            works them out at most four times a second, target 25 ms (a tenth of that time)
//
//   bench_plot_views [--review_rows=N] [benchmark options]   N rows instead of 12,000,000

#include "app/plot_view_tools.h"
#include "app/review_window.h"
#include "app/view_statistics.h"
#include "plot/channel_history.h"
#include "record/csv_format.h"
#include "review/review_file.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::uint64_t kRate = 20'000;

std::uint64_t rows = 12'000'000;
std::unique_ptr<sdx::ReviewWindow> window;
std::unique_ptr<sdx::ChannelHistory> history;

// Channel 1 a signal of about ±1, channel 2 a setpoint near 25, the others larger.
float valueAt(std::uint64_t n, std::size_t c)
{
    const double wave = std::sin(double(n % 65536) * 0.0007 + double(c));
    if (c == 1)
        return float(25 + wave * 0.01);
    return float(std::round(wave * 100.0 * double(c * c + 1)) / 100.0);
}

bool writeRecording(const QString &path)
{
    const sdx::RecordStart start = sdx::RecordStart::now();
    sdx::CsvRows text(start);
    std::string out = sdx::CsvHeader(sdx::ChannelNames{}).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::array<float, sdx::kSlotCount> values{};
    for (std::uint64_t n = 0; n < rows; ++n) {
        const sdx::LineTime at = start.line + std::chrono::microseconds(n * 1'000'000 / kRate);
        if (n % kRate == 0) {
            const std::array<float, 2> setpoint{0, float(25 + (n / kRate) % 3)};
            text.appendFrame(out, sdx::Direction::Sent, setpoint, at);
        }
        for (std::size_t c = 0; c < values.size(); ++c)
            values[c] = valueAt(n, c);
        text.appendFrame(out, sdx::Direction::Received, values, at);
        if (out.size() >= (std::size_t{4} << 20)) {
            if (file.write(out.data(), qint64(out.size())) != qint64(out.size()))
                return false;
            out.clear();
        }
    }
    return file.write(out.data(), qint64(out.size())) == qint64(out.size());
}

void drawSpan(benchmark::State &state, double seconds)
{
    const std::uint64_t frames = window->file().frames();
    const std::uint64_t span = std::min(frames, std::uint64_t(seconds * double(kRate)));
    const std::uint64_t first = (frames - span) / 2;
    for (auto _ : state) {
        // Away and back, so that every drawing reads its view afresh.
        window->setView(first + (state.iterations() % 2), first + span);
    }
    state.SetLabel("target < 100 ms");
}

void reviewWhole(benchmark::State &state)
{
    drawSpan(state, 1e9);
}
BENCHMARK(reviewWhole)->Unit(benchmark::kMillisecond);

void reviewSecond(benchmark::State &state)
{
    drawSpan(state, 1);
}
BENCHMARK(reviewSecond)->Unit(benchmark::kMillisecond);

void reviewFiftyMilliseconds(benchmark::State &state)
{
    drawSpan(state, 0.05);
}
BENCHMARK(reviewFiftyMilliseconds)->Unit(benchmark::kMillisecond);

void liveStatistics(benchmark::State &state, double seconds)
{
    const sdx::LineTime newest = *history->newest();
    const sdx::TimeRange range{newest
                                   - std::chrono::duration_cast<sdx::LineClock::duration>(
                                       std::chrono::duration<double>(seconds)),
                               newest};
    sdx::Reduction drawn;
    history->reduce(range, 1000, drawn);
    bool exact = false;
    for (auto _ : state) {
        const sdx::ShownStatistics shown = sdx::StatisticsInView(*history, range, drawn);
        exact = shown.spreadKnown;
        benchmark::DoNotOptimize(shown.statistics.frames);
    }
    state.SetLabel(exact ? "exact, target < 25 ms" : "over the columns, target < 25 ms");
}

void liveStatisticsTenSeconds(benchmark::State &state)
{
    liveStatistics(state, 10);
}
BENCHMARK(liveStatisticsTenSeconds)->Unit(benchmark::kMillisecond);

void liveStatisticsOfEveryKeptFrame(benchmark::State &state)
{
    liveStatistics(state, 52);
}
BENCHMARK(liveStatisticsOfEveryKeptFrame)->Unit(benchmark::kMillisecond);

void liveStatisticsTenMinutes(benchmark::State &state)
{
    liveStatistics(state, 600);
}
BENCHMARK(liveStatisticsTenMinutes)->Unit(benchmark::kMillisecond);

// Ten minutes at 20,000 frames/s in batches of 20, as the line hands them on.
void fillHistory()
{
    history = std::make_unique<sdx::ChannelHistory>();
    std::vector<sdx::Frame> batch(20);
    const sdx::LineTime start{};
    for (std::uint64_t n = 0; n < 600 * kRate; n += batch.size()) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i] = sdx::Frame();
            for (std::size_t c = 0; c < sdx::kSlotCount; ++c)
                batch[i].append(valueAt(n + i, c));
        }
        history->append(batch, start + std::chrono::microseconds(n * 1'000'000 / kRate));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--review_rows=", 14) == 0)
            rows = std::stoull(argv[i] + 14);
    }
    benchmark::Initialize(&argc, argv);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    if (!dir.isValid() || !writeRecording(path)) {
        std::fprintf(stderr, "bench_plot_views: cannot write %s\n", qPrintable(path));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    sdx::Result<sdx::ReviewFile> file = sdx::ReviewFile::open(path);
    if (!file) {
        std::fprintf(stderr, "bench_plot_views: %s\n", qPrintable(file.reason()));
        return 1;
    }
    window = std::make_unique<sdx::ReviewWindow>(std::move(file.value()));
    window->viewTools()->setOnRightAxis(1, true);
    window->setSentShown(1, true);
    window->show();
    QApplication::processEvents();
    std::printf("recording: %llu rows, %.2f GB, opened in %.2f s; window %dx%d\n",
                static_cast<unsigned long long>(rows), double(QFile(path).size()) / 1e9,
                double(timer.elapsed()) / 1000.0, window->width(), window->height());
    fillHistory();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window.reset();
    history.reset();
    return 0;
}
