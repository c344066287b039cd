// The line shared by the program that holds it: sdx record holds a real pseudo-terminal while
// sdx send, two sdx stream and the documented Python client read and send through its socket,
// as processes; and a holder killed with SIGKILL leaves a socket that the next one replaces.

#include "service/socket_place.h"
#include "support/counted_stream.h"
#include "support/frames.h"
#include "support/sdx_process.h"
#include "support/waiting.h"

#include <QDir>
#include <QTemporaryDir>

using namespace sdx;
using namespace sdx::test;

namespace {

// The second value stays 2.5, so the mark alone tells one test frame from another. Mark 41 is
// looked for in the CSV output as ",in,2,41,2.5,", where 2 is the number of values.
QByteArray marked(float mark)
{
    return FrameBytes({mark, 2.5f});
}

} // namespace

// Each test gets its own runtime directory and pseudo-terminal from init, so a socket left by one
// test can't be met by the next. files_ lives as long as the test object, so the path of the
// recording is the same throughout.
class TestSdxStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void programsBesideARecordingReadAndSendThroughIt();
    void theSweepIsOneRecordingWithoutAGap();
    void aBaudRateOtherThanTheHoldersIsRefused();
    void aStaleSocketFromAKilledHolderIsReplaced();
    void streamOpensAFreePortItselfAndServesIt();
    void theExampleClientRuns();

