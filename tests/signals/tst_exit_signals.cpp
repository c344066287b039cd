// The exit signals in a child process: each one reaches the event loop, a signal ignored from the
// start stays ignored (nohup), and a program whose event loop is stuck still ends, once the grace
// is over or at once on a second signal.

#include "support/child_process.h"

#include <QProcess>
#include <QTest>

#include <csignal>

using sdx::test::AwaitSaid;
using sdx::test::Finished;
using sdx::test::kPatience;

namespace {

void start(QProcess &child, const char *mode, int graceSeconds)
{
    child.start(QStringLiteral(SDX_EXIT_SIGNALS_CHILD),
                {QLatin1String(mode), QString::number(graceSeconds)});
}

void send(const QProcess &child, int signalNumber)
{
    QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
}

} // namespace

class TestExitSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachExitSignalReachesTheEventLoop_data();
    void eachExitSignalReachesTheEventLoop();
    void aHangUpIgnoredFromTheStartStaysIgnored();
    void aStuckLoopEndsByTheSignalOnceTheGraceIsOver();
    void aSecondSignalEndsAStuckLoopAtOnce();
};

void TestExitSignals::eachExitSignalReachesTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestExitSignals::eachExitSignalReachesTheEventLoop()
{
    QFETCH(int, signalNumber);
    QProcess child;
    start(child, "loop", 60);
    QVERIFY(AwaitSaid(child, "ready\n"));
    send(child, signalNumber);
    QVERIFY(Finished(child));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(),
             QByteArray("received ") + QByteArray::number(signalNumber) + '\n');
}

void TestExitSignals::aHangUpIgnoredFromTheStartStaysIgnored()
{
    QProcess child;
    const auto saved = std::signal(SIGHUP, SIG_IGN);
    start(child, "loop", 60);
    const bool started = child.waitForStarted(kPatience);
    std::signal(SIGHUP, saved);
    QVERIFY(started);
    QVERIFY(AwaitSaid(child, "ready\n"));
    send(child, SIGHUP);
    send(child, SIGTERM);
    QVERIFY(Finished(child));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("received 15\n"));
}

void TestExitSignals::aStuckLoopEndsByTheSignalOnceTheGraceIsOver()
{
    QProcess child;
    start(child, "stuck", 1);
    QVERIFY(AwaitSaid(child, "ready\n"));
    send(child, SIGTERM);
    QVERIFY2(Finished(child), "still running");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), SIGTERM);
}

// The grace is far longer than the test's patience: only the second signal can end the child.
void TestExitSignals::aSecondSignalEndsAStuckLoopAtOnce()
{
    QProcess child;
    start(child, "stuck", 3600);
    QVERIFY(AwaitSaid(child, "ready\n"));
    send(child, SIGHUP);
    QVERIFY(AwaitSaid(child, "still stuck\n"));
    send(child, SIGINT);
    QVERIFY2(Finished(child), "still running");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), SIGINT);
}

QTEST_GUILESS_MAIN(TestExitSignals)
#include "tst_exit_signals.moc"
