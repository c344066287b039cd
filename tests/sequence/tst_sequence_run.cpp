// A sequence run on a real line: the serial control over a pseudo-terminal, the test at the
// device end noting what arrives and when.

#include "sequence/sequence_run.h"
#include "serial/comm_control.h"
#include "support/frame_arrivals.h"
#include "support/frames.h"
#include "support/pty_line.h"
#include "support/waiting.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The macro specialises a Qt template, so it stands outside every namespace and names the enums in
// full. OnLate is the type of a test data column further down.
Q_DECLARE_METATYPE(sdx::SequenceRun::OnLate)
Q_DECLARE_METATYPE(sdx::SequenceRun::OnLost)

namespace sdx::test {
namespace {

// PortTable::build gets a single extra candidate in the fixture, and this is the number under
// which the control then finds it.
constexpr int kPort = 301;

// A sequence file, the line it runs on, and the run with its reports.
struct RunFixture {
    // Failures here end the program with qFatal: QVERIFY would only return from the constructor
    // and let the test go on with half a fixture.
    explicit RunFixture(const QByteArray &content, SequenceRun::Choices choices = {})
        : choices(choices)
    {
        path = dir.filePath(QStringLiteral("sequence.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the sequence");
        // Closing flushes what QFile still buffers; the checks and the run read the file again by
        // its path.
        file.close();
        Result<PortTable> table = PortTable::build({}, {PortCandidate{pty.portPath(), QString()}});
        comm = std::make_unique<CommControl>(table.value());
        if (!comm->setCommPort(kPort) || !comm->setSettings(QStringLiteral("115200,n,8,1"))
            || !comm->setPortOpen(true))
            qFatal("cannot open the line");
        // Plays the window between control and run: a lost device is passed on to the run, and
        // after any other event the input is read and dropped, so it does not pile up. With run as
        // the context object, the connection ends when run is destroyed.
        QObject::connect(comm.get(), &CommControl::onComm, &run, [this] {
            if (comm->commEvent() == CommEvent::DeviceLost)
                run.lineLost();
            else
                comm->input();
        });
        QObject::connect(&run, &SequenceRun::frameLate, &run,
                         [this](const LateFrame &frame) { late.push_back(frame); });
        QObject::connect(&run, &SequenceRun::ended, &run,
                         [this](const SequenceEnd &how) { end = how; });
    }

    // The run takes the summary of a check made beforehand, so the file is checked first. A file
    // that fails the check is a mistake in the test itself and aborts; the returned Status is
    // about the start alone.
    Status start()
    {
        const Result<SequenceSummary> summary = CheckSequence(path);
        if (!summary)
            qFatal("%s", qPrintable(summary.reason()));
        return run.start(path, *summary, choices);
    }

    bool awaitEnd()
    {
        return RunUntil([this] { return end.has_value(); });
    }

    // The frames of the file as they are due, from a reading of their own.
    std::vector<SequenceFrame> expected() const
    {
        const SequenceSummary summary = CheckSequence(path).value();
        Result<SequenceFrames> frames = SequenceFrames::open(path, summary);
        std::vector<SequenceFrame> out;
        SequenceFrame frame;
        while (frames.value().next(frame).value())
            out.push_back(frame);
        return out;
    }

    // Order matters from here on: arrivals is built from pty's descriptor, and run, declared after
    // comm, is destroyed before the control that its sender uses.
    QTemporaryDir dir;
    QString path;
    PseudoTerminal pty = MakeTerminal();
    FrameArrivals arrivals{pty.deviceFd()};
    std::unique_ptr<CommControl> comm;
    SequenceRun::Choices choices;
    // The time is noted before output() is tried, so handed also counts frames that the control
    // refuses and frames that are sent a second time.
    SequenceRun run{[this](QByteArrayView bytes, const Frame &, LineTime at) {
        handed.push_back(at);
        return comm->output(bytes);
    }};
    std::vector<LineTime> handed;
    std::vector<LateFrame> late;
    // Empty until the run reports its end, which is what awaitEnd() waits for.
    std::optional<SequenceEnd> end;
};

// Takes only the first size bytes of the frame's buffer and copies them, so the result does not
// depend on the frame.
QByteArray bytesOf(const SequenceFrame &frame)
{
    return {reinterpret_cast<const char *>(frame.bytes.data()), qsizetype(frame.size)};
}

} // namespace

class TestSequenceRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesReachTheDeviceInOrderAndNeverEarly();
    void stopSendsNothingMore();
    void aLostLineStopsTheRun();
    void aPauseMovesTheRestAndSendsTheLastFrameAgain();
    void aDeviceThatStopsReading_data();
    void aDeviceThatStopsReading();
};

// Every byte as the file says, in its order; each frame handed on no earlier than its due time
// and arriving after it was handed; the run ends once the final hold is over.
void TestSequenceRun::framesReachTheDeviceInOrderAndNeverEarly()
{
    // An empty cell puts nothing in the frame: the row at 0.1 sends 20 alone, the row at 0.3 sends
    // -1.5 alone. The rows at 0, 0.1 and 0.3 give one frame each and the ramp, 100 a second over
    // 0.1 s, gives ten, 13 in all; the closing hold has no rate and only adds time.
    RunFixture line("time,step,Setpoint,Flow\n"
                    "0,,10,1\n"
                    "0.1,,20,\n"
                    "0.2,ramp 100,30,2\n"
                    "0.3,,,-1.5\n"
                    "0.45,hold\n");
    const std::vector<SequenceFrame> expected = line.expected();
    QCOMPARE(expected.size(), 13u);
    // Read before the start, so the time measured cannot come out shorter than the run itself,
    // which lasts until the hold ends at 0.45 s.
    const LineTime before = LineClock::now();
    QVERIFY(line.start().ok());
    QVERIFY(line.awaitEnd());
    QCOMPARE(line.end->how, SequenceEnd::How::Done);
    QVERIFY(LineClock::now() - before >= 450ms);
    // The end of the run says that the frames were handed on, not that the device has read them,
    // so the arrivals are awaited separately.
    QVERIFY(RunUntil([&] { return line.arrivals.count() >= expected.size(); }));

    const std::vector<Arrival> got = line.arrivals.frames();
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(line.handed.size(), expected.size());
    QCOMPARE(line.run.framesSent(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].bytes, bytesOf(expected[i]));
        // Due times count from the run's origin: the second frame, due at 100 ms, may not be
        // handed on before origin + 100 ms. Nothing pauses this run, so one origin holds for all
        // frames.
        QVERIFY(line.handed[i] >= line.run.origin() + expected[i].due);
        QVERIFY(got[i].at >= line.handed[i]);
        if (i > 0)
            QVERIFY(got[i].at >= got[i - 1].at);
    }
    QCOMPARE(got[1].bytes, FrameBytes({20}));
    QCOMPARE(got.back().bytes, FrameBytes({-1.5f}));
}