private:
    // The programs look for the line's socket under XDG_RUNTIME_DIR. Pointing it at a temporary
    // directory keeps the tests apart from a holder that the user may have running.
    QStringList environment() const
    {
        return {QStringLiteral("XDG_RUNTIME_DIR=") + runtime_->path()};
    }
    // Where the holder must put its socket. The tests probe this path directly, so it has to match
    // the place that the programs derive from XDG_RUNTIME_DIR and the port's name.
    QString socket() const { return runtime_->path() + QStringLiteral("/sdx/COM301"); }
    QStringList line(const QString &baud = QStringLiteral("9600")) const
    {
        return {QStringLiteral("--port"), pty_->portPath(), QStringLiteral("--baud"), baud};
    }
    // Starts a recording and returns once its socket answers, so that a caller can join the line
    // at once. After 20 seconds without an answer it only warns with the process's error output
    // and still returns the process, which leaves the verdict to the caller's checks.
    std::unique_ptr<SdxProcess> holder()
    {
        auto process = std::make_unique<SdxProcess>(
            QStringList{QStringLiteral("record")} + line()
                + QStringList{QStringLiteral("--output"), recording()},
            environment());
        if (!RunUntil([&] { return service::ProbeSocket(socket()) == service::SocketState::Live; },
                      20'000))
            qWarning("the holder does not serve: %s", process->err().constData());
        return process;
    }
    QString recording() const { return files_.filePath(QStringLiteral("held.csv")); }
    // Writes marked frames until the process has printed one.
    bool seenBy(SdxProcess &process, float mark, const QByteArray &text)
    {
        // The frame is written again on every round, because a program that has not joined the
        // line yet would miss a single one. The output can therefore hold several rows with the
        // same mark.
        return RunUntil(
            [&] {
                WriteDevice(*pty_, marked(mark));
                return process.awaitOut(text, 50);
            },
            20'000);
    }

    QTemporaryDir files_;
    // Held by pointer so that init can make a new one for each test and cleanup can destroy it.
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<PseudoTerminal> pty_;
};

void TestSdxStream::init()
{
    runtime_ = std::make_unique<QTemporaryDir>();
    pty_ = std::make_unique<PseudoTerminal>(MakeTerminal());
}

// The processes are locals of the tests, so their destructors have run before the terminal and the
// directory go.
void TestSdxStream::cleanup()
{
    pty_.reset();
    runtime_.reset();
}

void TestSdxStream::programsBesideARecordingReadAndSendThroughIt()
{
    const auto held = holder();
    // Given no --baud, this stream takes the line at the rate the holder has set; the JSON one
    // below names the rate, which then has to match.
    SdxProcess csv(
        QStringList{QStringLiteral("stream"), QStringLiteral("--port"), pty_->portPath()},
        environment());
    SdxProcess json(
        QStringList{QStringLiteral("stream"), QStringLiteral("--format"), QStringLiteral("json")}
            + line(),
        environment());
    // Awaited before the first 41 is written: the last check compares the first 41 in the stream
    // with the first in the recording, and one recorded before the stream joined would make them
    // differ.
    QVERIFY(csv.awaitOut("time,seconds,direction,values,Value 1,"));
    QVERIFY(seenBy(csv, 41, ",in,2,41,2.5,"));
    // A mark of its own, since the frames marked 41 may have passed before this stream joined.
    QVERIFY(seenBy(json, 42, "{\"in\":[42,2.5],\"t\":"));

    // The value -2 also shows that a negative number is taken as a value and not as an option.
    const SdxRun sent = RunSdx(QStringList{QStringLiteral("send")} + line()
                                   + QStringList{QStringLiteral("1.5"), QStringLiteral("-2")},
                               environment());
    QVERIFY2(sent.exitCode == 0, sent.err.constData());
    // On the wire, once, as the window's Send would put it.
    QCOMPARE(ReadDevice(*pty_, FrameBytes({1.5f, -2}).size()), FrameBytes({1.5f, -2}));
    // Both streams report the frame as sent, although another process sent it.
    QVERIFY(csv.awaitOut(",out,2,1.5,-2,"));
    QVERIFY(json.awaitOut("{\"out\":[1.5,-2],\"t\":"));

    // SIGTERM is an orderly end: the holder has to exit with 0 and remove its socket, unlike after
    // SIGKILL.
    held->signal(SIGTERM);
    QVERIFY(held->finish());
    QCOMPARE(held->exitCode(), 0);
    // The readers end with the holder, and the socket goes with it.
    QVERIFY(csv.finish());
    QVERIFY(json.finish());
    QCOMPARE(csv.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket()));
    // In a row, column 0 is the time, 2 the direction, 3 the number of values, and the values
    // start at 4. A column past the end of a short row reads as an empty string.
    const QList<QStringList> rows = RecordedRows(ReadAll(recording()));
    QVERIFY(std::any_of(rows.begin(), rows.end(), [](const QStringList &row) {
        return row.value(2) == u"out" && row.value(4) == u"1.5" && row.value(5) == u"-2";
    }));
    // Every frame the holder recorded after the stream joined, the stream has too, with the same
    // times to the microsecond.
    const QList<QStringList> streamed = RecordedRows(csv.out());
    // Gives the time column of the first received row whose first value matches, or an empty
    // string when there is none.
    const auto seconds = [](const QList<QStringList> &table, const QString &value) {
        for (const QStringList &row : table)
            if (row.value(4) == value && row.value(2) == u"in")
                return row.value(0);
        return QString();
    };
    // Checked first, because two missing rows would compare equal as empty strings.
    QVERIFY(!seconds(streamed, QStringLiteral("41")).isEmpty());
    QCOMPARE(seconds(streamed, QStringLiteral("41")), seconds(rows, QStringLiteral("41")));
}

// The README's sweep: one recording while the setpoints are sent beside it; the counted stream
// has every frame in it, and the three steps between them.
void TestSdxStream::theSweepIsOneRecordingWithoutAGap()
{
    const auto held = holder();
    // Sends counted frames for the whole sweep, so a gap or a repeat in the recording shows up as
    // a wrong number.
    DeviceThread device(pty_->deviceFd(), {kMaxGroups, 0, 2000, true});
    for (const QString &setpoint :
         {QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("20")}) {
        // The pauses let frames arrive before, between and after the sends, so each setpoint falls
        // inside the running stream.
        QTest::qWait(200);
        const SdxRun sent = RunSdx(
            QStringList{QStringLiteral("send")} + line() + QStringList{setpoint}, environment());
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
    }
    QTest::qWait(200);
    device.stop();
    // The device has stopped, so its count is final. The 3 are the rows of the setpoints: 1500
    // frames sent would need 1503 rows. The holder is ended only once they are all in the file.
    QVERIFY(AwaitRows(recording(), qsizetype(device.sent()) + 3));
    held->signal(SIGTERM);
    QVERIFY(held->finish());

    CountedStreamCheck check(kMaxGroups);
    QStringList setpoints;
    // Sent rows are set aside, and each other row must be the next counted frame, so the first
    // lost, repeated or unreadable one fails the test with its own text.
    for (const QStringList &row : RecordedRows(ReadAll(recording()))) {
        if (row.value(2) == u"out")
            setpoints.append(row.value(4));
        else if (const std::optional<Frame> frame = RowFrame(row); !frame || !check.check(*frame))
            QFAIL(qPrintable(QStringLiteral("not the next frame: ") + row.join(u',')));
    }
    QCOMPARE(setpoints, (QStringList{"0", "10", "20"}));
    // Frames missing at the very end leave no wrong number behind; only the comparison with the
    // device's count shows them.
    QCOMPARE(check.goodFrames(), device.sent());
    // Keeps the test from passing on a stream too short to show a gap.
    QVERIFY(device.sent() > 500);
}

void TestSdxStream::aBaudRateOtherThanTheHoldersIsRefused()
{
    const auto held = holder();
    for (const QString &command : {QStringLiteral("send"), QStringLiteral("stream")}) {
        const SdxRun refused
            = RunSdx(QStringList{command} + line(QStringLiteral("115200")), environment());
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("is open in another program at 9600 baud, not at 115200"),
                 refused.err.constData());
    }
    // The refused programs must not have disturbed the one that holds the line.
    QVERIFY(held->running());
}

