// The line shared: the real window (offscreen) holds a pseudo-terminal fed by a device thread
// with the counted stream, and serves it on its socket, while other programs read and send:
//
//   flat out     the counted stream as fast as the line takes it, first with no program
//                connected, then with one sdx stream (--format json) whose output a thread reads
//                and checks frame by frame: the stream's rate with nothing lost, and the window's
//                own rate with it against the rate without it, in one run
//   latency      1,000 frames/s, one frame per write: from the window's receipt of a frame (its
//                time on the line) to a connected program's read of it
//   send         frames sent through the socket, one after another, to their arrival on the
//                device's side of the line
//   eight        eight programs connected at 20,000 frames/s: each gets every frame; the CPU of
//                the window's thread (the process less the device's and the readers' threads)
//
//   bench_line_service [--frames N]      N: frames of the flat-out runs (default 3,000,000)

#include "app/line_sharing.h"
#include "app/status_bar.h"
#include "serial/port_discovery.h"
#include "serial/port_registry.h"
#include "service/socket_place.h"
#include "stream_harness.h"
#include "support/features.h"
#include "support/frame_tap.h"
#include "support/line_peer.h"
#include "support/pty_line.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Four measurements run one after another, each with its own window on a new pseudo-terminal. A
// DeviceThread writes counted frames into the terminal's far side, the window's tap checks them as
// they arrive, and LineCounter threads check what the window passes on to programs. Meanwhile the
// main thread waits in RunUntil until a count is reached or a limit passes. Programs must be
// connected before the first frame is sent, because a LineCounter expects numbering from 0.
// Readers must get an end of input before they are joined, since they otherwise block in read.
extern char **environ;

using namespace sdx;
using namespace sdx::bench;
using Clock = std::chrono::steady_clock;