void TestSequenceRun::stopSendsNothingMore()
{
    // The third row lies at 5 s, which leaves ample time to act after the second frame while the
    // run is still active.
    RunFixture line("time,A\n0,1\n0.05,2\n5,3\n");
    QVERIFY(line.start().ok());
    QVERIFY(RunUntil([&] { return line.arrivals.count() == 2; }));
    QCOMPARE(line.run.step(), 2u);
    line.run.stop();
    // There is no wait before this: stop() has to report the end before it returns, or end would
    // still be empty here.
    QCOMPARE(line.end->how, SequenceEnd::How::Stopped);
    QVERIFY(!line.run.active());
    // Events are still handled during the wait, so a frame already on its way would show up in the
    // counts below.
    QTest::qWait(200);
    QCOMPARE(line.arrivals.count(), 2u);
    QCOMPARE(line.handed.size(), 2u);
}

void TestSequenceRun::aLostLineStopsTheRun()
{
    RunFixture line("time,A\n0,1\n0.05,2\n5,3\n");
    QVERIFY(line.start().ok());
    QVERIFY(RunUntil([&] { return line.arrivals.count() == 2; }));
    // The loss takes the whole path here: the control raises DeviceLost, the fixture's handler
    // calls lineLost(), and with the default choices the run ends as failed.
    line.pty.closeDevice();
    QVERIFY(line.awaitEnd());
    QCOMPARE(line.end->how, SequenceEnd::How::Failed);
    QCOMPARE(line.end->reason,
             QStringLiteral("The line was lost at step 2 of 3; the sequence stopped."));
    QCOMPARE(line.handed.size(), 2u);
}

