#pragma once

// What the end-to-end benchmark and the soak share: the device played from its own thread on a
// pseudo-terminal, the process's own figures (CPU, resident memory, open descriptors) and the
// lateness of a short timer on the GUI thread.

#include "support/counted_stream.h"
#include "support/waiting.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace sdx::bench {

// The counted stream, and the event loop run until a condition holds, as the tests have them.
using test::BlockingStreamOptions;
using test::CountedStreamCheck;
using test::CountedStreamValue;
using test::RunUntil;

// Sets the offscreen platform unless the caller chose one, and drops the Google Benchmark options
// that scripts/bench passes to every bench_* program, which QApplication would not understand.
void PrepareArguments(int &argc, char **argv);

// User plus system CPU seconds of the whole process, and of the calling thread alone.
double ProcessCpuSeconds();
double ThreadCpuSeconds();
// Peak resident memory of the process so far, and resident memory now, in KiB.
long PeakRssKiB();
long CurrentRssKiB();
int OpenFileDescriptors();

double SecondsSince(std::chrono::steady_clock::time_point start);

// The device side of a line, streaming the counted stream from a thread of its own. The thread
// also measures the CPU it used itself, so that the program's share can be told apart.
class DeviceThread {
public:
    DeviceThread(int fd, const BlockingStreamOptions &options);
    DeviceThread(const DeviceThread &) = delete;
    DeviceThread &operator=(const DeviceThread &) = delete;
    ~DeviceThread();

    bool finished() const { return finished_.load(); }
    // Stops the stream (when it has not ended by itself) and waits for the thread.
    void stop();
    // After stop(): the frames written completely, and the thread's CPU seconds.
    std::uint64_t sent() const { return sent_; }
    double cpuSeconds() const { return cpu_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::uint64_t sent_ = 0;
    double cpu_ = 0;
    std::thread thread_;
};

// How late a short single-shot timer fires on the GUI thread, again and again: the delay a user's
// click or a repaint would see while the stream runs.
class TimerLateness : public QObject {
public:
    explicit TimerLateness(int intervalMs = 10, QObject *parent = nullptr);

    // Samples are kept from one start() to the next, so that several stretches can be measured
    // together.
    void start();
    void stop();
    std::size_t samples() const { return lateMs_.size(); }
    // The q-quantile (0.5 = median) of the lateness in milliseconds.
    double quantileMs(double q) const;

private:
    void fired();

    int intervalMs_;
    QTimer timer_;
    std::chrono::steady_clock::time_point armed_;
    std::vector<double> lateMs_;
};

// What a recording of the counted stream of full frames holds: its size, its rows, how many of
// them are the frames 0, 1, 2, ... in order with every value exact, and what is wrong otherwise.
struct CsvCheck {
    qint64 bytes = 0;
    std::uint64_t rows = 0;
    std::uint64_t good = 0;
    QString fault;
};
CsvCheck CheckCountedCsv(const QString &path);

} // namespace sdx::bench
