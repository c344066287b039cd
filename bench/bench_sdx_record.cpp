// sdx record flat out: the real program, started as a child process without any display, records
// a pseudo-terminal into a CSV file while a device thread writes the counted stream of full
// ten-value frames as fast as the line takes them. The rate counts from the device's first write
// to the end of sdx (the last rows written and the file closed). Afterwards every row of the file
// is read back and checked against the counter: nothing lost, nothing out of order, every value
// exact. Also printed: the CPU sdx used, its peak memory, and the size of the file per frame.
//
//   bench_sdx_record [--frames N] [--runs R]
//
// N: frames per run (default 4,000,000); R: runs (default 3), each on a fresh line and file.

#include "protocol/frame_format.h"
#include "stream_harness.h"
#include "support/counted_stream.h"
#include "support/pty_line.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace sdx;
using namespace sdx::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct RunFigures {
    double seconds = 0;
    double cpu = 0;
    long peakRssKiB = 0;
    std::uint64_t sent = 0;
    std::uint64_t rows = 0;
    std::uint64_t good = 0;
    qint64 fileBytes = 0;
    int exitCode = -1;
    QString fault;

    double rate() const { return seconds > 0 ? double(good) / seconds : 0; }
    bool exact(std::uint64_t frames) const
    {
        return exitCode == 0 && fault.isEmpty() && good == frames && rows == frames;
    }
};

double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return test::CpuSeconds(usage);
}

// The peak resident memory of a running process, in KiB; 0 once it has gone.
long peakRssOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

bool awaitHeader(const QString &path, const QProcess &sdx)
{
    const auto t0 = Clock::now();
    while (SecondsSince(t0) < 30) {
        if (QFile(path).size() > 0)
            return true;
        if (sdx.state() == QProcess::NotRunning)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

RunFigures recordOnce(std::uint64_t frames)
{
    RunFigures f;
    QTemporaryDir dir;
    PseudoTerminal pty = test::MakeTerminal();
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QProcess sdx;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    sdx.setProcessEnvironment(environment);
    sdx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sdx.start(QStringLiteral(SDX_PROGRAM),
              {QStringLiteral("record"), QStringLiteral("--port"), pty.portPath(),
               QStringLiteral("--baud"), QStringLiteral("1000000"), QStringLiteral("--count"),
               QString::number(frames), QStringLiteral("--output"), path});
    if (!awaitHeader(path, sdx)) {
        f.fault = QStringLiteral("sdx record did not start");
        return f;
    }
    const double cpu0 = childCpuSeconds();
    const auto t0 = Clock::now();
    DeviceThread device(pty.deviceFd(), {kMaxGroups, frames, 0, false});
    bool ended = false;
    while (!ended && SecondsSince(t0) < 600) {
        f.peakRssKiB = std::max(f.peakRssKiB, peakRssOf(sdx.processId()));
        ended = sdx.waitForFinished(20);
    }
    f.seconds = SecondsSince(t0);
    device.stop();
    f.sent = device.sent();
    if (!ended) {
        sdx.kill();
        sdx.waitForFinished();
        f.fault = QStringLiteral("sdx record did not end");
        return f;
    }
    f.exitCode = sdx.exitStatus() == QProcess::NormalExit ? sdx.exitCode() : -1;
    f.cpu = childCpuSeconds() - cpu0;
    const CsvCheck check = CheckCountedCsv(path);
    f.fileBytes = check.bytes;
    f.rows = check.rows;
    f.good = check.good;
    f.fault = check.fault;
    return f;
}

std::uint64_t numberOption(const QStringList &arguments, const char *name, std::uint64_t fallback)
{
    const qsizetype at = arguments.indexOf(QLatin1String(name));
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    bool ok = false;
    const qulonglong value = arguments.at(at + 1).toULongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    PrepareArguments(argc, argv);
    QCoreApplication app(argc, argv);
    const std::uint64_t frames = numberOption(QCoreApplication::arguments(), "--frames", 4'000'000);
    const std::uint64_t runs = numberOption(QCoreApplication::arguments(), "--runs", 3);

    std::printf("sdx record flat out: sdx record (no display) <- pseudo-terminal <- device thread; "
                "%llu full ten-value frames a run, %llu runs\n",
                (unsigned long long)frames, (unsigned long long)runs);
    std::vector<double> rates;
    bool allExact = true;
    for (std::uint64_t r = 0; r < runs; ++r) {
        const RunFigures f = recordOnce(frames);
        const bool exact = f.exact(frames);
        allExact = allExact && exact;
        rates.push_back(exact ? f.rate() : 0);
        std::printf("  run %llu  %.0f frames/s over %.2f s; %llu rows, %llu sent, %llu checked "
                    "exact%s; CSV %.1f MB (%.0f bytes a row, %.0f MB/s); sdx CPU %.2f s "
                    "(%.0f%% of a core), peak RSS %.1f MiB\n",
                    (unsigned long long)(r + 1), f.rate(), f.seconds, (unsigned long long)f.rows,
                    (unsigned long long)f.sent, (unsigned long long)f.good,
                    exact ? ""
                          : qPrintable(QStringLiteral("  <-- %1 (exit %2)")
                                           .arg(f.fault.isEmpty() ? "NOT EXACT" : f.fault)
                                           .arg(f.exitCode)),
                    double(f.fileBytes) / 1e6, f.rows ? double(f.fileBytes) / double(f.rows) : 0,
                    f.seconds > 0 ? double(f.fileBytes) / 1e6 / f.seconds : 0, f.cpu,
                    f.seconds > 0 ? 100 * f.cpu / f.seconds : 0, double(f.peakRssKiB) / 1024);
    }
    std::sort(rates.begin(), rates.end());
    const double median = rates[rates.size() / 2];
    std::printf("  median        %.0f frames/s into the CSV\n", median);
    std::printf("  targets       >= 1,000,000 frames/s %s; nothing lost, every row exact %s\n",
                median >= 1e6 ? "met" : "MISSED", allExact ? "met" : "MISSED");
    return 0;
}