// Paused for 300 ms between the second and the third frame: the third goes 300 ms later than
// its time, after the second again, and the run lasts that much longer.
void TestSequenceRun::aPauseMovesTheRestAndSendsTheLastFrameAgain()
{
    SequenceRun::Choices choices;
    choices.onLost = SequenceRun::OnLost::Pause;
    RunFixture line("time,A\n0,1\n0.05,2\n0.4,3\n", choices);
    QVERIFY(line.start().ok());
    // Kept from before the pause, because the run moves its origin by the length of the pause.
    const LineTime origin = line.run.origin();
    QVERIFY(RunUntil([&] { return line.arrivals.count() == 2; }));
    // Called directly while the pseudo-terminal stays open, so the pause is tested without a real
    // loss and the device end can go on noting arrivals.
    line.run.lineLost();
    QCOMPARE(line.run.state(), SequenceRun::State::Paused);
    const nanoseconds left = line.run.timeLeft();
    QTest::qWait(300);
    // The time left stands still while paused, although 300 ms have gone by on the clock.
    QCOMPARE(line.run.timeLeft(), left);
    line.run.lineBack();
    QVERIFY(line.awaitEnd());
    QCOMPARE(line.end->how, SequenceEnd::How::Done);
    // Four arrivals from three rows: 1, 2, 2 again after the pause, then 3.
    QVERIFY(RunUntil([&] { return line.arrivals.count() == 4; }));
    const std::vector<Arrival> got = line.arrivals.frames();
    QCOMPARE(got[2].bytes, FrameBytes({2}));
    QCOMPARE(got[3].bytes, FrameBytes({3}));
    QVERIFY(line.run.origin() - origin >= 300ms);
    // Index 3 is the frame with value 3, since the repeated frame took index 2. Its own time of
    // 400 ms plus the 300 ms pause makes 700 ms from the first origin.
    QVERIFY(line.handed[3] >= origin + 400ms + 300ms);
    // Late, on a loaded machine, perhaps; never refused.
    for (const LateFrame &late : line.late)
        QVERIFY(late.sent);
}

void TestSequenceRun::aDeviceThatStopsReading_data()
{
    QTest::addColumn<SequenceRun::OnLate>("onLate");
    QTest::newRow("continue") << SequenceRun::OnLate::Continue;
    QTest::newRow("stop") << SequenceRun::OnLate::Stop;
}

// Full frames at 5000 a second fill the pseudo-terminal and then the serial control's queue:
// frames refused are told with their reason, and the run goes on or stops as chosen.
void TestSequenceRun::aDeviceThatStopsReading()
{
    QFETCH(SequenceRun::OnLate, onLate);
    SequenceRun::Choices choices;
    choices.onLate = onLate;
    // No frame can be an hour behind in a run of two seconds, so each late report here stands for
    // a refused frame. The comparison of framesRefused() with late.size() rests on that.
    choices.lateAfter = 1h;
    // Holding for 2 s at 5000 a second makes about ten thousand frames of ten values each, meant
    // to be more than the terminal and the queue can take together.
    RunFixture line("time,step,1,2,3,4,5,6,7,8,9,10\n"
                    "0,,1,2,3,4,5,6,7,8,9,10\n"
                    "2,hold 5000\n",
                    choices);
    line.arrivals.setReading(false);
    QVERIFY(line.start().ok());
    QVERIFY(line.awaitEnd());
    QVERIFY(!line.late.empty());
    const LateFrame &first = line.late.front();
    QVERIFY(!first.sent);
    QVERIFY2(first.reason.contains("which does not read them"), qPrintable(first.reason));
    // The buffers take something before they are full, so the very first frame must not be the one
    // refused.
    QVERIFY(first.number > 1);
    if (onLate == SequenceRun::OnLate::Stop) {
        QCOMPARE(line.end->how, SequenceEnd::How::Failed);
        QVERIFY2(line.end->reason.startsWith(
                     QStringLiteral("Frame %1 (line 3, due at").arg(first.number)),
                 qPrintable(line.end->reason));
        QVERIFY(line.end->reason.contains("could not go out"));
        // The first refusal ends the run, so no second one can be reported.
        QCOMPARE(line.late.size(), 1u);
    } else {
        QCOMPARE(line.end->how, SequenceEnd::How::Done);
        QCOMPARE(line.run.framesRefused(), line.late.size());
        // Each frame is counted exactly once, as sent or as refused, and the run still goes
        // through the whole file.
        QCOMPARE(line.run.framesSent() + line.run.framesRefused(), line.expected().size());
    }
    line.arrivals.setReading(true);
}

} // namespace sdx::test

QTEST_GUILESS_MAIN(sdx::test::TestSequenceRun)
#include "tst_sequence_run.moc"
