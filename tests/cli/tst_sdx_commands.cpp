// The commands of sdx without a window, as a script meets them: help, usage errors, ports that
// cannot be opened, sdx ports and sdx send, each run as the real program.

#include "support/frames.h"
#include "support/sdx_process.h"

#include <QDir>
#include <QSerialPort>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sdx;
using namespace sdx::test;

namespace {

// Whatever else came within a moment: nothing, after a frame that was written whole.
QByteArray moreBytes(const PseudoTerminal &pty)
{
    // The pause gives a late byte time to arrive. One read is enough, since callers only ask
    // whether the result is empty; end of data and a failed read both count as nothing.
    QTest::qWait(100);
    char buffer[256];
    const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

} // namespace

// QTest runs a test once for each row that its _data twin adds, on this one object, so dir_ and
// shared_ keep their files from row to row. The tests judge sdx by what a script can see: its
// output, the files it leaves, the bytes on the terminal and its exit status, which is 0 for
// success, 1 for a port or output that cannot be used and 2 for a wrong command line.
class TestSdxCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portsPrintsWhatListPortsPrints_data();
    void portsPrintsWhatListPortsPrints();
    void eachCommandHasItsHelp_data();
    void eachCommandHasItsHelp();
    void usageErrorsSayWhatIsWrongAndTouchNothing_data();
    void usageErrorsSayWhatIsWrongAndTouchNothing();
    void portThatCannotBeOpenedFailsWithTheReason_data();
    void portThatCannotBeOpenedFailsWithTheReason();
    void anOutputThatIsNoRegularFileIsRefused_data();
    void anOutputThatIsNoRegularFileIsRefused();
    void sendWritesOneFrameBeforeItEnds_data();
    void sendWritesOneFrameBeforeItEnds();

private:
    // Adds to environment only when LSAN_OPTIONS names a suppressions file; the caller must hand
    // both the returned path and the environment to RunSdx. An empty result makes the caller skip
    // its row.
    QString programForAnotherUser(QStringList &environment);

    // Shared by all rows: a check that an output file does not exist holds only as long as no
    // earlier row created it.
    QTemporaryDir dir_;
    // Where another user can reach a copy of the program: dir_ may be below a folder that only
    // its owner may enter (a clone under /root).
    QTemporaryDir shared_{QDir::tempPath() + QStringLiteral("/sdx-shared-XXXXXX")};
};

// A copy of the program, and of the sanitizers' suppressions that the environment names, where
// every user can reach them; empty when there is no such place.
QString TestSdxCommands::programForAnotherUser(QStringList &environment)
{
    // QTemporaryDir makes its folder for the owner alone, so others first need leave to enter and
    // read it.
    if (!shared_.isValid() || ::chmod(QFile::encodeName(shared_.path()).constData(), 0755) != 0)
        return {};
    // Reaching a file takes search permission on every folder above it, so one closed ancestor
    // spoils the place: below /root at mode 0700 the walk stops there and the result is empty. The
    // folder itself was opened above, so the walk starts at its parent.
    for (QDir up(shared_.path()); up.cdUp();) {
        struct stat status {};
        if (::stat(QFile::encodeName(up.path()).constData(), &status) != 0
            || (status.st_mode & S_IXOTH) == 0)
            return {};
        if (up.isRoot())
            break;
    }
    const QString program = shared_.filePath(QStringLiteral("sdx"));
    // QFile::copy does not overwrite, so a copy from an earlier row is used again. Other users may
    // read and run it but not write to it.
    if (!QFileInfo::exists(program)
        && (!QFile::copy(QStringLiteral(SDX_PROGRAM), program)
            || !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                                   | QFile::ExeOther)))
        return {};
    // Sanitizer options are separated by colons, so the path runs up to the next one: from
    // "suppressions=/src/lsan.supp:verbosity=1" it takes "/src/lsan.supp".
    static const QRegularExpression kSuppressions(QStringLiteral("suppressions=([^:]+)"));
    QString options = qEnvironmentVariable("LSAN_OPTIONS");
    if (const QRegularExpressionMatch found = kSuppressions.match(options); found.hasMatch()) {
        const QString copy = shared_.filePath(QStringLiteral("lsan.supp"));
        // An older copy has to go first, because QFile::copy fails when the target exists.
        QFile::remove(copy);
        if (!QFile::copy(found.captured(1), copy)
            || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadOther))
            return {};
        // Only the path is exchanged and the other options stay, as in
        // "suppressions=/tmp/sdx-shared-abc123/lsan.supp:verbosity=1".
        environment.append(
            QStringLiteral("LSAN_OPTIONS=")
            + options.replace(found.capturedStart(1), found.capturedLength(1), copy));
    }
    return program;
}

