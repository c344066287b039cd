// The sdx program's command line, run as a process.

#include "core/system_reason.h"
#include "device/pseudo_terminal.h"
#include "support/process_status.h"
#include "support/sdx_process.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs sdx without any display, as from a plain terminal; what it printed as text.
Run runSdx(const QStringList &arguments)
{
    const SdxRun run = RunSdx(arguments);
    return {run.exitCode, QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err)};
}

} // namespace

class TestSdxProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsExtraPortsWithTheirDevices();
    void listsTheDemoDeviceAsSimulated();
    void refusesAPortPathThatIsNoTerminal_data();
    void refusesAPortPathThatIsNoTerminal();
    void printsVersionAndHelp();
    void refusesAnUnknownOption();
    void aBrokenPipeOnItsOutputIsAnErrorWithAMessage();
    void endsCleanlyOnAnExitSignal_data();
    void endsCleanlyOnAnExitSignal();
};

void TestSdxProgram::listsExtraPortsWithTheirDevices()
{
    Result<PseudoTerminal> a = PseudoTerminal::create();
    Result<PseudoTerminal> b = PseudoTerminal::create();
    QVERIFY(a && b);
    const Run run = runSdx({"--list-ports", "--port", a->portPath(), "--port", b->portPath()});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QStringList extra;
    for (const QString &line : lines) {
        const QStringList fields = line.split('\t');
        QVERIFY2(fields.size() == 3 && fields[0].startsWith("COM"), qPrintable(line));
        if (fields[1] == a->portPath() || fields[1] == b->portPath())
            extra.append(fields[1]);
    }
    QCOMPARE(extra, QStringList({a->portPath(), b->portPath()}));
}

void TestSdxProgram::listsTheDemoDeviceAsSimulated()
{
    const Run run = runSdx({"--list-ports", "--demo"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QRegularExpression("^COM\\d+\\t/dev/\\S+\\tSimulated device$",
                                                 QRegularExpression::MultilineOption)),
             qPrintable(run.out));
}

void TestSdxProgram::refusesAPortPathThatIsNoTerminal_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << "/nonexistent/ttyX";
    QTest::newRow("a plain file") << QStringLiteral(SDX_PROGRAM);
}

void TestSdxProgram::refusesAPortPathThatIsNoTerminal()
{
    QFETCH(QString, path);
    // Also without --list-ports: the window never opens (there is no display to open it on).
    for (const QStringList &arguments :
         {QStringList{"--list-ports", "--port", path}, QStringList{"--port", path}}) {
        const Run run = runSdx(arguments);
        QVERIFY(run.exitCode > 0);
        QVERIFY2(run.err.contains(path), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }
}

void TestSdxProgram::printsVersionAndHelp()
{
    const Run version = runSdx({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.contains(SDX_VERSION), qPrintable(version.out));

    const Run help = runSdx({"--help"});
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--port", "--demo", "--list-ports", "--version"})
        QVERIFY2(help.out.contains(option), option);
}

void TestSdxProgram::refusesAnUnknownOption()
{
    const Run run = runSdx({"--no-such-option"});
    QVERIFY(run.exitCode > 0);
    QVERIFY(run.err.contains("no-such-option"));
}

// The port table goes to a pipe whose reader has gone: the write fails with "Broken pipe", which
// sdx reports, instead of being ended by SIGPIPE without a word.
void TestSdxProgram::aBrokenPipeOnItsOutputIsAnErrorWithAMessage()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY(pty);
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    QProcess process;
    process.setChildProcessModifier([out = ends[1]] { ::dup2(out, STDOUT_FILENO); });
    process.start(QStringLiteral(SDX_PROGRAM), {"--list-ports", "--port", pty->portPath()});
    const bool finished = process.waitForFinished(30000);
    ::close(ends[1]);
    if (!finished)
        process.kill();
    QVERIFY(finished);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.startsWith("sdx: ") && err.contains(SystemReason(EPIPE)), qPrintable(err));
}

void TestSdxProgram::endsCleanlyOnAnExitSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP: the terminal it was started from closed") << SIGHUP;
}

void TestSdxProgram::endsCleanlyOnAnExitSignal()
{
    QFETCH(int, signalNumber);
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY(pty);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SDX_PROGRAM), {"--port", pty->portPath()});
    QVERIFY(process.waitForStarted(30000));
    // Its handlers are in place once SIGTERM is caught.
    const bool watching = QTest::qWaitFor(
        [&] {
            return SignalIs(process.processId(), SIGTERM, Disposition::Caught)
                   || process.state() == QProcess::NotRunning;
        },
        30000);
    QVERIFY(watching && process.state() == QProcess::Running);
    QVERIFY(SignalIs(process.processId(), SIGPIPE, Disposition::Ignored));
    QVERIFY(SignalIs(process.processId(), SIGXFSZ, Disposition::Ignored));

    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    const bool finished = process.waitForFinished(30000);
    if (!finished)
        process.kill();
    QVERIFY(finished);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSdxProgram)
#include "tst_sdx_program.moc"
