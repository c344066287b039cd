// sdx sequence beside the program that holds the port, as processes on a real pseudo-terminal:
// the frames go through the holder's socket and queue, the holder's recording has them, and
// --record has both ways on the holder's clock; a differing baud rate, a holder that goes away and
// a holder that runs a sequence of its own end the run with their reasons.

#include "service/socket_place.h"
#include "support/frames.h"
#include "support/sdx_process.h"
#include "support/waiting.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>

using namespace sdx;
using namespace sdx::test;

class TestSdxSequenceShared : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void theFramesGoThroughTheHolderAndBothRecordingsHaveThem();
    void aBaudRateOtherThanTheHoldersIsRefused();
    void theHolderGoingAwayStopsTheRun();
    void aHolderRunningASequenceRefusesTheFramesAndTheRunStops();

private:
    QStringList environment() const
    {
        return {QStringLiteral("XDG_RUNTIME_DIR=") + runtime_->path()};
    }
    QString socket() const { return runtime_->path() + QStringLiteral("/sdx/COM301"); }
    QStringList line(const QString &baud = QStringLiteral("115200")) const
    {
        return {QStringLiteral("--port"), pty_->portPath(), QStringLiteral("--baud"), baud};
    }
    QString file(const QString &name) const { return files_.filePath(name); }
    QString written(const QString &name, const QByteArray &content) const
    {
        QFile out(file(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(name));
        return file(name);
    }
    // A holder that serves the line: sdx record unless the arguments say otherwise.
    std::unique_ptr<SdxProcess> holder(const QStringList &arguments)
    {
        auto process = std::make_unique<SdxProcess>(arguments, environment());
        if (!RunUntil([&] { return service::ProbeSocket(socket()) == service::SocketState::Live; },
                      20'000))
            qWarning("the holder does not serve: %s", process->err().constData());
        return process;
    }
    std::unique_ptr<SdxProcess> recordingHolder()
    {
        return holder(QStringList{QStringLiteral("record")} + line()
                      + QStringList{QStringLiteral("--output"), file(QStringLiteral("held.csv"))});
    }
    // Plays a device that answers every frame with the same frame until the process ends.
    QByteArray echoUntilEnd(SdxProcess &sdx)
    {
        QByteArray got;
        while (sdx.running()) {
            char buffer[4096];
            const ssize_t n = ::read(pty_->deviceFd(), buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, n);
                WriteDevice(*pty_, QByteArrayView(buffer, n));
            } else {
                sdx.finish(5);
            }
        }
        return got + ReadUntilQuiet(*pty_);
    }

    QTemporaryDir files_;
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<PseudoTerminal> pty_;
};

void TestSdxSequenceShared::init()
{
    QVERIFY(files_.isValid());
    runtime_ = std::make_unique<QTemporaryDir>();
    pty_ = std::make_unique<PseudoTerminal>(MakeTerminal());
}

void TestSdxSequenceShared::cleanup()
{
    pty_.reset();
    runtime_.reset();
}

void TestSdxSequenceShared::theFramesGoThroughTheHolderAndBothRecordingsHaveThem()
{
    const auto held = recordingHolder();
    const QString steps = written(QStringLiteral("steps.csv"), "time,step,Setpoint,Gain\n"
                                                               "0,,10,1\n"
                                                               "0.2,,20,\n"
                                                               "0.3,,30,3\n"
                                                               "0.5,ramp 10,10,3\n"
                                                               "0.7,hold\n");
    SdxProcess sequence(
        QStringList{QStringLiteral("sequence")} + line()
            + QStringList{QStringLiteral("--record"), file(QStringLiteral("run.csv")), steps},
        environment());
    const QByteArray wire = echoUntilEnd(sequence);
    QVERIFY2(sequence.exitCode() == 0, sequence.err().constData());
    // On the wire once each, in the file's order, an empty cell a slot not sent.
    const QList<QList<float>> sent{{10, 1}, {20}, {30, 3}, {20, 3}, {10, 3}};
    QByteArray expected;
    for (const QList<float> &values : sent)
        expected += FrameBytes(values);
    QCOMPARE(wire, expected);

    const auto outRows = [](const QList<QStringList> &rows) {
        QList<QStringList> out;
        for (const QStringList &row : rows)
            if (row.value(2) == u"out")
                out.append(row);
        return out;
    };
    QVERIFY(AwaitRows(file(QStringLiteral("held.csv")), sent.size(), QStringLiteral("out")));
    const QList<QStringList> heldRows = RecordedRows(ReadAll(file(QStringLiteral("held.csv"))));
    const QList<QStringList> runRows = RecordedRows(ReadAll(file(QStringLiteral("run.csv"))));
    const QList<QStringList> heldOut = outRows(heldRows);
    const QList<QStringList> runOut = outRows(runRows);
    QCOMPARE(heldOut.size(), sent.size());
    QCOMPARE(runOut.size(), sent.size());
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const std::optional<Frame> frame = RowFrame(runOut[i]);
        QVERIFY(frame);
        QCOMPARE(QList<float>(frame->values().begin(), frame->values().end()), sent[i]);
        // The same row on the holder's clock in both files.
        QCOMPARE(runOut[i].value(0), heldOut[i].value(0));
        QCOMPARE(runOut[i].mid(2), heldOut[i].mid(2));
    }
    // The answers, as the holder's stream told them.
    qsizetype answers = 0;
    for (const QStringList &row : runRows) {
        if (row.value(2) != u"in")
            continue;
        ++answers;
        QVERIFY2(
            std::any_of(heldRows.begin(), heldRows.end(),
                        [&](const QStringList &held) { return held.value(0) == row.value(0); }),
            qPrintable(row.join(u',')));
    }
    QVERIFY(answers > 0);
    QVERIFY(held->running());
}