namespace {

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Takes a copy, so sorting leaves the caller's samples in their order. The index is q times the
// size, rounded down: 5,000 samples at 0.99 give index 4,950.
double quantile(std::vector<double> values, double q)
{
    // NaN fails every "less than" comparison, so a run without samples prints MISSED.
    if (values.empty())
        return std::nan("");
    // For q = 1.0 the product equals the size, one past the end; the cap turns it into the last
    // index, the largest value.
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

// The counted stream's number and the receive time in a frame line of ten values.
struct LineFrame {
    std::uint64_t number = 0;
    std::int64_t micros = 0;
};
// Parses just the first two values and the time, and returns nothing for a line of another kind,
// which the caller skips.
std::optional<LineFrame> frameOf(std::string_view line)
{
    if (!line.starts_with("{\"in\":["))
        return std::nullopt;
    // The prefix matched above is 7 characters long, so this is the first digit or sign of the
    // first value.
    const char *at = line.data() + 7;
    const char *end = line.data() + line.size();
    float low = 0;
    float high = 0;
    auto read = std::from_chars(at, end, low);
    if (read.ec != std::errc() || *read.ptr != ',')
        return std::nullopt;
    read = std::from_chars(read.ptr + 1, end, high);
    if (read.ec != std::errc())
        return std::nullopt;
    const std::size_t t = line.find("\"t\":");
    // A float holds whole numbers exactly up to 2^24, so the counter travels in two values, the
    // low 24 bits first: 5 and 2 give 5 + 2 * 16,777,216 = 33,554,437.
    LineFrame frame{std::uint64_t(low) + (std::uint64_t(high) << 24), 0};
    if (t == line.npos)
        return std::nullopt;
    std::from_chars(line.data() + t + 4, end, frame.micros);
    return frame;
}

// Reads the lines of a program's output or a socket on a thread of its own, checks that the
// frames are the counted stream's in order from 0, and notes each one's lateness.
class LineCounter {
public:
    LineCounter(int fd, bool timeFrames) : fd_(fd), timeFrames_(timeFrames)
    {
        // Started in the body, when every member is initialised, because run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    // Blocks until the descriptor reports its end, so the owner must first end the child or shut
    // the socket down.
    ~LineCounter() { join(); }
    // Can be called again after the thread has ended: the explicit call in a measurement is
    // followed by the destructor's.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    std::uint64_t frames() const { return frames_.load(); }
    std::uint64_t faults() const { return faults_.load(); }
    std::uint64_t missed() const { return missed_.load(); }
    // Stays 0 until run() has left its loop, so join before reading it.
    double cpuSeconds() const { return cpu_; }
    Clock::time_point last() const { return last_; }
    // Refers to the vector the reading thread appends to, so join before using it.
    const std::vector<double> &latenessMs() const { return lateMs_; }

private:
    void run()
    {
        // Holds the unfinished tail of a line between reads. After "ab\ncd" the line "ab" is
        // taken, start is 3, and "cd" stays for the next block to complete.
        std::string pending;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            // 0 is the end of the pipe or a socket that was shut down; an error ends the thread in
            // the same way.
            if (n <= 0)
                break;
            // Taken once per block, before parsing, so all frames of one read share a time and the
            // parsing of earlier lines does not count as lateness.
            const auto now = Clock::now();
            pending.append(buffer.data(), std::size_t(n));
            std::size_t start = 0;
            for (std::size_t end = pending.find('\n'); end != pending.npos;
                 end = pending.find('\n', start)) {
                take(std::string_view(pending).substr(start, end - start), now);
                start = end + 1;
            }
            // Erased once per block rather than per line, which would move the remaining text for
            // each frame.
            pending.erase(0, start);
        }
        // This has to be asked on the reading thread itself, as its last act.
        cpu_ = ThreadCpuSeconds();
    }
    void take(std::string_view line, Clock::time_point now)
    {
        // A notice of dropped frames adds its count to missed_ but leaves next_ alone, so the gap
        // also shows as one fault at the following frame.
        if (line.starts_with("{\"missed\":")) {
            std::uint64_t count = 0;
            std::from_chars(line.data() + 10, line.data() + line.size(), count);
            missed_ += count;
            return;
        }
        const std::optional<LineFrame> frame = frameOf(line);
        if (!frame)
            return;
        if (frame->number != next_)
            ++faults_;
        // Continues from the number just seen, so one gap is one fault: 0, 1, 5, 6 counts a fault
        // at 5 and none at 6.
        next_ = frame->number + 1;
        ++frames_;
        last_ = now;
        if (timeFrames_) {
            // The difference has meaning only if the line's time counts microseconds of the steady
            // clock too.
            const auto micros
                = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch())
                      .count();
            lateMs_.push_back(double(micros - frame->micros) / 1000.0);
        }
    }

    int fd_;
    bool timeFrames_;
    std::atomic<std::uint64_t> frames_{0};
    std::uint64_t next_ = 0;
    std::atomic<std::uint64_t> faults_{0};
    std::atomic<std::uint64_t> missed_{0};
    Clock::time_point last_;
    double cpu_ = 0;
    std::vector<double> lateMs_;
    std::thread thread_;
};

// sdx stream as a child whose standard output is a pipe into a LineCounter.
class StreamProcess {
public:
    explicit StreamProcess(const QString &port)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            qFatal("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Both byte arrays must outlive the spawn call, as argv points into them.
        const QByteArray program = SDX_PROGRAM;
        const QByteArray portText = port.toLocal8Bit();
        const char *argv[] = {program.constData(), "stream", "--port", portText.constData(),
                              "--format",          "json",   nullptr};
        // Passing environ hands the child the XDG_RUNTIME_DIR that main() sets. The call returns
        // an error number, with 0 for success.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0)
            qFatal("sdx stream did not start");
        // The parent gives up its write end as well; while it held one, the reader would get no
        // end of input after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        counter_ = std::make_unique<LineCounter>(fds[0], false);
        readFd_ = fds[0];
    }
    ~StreamProcess()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // With the child gone the pipe has no writer, so read returns 0 and the join ends. The
        // descriptor is closed after that, when no thread reads it.
        counter_->join();
        ::close(readFd_);
    }
    LineCounter &counter() { return *counter_; }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    std::unique_ptr<LineCounter> counter_;
};