void TestSdxCommands::portsPrintsWhatListPortsPrints_data()
{
    QTest::addColumn<int>("given");
    QTest::newRow("the system's ports") << 0;
    QTest::newRow("and two paths given with --port") << 2;
}

void TestSdxCommands::portsPrintsWhatListPortsPrints()
{
    QFETCH(int, given);
    std::vector<PseudoTerminal> ptys;
    QStringList portsCommand{"ports"};
    QStringList listPorts{"--list-ports"};
    for (int i = 0; i < given; ++i) {
        ptys.push_back(MakeTerminal());
        portsCommand += {"--port", ptys.back().portPath()};
        listPorts += {"--port", ptys.back().portPath()};
    }
    const SdxRun ports = RunSdx(portsCommand);
    const SdxRun listed = RunSdx(listPorts);
    QCOMPARE(ports.exitCode, 0);
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(ports.out, listed.out);
    QVERIFY(ports.err.isEmpty());
    // Equal outputs could both lack a given path, so each one is looked for as well; with none
    // given the loop does nothing.
    for (const PseudoTerminal &pty : ptys)
        QVERIFY2(ports.out.contains(pty.portPath().toUtf8()), ports.out.constData());
}

void TestSdxCommands::eachCommandHasItsHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("ports") << "ports" << QStringList{"Usage: sdx ports", "--port PATH"};
    QTest::newRow("record") << "record"
                            << QStringList{"Usage: sdx record", "--port NAME|PATH", "--baud N",
                                           "--count N",         "--seconds S",      "--output FILE",
                                           "--names FILE",      "Exit status"};
    QTest::newRow("send") << "send"
                          << QStringList{"Usage: sdx send", "--port", "--baud", "VALUE", "FD FF"};
    QTest::newRow("collect") << "collect"
                             << QStringList{"Usage: sdx collect", "--count N", "--output FILE"};
}

void TestSdxCommands::eachCommandHasItsHelp()
{
    QFETCH(QString, command);
    QFETCH(QStringList, mentions);
    for (const QString &help : {QString("--help"), QString("-h")}) {
        // Help wins over everything else on the line, a missing port included.
        const SdxRun run = RunSdx(command == "ports" ? QStringList{command, help}
                                                     : QStringList{command, "--baud", "x", help});
        // A baud rate of "x" would otherwise be a usage error with status 2; status 0 and an empty
        // error stream show that help was answered first.
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        for (const QString &mention : mentions)
            QVERIFY2(run.out.contains(mention.toUtf8()), qPrintable(mention));
        // Keeps the help within a terminal of 80 columns. The length is in bytes, so a character
        // outside ASCII counts more than once.
        for (const QByteArray &line : run.out.split('\n'))
            QVERIFY2(line.size() <= 79, line.constData());
    }
    const SdxRun top = RunSdx({"--help"});
    QVERIFY2(top.out.contains(QString("sdx %1").arg(command).toUtf8()), top.out.constData());
}

