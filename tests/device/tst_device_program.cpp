/*
 * Runs the device program as a child process and checks what a user of it sees: the path on its
 * first output line, the frames on its line, its messages, its closing counts and its exit code.
 * The program tests start it with a list of options, wait for the printed path, exchange or
 * collect frames, then end it with a signal and read the counts from standard output. The refusal
 * tests wait for it to end by itself. The last tests start no process and call SerialLine
 * directly, with a pseudo-terminal standing in for a serial port.
 */
#include "device/pseudo_terminal.h"
#include "device/serial_line.h"
#include "device_test_support.h"
#include "support/process_status.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <termios.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

namespace {

void startProgram(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QStringLiteral(SDX_DEVICE_PROGRAM));
    process.setArguments(arguments);
    process.start();
}

// The first line the program prints: the path of its line.
QString firstLine(QProcess &process)
{
    // Waiting also ends when the process is no longer running, so a program that fails at the
    // start yields text that is not the expected path, and the caller's check fails at once.
    RunUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The class has no fields: each test builds its own process or terminal, so
// none depends on another having run.
class TestDeviceProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void echoesOnItsLinkAndEndsCleanlyOnASignal_data();
    void echoesOnItsLinkAndEndsCleanlyOnASignal();
    void streamsOnASerialDeviceGivenByPath();
    void dropsAndCountsTheFramesThatNobodyTakes();
    void refusesBadOptionsWithAMessage_data();
    void refusesBadOptionsWithAMessage();
    void serialLineOpensATerminalRawAtTheSpeedAsked();
    void serialLineRefusesWhatItCannotOpen_data();
    void serialLineRefusesWhatItCannotOpen();
};

void TestDeviceProgram::echoesOnItsLinkAndEndsCleanlyOnASignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestDeviceProgram::echoesOnItsLinkAndEndsCleanlyOnASignal()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess process;
    startProgram(process, {QStringLiteral("--mode"), QStringLiteral("echo"),
                           QStringLiteral("--link"), link});
    const QString path = firstLine(process);
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(process.readAllStandardError()));
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    {
        // The inner scope closes the program side before the signal goes out, so the checks after
        // it find a process that has outlived its reader.
        ProgramSide program(link);
        QVERIFY(program.opened());
        const QByteArray frame = FrameBytes({1.5f, -2.5f});
        QVERIFY(program.send(frame));
        QCOMPARE(program.readBytes(frame.size()), frame);
    }
    // A write to a reader that went away fails like any other write, instead of ending it.
    QVERIFY(SignalIs(process.processId(), SIGPIPE, Disposition::Ignored));
    // By default this signal, raised by a write beyond the file size limit, ends a process.
    QVERIFY(SignalIs(process.processId(), SIGXFSZ, Disposition::Ignored));
    // QProcess::terminate() sends only SIGTERM on Unix, so the rows with SIGINT and SIGHUP need
    // kill().
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(kPatience));
    // A process ended by the signal's default action would be reported as CrashExit; NormalExit
    // shows that the program caught the signal and left by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // firstLine() has already taken the path line, so the closing counts must be all that is left.
    // The single frame counts twice: once received, once sent back.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
             QStringLiteral("Frames sent: 1, frames dropped: 0, frames received: 1 (0 unusable)"));
    // isSymLink() looks at the link itself, so a link left behind would be found even if its
    // target were gone. This must be checked while the temporary directory still exists, as that
    // removes its contents.
    QVERIFY(!QFileInfo(link).isSymLink());
}

