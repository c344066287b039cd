// How well a sequence keeps its times: each frame's delay after its due time, as handed to the
// line and as it arrives at the device end of a pseudo-terminal, on the line's clock.
//
//   bench_sequence [--seconds S] [--stream-rate R] [--minutes M] [--rows N]
//                  [--only window|fast|file|shared]...
//
//   window   100 frames/s for S seconds (30) from the real window, offscreen, with the plot
//            window open on the 10 s span and fed by a stream of R full frames/s (20,000), and for
//            a while a modal dialog open. Target: p99 within 1 ms, none more than 5 ms late.
//   fast     1000 frames/s for M minutes (1; 10 for the full target) on the serial control alone.
//            Target: the last frame within 2 ms of its due time, no drift.
//   shared   100 frames/s for S seconds (30) through the socket of sdx record, which holds the
//            line in a process of its own, each frame asked of it and answered as sdx sequence
//            does beside a holder. Target: p99 within 1 ms, none more than 5 ms late.
//   file     a sequence of N rows (10 million) checked and read through, with the peak resident
//            memory: bounded whatever the length.

#include "app/form1.h"
#include "app/plot_command.h"
#include "app/plot_window.h"
#include "sequence/sequence_run.h"
#include "service/line_client.h"
#include "stream_harness.h"
#include "support/features.h"
#include "support/frame_arrivals.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace sdx;
using namespace sdx::bench;
using std::chrono::nanoseconds;

namespace {

// The system's one-minute load average, or -1 where it cannot be had. Each scenario prints it at
// its start, and the timed ones again at their end, so that late frames can be told from a busy
// machine.
double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Delays in milliseconds, and their summary.
struct Delays {
    // Kept in frame order: print() takes back() as the last frame's delay, and fastScenario judges
    // drift by it, so nothing may sort this vector in place.
    std::vector<double> ms;

    void add(nanoseconds late) { ms.push_back(double(late.count()) / 1e6); }
    // Sorts a copy and takes the element at floor(q * n), held to the last index. For four delays
    // 1, 2, 3, 4, q = 0.5 gives index 2, so 3 (the upper of the middle pair), and q = 0.99 gives
    // index 3, the maximum. With 3000 frames the p99 is index 2970, which leaves 29 larger delays
    // above it.
    double quantile(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())))];
    }
    double most() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    void print(const char *what) const
    {
        std::printf("  %-28s median %.3f ms, p99 %.3f ms, max %.3f ms, last %.3f ms (%zu frames)\n",
                    what, quantile(0.5), quantile(0.99), most(), ms.empty() ? 0.0 : ms.back(),
                    ms.size());
    }
};

// Writes a sequence of two rows: the start values at 0, and a ramp to 1000 and -1000 ending at the
// given time. With 30 s at 100 frames/s the second row is "30.000,ramp 100,1000,-1000". The time
// keeps three decimals and the rate is rounded to a whole number. The file is closed on return, so
// its content is written out before the caller opens the path.
QString writeSequence(const QTemporaryDir &dir, double seconds, double rate)
{
    const QString path = dir.filePath(QStringLiteral("bench.csv"));
    QFile file(path);
    const QByteArray content = QStringLiteral("time,step,A,B\n0,,0,1\n%1,ramp %2,1000,-1000\n")
                                   .arg(seconds, 0, 'f', 3)
                                   .arg(rate, 0, 'f', 0)
                                   .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the sequence");
    return path;
}

// One run's figures. Both lists hold delays after the same due times: handed is taken just before
// the sender is called, arrived when the frame is read at the device end, so the difference
// between them is the way through the line.
struct Measured {
    Delays handed;
    Delays arrived;
    std::uint64_t late = 0;
    std::uint64_t refused = 0;
};