void TestSdxCommands::usageErrorsSayWhatIsWrongAndTouchNothing_data()
{
    QTest::addColumn<QStringList>("arguments"); // "PORT" stands for a good port
    QTest::addColumn<QString>("message");
    // A complete good start, so that in the rows built on it only what is added after it is wrong.
    const QStringList line{"--port", "PORT", "--baud", "9600"};
    QTest::newRow("no port") << QStringList{"record", "--baud", "9600"} << "'--port' is required";
    QTest::newRow("no baud") << QStringList{"send", "--port", "PORT"} << "'--baud' is required";
    QTest::newRow("baud not a number")
        << QStringList{"record", "--port", "PORT", "--baud", "fast"} << "invalid baud rate 'fast'";
    // The limit is 2^31 - 1. This number, 2^32, still fits a 64-bit integer, while the one in the
    // next row does not; both must be reported as too large and not as text that is no number.
    QTest::newRow("baud too large for the line")
        << QStringList{"send", "--port", "PORT", "--baud", "4294967296"}
        << "invalid baud rate '4294967296': too large, the largest rate accepted is 2147483647";
    QTest::newRow("baud too large for any number")
        << QStringList{"record", "--port", "PORT", "--baud", "99999999999999999999999"}
        << "too large, the largest rate accepted is 2147483647";
    QTest::newRow("baud zero") << QStringList{"collect", "--port", "PORT",     "--baud", "0",
                                              "--count", "1",      "--output", "x"}
                               << "invalid baud rate '0'";
    QTest::newRow("option without its value")
        << QStringList{"record", "--port", "PORT", "--baud"} << "'--baud' needs a value";
    QTest::newRow("unknown option")
        << QStringList{"record"} + line + QStringList{"--frobnicate"} << "unknown option";
    QTest::newRow("unknown short option")
        << QStringList{"send"} + line + QStringList{"-x"} << "unknown option '-x'";
    QTest::newRow("option twice") << QStringList{"record"} + line + QStringList{"--baud", "19200"}
                                  << "more than once";
    QTest::newRow("stray operand")
        << QStringList{"record"} + line + QStringList{"now"} << "unexpected argument 'now'";
    QTest::newRow("count and seconds")
        << QStringList{"record"} + line + QStringList{"--count", "5", "--seconds", "1"}
        << "cannot be given together";
    QTest::newRow("count zero") << QStringList{"record"} + line + QStringList{"--count", "0"}
                                << "invalid count '0'";
    QTest::newRow("count negative")
        << QStringList{"record"} + line + QStringList{"--count", "-5"} << "invalid count '-5'";
    QTest::newRow("seconds with a comma")
        << QStringList{"record"} + line + QStringList{"--seconds", "2,5"}
        << "invalid number of seconds '2,5'";
    QTest::newRow("value with a comma")
        << QStringList{"send"} + line + QStringList{"1,5"}
        << "'1,5' is not a number (the decimal separator is a point)";
    QTest::newRow("value not a number")
        << QStringList{"send"} + line + QStringList{"12", "abc"} << "'abc' is not a number";
    // Send in the window would read the number at its start; a script's typo is refused instead.
    QTest::newRow("value with text after the number")
        << QStringList{"send"} + line + QStringList{"1e3x"} << "'1e3x' is not a number";
    // The largest finite float is about 3.4e38, so 1e39 is a well-formed number that no float can
    // hold.
    QTest::newRow("value beyond a float")
        << QStringList{"send"} + line + QStringList{"1e39"} << "'1e39' is beyond the range";
    QTest::newRow("eleven values")
        << QStringList{"send"} + line + QString("1 2 3 4 5 6 7 8 9 10 11").split(' ')
        << "11 values given: a frame carries at most 10";
    QTest::newRow("collect without count")
        << QStringList{"collect"} + line + QStringList{"--output", "x"} << "'--count' is required";
    QTest::newRow("collect without output")
        << QStringList{"collect"} + line + QStringList{"--count", "1"} << "'--output' is required";
    QTest::newRow("ports with an operand") << QStringList{"ports", "all"} << "unexpected argument";
    // For ports, a path that is no terminal counts as a wrong command line, status 2, while
    // record, send and collect end with 1 for a port they cannot open.
    QTest::newRow("ports with a path that is no terminal")
        << QStringList{"ports", "--port", "/nonexistent/ttyX"} << "/nonexistent/ttyX";
}