// Here the test plays the program on the device side of its own pseudo-terminal, and the
// simulated device opens the terminal side by path, as it would a USB serial adapter.
void TestDeviceProgram::streamsOnASerialDeviceGivenByPath()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    QProcess process;
    startProgram(process,
                 {QStringLiteral("--device"), pty->portPath(), QStringLiteral("--baud"),
                  QStringLiteral("115200"), QStringLiteral("--mode"), QStringLiteral("stream"),
                  QStringLiteral("--channels"), QStringLiteral("2"), QStringLiteral("--rate"),
                  QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("3000"),
                  QStringLiteral("--counter")});
    QCOMPARE(firstLine(process), pty->portPath());

    std::vector<Frame> frames;
    FrameAssembler assembler;
    QVERIFY(RunUntil([&] {
        std::array<char, 8192> buffer{};
        // The inner loop empties the line until read() returns 0 or an error, and RunUntil then
        // tries again. The assembler lives outside the lambda so that a frame split between two
        // reads is still put together.
        for (ssize_t n; (n = ::read(pty->deviceFd(), buffer.data(), buffer.size())) > 0;)
            assembler.feed(QByteArrayView(buffer.data(), n),
                           [&frames](const Frame &frame) { frames.push_back(frame); });
        return frames.size() >= 3000;
    }));
    // The wait ends at 3000 or more, so this exact comparison catches surplus frames that came
    // with the last reads.
    QCOMPARE(frames.size(), std::size_t{3000});
    for (std::size_t n = 0; n < frames.size(); ++n) {
        QCOMPARE(frames[n].size(), std::size_t{2});
        // Channel 0 carries the frame number. A float holds whole numbers exactly up to 2^24, so
        // the numbers here compare without rounding.
        QCOMPARE(frames[n].values()[0], static_cast<float>(n));
    }
    process.terminate();
    QVERIFY(process.waitForFinished(kPatience));
    QCOMPARE(process.exitCode(), 0);
    // The comma belongs to the match: without it, a count such as 30001 would pass too.
    QVERIFY(process.readAllStandardOutput().contains("Frames sent: 3000,"));
}

// The test holds the line's far end and reads nothing for a while: the stream at a rate fills the
// line within milliseconds and drops the rest of what falls due. Every frame it counts as sent is
// on the line, in order, and sent and dropped make up the count.
void TestDeviceProgram::dropsAndCountsTheFramesThatNobodyTakes()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    QProcess process;
    startProgram(process,
                 {QStringLiteral("--device"), pty->portPath(), QStringLiteral("--mode"),
                  QStringLiteral("stream"), QStringLiteral("--rate"), QStringLiteral("100000"),
                  QStringLiteral("--count"), QStringLiteral("20000"), QStringLiteral("--counter")});
    QCOMPARE(firstLine(process), pty->portPath());
    // 20000 frames at 100000 per second fall due within 200 ms, so after this pause the whole
    // count should have been either sent or dropped.
    QTest::qWait(500);

    std::vector<std::uint64_t> numbers;
    FrameAssembler assembler;
    const auto take = [&](QByteArrayView bytes) {
        assembler.feed(bytes, [&numbers](const Frame &frame) {
            numbers.push_back(static_cast<std::uint64_t>(frame.values()[0]));
        });
    };
    // Each read empties the process's error buffer, and a message may arrive in pieces, so the
    // text is collected here before it is searched.
    QString errors;
    QVERIFY(RunUntil([&] {
        std::array<char, 8192> buffer{};
        for (ssize_t n; (n = ::read(pty->deviceFd(), buffer.data(), buffer.size())) > 0;)
            take(QByteArrayView(buffer.data(), n));
        errors += QString::fromLocal8Bit(process.readAllStandardError());
        return errors.contains(QLatin1String("the line stays open"));
    }));
    // Messages and frames travel by separate channels, so seeing the message does not prove that
    // the line is empty. This takes the rest, through the same assembler, before anything is
    // counted.
    take(ReadWhatTheLineHolds(pty->deviceFd()));
    QVERIFY2(errors.contains(QLatin1String("All 20000 frames made: ")), qPrintable(errors));
    process.terminate();
    QVERIFY(process.waitForFinished(kPatience));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QRegularExpressionMatch counts
        = QRegularExpression(QStringLiteral("Frames sent: (\\d+), frames dropped: (\\d+), frames "
                                            "received: 0 \\(0 unusable\\)"))
              .match(out);
    QVERIFY2(counts.hasMatch(), qPrintable(out));
    const std::uint64_t sent = counts.captured(1).toULongLong();
    const std::uint64_t dropped = counts.captured(2).toULongLong();
    // Without a drop the line never filled, and the checks below would prove nothing about lost
    // frames.
    QVERIFY(dropped > 0);
    QCOMPARE(sent + dropped, std::uint64_t{20000});
    // The message on standard error and the counts on standard output must agree.
    QVERIFY2(errors.contains(QStringLiteral("%1 sent, %2 dropped").arg(sent).arg(dropped)),
             qPrintable(errors));

    QCOMPARE(numbers.size(), sent);
    // Finds the first neighbours where the left number is not smaller than the right. Finding none
    // means strictly rising numbers: 5, 9, 10 passes with its gap from drops, while 5, 5 or 9, 5
    // fails.
    QVERIFY(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>())
            == numbers.end());
    // A frame written only in part before a drop would show up here as unusable.
    QCOMPARE(assembler.unusableFrames(), std::uint64_t{0});
}