// Runs the sequence with the sender given, and lines its arrivals at the device end up with the
// due times.
template<typename Send>
Measured runSequence(const QString &path, int deviceFd, Send &&send)
{
    // The summary is needed twice below, by the reader that lists the due times and by the run
    // itself, so both work from the same check of the file.
    const SequenceSummary summary = CheckSequence(path).value();
    Measured m;
    // Set up before the run starts, so that the first frame already finds its reader.
    test::FrameArrivals arrivals(deviceFd);
    std::vector<nanoseconds> handedAt;
    // The sender needs the run's origin, but it is itself an argument of the run's constructor.
    // The pointer closes that circle: it is set right after construction, and the sender is not
    // called before start().
    SequenceRun *runPointer = nullptr;
    SequenceRun run([&](QByteArrayView bytes, const Frame &values, LineTime at) {
        // Noted before sending, so the time the send takes is not counted here, and noted for a
        // refused frame too, which keeps entry i paired with due time i.
        handedAt.push_back(nanoseconds(at - runPointer->origin()));
        return send(bytes, values, at);
    });
    runPointer = &run;
    bool ended = false;
    // An early end sets the flag as well, or the wait below would last its full three hours. The
    // frames sent until then are still measured.
    QObject::connect(&run, &SequenceRun::ended, &run, [&](const SequenceEnd &end) {
        if (end.how != SequenceEnd::How::Done)
            std::printf("  the run ended early: %s\n", qPrintable(end.reason));
        ended = true;
    });
    // The due times are read in a pass of their own before the run starts, so that this reading
    // takes no time from the frames being measured. The scope closes the reader again.
    std::vector<nanoseconds> due;
    {
        Result<SequenceFrames> frames = SequenceFrames::open(path, summary);
        SequenceFrame frame;
        while (frames.value().next(frame).value())
            due.push_back(frame.due);
    }
    if (!run.start(path, summary, {}))
        qFatal("the run did not start");
    // Three hours is only an upper bound, far above the ten minutes of the longest target.
    RunUntil([&] { return ended; }, 3 * 3600 * 1000);
    // The run ends when its last frame is sent, which may still be on its way through the
    // pseudo-terminal. Up to 10 s are allowed for it to arrive.
    RunUntil([&] { return arrivals.count() >= run.framesSent(); }, 10'000);
    const std::vector<test::Arrival> got = arrivals.frames();
    for (std::size_t i = 0; i < handedAt.size() && i < due.size(); ++i)
        m.handed.add(handedAt[i] - due[i]);
    // Arrivals are paired with due times by position alone, which holds while every frame arrives
    // in order. If one were missing, each later arrival would be compared with the due time before
    // its own, and at 100 frames/s would look 10 ms late. The clock of the arrivals must be the
    // one origin() is on.
    for (std::size_t i = 0; i < got.size() && i < due.size(); ++i)
        m.arrived.add(nanoseconds(got[i].at - run.origin()) - due[i]);
    m.late = run.framesLate();
    m.refused = run.framesRefused();
    return m;
}

// Only prints: a missed target does not change the program's exit code.
void verdict(bool met, const char *target)
{
    std::printf("  target: %s -> %s\n", target, met ? "met" : "NOT MET");
}

// Loads the window's event loop in three ways while the sequence runs: the incoming stream, the
// plot's redraws and a modal dialog. The stream and the sequence share one pseudo-terminal in
// opposite directions.
void windowScenario(double seconds, double streamRate)
{
    std::printf("\n== window: 100 frames/s for %.0f s, plot open on 10 s, %.0f frames/s coming "
                "in, a modal dialog open for 5 s (load average %.1f)\n",
                seconds, streamRate, loadAverage());
    PseudoTerminal pty = test::MakeTerminal();
    test::ScriptedPrompts prompts;
    Form1 form(test::TableOf({&pty}), prompts, test::Only<PlotCommand>(prompts));
    form.show();
    test::Connect(form, 0, 8);
    if (!form.comm().portOpen())
        qFatal("the window did not open its port");
    PlotCommand &plot = *form.feature<PlotCommand>();
    plot.open();
    DeviceThread device(pty.deviceFd(), {kMaxGroups, 0, streamRate, true});
    QTimer dialogTimer;
    dialogTimer.setSingleShot(true);
    // exec() runs an event loop nested in the one that drives the sequence, so this shows whether
    // frames keep their times while a dialog is up. The timer that closes the dialog has to be set
    // first, as exec() returns only once the dialog is closed.
    QObject::connect(&dialogTimer, &QTimer::timeout, &form, [&form] {
        QDialog dialog(&form);
        QTimer::singleShot(5000, &dialog, &QDialog::accept);
        dialog.exec();
    });
    // A third of the way in: for 30 s the dialog is open from about 10 s to 15 s, with undisturbed
    // frames before and after it.
    dialogTimer.start(int(seconds * 1000 / 3));
    QTemporaryDir dir;
    // Taken after the plot was opened, so that only redraws from here on are counted.
    const int redraws0 = plot.window()->redraws();
    const Measured m
        = runSequence(writeSequence(dir, seconds, 100), pty.deviceFd(),
                      [&](QByteArrayView, const Frame &values, LineTime) {
                          // Sends by the window's own line, from the values; the bytes the run has
                          // encoded are not used here.
                          return form.host().line().sendHeld(OutgoingFrame::of(values.values()));
                      });
    device.stop();
    std::printf("  plot drawn %d times, %.1f per second; load average now %.1f\n",
                plot.window()->redraws() - redraws0,
                (plot.window()->redraws() - redraws0) / seconds, loadAverage());
    m.handed.print("handed to the line");
    m.arrived.print("arrived at the device");
    verdict(m.arrived.quantile(0.99) <= 1.0 && m.arrived.most() <= 5.0 && m.refused == 0,
            "p99 within 1 ms, none more than 5 ms late (at the device)");
}

void fastScenario(double minutes)
{
    std::printf("\n== fast: 1000 frames/s for %.0f min on the serial control alone (load "
                "average %.1f)\n",
                minutes, loadAverage());
    PseudoTerminal pty = test::MakeTerminal();
    // The table is built from the pseudo-terminal alone, so its first entry is the port to open.
    Result<PortTable> table = PortTable::build({}, {PortCandidate{pty.portPath(), QString()}});
    CommControl comm(table.value());
    if (!comm.setCommPort(table->entries().front().number)
        || !comm.setSettings(QStringLiteral("921600,n,8,1")) || !comm.setPortOpen(true))
        qFatal("cannot open the line");
    // Takes whatever has come in off the control and drops it; only the sending is measured here.
    QObject::connect(&comm, &CommControl::onComm, &comm, [&comm] { comm.input(); });
    QTemporaryDir dir;
    const Measured m = runSequence(
        writeSequence(dir, minutes * 60, 1000), pty.deviceFd(),
        [&](QByteArrayView bytes, const Frame &, LineTime) { return comm.output(bytes); });
    std::printf("  load average now %.1f\n", loadAverage());
    m.handed.print("handed to the line");
    m.arrived.print("arrived at the device");
    // Drift adds up over the run, so it shows in the last delay, and a single late frame midway
    // does not fail this target. The check for an empty list has to come first, as back() needs an
    // element.
    verdict(!m.arrived.ms.empty() && m.arrived.ms.back() <= 2.0 && m.refused == 0,
            "the last frame within 2 ms of its due time");
}

void sharedScenario(double seconds)
{
    std::printf("\n== shared: 100 frames/s for %.0f s through the socket of sdx record holding the "
                "line (load average %.1f)\n",
                seconds, loadAverage());
    PseudoTerminal pty = test::MakeTerminal();
    // Holds the socket, the recording and the sequence. Declared before the holder, so it is
    // removed only after the process object is gone.
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A runtime directory of its own, so that the socket found below can only be this holder's and
    // not that of another sdx on the machine.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.remove(QStringLiteral("DISPLAY"));
    QProcess holder;
    holder.setProcessEnvironment(env);
    holder.start(QStringLiteral(SDX_PROGRAM),
                 {QStringLiteral("record"), QStringLiteral("--port"), pty.portPath(),
                  QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--output"),
                  dir.filePath(QStringLiteral("held.csv"))});
    const QDir sockets(dir.filePath(QStringLiteral("sdx")));
    // The socket's appearance is the sign that the holder is ready. QDir::System is the filter
    // that lists sockets, which an ordinary file listing leaves out.
    RunUntil([&] { return !sockets.entryList(QDir::System).isEmpty(); }, 20'000);
    const QStringList served = sockets.entryList(QDir::System);
    if (served.isEmpty())
        qFatal("sdx record does not serve its line");
    // Declared before the client, so that they outlive it.
    ReceivedStream received;
    SentFrames sent;
    Result<std::unique_ptr<service::LineClient>> client
        = service::LineClient::connectTo(sockets.filePath(served.first()), received, sent);
    if (!client)
        qFatal("cannot join sdx record: %s", qPrintable(client.reason()));
    const Measured m = runSequence(writeSequence(dir, seconds, 100), pty.deviceFd(),
                                   [&](QByteArrayView, const Frame &values, LineTime) {
                                       // Returns once the holder has answered, so each frame
                                       // includes a round trip between the processes. Its handed
                                       // time was noted before the question was asked.
                                       return (*client)->sendAndWait(values.values());
                                   });
    (*client)->close();
    // The client leaves first, then the holder is asked to end and waited for, so that it can
    // finish its file while the folder still exists.
    holder.terminate();
    holder.waitForFinished();
    std::printf("  load average now %.1f\n", loadAverage());
    m.handed.print("asked of the holder");
    m.arrived.print("arrived at the device");
    verdict(m.arrived.quantile(0.99) <= 1.0 && m.arrived.most() <= 5.0 && m.refused == 0,
            "p99 within 1 ms, none more than 5 ms late (at the device)");
}

// Writes rows 1 ms apart, every tenth of them a ramp, then times the check and the read and
// compares the peak memory before and after both.
void fileScenario(std::uint64_t rows)
{
    std::printf("\n== file: %llu rows, checked and then read through (load average %.1f)\n",
                (unsigned long long)rows, loadAverage());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    {
        // The scope closes the file, so that its last buffered bytes are written before the check
        // reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the file");
        QByteArray chunk;
        chunk += "time,step,Setpoint,Flow\n";
        for (std::uint64_t i = 0; i < rows; ++i) {
            chunk += QByteArray::number(double(i) / 1000.0, 'f', 3);
            // Row 9 becomes "0.009,ramp 2000,9,0.5" and row 10 "0.010,,10,0.5".
            chunk += i % 10 == 9 ? ",ramp 2000," : ",,";
            chunk += QByteArray::number(i % 1000);
            chunk += ",0.5\n";
            // Written out in pieces of about 1 MiB. A peak never falls again, so holding the whole
            // file in memory here would raise the figure taken before the check and hide any
            // growth during it.
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
    }
    // The peak of the whole process so far, which includes any scenario run earlier; with --only
    // file it is that of the writing alone.
    const long before = PeakRssKiB();
    auto t0 = std::chrono::steady_clock::now();
    const Result<SequenceSummary> summary = CheckSequence(path);
    if (!summary)
        qFatal("%s", qPrintable(summary.reason()));
    const double check = SecondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    Result<SequenceFrames> frames = SequenceFrames::open(path, *summary);
    SequenceFrame frame;
    std::uint64_t count = 0;
    while (frames.value().next(frame).value())
        ++count;
    const double read = SecondsSince(t0);
    std::printf("  checked in %.2f s (%.0f rows/s); %llu frames read through in %.2f s\n", check,
                double(rows) / check, (unsigned long long)count, read);
    std::printf("  peak resident memory %ld KiB before, %ld KiB after (%lld MB of file)\n", before,
                PeakRssKiB(), (long long)(QFile(path).size() / 1'000'000));
    // The figures are in KiB, so 8 * 1024 is 8 MiB: from a peak of 60,000 KiB before, the one
    // after must stay below 68,192. The count is held against the summary's frames, not the rows,
    // as a ramp may stand for more than one frame.
    verdict(count == summary->frames && PeakRssKiB() - before < 8 * 1024,
            "every frame, and less than 8 MiB more memory whatever the length");
}

// The value after the first occurrence of the name. The fallback stands in only when the name is
// absent or comes last; text that is not a number gives 0.
double optionValue(const QStringList &arguments, const QString &name, double fallback)
{
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    return arguments[at + 1].toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    PrepareArguments(argc, argv);
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QStringList only;
    // The option may be repeated, and each use adds a scenario. Stopping one short of the end
    // keeps i + 1 in range, so an --only without a value is ignored.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u"--only")
            only.append(arguments[i + 1]);
    }
    // Without any --only, every scenario runs.
    const auto runs = [&](const char *name) {
        return only.isEmpty() || only.contains(QLatin1String(name));
    };
    std::printf("Sequence timing: frames due at start + t on the line's clock, measured as handed "
                "to the line and at the device end of a pseudo-terminal (%s platform)\n",
                qPrintable(QGuiApplication::platformName()));
    if (runs("window"))
        windowScenario(optionValue(arguments, QStringLiteral("--seconds"), 30),
                       optionValue(arguments, QStringLiteral("--stream-rate"), 20'000));
    if (runs("fast"))
        fastScenario(optionValue(arguments, QStringLiteral("--minutes"), 1));
    if (runs("shared"))
        sharedScenario(optionValue(arguments, QStringLiteral("--seconds"), 30));
    if (runs("file"))
        fileScenario(std::uint64_t(optionValue(arguments, QStringLiteral("--rows"), 10'000'000)));
    return 0;
}