void TestSdxStream::aStaleSocketFromAKilledHolderIsReplaced()
{
    {
        const auto killed = holder();
        // SIGKILL can't be caught, so the holder has no chance to remove its socket.
        killed->signal(SIGKILL);
        QVERIFY(killed->finish());
    }
    // Stale means that the socket is still there but nobody answers on it.
    QCOMPARE(service::ProbeSocket(socket()), service::SocketState::Stale);
    const auto next = holder();
    QCOMPARE(service::ProbeSocket(socket()), service::SocketState::Live);
    const SdxRun sent
        = RunSdx(QStringList{QStringLiteral("send")} + line() + QStringList{QStringLiteral("3")},
                 environment());
    QVERIFY2(sent.exitCode == 0, sent.err.constData());
    // The sent row in the recording shows that the frame went through the new holder.
    QVERIFY(AwaitRows(recording(), 1, QStringLiteral("out")));
}

void TestSdxStream::streamOpensAFreePortItselfAndServesIt()
{
    // Nobody holds the port here, so there is no rate to take over and the stream can't open it
    // without --baud.
    const SdxRun noRate = RunSdx(
        {QStringLiteral("stream"), QStringLiteral("--port"), pty_->portPath()}, environment());
    QCOMPARE(noRate.exitCode, 1);
    QVERIFY2(noRate.err.contains("give --baud to open it"), noRate.err.constData());

    // With a rate, the stream opens the port and becomes the holder itself; the second one then
    // joins it without naming a rate.
    SdxProcess first(QStringList{QStringLiteral("stream")} + line(), environment());
    QVERIFY(RunUntil([&] { return service::ProbeSocket(socket()) == service::SocketState::Live; },
                     20'000));
    SdxProcess second(
        QStringList{QStringLiteral("stream"), QStringLiteral("--port"), pty_->portPath()},
        environment());
    QVERIFY(second.awaitOut("time,"));
    QVERIFY(seenBy(second, 7, ",in,2,7,2.5,"));
    QVERIFY(first.awaitOut(",in,2,7,2.5,"));
    // What Ctrl+C sends. The first stream must exit with 0, and the second must end because its
    // holder is gone.
    first.signal(SIGINT);
    QVERIFY(first.finish());
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(second.finish());
}

void TestSdxStream::theExampleClientRuns()
{
    const auto held = holder();
    QProcess python;
    // A copy of the whole environment, so that python3 is still found through PATH; only the
    // runtime directory is replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
    python.setProcessEnvironment(env);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(SDX_SOURCE_DIR "/docs/examples/line_client.py"),
                  QStringLiteral("COM301"), QStringLiteral("0.25")});
    if (!python.waitForStarted())
        QSKIP("python3 is not installed");
    // Keeps frames coming until the client exits by itself, since it has to receive five of them
    // before it is done.
    QVERIFY(RunUntil(
        [&] {
            WriteDevice(*pty_, marked(5));
            return python.state() == QProcess::NotRunning;
        },
        20'000));
    const QByteArray said = python.readAllStandardOutput();
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QVERIFY2(said.startsWith("COM301 (" + pty_->portPath().toUtf8() + ") at 9600 baud\n"),
             said.constData());
    QCOMPARE(said.count("in "), 5);
    QVERIFY(said.endsWith("sent\n"));
    // The client's own "sent" is not enough: the holder must have recorded the frame as well.
    QVERIFY(AwaitRows(recording(), 1, QStringLiteral("out")));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSdxStream)
#include "tst_sdx_stream.moc"