void TestSdxSequenceShared::aBaudRateOtherThanTheHoldersIsRefused()
{
    const auto held = recordingHolder();
    const QString steps = written(QStringLiteral("steps.csv"), "time,Setpoint\n0,1\n");
    const SdxRun refused = RunSdx(QStringList{QStringLiteral("sequence")}
                                      + line(QStringLiteral("9600")) + QStringList{steps},
                                  environment());
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("is open in another program at 115200 baud, not at 9600"),
             refused.err.constData());
    QCOMPARE(ReadUntilQuiet(*pty_), QByteArray());
    QVERIFY(held->running());
}

void TestSdxSequenceShared::theHolderGoingAwayStopsTheRun()
{
    const auto held = recordingHolder();
    const QString steps = written(QStringLiteral("steps.csv"), "time,step,Setpoint\n"
                                                               "0,,5\n"
                                                               "60,hold\n");
    SdxProcess sequence(QStringList{QStringLiteral("sequence")} + line() + QStringList{steps},
                        environment());
    QCOMPARE(ReadDevice(*pty_, FrameBytes({5}).size()), FrameBytes({5}));
    held->signal(SIGTERM);
    QVERIFY(held->finish());
    QVERIFY(sequence.finish(10'000));
    QCOMPARE(sequence.exitCode(), 1);
    QVERIFY2(sequence.err().contains("the program holding COM301"), sequence.err().constData());
    QVERIFY2(sequence.err().contains("closed it"), sequence.err().constData());
}

void TestSdxSequenceShared::aHolderRunningASequenceRefusesTheFramesAndTheRunStops()
{
    const QString own = written(QStringLiteral("own.csv"), "time,step,Setpoint\n"
                                                           "0,,7\n"
                                                           "60,hold\n");
    const auto held = holder(QStringList{QStringLiteral("sequence")} + line() + QStringList{own});
    QCOMPARE(ReadDevice(*pty_, FrameBytes({7}).size()), FrameBytes({7}));
    const QString steps = written(QStringLiteral("steps.csv"), "time,Setpoint\n0,1\n0.1,2\n");
    const SdxRun refused = RunSdx(
        QStringList{QStringLiteral("sequence")} + line() + QStringList{steps}, environment());
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(
        refused.err.contains("frame 1 (line 2, due at 0.000 s) was not sent: Error: A sequence "
                             "is running."),
        refused.err.constData());
    QVERIFY2(refused.err.contains("runs a sequence of its own"), refused.err.constData());
    // One frame refused and the run stopped: the second was never asked for.
    QVERIFY2(!refused.err.contains("frame 2"), refused.err.constData());
    QCOMPARE(ReadUntilQuiet(*pty_), QByteArray());
    QVERIFY(held->running());
    held->signal(SIGTERM);
    QVERIFY(held->finish());
    QCOMPARE(held->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSdxSequenceShared)
#include "tst_sdx_sequence_shared.moc"
