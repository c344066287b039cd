// The sdx program's command line, run as a process.

#include "core/system_reason.h"
#include "device/pseudo_terminal.h"
#include "support/process_status.h"
#include "support/sdx_process.h"
#include "support/special_files.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

namespace {

// One finished run of sdx. The -1 stands for no result yet; a process that exits by itself reports
// 0 to 255, so the default cannot pass for a real status.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs sdx without any display, as from a plain terminal; what it printed as text.
Run runSdx(const QStringList &arguments)
{
    // RunSdx hands back raw bytes. They are decoded in the locale's encoding so that the tests can
    // compare them with QString paths and messages.
    const SdxRun run = RunSdx(arguments);
    return {run.exitCode, QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err)};
}

} // namespace

// QTest runs these slots in the order declared, and a slot ending in _data fills the table of rows
// for the test of the same name. The tests share no state: each makes its own terminals, folders
// and processes. Most go through runSdx and look at status, output and errors; the broken pipe and
// the exit signals need control of the process itself, so those two drive a QProcess directly.
class TestSdxProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsExtraPortsWithTheirDevices();
    void listsTheDemoDeviceAsSimulated();
    void refusesAPortPathThatIsNoTerminal_data();
    void refusesAPortPathThatIsNoTerminal();
    void printsVersionAndHelp();
    void leavesQtItsOwnOptions_data();
    void leavesQtItsOwnOptions();
    void usageErrorsEndWithStatus2AndNoWindow_data();
    void usageErrorsEndWithStatus2AndNoWindow();
    void aStyleSheetThatIsNoRegularFileIsRefused_data();
    void aStyleSheetThatIsNoRegularFileIsRefused();
    void aBrokenPipeOnItsOutputIsAnErrorWithAMessage();
    void endsCleanlyOnAnExitSignal_data();
    void endsCleanlyOnAnExitSignal();
};

void TestSdxProgram::listsExtraPortsWithTheirDevices()
{
    // Two terminals rather than one, so that the order of the listed ports can be checked too.
    Result<PseudoTerminal> a = PseudoTerminal::create();
    Result<PseudoTerminal> b = PseudoTerminal::create();
    QVERIFY(a && b);
    const Run run = runSdx({"--list-ports", "--port", a->portPath(), "--port", b->portPath()});
    QCOMPARE(run.exitCode, 0);
    // The output ends in a newline, and splitting there leaves an empty last piece: "x\ny\n" gives
    // "x", "y" and "". Without SkipEmptyParts that piece would fail the three-field check below.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QStringList extra;
    for (const QString &line : lines) {
        const QStringList fields = line.split('\t');
        // Every line must have this shape, including those of ports that the machine itself has.
        QVERIFY2(fields.size() == 3 && fields[0].startsWith("COM"), qPrintable(line));
        // The machine's own ports may be listed as well; picking out only these two keeps the
        // result independent of the hardware.
        if (fields[1] == a->portPath() || fields[1] == b->portPath())
            extra.append(fields[1]);
    }
    // The whole list is compared, so the ports must come in the order of their --port options and
    // once each; a port listed twice would make three entries.
    QCOMPARE(extra, QStringList({a->portPath(), b->portPath()}));
}

void TestSdxProgram::listsTheDemoDeviceAsSimulated()
{
    const Run run = runSdx({"--list-ports", "--demo"});
    QCOMPARE(run.exitCode, 0);
    // MultilineOption lets ^ and $ match at every line, so the row may stand anywhere in the
    // table. The device path is not known beforehand, hence \S+.
    QVERIFY2(run.out.contains(QRegularExpression("^COM\\d+\\t/dev/\\S+\\tSimulated device$",
                                                 QRegularExpression::MultilineOption)),
             qPrintable(run.out));
}

void TestSdxProgram::refusesAPortPathThatIsNoTerminal_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << "/nonexistent/ttyX";
    // The sdx binary itself serves as a file that surely exists but is no terminal.
    QTest::newRow("a plain file") << QStringLiteral(SDX_PROGRAM);
}