// The rows expect exit code 2 when the options themselves are wrong, and 1 when they are valid but
// the device cannot be opened.
void TestDeviceProgram::refusesBadOptionsWithAMessage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no channels") << QStringList{"--channels", "0"} << 2 << "channels must be 1";
    QTest::newRow("eleven channels") << QStringList{"--channels", "11"} << 2 << "channels must be";
    QTest::newRow("unknown mode") << QStringList{"--mode", "loop"} << 2
                                  << "--mode is one of: echo, stream, follow";
    QTest::newRow("unknown wave") << QStringList{"--wave", "noise"} << 2 << "--wave is one of";
    QTest::newRow("negative rate") << QStringList{"--rate", "-1"} << 2 << "The rate must be";
    QTest::newRow("rate not a number")
        << QStringList{"--rate", "fast"} << 2 << "--rate needs a number";
    QTest::newRow("negative count")
        << QStringList{"--count", "-5"} << 2 << "--count needs a number";
    // /dev/null exists, so the refusal has to come from the pair of options and not from an absent
    // device.
    QTest::newRow("link with a device")
        << QStringList{"--device", "/dev/null", "--link", "/tmp/x"} << 2 << "--link is for";
    QTest::newRow("speed without a device")
        << QStringList{"--baud", "9600"} << 2 << "--baud is for";
    // 4294967296 is 2^32, which becomes 0 when cut to 32 bits. The row makes sure that the value
    // is refused and not wrapped.
    QTest::newRow("speed beyond an int")
        << QStringList{"--device", "/dev/null", "--baud", "4294967296"} << 2
        << "--baud needs a number";
    QTest::newRow("absent device")
        << QStringList{"--device", "/nonexistent/ttyX"} << 1 << "Cannot open /nonexistent/ttyX";
}

void TestDeviceProgram::refusesBadOptionsWithAMessage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess process;
    startProgram(process, arguments);
    QVERIFY(process.waitForFinished(kPatience));
    QCOMPARE(process.exitCode(), exitCode);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    // A refused start must print nothing here, since whoever starts the program reads the first
    // output line as a path.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestDeviceProgram::serialLineOpensATerminalRawAtTheSpeedAsked()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    Result<SerialLine> line = SerialLine::open(pty->portPath(), 115200);
    QVERIFY2(line, qPrintable(line.reason()));
    termios settings{};
    QCOMPARE(::tcgetattr(line->fd(), &settings), 0);
    QCOMPARE(::cfgetospeed(&settings), speed_t{B115200});
    // ICANON would hold bytes back until a line ends, ECHO would send them back to the device, and
    // ISIG would turn bytes such as 0x03 into signals.
    QCOMPARE(settings.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{0});
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t{CS8});

    // Every byte value passes unchanged, the frame bytes and line-ending bytes included.
    QByteArray all(256, Qt::Uninitialized);
    // The run includes 0x11 and 0x13, which a terminal with software flow control on would take as
    // stop and start marks instead of passing them to the reader.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    QCOMPARE(::write(pty->deviceFd(), all.constData(), 256), ssize_t{256});
    QByteArray received;
    QVERIFY(RunUntil([&] {
        char buffer[256];
        for (ssize_t n; (n = ::read(line->fd(), buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        return received.size() >= 256;
    }));
    QCOMPARE(received, all);
}

void TestDeviceProgram::serialLineRefusesWhatItCannotOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("reason");
    QTest::newRow("absent") << "/nonexistent/ttyX" << 0 << "No such file";
    QTest::newRow("not a terminal") << "/dev/null" << 0 << "not a serial device";
    // This path is no terminal either, yet the reason must name the speed, so an unusable speed
    // has to be reported even for such a path.
    QTest::newRow("a speed no system offers") << "/dev/null" << 12345 << "12345 baud";
}

void TestDeviceProgram::serialLineRefusesWhatItCannotOpen()
{
    QFETCH(QString, path);
    QFETCH(int, baud);
    QFETCH(QString, reason);
    const Result<SerialLine> line = SerialLine::open(path, baud);
    QVERIFY(!line);
    // The path is required next to the cause, so that the message alone tells which device was
    // refused.
    QVERIFY2(line.reason().contains(path) && line.reason().contains(reason),
             qPrintable(line.reason()));
}

// The guiless main creates a QCoreApplication, which gives QProcess its event loop without needing
// a display. The moc include after it is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestDeviceProgram)
#include "tst_device_program.moc"
