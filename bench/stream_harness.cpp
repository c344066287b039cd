#include "stream_harness.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace sdx::bench {

namespace {

double Seconds(const rusage &usage)
{
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

void PrepareArguments(int &argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_", 12) != 0)
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage);
}

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return Seconds(usage);
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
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

DeviceThread::DeviceThread(int fd, const BlockingStreamOptions &options)
    : thread_([this, fd, options] {
          sent_ = StreamBlocking(fd, options, stop_);
          cpu_ = ThreadCpuSeconds();
          finished_ = true;
      })
{}

DeviceThread::~DeviceThread()
{
    stop();
}

void DeviceThread::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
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
    lateMs_.push_back(std::max(0.0, elapsedMs - intervalMs_));
    armed_ = std::chrono::steady_clock::now();
    timer_.start();
}

double TimerLateness::quantileMs(double q) const
{
    if (lateMs_.empty())
        return std::nan("");
    std::vector<double> sorted = lateMs_;
    std::sort(sorted.begin(), sorted.end());
    const auto at = std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())));
    return sorted[at];
}

void BenchPrompts::message(const QString &text, const QString &detail)
{
    messages.append(detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + u')');
}

std::optional<QString> BenchPrompts::input(const QString &, const QString &, const QString &)
{
    return std::exchange(inputAnswer, std::nullopt);
}

std::optional<QString> BenchPrompts::file(const FileRequest &)
{
    return std::exchange(fileAnswer, std::nullopt);
}

} // namespace sdx::bench
