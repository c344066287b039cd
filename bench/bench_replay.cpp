// Replay of a recording into the real window, offscreen, with the plot and the traffic monitor
// open: the displays, the plot's replay and the monitor all take every frame.
//
//   bench_replay [--frames N] [--seconds S] [--only fast|timing]... [--views all|plot|monitor|none]
//
//   --views  which windows are open besides the displays (all: the plot and the monitor)
//
//   fast     a recording of N full frames (1,000,000; 50 s at 20,000 frames/s) replayed as fast
//            as possible. Targets: at least 200,000 frames/s, ten times the fastest line the
//            program is built for, so that a ten-minute recording at 20,000 frames/s replays in a
//            minute; and the event loop never held up more than 50 ms meanwhile (a 1 ms timer's
//            longest gap), so that the window stays responsive.
//   timing   a recording of S seconds (60) at 1000 frames/s replayed at 1x; each frame's delay
//            after its due time as the views get it. Target: p99 within 1 ms, none more than 5 ms
//            late, and the last frame within 5 ms of its time in the file (no drift).

#include "app/form1.h"
#include "app/plot_command.h"
#include "app/replay_bar.h"
#include "app/replay_feed.h"
#include "app/review_command.h"
#include "app/review_window.h"
#include "app/shown_line.h"
#include "app/traffic_monitor.h"
#include "record/csv_format.h"
#include "support/features.h"
#include "support/frame_tap.h"
#include "support/scripted_prompts.h"
#include "support/waiting.h"
#include "support/window_line.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace sdx;
using namespace std::chrono;

namespace {

struct Options {
    std::uint64_t frames = 1'000'000;
    double seconds = 60;
    bool fast = true;
    bool timing = true;
    bool plot = true;
    bool monitor = true;
};

Options parse(int argc, char *argv[])
{
    Options options;
    bool only = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0)
            options.frames = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--views") == 0) {
            const char *which = argv[++i];
            options.plot = std::strcmp(which, "all") == 0 || std::strcmp(which, "plot") == 0;
            options.monitor = std::strcmp(which, "all") == 0 || std::strcmp(which, "monitor") == 0;
        } else if (std::strcmp(argv[i], "--only") == 0) {
            if (!only)
                options.fast = options.timing = false;
            only = true;
            const char *which = argv[++i];
            options.fast |= std::strcmp(which, "fast") == 0;
            options.timing |= std::strcmp(which, "timing") == 0;
        }
    }
    return options;
}

QString writeRecording(const QTemporaryDir &dir, std::uint64_t frames, double rate)
{
    const QString path = dir.filePath(QStringLiteral("replay.csv"));
    const RecordStart start = RecordStart::now();
    CsvRows rows(start);
    std::string out = CsvHeader(ChannelNames{}).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the recording");
    std::array<float, kSlotCount> values{};
    for (std::uint64_t n = 0; n < frames; ++n) {
        for (std::size_t c = 0; c < values.size(); ++c)
            values[c] = float(std::round(std::sin(double(n) * 0.001 + double(c)) * 1000.0) / 10);
        rows.appendFrame(out, Direction::Received, values,
                         start.line + nanoseconds(std::int64_t(double(n) * 1e9 / rate)));
        if (out.size() >= (std::size_t{4} << 20)) {
            file.write(out.data(), qint64(out.size()));
            out.clear();
        }
    }
    if (file.write(out.data(), qint64(out.size())) != qint64(out.size()))
        qFatal("cannot write the recording");
    return path;
}