void TestSdxCommands::usageErrorsSayWhatIsWrongAndTouchNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    PseudoTerminal pty = MakeTerminal();
    arguments.replaceInStrings(QRegularExpression("^PORT$"), pty.portPath());
    const QString output = dir_.filePath("x");
    // The anchors make only a whole argument match. Without them the x in "-x" or "1e3x" would be
    // replaced by the output path as well.
    arguments.replaceInStrings(QRegularExpression("^x$"), output);
    const SdxRun run = RunSdx(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    const QString err = QString::fromLocal8Bit(run.err);
    QVERIFY2(err.startsWith(QString("sdx %1: ").arg(arguments.first())), qPrintable(err));
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(err.contains(QString("Try 'sdx %1 --help'").arg(arguments.first())), qPrintable(err));
    // The arguments have to be checked before anything is opened for writing: a wrong line leaves
    // neither a new file nor bytes on the terminal.
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(moreBytes(pty).isEmpty());
}

void TestSdxCommands::portThatCannotBeOpenedFailsWithTheReason_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("port"); // absent, plain file, unknown name, busy, forbidden
    QTest::addColumn<QString>("message");
    // Three commands times five states of the port make fifteen rows; the commands have to give
    // the same reason for the same state.
    for (const QString command : {"record", "send", "collect"}) {
        const QByteArray c = command.toUtf8();
        QTest::addRow("%s: absent", c.constData()) << command << "absent"
                                                   << "is not there";
        QTest::addRow("%s: not a terminal", c.constData()) << command << "plain file"
                                                           << "it is not a terminal";
        QTest::addRow("%s: unknown name", c.constData()) << command << "unknown name"
                                                         << "there is no port COM999";
        QTest::addRow("%s: in use", c.constData()) << command << "busy"
                                                   << "is in use by another program";
        QTest::addRow("%s: no permission", c.constData()) << command << "forbidden"
                                                          << "add your user to the dialout group";
    }
}

void TestSdxCommands::portThatCannotBeOpenedFailsWithTheReason()
{
    QFETCH(QString, command);
    QFETCH(QString, port);
    QFETCH(QString, message);
    PseudoTerminal pty = MakeTerminal();
    QString path = pty.portPath();
    // Declared out here, so that in the busy case the port stays open until sdx has run.
    QSerialPort holder;
    std::function<void()> childSetup;
    QString program = QStringLiteral(SDX_PROGRAM);
    QStringList environment;
    if (port == "absent") {
        path = dir_.filePath("ttyUSB9");
    } else if (port == "plain file") {
        path = QStringLiteral(SDX_PROGRAM);
    } else if (port == "unknown name") {
        path = "COM999";
    } else if (port == "busy") {
        // QSerialPort claims the port for itself alone, which is what sdx then runs into.
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    } else {
        // Mode 0600 holds back everyone but the owner and root. The case therefore needs a child
        // with another user id, and the test must be root to switch to one.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        if (::geteuid() != 0)
            QSKIP("the test needs to be root to run sdx as another user");
        program = programForAnotherUser(environment);
        if (program.isEmpty())
            QSKIP("no folder that another user can reach to hold a copy of sdx");
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. If either call fails, status 99 cannot be mistaken for the expected 1.
        childSetup = [] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        };
    }
    const QString output = dir_.filePath("never.txt");
    QStringList arguments{command, "--port", path, "--baud", "9600"};
    // The arguments follow the command, since send writes no file and collect insists on a count.
    // A mistake in them would end with status 2 and hide the case under test.
    if (command != "send")
        arguments += {"--output", output};
    if (command == "collect")
        arguments += {"--count", "5"};
    const SdxRun run = RunSdx(arguments, environment, childSetup, program);
    QCOMPARE(run.exitCode, 1);
    const QString err = QString::fromLocal8Bit(run.err);
    QVERIFY2(err.startsWith(QString("sdx %1: ").arg(command)) && err.contains(message),
             qPrintable(err));
    QVERIFY(!err.contains("Try 'sdx"));
    QVERIFY(!QFileInfo::exists(output));
}

