/*
 * Argument clean-up, process figures from getrusage and /proc, timer sampling and recording
 * verification for long-running measurements. The timer reports to its own slot, which stores one
 * lateness and arms it again, so samples build up until it is stopped and quantiles are worked out
 * from a sorted copy. The recording check walks a mapped file row by row and ends at the first
 * fault, returning the counts reached so far.
 */
#include "stream_harness.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace sdx::bench {

void PrepareArguments(int &argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept arguments move down in place, and the write index never passes the read index. With
    // program, --benchmark_x and --seconds, argc goes from 3 to 2 and --seconds lands in slot 1.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_", 12) != 0)
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux already gives ru_maxrss in KiB, so it needs no page conversion.
    return usage.ru_maxrss;
}

long CurrentRssKiB()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    // The second field of statm counts resident pages; with 4096-byte pages each adds 4 KiB. An
    // unreadable file gives 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenFileDescriptors()
{
    // The listing's own descriptor is open while it runs.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size())
           - 1;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TimerLateness::TimerLateness(int intervalMs, QObject *parent)
    : QObject(parent), intervalMs_(intervalMs)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs_);
    connect(&timer_, &QTimer::timeout, this, &TimerLateness::fired);
    lateMs_.reserve(1 << 16);
}

void TimerLateness::start()
{
    armed_ = std::chrono::steady_clock::now();
    timer_.start();
}

void TimerLateness::stop()
{
    timer_.stop();
}

void TimerLateness::fired()
{
    const double elapsedMs = SecondsSince(armed_) * 1000.0;
    // With a 10 ms interval, a shot after 12.5 ms stores 2.5; an early one stores 0. The clock is
    // read again only after the sample is stored, so that work is not counted as lateness.
    lateMs_.push_back(std::max(0.0, elapsedMs - intervalMs_));
    armed_ = std::chrono::steady_clock::now();
    timer_.start();
}

double TimerLateness::quantileMs(double q) const
{
    // Without samples the result is NaN, which cannot be mistaken for a lateness of zero.
    if (lateMs_.empty())
        return std::nan("");
    std::vector<double> sorted = lateMs_;
    std::sort(sorted.begin(), sorted.end());
    // For four samples, 0.5 picks index 2, the upper middle one; 1.0 would give index 4 and is
    // held at 3.
    const auto at = std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())));
    return sorted[at];
}

// Reads every row below the header back into a frame and checks it against the counted stream.
CsvCheck CheckCountedCsv(const QString &path)
{
    CsvCheck f;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        f.fault = QStringLiteral("cannot read %1").arg(path);
        return f;
    }
    f.bytes = file.size();
    // An empty file is not mapped and ends as a fault below. The views into the mapping rely on
    // the file object living until the return.
    const uchar *mapped = f.bytes > 0 ? file.map(0, f.bytes) : nullptr;
    if (!mapped) {
        f.fault = QStringLiteral("cannot map %1").arg(path);
        return f;
    }
    std::string_view text(reinterpret_cast<const char *>(mapped), std::size_t(f.bytes));
    const std::size_t headerEnd = text.find("\r\n");
    if (!text.starts_with("time,seconds,direction,values,") || headerEnd == text.npos) {
        f.fault = QStringLiteral("no header");
        return f;
    }
    text.remove_prefix(headerEnd + 2);
    CountedStreamCheck check(kMaxGroups);
    while (!text.empty() && f.fault.isEmpty()) {
        const std::size_t end = text.find("\r\n");
        if (end == text.npos) {
            f.fault = QStringLiteral("row %1 is cut short").arg(f.rows + 1);
            break;
        }
        std::string_view row = text.substr(0, end);
        text.remove_prefix(end + 2);
        ++f.rows;
        // time, seconds, direction, count, then the values.
        for (int field = 0; field < 2; ++field)
            row.remove_prefix(std::min(row.find(',') + 1, row.size()));
        if (!row.starts_with("in,10,")) {
            f.fault = QStringLiteral("row %1 is no full incoming frame").arg(f.rows);
            break;
        }
        row.remove_prefix(6);
        Frame frame;
        while (!row.empty()) {
            float value = 0;
            const auto [next, error] = std::from_chars(row.data(), row.data() + row.size(), value);
            if (error != std::errc()) {
                f.fault = QStringLiteral("row %1 has a value that does not read").arg(f.rows);
                // This leaves only the value loop; the fault text then skips the frame check and
                // ends the row loop.
                break;
            }
            frame.append(value);
            row.remove_prefix(std::size_t(next - row.data()));
            if (!row.empty())
                row.remove_prefix(1);
        }
        if (f.fault.isEmpty() && !check.check(frame))
            f.fault = QStringLiteral("row %1 is not frame %1 of the stream").arg(f.rows);
    }
    f.good = check.goodFrames();
    return f;
}

} // namespace sdx::bench