double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void verdict(bool met, const char *target)
{
    std::printf("  target: %s -> %s\n", target, met ? "met" : "NOT MET");
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

// The window with the plot and the monitor open, and a review window on the file.
struct Stage {
    Stage(const QString &path, const Options &options)
        : pty(test::MakeTerminal()),
          form(test::TableOf({&pty}), prompts,
               test::Only<TrafficMonitor, PlotCommand, ReviewCommand>(prompts))
    {
        form.show();
        if (options.plot)
            form.feature<PlotCommand>()->open();
        if (options.monitor)
            form.feature<TrafficMonitor>()->open();
        ReviewWindow *window = form.feature<ReviewCommand>()->open(path);
        if (!window)
            qFatal("the recording did not open");
        bar = window->findChild<ReplayBar *>();
    }

    // Plays to the end, with a tap on what the views get.
    void play(double speed, FrameListener &tap)
    {
        bar->feed().setSpeed(speed);
        form.shownLine().addListener(&tap);
        if (!bar->feed().play())
            qFatal("the replay did not start");
        test::RunUntil([this] { return bar->feed().run().state() != ReplayRun::State::Playing; },
                       3 * 3600 * 1000);
        form.shownLine().removeListener(&tap);
    }

    PseudoTerminal pty;
    test::ScriptedPrompts prompts;
    Form1 form;
    ReplayBar *bar = nullptr;
};

const char *views(const Options &options)
{
    return options.plot && options.monitor ? "the displays, the plot and the monitor"
           : options.plot                  ? "the displays and the plot"
           : options.monitor               ? "the displays and the monitor"
                                           : "the displays";
}

void fastScenario(const Options &options)
{
    std::printf("\n== fast: %llu full frames as fast as possible into %s\n",
                static_cast<unsigned long long>(options.frames), views(options));
    QTemporaryDir dir;
    const QString path = writeRecording(dir, options.frames, 20'000);
    Stage stage(path, options);
    std::uint64_t frames = 0;
    test::FrameTap tap([&frames](const Frame &) { ++frames; });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    steady_clock::time_point last = steady_clock::now();
    double longestGap = 0;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const auto now = steady_clock::now();
        longestGap = std::max(longestGap, duration<double, std::milli>(now - last).count());
        last = now;
    });
    tick.start(1);
    const auto began = steady_clock::now();
    last = began;
    stage.play(ReplayRun::kFastest, tap);
    const double took = duration<double>(steady_clock::now() - began).count();
    tick.stop();
    const double rate = double(frames) / took;
    std::printf("  %llu frames in %.2f s: %.0f frames/s; the event loop's longest wait %.1f ms\n",
                static_cast<unsigned long long>(frames), took, rate, longestGap);
    verdict(frames == options.frames && rate >= 200'000, "at least 200,000 frames/s");
    verdict(longestGap <= 50, "the event loop never held up more than 50 ms");
}

void timingScenario(const Options &options)
{
    const auto count = std::uint64_t(options.seconds * 1000);
    std::printf("\n== timing: %.0f s at 1000 frames/s replayed at 1x into %s (load average %.1f)\n",
                options.seconds, views(options), loadAverage());
    QTemporaryDir dir;
    const QString path = writeRecording(dir, count, 1000);
    Stage stage(path, options);
    std::vector<double> late;
    late.reserve(count);
    // Each batch comes stamped with its due moment.
    class Lateness final : public FrameListener {
    public:
        explicit Lateness(std::vector<double> &late) : late_(late) {}
        void framesReceived(const FrameBatch &batch) override
        {
            const double ms
                = duration<double, std::milli>(LineClock::now() - batch.receivedAt).count();
            for (std::size_t i = 0; i < batch.frames.size(); ++i)
                late_.push_back(ms);
        }

    private:
        std::vector<double> &late_;
    } lateness(late);
    stage.play(1, lateness);
    // Every due moment is counted from the start, so the last frame's delay is the drift.
    const double drift = late.empty() ? 0 : late.back();
    const auto worst = std::max_element(late.begin(), late.end());
    const auto over = std::count_if(late.begin(), late.end(), [](double ms) { return ms > 5; });
    std::printf("  %zu frames: median %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms late (frame "
                "%td); %td more than 5 ms late; the last %.3f ms late\n",
                late.size(), quantile(late, 0.5), quantile(late, 0.99), quantile(late, 0.999),
                late.empty() ? 0.0 : *worst, worst - late.begin(), over, drift);
    verdict(late.size() == count && quantile(late, 0.99) <= 1.0
                && *std::max_element(late.begin(), late.end()) <= 5.0 && std::abs(drift) <= 5.0,
            "p99 within 1 ms, none more than 5 ms late, the last within 5 ms (no drift)");
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const Options options = parse(argc, argv);
    if (options.fast)
        fastScenario(options);
    if (options.timing)
        timingScenario(options);
    return 0;
}
