// The soak: the real window for a long time under mixed traffic, with resident memory and open
// file descriptors sampled every second. The device, played from its own thread, changes what it
// does every second (full-speed bursts, a steady 1,000 frames/s, a slow line, silence, and frames
// mixed with random bytes); every 40 s it goes away and comes back a few seconds later at the
// same path (a link to a new pseudo-terminal), and the user connects again. Collection runs of
// random counts are started through File > Collect Data and ended with OK, Cancel or the device's
// loss, all through the window's own handlers. The summary shows both samples flat.
//
//   soak [--seconds N]      N: how long to run (default 600)
//
// Built with the benchmarks (-DSDX_BENCH=ON, Release) but not run by scripts/bench:
//   build/release/bench/soak --seconds 600

#include "app/collect_dialog.h"
#include "app/form1.h"
#include "collect/collection_run.h"
#include "protocol/frame_writing.h"
#include "stream_harness.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"
#include "support/window_probes.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <random>
#include <thread>

using namespace sdx;
using namespace sdx::bench;
using Clock = std::chrono::steady_clock;

namespace {

enum class Traffic { Burst, Steady, Slow, Quiet, Noisy };

// The device: writes what the current traffic asks for until stopped or the line closes.
class MixedDevice {
public:
    explicit MixedDevice(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~MixedDevice()
    {
        stop_ = true;
        thread_.join();
    }
    void setTraffic(Traffic traffic) { traffic_ = traffic; }
    std::uint64_t frames() const { return frames_; }

private:
    void run();
    std::size_t frameAt(std::uint8_t *out);

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<Traffic> traffic_{Traffic::Steady};
    std::atomic<std::uint64_t> frames_{0};
    std::mt19937 random_{7};
    std::thread thread_;
};

std::size_t MixedDevice::frameAt(std::uint8_t *out)
{
    std::array<float, kMaxGroups> values{};
    const std::uint64_t n = frames_++;
    for (std::size_t c = 0; c < kMaxGroups; ++c)
        values[c] = CountedStreamValue(n, c);
    return WriteFrame(values, std::span<std::uint8_t>(out, kMaxFrameSize));
}

void MixedDevice::run()
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    std::array<std::uint8_t, 64 * kMaxFrameSize> buffer{};
    while (!stop_) {
        std::size_t size = 0;
        switch (traffic_.load()) {
        case Traffic::Burst:
            for (int i = 0; i < 64; ++i)
                size += frameAt(buffer.data() + size);
            break;
        case Traffic::Steady:
        case Traffic::Slow:
            size = frameAt(buffer.data());
            std::this_thread::sleep_for(
                std::chrono::microseconds(traffic_.load() == Traffic::Steady ? 1000 : 9000));
            break;
        case Traffic::Quiet:
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        case Traffic::Noisy:
            for (std::size_t noise = random_() % 200; size < noise; ++size)
                buffer[size] = std::uint8_t(random_());
            size += frameAt(buffer.data() + size);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            break;
        }
        if (test::WriteAll(fd_, QByteArrayView(buffer.data(), qsizetype(size)), qsizetype(size),
                           &stop_)
                .closed)
            return;
    }
}

struct Sample {
    long rssKiB;
    int fds;
};

class Soak : public QObject {
public:
    explicit Soak(int seconds);
    int exitCode() const { return failures_.isEmpty() ? 0 : 1; }

private:
    void tick();
    void plugIn();
    void loseDevice();
    void startRun();
    void endRun();
    void summarise();

