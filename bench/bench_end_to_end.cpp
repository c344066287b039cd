// The whole program under load: the real Form1 on the offscreen platform, connected through the
// real serial control to a pseudo-terminal, with the counted stream of full ten-value frames
// written from another thread. Each scenario prints what arrived (every frame checked against the
// counter, in order), the rate, the CPU the program used (the process less the device's thread),
// resident memory, how late a 10 ms timer fired on the GUI thread meanwhile, and, at full speed,
// the rate of a bare QSerialPort readAll loop draining the same stream in the same run.
//
//   bench_end_to_end [--frames N] [--view-frames M] [--only NAME]... [--plot]
//
// N: frames of the full-speed scenarios (default 4,000,000); M: of each case of views (default
// 1,100, ten seconds). NAME: displays, collection,
// recording (View > Record to CSV at full speed while the displays run), slow (110 frames/s),
// idle (1 frame/s: what the window costs at rest), paced (20,000 frames/s), monitor (full speed
// with the traffic monitor open), monitor-paced (20,000 frames/s with it open) or garbage (random
// bytes at full speed with it open), views (110 frames/s with the numbers alone, the plot, the
// traffic monitor and all three; --case numbers, plot, traffic or all for one of them), flat-views
// (full speed with one view at a time against the bare drain), rest (every view open and nothing
// arriving: the wake-ups) or plot-memory; every scenario without one. The paced scenarios also run
// with the device thread's timer slack at 1 ns, as a device with its own clock writes, and print
// that figure beside. --plot runs each scenario with the plot window open beside the main one,
// showing the 10 s span, with the targets for the plot; plot-memory (run with --plot or by name)
// fills the plot's history with ten minutes at 20,000 frames/s, times made up, and measures the
// whole program's memory with the 10 min span shown.

#include "app/collect_dialog.h"
#include "app/form1.h"
#include "app/plot_command.h"
#include "app/plot_window.h"
#include "app/record_command.h"
#include "app/traffic_monitor.h"
#include "collect/collection_run.h"
#include "protocol/value_text.h"
#include "stream_harness.h"
#include "support/frame_tap.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"
#include "support/window_probes.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace sdx;
using namespace sdx::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFrameBytes = double(kMaxFrameSize);
// A stream that has not moved for this long has ended, whatever did not arrive.
constexpr int kStallMs = 2000;

// What one scenario measured.
struct Figures {
    std::uint64_t sent = 0;
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    std::uint64_t expected = 0;
    double seconds = 0;
    double programCpu = 0;
    double deviceCpu = 0;
    long rssStart = 0;
    long rssEnd = 0;
    long rssMost = 0;
    double lateMedian = 0;
    double lateP99 = 0;
    std::size_t lateSamples = 0;
    // Drawings of the plot window while the frames came; -1 without the plot.
    int drawings = -1;
    // Voluntary context switches of the window's thread while the frames came: its wake-ups.
    std::uint64_t guiSwitches = 0;

    double rate() const { return seconds > 0 ? double(good) / seconds : 0; }
    bool exact() const { return bad == 0 && good == sent && expected == sent; }
};

// Resident memory sampled once a second while a scenario runs (with the process's peak beside).
class RssSampler {
public:
    RssSampler()
    {
        most_ = CurrentRssKiB();
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
                         [this] { most_ = std::max(most_, CurrentRssKiB()); });
        timer_.start(1000);
    }
    long most() const { return std::max(most_, CurrentRssKiB()); }

private:
    QTimer timer_;
    long most_ = 0;
};

// The program on its own line: a window connected to a fresh pseudo-terminal, and the check of
// every frame it delivers; with the traffic monitor's window open, following the newest rows,
// when asked.
struct Station {
    explicit Station(bool monitorOpen = false, bool withPlot = plotOpen)
        : pty(test::MakeTerminal()), form(std::make_unique<Form1>(test::TableOf({&pty}), prompts,
                                                                  features(monitorOpen, withPlot)))
    {
        form->show();
        test::Connect(*form);
        if (!form->comm().portOpen())
            qFatal("the window did not open its port");
        form->receivedStream().addListener(&tap);
        if (auto *monitor = form->feature<TrafficMonitor>())
            monitor->open();
        plot = form->feature<PlotCommand>();
        if (plot) {
            plot->open();
            if (plot->window()->span() != 1)
                qFatal("the plot does not show the 10 s span");
        }
    }