void TestSdxProgram::refusesAPortPathThatIsNoTerminal()
{
    QFETCH(QString, path);
    // Also without --list-ports: the window never opens (there is no display to open it on).
    for (const QStringList &arguments :
         {QStringList{"--list-ports", "--port", path}, QStringList{"--port", path}}) {
        const Run run = runSdx(arguments);
        // Above 0, not merely unlike 0, so that the -1 default of Run does not count as a refusal.
        QVERIFY(run.exitCode > 0);
        QVERIFY2(run.err.contains(path), qPrintable(run.err));
        // One bad port stops the whole listing: no part of the table may be printed before the
        // error.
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

// Qt's options, with or without their values, in either of the forms that Qt reads, anywhere on
// the line: the program's own options are read as without them, and no display is needed.
void TestSdxProgram::leavesQtItsOwnOptions_data()
{
    // "PTY" stands for a pseudo-terminal's path, "QSS" for a style sheet's
    QTest::addColumn<QStringList>("arguments");
    // Text that standard output must contain; "PTY" is replaced here too.
    QTest::addColumn<QString>("printed");
    QTest::newRow("a style") << QStringList{"-style", "fusion", "--list-ports", "--port", "PTY"}
                             << "PTY";
    QTest::newRow("a style sheet, a layout direction")
        << QStringList{"--list-ports", "-stylesheet=QSS", "-reverse", "--port", "PTY"} << "PTY";
    // The xcb platform cannot start without a display, so success here means the version is
    // printed without loading it.
    QTest::newRow("a platform, two minus signs")
        << QStringList{"--platform", "xcb", "--version"} << SDX_VERSION;
    QTest::newRow("--help-all lists Qt's options")
        << QStringList{"--help-all"} << "--platform <platformName[:options]>";
    QTest::newRow("--help-all lists the widget style") << QStringList{"--help-all"} << "--style";
    QTest::newRow("--help-all lists the program's options")
        << QStringList{"--help-all"} << "--list-ports";
}

void TestSdxProgram::leavesQtItsOwnOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, printed);
    // The terminal and the style sheet are made for every row, also for those whose arguments name
    // neither.
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY(pty);
    QTemporaryDir dir;
    const QString sheet = dir.filePath("plain.qss");
    QFile file(sheet);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("QWidget {}\n") > 0);
    // Closing writes out QFile's buffer; sdx could otherwise find the sheet empty.
    file.close();
    // The anchors limit this to an argument that is "PTY" and nothing else. "QSS" is replaced
    // inside an argument, since it occurs as "-stylesheet=QSS", which becomes "-stylesheet=" and
    // the path of plain.qss.
    arguments.replaceInStrings(QRegularExpression("^PTY$"), pty->portPath());
    arguments.replaceInStrings("QSS", sheet);
    printed.replace("PTY", pty->portPath());
    const Run run = runSdx(arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(printed), qPrintable(run.out));
}

void TestSdxProgram::usageErrorsEndWithStatus2AndNoWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A piece of the error text; the test checks the "sdx: " before it and the hint to --help on
    // its own.
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << "no-such-option";
    QTest::newRow("an unknown command") << QStringList{"bogus"} << "'bogus' is not a command";
    QTest::newRow("an unknown command with options")
        << QStringList{"frobnicate", "--demo"} << "'frobnicate' is not a command";
    QTest::newRow("a stray word after the options")
        << QStringList{"--demo", "now"} << "unexpected argument 'now'";
    QTest::newRow("Qt's option without its value") << QStringList{"-style"} << "'-style' needs";
    // The "=" form depends on the option: "-stylesheet=QSS" is accepted in the rows further up,
    // while "-platform=xcb" must be refused.
    QTest::newRow("Qt's option with '=' where Qt takes none")
        << QStringList{"-platform=xcb"} << "Unknown option";
}

void TestSdxProgram::usageErrorsEndWithStatus2AndNoWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = runSdx(arguments);
    // Status 2 marks a wrong command line; a failure while running, such as the broken pipe below,
    // ends with 1.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("sdx: ") && run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains("Try 'sdx --help'"), qPrintable(run.err));
}

void TestSdxProgram::aStyleSheetThatIsNoRegularFileIsRefused_data()
{
    // The test fetches the columns kind and what, so AddSpecialRows has to declare both besides
    // adding its rows.
    AddSpecialRows({Special::Pipe, Special::LinkToTerminal, Special::Folder});
}

