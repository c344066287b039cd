// Opening a large recording for review as the window opens it: under its progress dialog, the read
// on its worker, while a timer of 10 ms stands for the rest of the event loop's work (the line, the
// displays, the plot). Prints the open's time under its dialog beside the plain open of the same
// file (target: the same), how late that timer came at worst during an open (target under 100 ms:
// the windows stay responsive throughout), and how soon a Cancel midway ends the read (target
// under 100 ms).
//
//   bench_review_opening [--rows=N]   N rows instead of 12,000,000 (ten minutes at 20,000/s)

#include "app/review_opening.h"
#include "review/review_file.h"
#include "review_recording.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kRate = 20'000;
constexpr int kTickMs = 10;

// The longest time between two ticks of a 10 ms timer while it runs, less the 10 ms.
class Ticker {
public:
    Ticker()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
                         [this] { worst_ = std::max(worst_, since_.restart() - kTickMs); });
        since_.start();
        timer_.start();
    }
    qint64 worstMs() const { return worst_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 worst_ = 0;
};

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t rows = 12'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::stoull(argv[i] + 7);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    if (!dir.isValid() || !sdx::bench::WriteReviewRecording(path, rows, kRate)) {
        std::fprintf(stderr, "bench_review_opening: cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Read once first, so that every timed open reads it from the cache; and the first dialog's
    // start (the style, the fonts) is not timed either.
    QElapsedTimer timer;
    const QString small = dir.filePath(QStringLiteral("small.csv"));
    if (!sdx::ReviewFile::open(path) || !sdx::bench::WriteReviewRecording(small, 1000, kRate)
        || !sdx::ReviewOpening::read(small, nullptr))
        return 1;
    timer.start();
    if (!sdx::ReviewFile::open(path))
        return 1;
    const double plain = seconds(timer);
    timer.restart();
    const auto alone = sdx::ReviewOpening::read(path, nullptr);
    const double underDialog = seconds(timer);
    if (!alone || !*alone)
        return 1;
    std::printf("%llu rows: the open under its dialog %.2f s, the plain open %.2f s (target: the "
                "same)\n",
                static_cast<unsigned long long>(rows), underDialog, plain);

    double opened = 0;
    qint64 worst = 0;
    {
        const Ticker ticker;
        timer.restart();
        const auto read = sdx::ReviewOpening::read(path, nullptr);
        opened = seconds(timer);
        worst = ticker.worstMs();
        if (!read || !*read) {
            std::fprintf(stderr, "bench_review_opening: the opening failed\n");
            return 1;
        }
    }
    std::printf("the event loop during the open: a 10 ms timer at most %lld ms late (target < "
                "100 ms); the open took %.2f s beside it\n",
                static_cast<long long>(worst), opened);

    // Cancelled halfway through.
    QObject context;
    QElapsedTimer sinceCancel;
    QTimer::singleShot(int(plain * 500), &context, [&] {
        if (auto *opening = context.findChild<sdx::ReviewOpening *>()) {
            sinceCancel.start();
            opening->cancel();
        }
    });
    const auto cancelled = sdx::ReviewOpening::read(path, nullptr, &context);
    if (cancelled || !sinceCancel.isValid()) {
        std::fprintf(stderr, "bench_review_opening: the cancel did not end the read\n");
        return 1;
    }
    std::printf("a Cancel halfway ends the read in %.1f ms (target < 100 ms)\n",
                double(sinceCancel.nsecsElapsed()) / 1e6);
    return 0;
}
