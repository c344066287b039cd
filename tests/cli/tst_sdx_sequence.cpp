// sdx sequence as a process on a real pseudo-terminal: what reaches the device, the recording of
// both ways in one file, and how it ends (done, a malformed file, a signal, a device that goes).

#include "support/frames.h"
#include "support/sdx_process.h"
#include "support/waiting.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

using namespace sdx;
using namespace sdx::test;

namespace {

QStringList sequenceArguments(const QString &port)
{
    return {"sequence", "--port", port, "--baud", "115200"};
}

QString written(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("steps.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the sequence");
    return path;
}

// Plays a device that answers every frame with the same frame, until sdx ends.
QByteArray echoUntilEnd(SdxProcess &sdx, const PseudoTerminal &pty)
{
    QByteArray got;
    while (sdx.running()) {
        char buffer[4096];
        const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            WriteDevice(pty, QByteArrayView(buffer, n));
        } else {
            sdx.finish(5);
        }
    }
    return got + ReadUntilQuiet(pty);
}

} // namespace

class TestSdxSequence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir_.isValid()); }
    void recordsEverySetpointAndEveryAnswerInOneFile();
    void aMalformedFileSendsNothing();
    void usageErrors_data();
    void usageErrors();
    void aSignalStopsTheSequenceWithEveryRowWritten();
    void aDeviceThatGoesAway_data();
    void aDeviceThatGoesAway();

private:
    QTemporaryDir dir_;
};

void TestSdxSequence::recordsEverySetpointAndEveryAnswerInOneFile()
{
    PseudoTerminal pty = MakeTerminal();
    const QString sequence = written(dir_, "# three steps and a ramp back\n"
                                           "time,step,Setpoint\n"
                                           "0,,10\n"
                                           "0.2,,20\n"
                                           "0.3,,30\n"
                                           "0.6,ramp 10,0\n"
                                           "0.8,hold\n");
    const QString path = dir_.filePath("run.csv");
    SdxProcess sdx(sequenceArguments(pty.portPath()) + QStringList{"--record", path, sequence});
    const QByteArray wire = echoUntilEnd(sdx, pty);
    QCOMPARE(sdx.exitCode(), 0);
    const QList<float> sent{10, 20, 30, 20, 10, 0};
    QByteArray expected;
    for (const float value : sent)
        expected += FrameBytes({value});
    QCOMPARE(wire, expected);

    const QByteArray csv = ReadAll(path);
    QVERIFY(csv.startsWith("time,seconds,direction,values,Value 1 (in) / Setpoint (out),"));
    const QList<QStringList> rows = RecordedRows(csv);
    QList<float> out;
    QList<float> in;
    double last = 0;
    double firstOut = -1;
    double lastOut = 0;
    for (const QStringList &row : rows) {
        const double seconds = row[1].toDouble();
        QVERIFY2(seconds >= last, qPrintable(row.join(',')));
        last = seconds;
        const std::optional<Frame> frame = RowFrame(row);
        QVERIFY(frame && frame->size() == 1);
        (row[2] == "out" ? out : in).append(frame->values()[0]);
        if (row[2] == "out") {
            if (firstOut < 0)
                firstOut = seconds;
            lastOut = seconds;
        }
    }
    QCOMPARE(out, sent);
    // The answers arrive while the sequence runs: every one that came before its final hold.
    QVERIFY(!in.isEmpty());
    for (const float value : in)
        QVERIFY(sent.contains(value));
    // Seconds, on the clock of the rows: the last setpoint 0.6 s after the first, less its delay.
    QVERIFY(lastOut - firstOut > 0.1);
}

void TestSdxSequence::aMalformedFileSendsNothing()
{
    PseudoTerminal pty = MakeTerminal();
    const QString sequence = written(dir_, "time,Setpoint\n0,10\n1,ten\n");
    const QString path = dir_.filePath("never.csv");
    const SdxRun run
        = RunSdx(sequenceArguments(pty.portPath()) + QStringList{"--record", path, sequence});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(QString::fromLocal8Bit(run.err),
             QStringLiteral("sdx sequence: %1, line 3: the value \"ten\" of slot 1 is not a number "
                            "(with a point as the decimal separator)\n")
                 .arg(sequence));
    QCOMPARE(ReadUntilQuiet(pty), QByteArray());
    QVERIFY(!QFileInfo::exists(path));
}