void TestSdxCommands::anOutputThatIsNoRegularFileIsRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("record") << "record";
    QTest::newRow("collect") << "collect";
}

// A named pipe without a reader would keep the open waiting for ever.
void TestSdxCommands::anOutputThatIsNoRegularFileIsRefused()
{
    QFETCH(QString, command);
    PseudoTerminal pty = MakeTerminal();
    // The command is part of the name because dir_ outlives the row and mkfifo fails on a name
    // that exists.
    const QString fifo = dir_.filePath(command + ".fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QStringList arguments{command, "--port", pty.portPath(), "--baud", "9600", "--output", fifo};
    if (command == "collect")
        arguments += {"--count", "5"};
    const SdxRun run = RunSdx(arguments);
    QCOMPARE(run.exitCode, 1);
    const QString err = QString::fromLocal8Bit(run.err);
    QVERIFY2(
        err.startsWith(QString("sdx %1: %2: not a regular file (a named pipe)").arg(command, fifo)),
        qPrintable(err));
}

void TestSdxCommands::sendWritesOneFrameBeforeItEnds_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("baud");
    // A leading minus may start an option or a number: "-2" is taken as a value here, whereas "-x"
    // is refused as an unknown option.
    QTest::newRow("negative numbers are values")
        << QStringList{"1.5", "-2"} << FrameBytes({1.5f, -2}) << "9600";
    QTest::newRow("no values: the empty frame")
        << QStringList{} << QByteArray("\xFD\xFF") << "9600";
    // Frames are compared as bytes, so "-0" must keep its sign: -0.0f and 0.0f are equal as
    // numbers but differ in their sign bit.
    QTest::newRow("a sign, a point, an exponent, as Send reads a box")
        << QStringList{"-.5", "+7", "1e3", "0012.50", "-0"}
        << FrameBytes({-0.5f, 7, 1000, 12.5f, -0.0f}) << "115200";
    // A float has 24 significant bits, so 16777217, or 2^24 + 1, lies halfway between 16777216 and
    // 16777218 and goes to the even neighbour, 16777216.
    QTest::newRow("rounded to the nearest float")
        << QStringList{"0.1", "16777217"} << FrameBytes({0.1f, 16777216.0f}) << "57600";
    QTest::newRow("ten values") << QString("0 1 2 3 4 5 6 7 8 9").split(' ')
                                << FrameBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) << "1000000";
    // What follows "--" is read as values, and the "--" itself adds nothing to the frame.
    QTest::newRow("values after --") << QStringList{"--", "-1"} << FrameBytes({-1}) << "2400";
}

void TestSdxCommands::sendWritesOneFrameBeforeItEnds()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, frame);
    QFETCH(QString, baud);
    PseudoTerminal pty = MakeTerminal();
    const SdxRun run
        = RunSdx(QStringList{"send", "--port", pty.portPath(), "--baud", baud} + values);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // sdx has already ended here, so the frame must have left the program before it exits; bytes
    // still held in its own buffers would be missing.
    QCOMPARE(ReadDevice(pty, frame.size()), frame);
    QVERIFY(moreBytes(pty).isEmpty());
}

QTEST_GUILESS_MAIN(TestSdxCommands)
#include "tst_sdx_commands.moc"