    // The recorder, idle, as every window has it; the monitor and the plot when asked.
    FeatureMaker features(bool monitorOpen, bool withPlot)
    {
        return [this, monitorOpen, withPlot](WindowHost &host) {
            WindowFeatures made;
            made.push_back(std::make_unique<RecordCommand>(host, &prompts));
            if (monitorOpen)
                made.push_back(std::make_unique<TrafficMonitor>(host, &prompts));
            if (withPlot)
                made.push_back(std::make_unique<PlotCommand>(host, &prompts));
            return made;
        };
    }

    int plotDrawings() const { return plot ? plot->window()->redraws() : 0; }

    // --plot: every station opens the plot window.
    static inline bool plotOpen = false;

    PseudoTerminal pty;
    test::ScriptedPrompts prompts;
    std::unique_ptr<Form1> form;
    PlotCommand *plot = nullptr;
    CountedStreamCheck check{kMaxGroups};
    test::FrameTap tap{[this](const Frame &frame) {
        check.check(frame);
    }};
};

// Voluntary context switches of the calling thread so far: each is a sleep and a wake-up (the
// others are the machine's load preempting it).
std::uint64_t guiThreadSwitches()
{
    std::uint64_t switches = 0;
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
        }
    }
    return switches;
}

// Runs the loop until received() reaches count, or nothing more came for kStallMs after the
// device finished. The condition is looked at on every pass of the loop; a wake-up of its own
// every half second only sees the device's end, so that the benchmark's own timer adds little to
// the wake-ups it counts (the tests' RunUntil wakes ten times a second).
template<typename Received>
void awaitFrames(std::uint64_t count, const DeviceThread &device, Received &&received)
{
    std::uint64_t last = 0;
    auto moved = Clock::now();
    const auto done = [&] {
        const std::uint64_t now = received();
        if (now != last) {
            last = now;
            moved = Clock::now();
        }
        return now >= count || (device.finished() && SecondsSince(moved) * 1000 > kStallMs);
    };
    QTimer wake;
    wake.start(500);
    const QDeadlineTimer deadline(10 * 60 * 1000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Streams count frames into the station's window and measures it.
Figures streamInto(Station &station, const BlockingStreamOptions &options, bool timeLateness)
{
    Figures f;
    TimerLateness lateness;
    RssSampler rss;
    f.rssStart = CurrentRssKiB();
    if (timeLateness)
        lateness.start();
    const int drawings0 = station.plotDrawings();
    const std::uint64_t switches0 = guiThreadSwitches();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    DeviceThread device(station.pty.deviceFd(), options);
    awaitFrames(options.count, device,
                [&] { return station.check.goodFrames() + station.check.badFrames(); });
    f.seconds = SecondsSince(t0);
    const double cpu1 = ProcessCpuSeconds();
    f.guiSwitches = guiThreadSwitches() - switches0;
    if (station.plot)
        f.drawings = station.plotDrawings() - drawings0;
    device.stop();
    lateness.stop();
    f.sent = device.sent();
    f.deviceCpu = device.cpuSeconds();
    f.programCpu = cpu1 - cpu0 - f.deviceCpu;
    f.good = station.check.goodFrames();
    f.bad = station.check.badFrames();
    f.expected = station.check.expected();
    f.rssEnd = CurrentRssKiB();
    f.rssMost = rss.most();
    f.lateMedian = lateness.quantileMs(0.5);
    f.lateP99 = lateness.quantileMs(0.99);
    f.lateSamples = lateness.samples();
    return f;
}

// The reference: a bare QSerialPort that takes everything with readAll and looks at nothing.
double bareDrainRate(std::uint64_t count)
{
    PseudoTerminal pty = test::MakeTerminal();
    QSerialPort port;
    port.setPortName(pty.portPath());
    port.setReadBufferSize(0);
    if (!port.open(QIODevice::ReadWrite))
        qFatal("bare drain: cannot open %s", qPrintable(pty.portPath()));
    std::uint64_t bytes = 0;
    QObject::connect(&port, &QSerialPort::readyRead, &port,
                     [&] { bytes += std::uint64_t(port.readAll().size()); });
    const std::uint64_t total = count * kMaxFrameSize;
    const auto t0 = Clock::now();
    DeviceThread device(pty.deviceFd(), {kMaxGroups, count, 0, false});
    awaitFrames(total, device, [&] { return bytes; });
    const double seconds = SecondsSince(t0);
    device.stop();
    return double(bytes / kMaxFrameSize) / seconds;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// The machine's load average over the last minute, printed beside the CPU figures: other programs
// on the machine slow the program's thread and lengthen its wake-ups.
double loadAverage()
{
    double load = -1;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

void printFigures(const Figures &f)
{
    std::printf("  received      %llu of %llu frames sent, %llu lost or out of order%s\n",
                (unsigned long long)f.good, (unsigned long long)f.sent,
                (unsigned long long)(f.sent - f.good), f.exact() ? "" : "  <-- NOT EXACT");
    std::printf("  rate          %.0f frames/s, %.1f MB/s, over %.2f s\n", f.rate(),
                f.rate() * kFrameBytes / 1e6, f.seconds);
    std::printf("  CPU           program %.3f s per million frames = %.1f%% of one core "
                "(device thread %.2f s, not counted)\n",
                f.good ? f.programCpu / double(f.good) * 1e6 : 0.0,
                100.0 * f.programCpu / f.seconds, f.deviceCpu);
    std::printf("  memory        RSS %.1f MiB at start, %.1f MiB at end, %.1f MiB at most during; "
                "process peak %.1f MiB\n",
                f.rssStart / 1024.0, f.rssEnd / 1024.0, f.rssMost / 1024.0, PeakRssKiB() / 1024.0);
    if (f.lateSamples > 0)
        std::printf("  10 ms timer   late by %.2f ms median, %.2f ms p99 (%zu firings)\n",
                    f.lateMedian, f.lateP99, f.lateSamples);
    std::printf("  wake-ups      %.0f a second of the window's thread (voluntary context "
                "switches)\n",
                double(f.guiSwitches) / f.seconds);
    if (f.drawings >= 0)
        std::printf("  plot          %d drawings, %.1f per second (at most %d)\n", f.drawings,
                    f.drawings / f.seconds, 1000 / PlotWindow::kRedrawMs);
}

const char *plotNote()
{
    return Station::plotOpen ? ", plot window open on the 10 s span" : "";
}

// As fast as the line takes them, against a bare drain of the same stream in the same run.
void flatOut(std::uint64_t count, bool monitorOpen)
{
    if (monitorOpen)
        std::printf("\n== traffic monitor open: %llu full frames, 64 frames per write, as fast as "
                    "the line takes them\n",
                    (unsigned long long)count);
    else
        std::printf("\n== displays only: %llu full frames, 64 frames per write, as fast as the "
                    "line takes them%s\n",
                    (unsigned long long)count, plotNote());
    Station station(monitorOpen);
    const Figures f = streamInto(station, {kMaxGroups, count, 0, false}, true);
    printFigures(f);
    const double bare = bareDrainRate(count);
    const double ratio = f.rate() / bare;
    std::printf("  bare drain    %.0f frames/s, %.1f MB/s (QSerialPort readAll of the same "
                "stream); program at %.2f of it\n",
                bare, bare * kFrameBytes / 1e6, ratio);
    std::printf("  targets       >= 1,000,000 frames/s %s; nothing lost %s; >= half the bare "
                "drain %s; timer p99 < 20 ms %s\n",
                verdict(f.rate() >= 1e6), verdict(f.exact()), verdict(ratio >= 0.5),
                verdict(f.lateP99 < 20));
}

// Random bytes, every value alike, written from a thread as fast as the line takes them.
class GarbageThread {
public:
    GarbageThread(int fd, std::uint64_t bytes)
        : thread_([this, fd, bytes] {
              std::mt19937_64 random(13);
              std::vector<std::uint8_t> block(std::size_t{1} << 20);
              for (std::uint8_t &byte : block)
                  byte = std::uint8_t(random());
              while (written_ < bytes && !stop_) {
                  const std::size_t at = std::size_t(written_ % block.size());
                  const std::size_t size
                      = std::min<std::uint64_t>({4096, block.size() - at, bytes - written_});
                  const ssize_t n = ::write(fd, block.data() + at, size);
                  if (n > 0) {
                      written_ += std::uint64_t(n);
                  } else {
                      pollfd wait{fd, POLLOUT, 0};
                      ::poll(&wait, 1, 5);
                  }
              }
              cpu_ = ThreadCpuSeconds();
          })
    {}
    ~GarbageThread()
    {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t written() const { return written_; }
    double cpuSeconds() const { return cpu_; }

private:
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

void garbage(std::uint64_t bytes)
{
    std::printf("\n== pure garbage with the traffic monitor open: %.0f MB of random bytes, as fast "
                "as the line takes them\n",
                double(bytes) / 1e6);
    Station station(true);
    TimerLateness lateness;
    lateness.start();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::optional<GarbageThread> device(std::in_place, station.pty.deviceFd(), bytes);
    RunUntil([&] { return station.form->receivedStream().counters().bytes >= bytes; },
             10 * 60 * 1000);
    const double seconds = SecondsSince(t0);
    const double cpu1 = ProcessCpuSeconds();
    lateness.stop();
    const std::uint64_t written = device->written();
    const double deviceCpu = device->cpuSeconds();
    device.reset();
    const ReceiveCounters counts = station.form->receivedStream().counters();
    std::printf("  received      %llu of %llu bytes written: %llu frames, %llu unusable, %llu "
                "bytes dropped\n",
                (unsigned long long)counts.bytes, (unsigned long long)written,
                (unsigned long long)counts.frames, (unsigned long long)counts.unusableFrames,
                (unsigned long long)counts.droppedBytes);
    std::printf("  rate          %.1f MB/s over %.2f s; program %.1f%% of one core\n",
                double(counts.bytes) / seconds / 1e6, seconds,
                100.0 * (cpu1 - cpu0 - deviceCpu) / seconds);
    std::printf("  10 ms timer   late by %.2f ms median, %.2f ms p99 (%zu firings)\n",
                lateness.quantileMs(0.5), lateness.quantileMs(0.99), lateness.samples());
    std::printf("  targets       every byte taken %s; timer p99 < 20 ms %s\n",
                verdict(counts.bytes == written), verdict(lateness.quantileMs(0.99) < 20));
}

// One run of the paced stream into a fresh station; the CPU in percent of one core, or -1 when
// not every frame arrived or the last one did not reach the displays.
double pacedPercent(double rate, std::uint64_t count, bool monitorOpen, bool plot,
                    unsigned long slackNs, bool print, double *wakeUps = nullptr)
{
    Station station(monitorOpen, plot);
    BlockingStreamOptions options{kMaxGroups, count, rate, true};
    options.timerSlackNs = slackNs;
    const Figures f = streamInto(station, options, false);
    if (print)
        printFigures(f);
    if (wakeUps)
        *wakeUps = double(f.guiSwitches) / f.seconds;
    // The displays show the last frame at their next tick at the latest.
    const QString last = ValueText(CountedStreamValue(count - 1, 0));
    const bool shown
        = f.exact() && RunUntil([&] { return station.form->lblIn(0)->text() == last; }, 1000);
    return shown ? 100.0 * f.programCpu / f.seconds : -1;
}

void paced(double rate, std::uint64_t count, double cpuTargetPercent, bool monitorOpen = false)
{
    std::printf("\n== %.0f frames/s, one frame per write%s%s: %llu full frames\n", rate,
                monitorOpen ? ", traffic monitor open" : "", plotNote(), (unsigned long long)count);
    const double percent = pacedPercent(rate, count, monitorOpen, Station::plotOpen, 0, true);
    const double load = loadAverage();
    // The device thread's wake-ups to the nanosecond, as a device with its own clock writes.
    const double exact = pacedPercent(rate, count, monitorOpen, Station::plotOpen, 1, false);
    std::printf("  1 ns slack    %.1f%% of one core with the device thread's timer slack at 1 ns "
                "(load %.1f, %.1f)\n",
                exact, load, loadAverage());
    std::printf("  targets       every frame delivered, the last one on the displays %s; "
                "CPU < %.0f%% of a core %s\n",
                verdict(percent >= 0 && exact >= 0), cpuTargetPercent,
                verdict(percent >= 0 && percent < cpuTargetPercent));
}

// 110 frames/s, one frame per write, as most boards send: the numbers alone, then with each view
// open and with all of them, each on a fresh station.
void views(std::uint64_t count)
{
    struct Case {
        const char *name;
        bool plot;
        bool monitor;
        double targetPercent;
    };
    constexpr std::array<Case, 4> kCases{{{"numbers only", false, false, 1.5},
                                          {"plot open, 10 s span", true, false, 3},
                                          {"traffic monitor open", false, true, 3},
                                          {"all three open", true, true, 5}}};
    std::printf("\n== 110 frames/s, one frame per write, %llu full frames: the views\n",
                (unsigned long long)count);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype only = arguments.indexOf(QStringLiteral("--case"));
    for (const Case &c : kCases) {
        if (only >= 0 && only + 1 < arguments.size()
            && !QLatin1String(c.name).startsWith(arguments.at(only + 1)))
            continue;
        const double load = loadAverage();
        double wakeUps = 0;
        const double percent = pacedPercent(110, count, c.monitor, c.plot, 0, false, &wakeUps);
        std::printf("  %-22s %5.2f%% of one core, %3.0f wake-ups/s (load %.1f, %.1f); target <= "
                    "%.1f%% %s\n",
                    c.name, percent, wakeUps, load, loadAverage(), c.targetPercent,
                    verdict(percent >= 0 && percent <= c.targetPercent));
    }
}

// As fast as the line takes them with one view open at a time, against the bare drain of the
// same stream measured before and after it.
void flatViews(std::uint64_t count)
{
    std::printf("\n== %llu full frames, 64 frames per write, as fast as the line takes them: one "
                "view at a time against the bare drain\n",
                (unsigned long long)count);
    struct Case {
        const char *name;
        bool plot;
        bool monitor;
    };
    constexpr std::array<Case, 3> kCases{{{"numbers only", false, false},
                                          {"plot open, 10 s span", true, false},
                                          {"traffic monitor open", false, true}}};
    for (const Case &c : kCases) {
        const double load = loadAverage();
        const double before = bareDrainRate(count);
        Figures f;
        {
            Station station(c.monitor, c.plot);
            f = streamInto(station, {kMaxGroups, count, 0, false}, false);
        }
        const double bare = (before + bareDrainRate(count)) / 2;
        const double ratio = f.rate() / bare;
        std::printf("  %-22s %.0f frames/s%s, bare drain %.0f/s: %.2f of it (load %.1f, %.1f); "
                    "target >= 0.95 %s\n",
                    c.name, f.rate(), f.exact() ? "" : " NOT EXACT", bare, ratio, load,
                    loadAverage(), verdict(f.exact() && ratio >= 0.95));
    }
}

// Context switches of each thread of the process by its id: each is a wake-up or a preemption.
std::map<QString, std::uint64_t> contextSwitches()
{
    std::map<QString, std::uint64_t> switches;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.contains("ctxt_switches:"))
                switches[task] += line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
        }
    }
    return switches;
}

// The context switches since the first count, of the threads there now.
std::uint64_t switchesSince(const std::map<QString, std::uint64_t> &first)
{
    std::uint64_t sum = 0;
    for (const auto &[task, count] : contextSwitches()) {
        const auto before = first.find(task);
        sum += before == first.end() ? count : count - std::min(count, before->second);
    }
    return sum;
}

// Counts the timers that fire, by the object that owns them.
class TimerCount : public QObject {
public:
    TimerCount() { qApp->installEventFilter(this); }
    ~TimerCount() override { qApp->removeEventFilter(this); }
    QString text() const
    {
        QStringList parts;
        for (const auto &[owner, count] : counts_)
            parts << QStringLiteral("%1 %2").arg(owner).arg(count);
        return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
    }
    int total() const
    {
        int sum = 0;
        for (const auto &entry : counts_)
            sum += entry.second;
        return sum;
    }
    // Qt's pixmap cache cleans up after itself every 30 s while it holds pixmaps; that timer is
    // Qt's, not the program's.
    int qtOwn() const
    {
        const auto found = counts_.find(QStringLiteral("QPMCache"));
        return found == counts_.end() ? 0 : found->second;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            const QObject *owner = watched->parent() ? watched->parent() : watched;
            QString name = QString::fromLatin1(owner->metaObject()->className());
            if (const auto *timer = qobject_cast<const QTimer *>(watched))
                name += QStringLiteral(" (%1 ms)").arg(timer->interval());
            ++counts_[name];
        }
        return false;
    }

private:
    std::map<QString, int> counts_;
};

// The port open, every view open, a short burst of frames, then nothing: once everything has
// shown the stream's end (settleMs), the program should not wake up at all.
void rest(int settleMs, int seconds)
{
    std::printf("\n== at rest: port open, plot and traffic monitor open, 100 frames at 110/s, "
                "then %.1f s to settle and %d s of nothing\n",
                settleMs / 1000.0, seconds);
    Station station(true, true);
    {
        DeviceThread device(station.pty.deviceFd(), {kMaxGroups, 100, 110, true});
        RunUntil([&] { return station.check.goodFrames() >= 100; }, 10'000);
    }
    const auto wait = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    wait(settleMs);
    const TimerCount timers;
    const std::map<QString, std::uint64_t> switches0 = contextSwitches();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    wait(seconds * 1000);
    const double elapsed = SecondsSince(t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    // The wait's own timer ends it: one wake-up, one timer.
    const std::uint64_t switches = switchesSince(switches0);
    const int fired = timers.total() - 1;
    std::printf("  CPU           %.3f%% of one core over %.1f s (load %.1f)\n",
                100.0 * cpu / elapsed, elapsed, loadAverage());
    std::printf("  wake-ups      %llu context switches in all threads (the end of the wait "
                "included); timers fired besides the wait's: %d (%s)\n",
                (unsigned long long)switches, fired, qPrintable(timers.text()));
    std::printf("  targets       none of the program's timers fires at rest (%d did) %s; CPU "
                "0.00%% %s\n",
                fired - timers.qtOwn(), verdict(fired - timers.qtOwn() == 0),
                verdict(100.0 * cpu / elapsed < 0.005));
}

// Whether the log holds exactly frames 0 .. frames-1 of the counted stream, line by line, after
// its header and the empty line; what differs first otherwise.
QString checkLog(const QString &path, std::uint64_t frames)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(path);
    const QByteArray log = file.readAll();
    const qsizetype bodyAt = log.indexOf("\r\n\r\n");
    if (!log.startsWith("Tavrel Serial Data collected on ") || bodyAt < 0)
        return QStringLiteral("no header");
    const ValueFormatter formatter;
    std::array<char, ValueFormatter::kMaxText> text{};
    std::string line;
    qsizetype at = bodyAt + 4;
    for (std::uint64_t n = 0; n < frames; ++n) {
        line.clear();
        for (std::size_t c = 0; c < kMaxGroups; ++c) {
            line.append(text.data(), formatter.format(CountedStreamValue(n, c), text));
            line.push_back(' ');
        }
        line.append("\r\n");
        if (QByteArrayView(log).sliced(at).startsWith(QByteArrayView(line)) == false)
            return QStringLiteral("line %1 differs").arg(n + 1);
        at += qsizetype(line.size());
    }
    return at == log.size() ? QString()
                            : QStringLiteral("%1 bytes after the last frame").arg(log.size() - at);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs of the largest count there is, back to back through the window's own handlers (File >
// Collect Data answered by the prompts, OK once done), each fed exactly its count of frames, until
// at least total frames were logged. The rate counts from each stream's start to its run's
// completion; the wall-clock rate adds starting and ending the runs.
void collection(std::uint64_t total)
{
    const std::uint64_t runs = (total + kMaxSamples - 1) / kMaxSamples;
    std::printf("\n== collection: %llu runs of %d frames back to back (a run's count is at most "
                "%d), %llu frames logged in all%s\n",
                (unsigned long long)runs, kMaxSamples, kMaxSamples,
                (unsigned long long)(runs * kMaxSamples), plotNote());
    QTemporaryDir dir;
    Station station;
    TimerLateness lateness;
    RssSampler rss;
    Figures f;
    f.rssStart = CurrentRssKiB();
    QStringList faults;
    std::vector<double> startMs;
    std::vector<double> endMs;
    double checking = 0;
    const auto wall0 = Clock::now();
    for (std::uint64_t r = 0; r < runs; ++r) {
        const QString path = dir.filePath(QStringLiteral("run%1.txt").arg(r));
        station.prompts.fileAnswers = {path};
        station.prompts.inputAnswers = {QString::number(kMaxSamples)};
        const auto s0 = Clock::now();
        station.form->mnuFileData()->trigger();
        startMs.push_back(SecondsSince(s0) * 1000);
        if (!station.form->DataCollect())
            qFatal("the run did not start: %s",
                   qPrintable(station.prompts.messageLines().join(", ")));
        station.check = CountedStreamCheck(kMaxGroups);
        lateness.start();
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        DeviceThread device(station.pty.deviceFd(), {kMaxGroups, kMaxSamples, 0, false});
        awaitFrames(kMaxSamples, device, [&] {
            const CollectDialog *dialog = test::ShownCollectDialog();
            return dialog && dialog->done()
                       ? station.check.goodFrames()
                       : std::min<std::uint64_t>(station.check.goodFrames(), kMaxSamples - 1);
        });
        f.seconds += SecondsSince(t0);
        const double cpu1 = ProcessCpuSeconds();
        lateness.stop();
        device.stop();
        f.deviceCpu += device.cpuSeconds();
        f.programCpu += cpu1 - cpu0 - device.cpuSeconds();
        f.sent += device.sent();
        f.good += station.check.goodFrames();
        f.bad += station.check.badFrames();
        f.expected += station.check.expected();
        const auto e0 = Clock::now();
        if (CollectDialog *dialog = test::ShownCollectDialog())
            dialog->findChild<QPushButton *>(QStringLiteral("OKButton"))->click();
        RunUntil([&] { return station.form->isEnabled() && !test::ShownCollectDialog(); }, 5000);
        endMs.push_back(SecondsSince(e0) * 1000);
        const auto v0 = Clock::now();
        if (const QString fault = checkLog(path, kMaxSamples); !fault.isEmpty())
            faults.append(QStringLiteral("run %1: %2").arg(r + 1).arg(fault));
        QFile::remove(path);
        checking += SecondsSince(v0);
    }
    const double wall = SecondsSince(wall0) - checking;
    f.rssEnd = CurrentRssKiB();
    f.rssMost = rss.most();
    f.lateMedian = lateness.quantileMs(0.5);
    f.lateP99 = lateness.quantileMs(0.99);
    f.lateSamples = lateness.samples();
    printFigures(f);
    std::printf("  wall clock    %.0f frames/s with each run's start and OK included (%.2f s; "
                "checking the files not counted)\n",
                double(f.good) / wall, wall);
    std::printf("  start and OK  File > Collect Data to recording %.1f ms median, %.1f ms at most; "
                "OK to the window given back %.1f ms median, %.1f ms at most (the timer is not "
                "measured then)\n",
                median(startMs), *std::max_element(startMs.begin(), startMs.end()), median(endMs),
                *std::max_element(endMs.begin(), endMs.end()));
    std::printf("  log files     %s\n",
                faults.isEmpty() ? "every file holds exactly the frames sent, line by line"
                                 : qPrintable(faults.join(QStringLiteral("; "))));
    std::printf("  targets       >= 1,000,000 frames/s into the log %s; nothing lost %s; files "
                "exact %s; timer p99 < 20 ms %s\n",
                verdict(f.rate() >= 1e6), verdict(f.exact()), verdict(faults.isEmpty()),
                verdict(f.lateP99 < 20));
}

// View > Record to CSV through the window's own command, answered by the prompts, then the
// stream at full speed while the displays run; afterwards every row of the file is checked.
void recording(std::uint64_t count)
{
    std::printf("\n== recording to CSV while the displays run: %llu full frames, 64 frames per "
                "write, as fast as the line takes them\n",
                (unsigned long long)count);
    QTemporaryDir dir;
    Station station;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    station.prompts.fileAnswers = {path};
    station.form->feature<RecordCommand>()->action()->trigger();
    if (!station.form->feature<RecordCommand>()->recording())
        qFatal("the recording did not start: %s",
               qPrintable(station.prompts.messageLines().join(", ")));
    const Figures f = streamInto(station, {kMaxGroups, count, 0, false}, true);
    station.form->feature<RecordCommand>()->action()->trigger();
    printFigures(f);
    const CsvCheck csv = CheckCountedCsv(path);
    const bool fileExact = csv.fault.isEmpty() && csv.good == f.sent && csv.rows == f.sent;
    std::printf(
        "  CSV file      %llu rows, %.1f MB (%.0f bytes a row); %s\n", (unsigned long long)csv.rows,
        double(csv.bytes) / 1e6, csv.rows ? double(csv.bytes) / double(csv.rows) : 0.0,
        fileExact ? "every row holds exactly its frame"
                  : qPrintable(csv.fault.isEmpty() ? QStringLiteral("rows missing") : csv.fault));
    std::printf("  targets       >= 500,000 frames/s into the CSV %s; nothing lost %s; file exact "
                "%s; timer p99 < 20 ms %s\n",
                verdict(f.rate() >= 5e5), verdict(f.exact()), verdict(fileExact),
                verdict(f.lateP99 < 20));
}

// Ten minutes at 20,000 frames/s in the plot's history, one frame per batch as a device writing
// one frame at a time gives them, with times made up so that the newest is now; then the window
// shows the 10 min span, live, for two seconds. Memory is the whole program's.
void plotMemory()
{
    constexpr std::int64_t kRate = 20'000;
    constexpr std::int64_t kFrames = kRate * 600;
    std::printf("\n== plot memory: %lld full frames, ten minutes at %lld frames/s (times made "
                "up), the 10 min span shown\n",
                (long long)kFrames, (long long)kRate);
    Station::plotOpen = true;
    Station station;
    RunUntil([&] { return station.plotDrawings() > 2; }, 2000);
    const long before = CurrentRssKiB();
    ChannelHistory &history = *station.plot->history();
    const LineTime start = LineClock::now() - std::chrono::seconds(600);
    std::array<Frame, 1> one{};
    const auto f0 = Clock::now();
    for (std::int64_t n = 0; n < kFrames; ++n) {
        one[0] = Frame();
        for (std::size_t c = 0; c < kMaxGroups; ++c)
            one[0].append(CountedStreamValue(std::uint64_t(n), c));
        history.append(one, start + std::chrono::microseconds(50 * n));
    }
    const double filling = SecondsSince(f0);
    station.plot->window()->setSpan(3);
    const int drawings0 = station.plotDrawings();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    RunUntil([] { return false; }, 2000);
    const double seconds = SecondsSince(t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const int drawings = station.plotDrawings() - drawings0;
    const long after = CurrentRssKiB();
    std::printf("  history       %llu frames appended in %.2f s (%.0f ns each); %llu kept one by "
                "one, the rest in buckets; bound %.1f MB\n",
                (unsigned long long)history.frames(), filling, filling / double(kFrames) * 1e9,
                (unsigned long long)(history.endKept() - history.firstKept()),
                double(history.memoryBound()) / 1e6);
    std::printf("  memory        RSS %.1f MiB with the plot open and empty, %.1f MiB with ten "
                "minutes in it; process peak %.1f MiB\n",
                before / 1024.0, after / 1024.0, PeakRssKiB() / 1024.0);
    std::printf("  drawing       %d drawings of the 10 min span in %.1f s, %.2f ms of CPU each\n",
                drawings, seconds, drawings > 0 ? cpu / drawings * 1000 : 0.0);
    std::printf("  targets       memory well under 200 MB (< 150 MiB) %s\n",
                verdict(after < 150 * 1024));
}

std::uint64_t framesOption(const QStringList &arguments, const char *name, std::uint64_t otherwise)
{
    const qsizetype at = arguments.indexOf(QLatin1String(name));
    if (at < 0 || at + 1 >= arguments.size())
        return otherwise;
    bool ok = false;
    const qulonglong frames = arguments.at(at + 1).toULongLong(&ok);
    return ok && frames > 0 ? frames : otherwise;
}

// The scenarios named by --only (repeatable); all of them without one.
QStringList scenariosNamed(const QStringList &arguments)
{
    QStringList names;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--only"))
            names.append(arguments.at(i + 1));
    }
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    PrepareArguments(argc, argv);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const std::uint64_t frames = framesOption(QCoreApplication::arguments(), "--frames", 4'000'000);
    // Longer runs of the views at 110 frames/s, for a profile.
    const std::uint64_t viewFrames
        = framesOption(QCoreApplication::arguments(), "--view-frames", 1100);

    std::printf("End to end: Form1 (%s platform) <- CommControl <- pseudo-terminal <- device "
                "thread; %zu-byte frames of ten values\n",
                qPrintable(QGuiApplication::platformName()), kMaxFrameSize);
    const QStringList named = scenariosNamed(QCoreApplication::arguments());
    const auto runs = [&](const char *name) {
        return named.isEmpty() || named.contains(QLatin1String(name));
    };
    Station::plotOpen = QCoreApplication::arguments().contains(QLatin1String("--plot"));
    const bool plot = Station::plotOpen;
    if (runs("displays"))
        flatOut(frames, false);
    if (runs("collection"))
        collection(1'000'000);
    if (runs("recording"))
        recording(frames / 2);
    if (runs("slow"))
        paced(110, 550, plot ? 4 : 2);
    if (runs("idle"))
        paced(1, 5, plot ? 4 : 2);
    if (runs("paced"))
        paced(20'000, 100'000, plot ? 40 : 30);
    if (runs("monitor"))
        flatOut(frames, true);
    if (runs("monitor-paced"))
        paced(20'000, 100'000, 40, true);
    if (runs("garbage"))
        garbage(frames * kMaxFrameSize);
    if (runs("views"))
        views(viewFrames);
    if (runs("flat-views"))
        flatViews(frames);
    if (runs("rest"))
        rest(14'000, 20);
    if (named.contains(QLatin1String("plot-memory")) || (plot && named.isEmpty()))
        plotMemory();
    return 0;
}