    int seconds_;
    int elapsed_ = 0;
    QTemporaryDir dir_;
    QString link_;
    std::optional<PseudoTerminal> pty_;
    std::unique_ptr<MixedDevice> device_;
    test::ScriptedPrompts prompts_;
    std::unique_ptr<Form1> form_;
    QTimer clock_;
    std::mt19937 random_{11};
    std::vector<Sample> samples_;
    QStringList failures_;
    int runsDone_ = 0;
    int runsCancelled_ = 0;
    int runsLost_ = 0;
    int losses_ = 0;
    std::uint64_t framesSent_ = 0;
    int unplugged_ = 0;
};

Soak::Soak(int seconds) : seconds_(seconds), link_(dir_.filePath(QStringLiteral("device")))
{
    pty_ = test::MakeTerminal();
    QFile::link(pty_->portPath(), link_);
    Result<PortTable> table = PortTable::build({}, {{link_, QStringLiteral("Soak device")}});
    if (!table)
        qFatal("no port table: %s", qPrintable(table.reason()));
    form_ = std::make_unique<Form1>(table.value(), prompts_);
    form_->show();
    test::Connect(*form_);
    device_ = std::make_unique<MixedDevice>(pty_->deviceFd());
    connect(&clock_, &QTimer::timeout, this, &Soak::tick);
    clock_.start(1000);
}

void Soak::tick()
{
    ++elapsed_;
    samples_.push_back({CurrentRssKiB(), OpenFileDescriptors()});
    if (elapsed_ >= seconds_) {
        clock_.stop();
        if (test::ShownCollectDialog())
            endRun();
        summarise();
        // Not quit(): that asks every window to close first, and the progress dialog refuses.
        QCoreApplication::exit(0);
        return;
    }
    if (!pty_) {
        if (test::ShownCollectDialog())
            endRun();
        else if (--unplugged_ <= 0)
            plugIn();
        return;
    }
    if (elapsed_ % 40 == 0) {
        loseDevice();
        return;
    }
    device_->setTraffic(Traffic(random_() % 5));
    if (const CollectDialog *shown = test::ShownCollectDialog()) {
        if (shown->done() || random_() % 4 == 0)
            endRun();
    } else if (random_() % 3 == 0) {
        startRun();
    }
}

// The device comes back at the same path, and the user presses Connect.
void Soak::plugIn()
{
    pty_ = test::MakeTerminal();
    QFile::remove(link_);
    QFile::link(pty_->portPath(), link_);
    device_ = std::make_unique<MixedDevice>(pty_->deviceFd());
    test::Connect(*form_);
    if (!form_->comm().portOpen())
        failures_.append(QStringLiteral("%1 s: no reconnect (%2)")
                             .arg(elapsed_)
                             .arg(prompts_.messageLines().join(QStringLiteral(", "))));
}

void Soak::loseDevice()
{
    framesSent_ += device_->frames();
    device_.reset();
    pty_.reset();
    ++losses_;
    unplugged_ = 3;
}

void Soak::startRun()
{
    if (!form_->comm().portOpen())
        return;
    // The prompts keep every question they were asked; let go of those, so that only the
    // program's own memory is measured.
    prompts_.files.clear();
    prompts_.inputs.clear();
    prompts_.fileAnswers = {dir_.filePath(QStringLiteral("log.txt"))};
    // Half of the runs short, half of any count up to the largest.
    const unsigned limit = random_() % 2 ? 2000 : kMaxSamples;
    prompts_.inputAnswers = {QString::number(1 + random_() % limit)};
    form_->mnuFileData()->trigger();
}

// OK once done, otherwise Cancel; a run whose device went away is cancelled too.
void Soak::endRun()
{
    CollectDialog *shown = test::ShownCollectDialog();
    const bool done = shown->done();
    if (done)
        ++runsDone_;
    else if (form_->comm().portOpen())
        ++runsCancelled_;
    else
        ++runsLost_;
    shown
        ->findChild<QPushButton *>(done ? QStringLiteral("OKButton")
                                        : QStringLiteral("CancelButton"))
        ->click();
}

void Soak::summarise()
{
    if (device_)
        framesSent_ += device_->frames();
    // The first half minute settles caches and pools; flat means no growth after it.
    const std::size_t from = std::min<std::size_t>(30, samples_.size() - 1);
    long rssMin = samples_[from].rssKiB, rssMax = rssMin;
    int fdMin = samples_[from].fds, fdMax = fdMin;
    for (std::size_t i = from; i < samples_.size(); ++i) {
        rssMin = std::min(rssMin, samples_[i].rssKiB);
        rssMax = std::max(rssMax, samples_[i].rssKiB);
        fdMin = std::min(fdMin, samples_[i].fds);
        fdMax = std::max(fdMax, samples_[i].fds);
    }
    std::printf("soak: %d s, %llu frames sent, %llu frames delivered, %d device losses, runs: %d "
                "done, %d cancelled, %d cancelled after a loss\n",
                elapsed_, (unsigned long long)framesSent_,
                (unsigned long long)form_->receivedStream().assembler().frames(), losses_,
                runsDone_, runsCancelled_, runsLost_);
    std::printf("  RSS    %.1f MiB at 1 s, %.1f MiB at %zu s; from %zu s on between %.1f and "
                "%.1f MiB; at the end %.1f MiB\n",
                samples_.front().rssKiB / 1024.0, samples_[from].rssKiB / 1024.0, from + 1,
                from + 1, rssMin / 1024.0, rssMax / 1024.0, samples_.back().rssKiB / 1024.0);
    std::printf("  fds    %d at 1 s; from %zu s on between %d and %d; at the end %d\n",
                samples_.front().fds, from + 1, fdMin, fdMax, samples_.back().fds);
    for (const QString &failure : failures_)
        std::printf("  FAILED %s\n", qPrintable(failure));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    PrepareArguments(argc, argv);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("How long to run (default 600)."),
                                     QStringLiteral("N"), QStringLiteral("600"));
    parser.addOption(seconds);
    parser.process(app);
    const int total = parser.value(seconds).toInt();
    if (total < 2) {
        std::fprintf(stderr, "soak: --seconds needs a number of at least 2\n");
        return 2;
    }
    Soak soak(total);
    app.exec();
    return soak.exitCode();
}