// The window on a fresh line, numbered as the commands number it, sharing the line.
struct Holder {
    Holder() : pty(test::MakeTerminal())
    {
        // The pseudo-terminal is added as a candidate beside the ports found on the machine, so
        // its place in the table varies and is looked up by device path below.
        Result<PortRegistry> registry = PortRegistry::create(
            DiscoverPorts(), {PortCandidate{pty.portPath(), QStringLiteral("Bench device")}});
        if (!registry)
            qFatal("no port table");
        const PortTable table = registry->listed();
        form = std::make_unique<Form1>(table, prompts, test::Only<LineSharing>(prompts));
        sharing = form->feature<LineSharing>();
        form->show();
        int index = 0;
        for (qsizetype i = 0; i < table.entries().size(); ++i)
            if (table.entries()[i].device == pty.portPath())
                index = int(i);
        test::Connect(*form, index);
        if (!form->comm().portOpen() || !sharing->service().serving())
            qFatal("the window does not serve its line: %s (open %d)",
                   qPrintable(sharing->problem()), int(form->comm().portOpen()));
        // Added before any device thread exists, so the check sees the stream from its first
        // frame.
        form->receivedStream().addListener(&tap);
    }
    // Members are destroyed in reverse order, the tap before the form, so the stream must let go
    // of the tap first.
    ~Holder() { form->receivedStream().removeListener(&tap); }
    QString socket() const { return sharing->service().path(); }
    bool connected(int programs)
    {
        return RunUntil([&] { return sharing->service().programs() >= programs; }, 20'000);
    }

    PseudoTerminal pty;
    test::ScriptedPrompts prompts;
    std::unique_ptr<Form1> form;
    LineSharing *sharing = nullptr;
    CountedStreamCheck check{kMaxGroups};
    test::FrameTap tap{[this](const Frame &frame) {
        check.check(frame);
    }};
};

// Frames that passed the window's check and frames the device wrote are kept apart, so that a loss
// shows.
struct WindowRun {
    double seconds = 0;
    std::uint64_t good = 0;
    std::uint64_t sent = 0;
    double rate() const { return seconds > 0 ? double(good) / seconds : 0; }
};

// Sends count frames and waits for them at the window's check. A rate of 0, the default, means as
// fast as the line takes them.
WindowRun streamInto(Holder &holder, std::uint64_t count, double rate = 0)
{
    // The check counts over the holder's whole life, so the run is the difference from here.
    const std::uint64_t good0 = holder.check.goodFrames();
    const auto t0 = Clock::now();
    DeviceThread device(holder.pty.deviceFd(), {kMaxGroups, count, rate, rate > 0});
    RunUntil([&] { return holder.check.goodFrames() - good0 >= count || device.finished(); },
             10 * 60 * 1000);
    // The device may finish while frames are still on their way; this gives them a limited time to
    // arrive. If some never do, the wait counts in the run's seconds and lowers its rate.
    RunUntil([&] { return holder.check.goodFrames() - good0 >= count; }, 3000);
    WindowRun run{SecondsSince(t0), holder.check.goodFrames() - good0, 0};
    device.stop();
    // Read after the stop, when the number can no longer grow.
    run.sent = device.sent();
    return run;
}

void flatOut(std::uint64_t count)
{
    std::printf("\n== flat out: %llu full frames, first alone, then with one sdx stream\n",
                (unsigned long long)count);
    WindowRun alone;
    {
        // The block destroys the first window before the second is made, so the two do not compete
        // for the processor.
        Holder holder;
        alone = streamInto(holder, count);
    }
    std::printf("  window alone  %.0f frames/s (%llu of %llu)\n", alone.rate(),
                (unsigned long long)alone.good, (unsigned long long)alone.sent);

    Holder shared;
    // Declared after the window, hence destroyed before it: the child is ended while its line is
    // still served.
    StreamProcess stream(shared.pty.portPath());
    if (!shared.connected(1))
        qFatal("sdx stream did not connect");
    const auto t0 = Clock::now();
    const WindowRun beside = streamInto(shared, count);
    // The program may trail the window, so its frames get a wait of their own.
    RunUntil([&] { return stream.counter().frames() >= count; }, 30'000);
    // Timed to the last frame's arrival, not to the end of the wait, which may run to its limit
    // when frames are lost.
    const double streamSeconds
        = std::chrono::duration<double>(stream.counter().last() - t0).count();
    const double streamRate = double(stream.counter().frames()) / streamSeconds;
    const bool exact = stream.counter().frames() == beside.sent && stream.counter().faults() == 0
                       && stream.counter().missed() == 0;
    // For example, 900,000 frames/s beside 1,200,000 alone is 0.75, which just meets the target.
    const double ratio = beside.rate() / alone.rate();
    std::printf("  window        %.0f frames/s with the stream beside it (%llu of %llu), %.2f of "
                "its rate alone\n",
                beside.rate(), (unsigned long long)beside.good, (unsigned long long)beside.sent,
                ratio);
    std::printf("  sdx stream    %.0f frames/s; %llu frames, %llu out of order, %llu missed\n",
                streamRate, (unsigned long long)stream.counter().frames(),
                (unsigned long long)stream.counter().faults(),
                (unsigned long long)stream.counter().missed());
    std::printf("  targets       sdx stream >= 1,000,000 frames/s %s; nothing lost %s; window "
                ">= 0.75 of its rate alone %s\n",
                verdict(streamRate >= 1e6), verdict(exact), verdict(ratio >= 0.75));
}

void latency()
{
    constexpr std::uint64_t kFrames = 5000;
    std::printf("\n== latency: %llu frames at 1,000 frames/s, receipt to a connected program\n",
                (unsigned long long)kFrames);
    Holder holder;
    test::LinePeer peer(holder.socket());
    if (!peer.connected() || !holder.connected(1))
        qFatal("no connection");
    // Begins reading once the window counts the connection and before the first frame is sent, so
    // number 0 is the first it meets.
    LineCounter counter(peer.fd(), true);
    streamInto(holder, kFrames, 1000);
    RunUntil([&] { return counter.frames() >= kFrames; }, 10'000);
    ::shutdown(peer.fd(), SHUT_RDWR);
    counter.join();
    const double p50 = quantile(counter.latenessMs(), 0.5);
    const double p99 = quantile(counter.latenessMs(), 0.99);
    std::printf("  program       %llu frames, %llu out of order; median %.3f ms, p99 %.3f ms, "
                "most %.3f ms\n",
                (unsigned long long)counter.frames(), (unsigned long long)counter.faults(), p50,
                p99, quantile(counter.latenessMs(), 1.0));
    std::printf("  targets       p99 < 2 ms %s; every frame %s\n", verdict(p99 < 2.0),
                verdict(counter.frames() == kFrames && counter.faults() == 0));
}

void sendToWire()
{
    constexpr int kFrames = 2000;
    std::printf("\n== send: %d frames through the socket, each to its arrival on the line\n",
                kFrames);
    Holder holder;
    test::LinePeer peer(holder.socket());
    if (!peer.connected() || !holder.connected(1))
        qFatal("no connection");
    std::vector<double> ms;
    std::atomic<bool> done{false};
    // Sends from a second thread because the main thread has to stay in RunUntil for the window to
    // handle the message.
    std::thread sender([&] {
        const QByteArray message = "{\"send\":[1.5,-2,3]}\n";
        // Two bytes plus five for each of the three values, 17 in all; the loop below reads until
        // that many have arrived, in however many pieces.
        const qsizetype frameSize = 2 + 3 * 5;
        for (int i = 0; i < kFrames; ++i) {
            const auto t0 = Clock::now();
            if (!peer.write(message))
                break;
            qsizetype got = 0;
            char bytes[256];
            while (got < frameSize) {
                pollfd poller{holder.pty.deviceFd(), POLLIN, 0};
                // A timeout leaves the inner loop alone, so the sample is still recorded, at some
                // 5,000 ms.
                if (::poll(&poller, 1, 5000) <= 0)
                    break;
                const ssize_t n = ::read(holder.pty.deviceFd(), bytes, sizeof bytes);
                if (n <= 0)
                    break;
                got += n;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // The answers and the sent frames' lines are not read here: drop them.
            char answers[65536];
            // Runs after the sample is taken, so it costs no measured time. Left unread, the
            // answers would pile up in the socket's buffer.
            while (::recv(peer.fd(), answers, sizeof answers, MSG_DONTWAIT) > 0) {
            }
        }
        done = true;
    });
    RunUntil([&] { return done.load(); }, 5 * 60 * 1000);
    sender.join();
    const double p99 = quantile(ms, 0.99);
    std::printf("  sent          %zu frames; median %.3f ms, p99 %.3f ms, most %.3f ms\n",
                ms.size(), quantile(ms, 0.5), p99, quantile(ms, 1.0));
    // The size is part of the verdict because a failed write ends the loop early with fewer
    // samples.
    std::printf("  targets       p99 < 5 ms %s\n", verdict(p99 < 5.0 && ms.size() == kFrames));
}

void eightPrograms()
{
    constexpr std::uint64_t kFrames = 200'000;
    std::printf("\n== eight programs at 20,000 frames/s: %llu full frames\n",
                (unsigned long long)kFrames);
    Holder holder;
    std::vector<std::unique_ptr<test::LinePeer>> peers;
    // Declared after the peers, so the counters go first and none reads from a closed socket.
    std::vector<std::unique_ptr<LineCounter>> counters;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(std::make_unique<test::LinePeer>(holder.socket()));
        counters.push_back(std::make_unique<LineCounter>(peers.back()->fd(), false));
    }
    if (!holder.connected(8))
        qFatal("the eight did not connect");
    // Taken once all eight are connected, which keeps the window's start and the connecting out of
    // its share.
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    DeviceThread device(holder.pty.deviceFd(), {kMaxGroups, kFrames, 20'000, true});
    RunUntil(
        [&] {
            // 200,000 frames at 20,000 a second take about 10 s. If a program falls short, the
            // wait ends once the device is done and 60 s have passed.
            return std::all_of(counters.begin(), counters.end(),
                               [](const auto &c) { return c->frames() >= kFrames; })
                   || (device.finished() && SecondsSince(t0) > 60);
        },
        5 * 60 * 1000);
    // Taken before the stop and the joins, so that closing down does not lengthen the run.
    const double seconds = SecondsSince(t0);
    device.stop();
    // Every socket is shut down before the first join, which lets the readers finish side by side.
    for (const auto &peer : peers)
        ::shutdown(peer->fd(), SHUT_RDWR);
    double readers = 0;
    bool every = true;
    for (const auto &counter : counters) {
        counter->join();
        readers += counter->cpuSeconds();
        every = every && counter->frames() == kFrames && counter->faults() == 0
                && counter->missed() == 0;
    }
    // What remains after the device's and readers' time is charged to the window. With 6.0 s for
    // the process, 1.5 for the device and 2.5 for the readers, 2.0 s remain, which over 10 s is
    // 20%.
    const double window = ProcessCpuSeconds() - cpu0 - device.cpuSeconds() - readers;
    const double percent = 100.0 * window / seconds;
    std::printf("  programs      each of 8 got ");
    for (const auto &counter : counters)
        std::printf("%llu ", (unsigned long long)counter->frames());
    std::printf("of %llu\n  window        %.1f%% of one core over %.2f s\n",
                (unsigned long long)device.sent(), percent, seconds);
    std::printf("  targets       each gets every frame %s; window < 40%% of one core %s\n",
                verdict(every), verdict(percent < 40.0));
}

} // namespace

int main(int argc, char **argv)
{
    PrepareArguments(argc, argv);
    QTemporaryDir runtime;
    // Set before any window or child process exists, so both sides of the socket see the same
    // directory, apart from the user's own.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(argc, argv);
    std::uint64_t frames = 3'000'000;
    const QStringList arguments = QCoreApplication::arguments();
    // Without a value after the flag, the default stays.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--frames"));
        at >= 0 && at + 1 < arguments.size())
        frames = arguments[at + 1].toULongLong();
    std::printf("bench_line_service: the window serving its line (socket in %s)\n",
                qPrintable(runtime.path()));
    flatOut(frames);
    latency();
    sendToWire();
    eightPrograms();
    return 0;
}