// Qt would read it before the window opens, and wait for ever on a named pipe.
void TestSdxProgram::aStyleSheetThatIsNoRegularFileIsRefused()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it, while the folder is still there.
    const SpecialFile special(kind, dir.path());
    // The value as a separate argument, the value after "=", and another of Qt's options that
    // names a file, here with --list-ports, where no window is wanted at all.
    for (const QStringList &arguments :
         {QStringList{"-stylesheet", special.path()}, QStringList{"-stylesheet=" + special.path()},
          QStringList{"--list-ports", "-qwindowicon", special.path()}}) {
        const Run run = runSdx(arguments);
        QCOMPARE(run.exitCode, 2);
        // The text leaves its bracket open after the kind of file, so more may follow there.
        QVERIFY2(run.err.startsWith("sdx: " + special.path() + ": not a regular file (" + what),
                 qPrintable(run.err));
    }
    // A path with nothing at it is refused for another reason, the system's own for ENOENT, but
    // with the same status.
    const Run missing = runSdx({"-stylesheet", dir.filePath("none.qss"), "--list-ports"});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains(SystemReason(ENOENT)), qPrintable(missing.err));
}

// The port table goes to a pipe whose reader has gone: the write fails with "Broken pipe", which
// sdx reports, instead of being ended by SIGPIPE without a word.
void TestSdxProgram::aBrokenPipeOnItsOutputIsAnErrorWithAMessage()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY(pty);
    int ends[2];
    // O_CLOEXEC keeps the original descriptor out of sdx. The copy that dup2 makes does not
    // inherit the flag, so standard output stays open across exec. The read end is closed before
    // the start, otherwise the table would fit into the pipe and the write would succeed.
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    QProcess process;
    // Runs in the child between fork and exec, where only async-signal-safe calls such as dup2 are
    // allowed. It replaces standard output alone; standard error still reaches QProcess and is
    // read below.
    process.setChildProcessModifier([out = ends[1]] { ::dup2(out, STDOUT_FILENO); });
    process.start(QStringLiteral(SDX_PROGRAM), {"--list-ports", "--port", pty->portPath()});
    // The result is kept and checked later: a failing QVERIFY returns at once, which would leave
    // the write end open and a hanging sdx running.
    const bool finished = process.waitForFinished(30000);
    ::close(ends[1]);
    if (!finished)
        process.kill();
    QVERIFY(finished);
    // Death by SIGPIPE would show as CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.startsWith("sdx: ") && err.contains(SystemReason(EPIPE)), qPrintable(err));
}

void TestSdxProgram::endsCleanlyOnAnExitSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("qtOptions");
    QTest::newRow("SIGTERM") << SIGTERM << QStringList();
    QTest::newRow("SIGINT") << SIGINT << QStringList();
    QTest::newRow("SIGHUP: the terminal it was started from closed") << SIGHUP << QStringList();
    // Qt's options must not keep the handlers from being installed.
    QTest::newRow("SIGTERM, the window opened with Qt's options")
        << SIGTERM << QStringList{"-style", "fusion", "-reverse"};
}

void TestSdxProgram::endsCleanlyOnAnExitSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, qtOptions);
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY(pty);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window open without a display; the rest of the environment
    // is passed on unchanged.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SDX_PROGRAM), qtOptions + QStringList{"--port", pty->portPath()});
    QVERIFY(process.waitForStarted(30000));
    // Its handlers are in place once SIGTERM is caught.
    const bool watching = QTest::qWaitFor(
        [&] {
            // Also true once the process has ended, so a failed start is noticed at once and not
            // after 30 seconds. The check after the wait tells the two cases apart. Signalling
            // earlier would meet the default action, which kills the process.
            return SignalIs(process.processId(), SIGTERM, Disposition::Caught)
                   || process.state() == QProcess::NotRunning;
        },
        30000);
    QVERIFY(watching && process.state() == QProcess::Running);
    // With these two ignored, writing to a closed pipe or past the file size limit returns an
    // error (EPIPE, EFBIG) instead of ending the process.
    QVERIFY(SignalIs(process.processId(), SIGPIPE, Disposition::Ignored));
    QVERIFY(SignalIs(process.processId(), SIGXFSZ, Disposition::Ignored));

    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    const bool finished = process.waitForFinished(30000);
    if (!finished)
        process.kill();
    QVERIFY(finished);
    // The signal must lead to an ordinary exit with status 0; a process killed by it would give
    // CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The test itself shows no window, so it runs on a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestSdxProgram)
#include "tst_sdx_program.moc"
