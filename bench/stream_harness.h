#pragma once

// What the end-to-end benchmark and the soak share besides the tests' support: the process's own
// figures (resident memory, open descriptors), the lateness of a short timer on the GUI thread,
// and the check of a recording of the counted stream.

#include "support/counted_stream.h"
#include "support/cpu_time.h"
#include "support/waiting.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <vector>

namespace sdx::bench {

// The counted stream and its device thread, CPU time, and the event loop run until a condition
// holds, as the tests have them.
using test::BlockingStreamOptions;
using test::CountedStreamCheck;
using test::CountedStreamValue;
using test::DeviceThread;
using test::ProcessCpuSeconds;
using test::RunUntil;
using test::ThreadCpuSeconds;

// Sets the offscreen platform unless the caller chose one, and drops the Google Benchmark options
// that scripts/bench passes to every bench_* program, which QApplication would not understand.
void PrepareArguments(int &argc, char **argv);

// Peak resident memory of the process so far, and resident memory now, in KiB.
long PeakRssKiB();
long CurrentRssKiB();
int OpenFileDescriptors();

double SecondsSince(std::chrono::steady_clock::time_point start);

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