void TestSdxSequence::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << QStringList{} << "the sequence file is missing";
    QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << "one sequence file at a time";
    QTest::newRow("on-late") << QStringList{"--on-late", "later", "a.csv"} << "'--on-late later'";
    QTest::newRow("on-lost") << QStringList{"--on-lost", "pause", "a.csv"} << "'--on-lost pause'";
    QTest::newRow("late-ms") << QStringList{"--late-ms", "0", "a.csv"}
                             << "invalid number of milliseconds '0'";
}

void TestSdxSequence::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const SdxRun run = RunSdx(sequenceArguments(QStringLiteral("/dev/null")) + arguments);
    QCOMPARE(run.exitCode, 2);
    const QString err = QString::fromLocal8Bit(run.err);
    QVERIFY2(err.startsWith("sdx sequence: ") && err.contains(message), qPrintable(err));
}

void TestSdxSequence::aSignalStopsTheSequenceWithEveryRowWritten()
{
    PseudoTerminal pty = MakeTerminal();
    const QString sequence = written(dir_, "time,A\n0,1\n60,2\n");
    const QString path = dir_.filePath("signalled.csv");
    SdxProcess sdx(sequenceArguments(pty.portPath()) + QStringList{"--record", path, sequence});
    QCOMPARE(ReadDevice(pty, FrameBytes({1}).size()), FrameBytes({1}));
    sdx.signal(SIGTERM);
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);
    QVERIFY2(sdx.err().contains("stopped at step 1 of 2"), sdx.err().constData());
    const QByteArray csv = ReadAll(path);
    QVERIFY(csv.endsWith("\r\n"));
    QCOMPARE(RowTexts(csv), QStringList({"out 1 1"}));
    QCOMPARE(ReadUntilQuiet(pty), QByteArray());
}

void TestSdxSequence::aDeviceThatGoesAway_data()
{
    QTest::addColumn<QString>("onLost");
    QTest::newRow("stop") << "stop";
    QTest::newRow("wait") << "wait";
}

// The port is a link, pointed at a new pseudo-terminal once the first has gone.
void TestSdxSequence::aDeviceThatGoesAway()
{
    QFETCH(QString, onLost);
    std::optional<PseudoTerminal> first = MakeTerminal();
    const QString link = dir_.filePath("ttyUSB3-" + onLost);
    QVERIFY(QFile::link(first->portPath(), link));
    const QString sequence = written(dir_, "time,A\n0,1\n1.5,2\n");
    const QString path = dir_.filePath("lost-" + onLost + ".csv");
    SdxProcess sdx(sequenceArguments(link)
                   + QStringList{"--on-lost", onLost, "--record", path, sequence});
    QCOMPARE(ReadDevice(*first, FrameBytes({1}).size()), FrameBytes({1}));
    first.reset();
    if (onLost == "stop") {
        QVERIFY(sdx.finish());
        QCOMPARE(sdx.exitCode(), 1);
        QVERIFY2(sdx.err().contains("The line was lost at step 1 of 2; the sequence stopped."),
                 sdx.err().constData());
        QCOMPARE(RowTexts(ReadAll(path)), QStringList({"out 1 1", "lost"}));
        return;
    }
    QVERIFY(AwaitRows(path, 2, "lost"));
    PseudoTerminal second = MakeTerminal();
    QVERIFY(QFile::remove(link) && QFile::link(second.portPath(), link));
    // The frame last sent goes again first, then the rest, later by the time the device was away.
    const QByteArray again = FrameBytes({1}) + FrameBytes({2});
    QCOMPARE(ReadDevice(second, again.size()), again);
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);
    QCOMPARE(RowTexts(ReadAll(path)),
             QStringList({"out 1 1", "lost", "back", "out 1 1", "out 1 2"}));
    QVERIFY2(sdx.err().contains("the sequence waits for it"), sdx.err().constData());
}

QTEST_GUILESS_MAIN(TestSdxSequence)
#include "tst_sdx_sequence.moc"
