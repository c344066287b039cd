// The program when things go wrong under load: the real window on a pseudo-terminal, with the
// device played from a thread of the test at full speed. The device goes away mid-stream, the
// log's disk fills up mid-run, the process is killed or hung up mid-run, and the line carries
// random bytes with frames embedded in them. A window in a child process is given a named pipe or
// a terminal as its file, and is ended by a signal while a message box waits.

#include "collect/collection_run.h"
#include "core/system_reason.h"
#include "protocol/value_text.h"
#include "signals/exit_signals.h"
#include "support/child_process.h"
#include "support/collect_fixture.h"
#include "support/counted_stream.h"
#include "support/csv_reading.h"
#include "support/file_size_limit.h"
#include "support/frame_tap.h"
#include "support/special_files.h"
#include "support/waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>

using namespace sdx;
using namespace sdx::test;

namespace {

QByteArray countedLine(std::uint64_t n)
{
    QByteArray line;
    for (std::size_t c = 0; c < kMaxGroups; ++c)
        line += ValueText(CountedStreamValue(n, c)).toUtf8() + ' ';
    return line + "\r\n";
}

// A log of the counted stream: the header, the empty line, then frames 0, 1, 2 ... each on its
// whole line. Returns the number of whole lines, or a failure; only the last line may be cut
// short, and only when lastMayBeCut.
std::optional<qsizetype> countedLines(const QByteArray &log, bool lastMayBeCut, QString &fault)
{
    const qsizetype bodyAt = log.indexOf("\r\n\r\n");
    if (!log.startsWith("Tavrel Serial Data collected on ") || bodyAt < 0) {
        fault = QStringLiteral("no header");
        return std::nullopt;
    }
    QByteArrayView rest = QByteArrayView(log).sliced(bodyAt + 4);
    qsizetype lines = 0;
    for (; !rest.isEmpty(); ++lines) {
        const QByteArray line = countedLine(std::uint64_t(lines));
        if (rest.startsWith(line)) {
            rest = rest.sliced(line.size());
            continue;
        }
        if (lastMayBeCut && QByteArrayView(line).startsWith(rest))
            return lines;
        fault = QStringLiteral("line %1 is not frame %2: \"%3\"")
                    .arg(lines + 1)
                    .arg(lines)
                    .arg(QString::fromUtf8(rest.first(std::min<qsizetype>(rest.size(), 80))));
        return std::nullopt;
    }
    return lines;
}

// The lock files of an open port: "LCK.." and the device's name below /dev, in whichever of the
// lock folders QSerialPort could use.
QStringList locksOf(const QString &portPath)
{
    QString name = portPath;
    name.remove(0, qsizetype(sizeof "/dev/" - 1)).replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList locks;
    for (const QString &dir :
         {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
          QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
          QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/run/lock"),
          QDir::tempPath()}) {
        const QString lock = dir + QStringLiteral("/LCK..") + name;
        if (QFileInfo::exists(lock) && !locks.contains(lock))
            locks.append(lock);
    }
    return locks;
}

// Bytes that the device sent and the program has not read yet, seen through a descriptor of the
// terminal side opened before the program took the port for itself.
class UnreadInput {
public:
    explicit UnreadInput(const QString &portPath)
        : fd_(::open(QFile::encodeName(portPath).constData(),
                     O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {}
    ~UnreadInput() { ::close(fd_); }
    UnreadInput(const UnreadInput &) = delete;
    UnreadInput &operator=(const UnreadInput &) = delete;
    int bytes() const
    {
        int waiting = -1;
        return ::ioctl(fd_, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

private:
    int fd_;
};

} // namespace

class TestFaults : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { tearDown(); }

    void aDeviceLostMidStreamClosesThePortAndTheProgramCarriesOn_data();
    void aDeviceLostMidStreamClosesThePortAndTheProgramCarriesOn();
    void aDiskFillingUpMidRunEndsTheRunAndLosesNoFrame();
    void aKilledProcessLeavesEveryFlushedFrameOnWholeLines();
    void aHangUpEndsARunAsExitDoes();
    void anExitSignalEndsTheProgramWhileAMessageBoxWaits();
    void anExitSignalEndsThePlotAndARecordingCleanly();
    void whatIsNotARegularFileNeverBlocksTheWindow_data();
    void whatIsNotARegularFileNeverBlocksTheWindow();
    void everyFrameThatNoiseLeavesWholeIsDelivered_data();
    void everyFrameThatNoiseLeavesWholeIsDelivered();

private:
    void carriesOnWithTheOtherPort();

    std::optional<CountedStreamCheck> check_;
    FrameTap checked_{[this](const Frame &frame) {
        if (check_)
            check_->check(frame);
    }};
};

// The window on two lines, connected to the first; every frame it receives is checked as the
// counted stream's.
void TestFaults::init()
{
    setUp(2);
    check_.emplace(kMaxGroups);
    form_->receivedStream().addListener(&checked_);
}

// The other port works as before: connect, and its frames reach the displays.
void TestFaults::carriesOnWithTheOtherPort()
{
    Choose(Control<QComboBox>(*form_, "comList"), 1);
    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QVERIFY(form_->comm().portOpen());
    QVERIFY(WriteDevice(*other_, FrameBytes({-7.25f})));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("-7.25"));
}

void TestFaults::aDeviceLostMidStreamClosesThePortAndTheProgramCarriesOn_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("frames on the displays") << false;
    QTest::newRow("frames in a collection run") << true;
}

void TestFaults::aDeviceLostMidStreamClosesThePortAndTheProgramCarriesOn()
{
    QFETCH(bool, recording);
    const QString path = recording ? startRun(kMaxSamples, QStringLiteral("lost.txt")) : QString();
    QCOMPARE(form_->DataCollect(), recording);

    // The device goes away right after its last write, with the line still full.
    DeviceThread device(pty_->deviceFd(), {kMaxGroups, 20'000, 0, false},
                        [this] { pty_->closeDevice(); });
    QTRY_VERIFY_WITH_TIMEOUT(device.finished() && !form_->comm().portOpen(), kPatience);
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    QCOMPARE(Control<QPushButton>(*form_, "cmdConnect")->toolTip(), QString("Connect"));
    QVERIFY(Control<QComboBox>(*form_, "baudList")->isEnabledTo(form_.get()));

    // What arrived before the loss arrived whole and in order, however much of it the line lost.
    const std::uint64_t received = check_->goodFrames();
    QVERIFY(received > 0 && received <= device.sent());
    QCOMPARE(check_->badFrames(), std::uint64_t(0));
    QCOMPARE(check_->expected(), received);

    if (recording) {
        CollectDialog *shown = dialog();
        QVERIFY(shown && !shown->done() && !form_->isEnabled());
        QTest::mouseClick(shown->findChild<QPushButton *>("CancelButton"), Qt::LeftButton);
        QVERIFY(windowIsUsable());
        QVERIFY(!HeldOpen(path));
        QString fault;
        const std::optional<qsizetype> lines = countedLines(ReadAll(path), false, fault);
        QVERIFY2(lines, qPrintable(fault));
        QCOMPARE(std::uint64_t(*lines), received);
    } else {
        QTRY_COMPARE(form_->lblIn(0)->text(), ValueText(CountedStreamValue(received - 1, 0)));
    }
    QCOMPARE(prompts_.messages.size(), 1);
    carriesOnWithTheOtherPort();
}

void TestFaults::aDiskFillingUpMidRunEndsTheRunAndLosesNoFrame()
{
    constexpr rlim_t kRoom = 256 * 1024;
    IgnoreWriteSignals(); // as both programs do
    const FileSizeLimit limit(kRoom);
    const QString path = startRun(kMaxSamples, QStringLiteral("full.txt"));
    QVERIFY(form_->DataCollect());

    DeviceThread device(pty_->deviceFd(), {kMaxGroups, kMaxSamples, 0, false});
    QTRY_COMPARE_WITH_TIMEOUT(prompts_.messageTexts(),
                              QStringList{"Error: Cannot write the data log."}, kPatience);
    QCOMPARE(prompts_.messages[0].detail, path + QStringLiteral(": ") + SystemReason(EFBIG));
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));

    // Cut back to its last whole line.
    const QByteArray log = ReadAll(path);
    QVERIFY(log.size() <= qsizetype(kRoom));
    QVERIFY(log.endsWith("\r\n"));
    QString fault;
    const std::optional<qsizetype> lines = countedLines(log, false, fault);
    QVERIFY2(lines, qPrintable(fault));
    QVERIFY(*lines > 0 && *lines < kMaxSamples);

    // The frames after the failure went to the displays: none was lost on the way.
    QTRY_VERIFY_WITH_TIMEOUT(device.finished() && check_->expected() == kMaxSamples, kPatience);
    QCOMPARE(check_->goodFrames(), std::uint64_t(kMaxSamples));
    QTRY_COMPARE(form_->lblIn(0)->text(), ValueText(CountedStreamValue(kMaxSamples - 1, 0)));
}

void TestFaults::aKilledProcessLeavesEveryFlushedFrameOnWholeLines()
{
    // This process's own window is not needed; the child opens the line instead.
    form_.reset();
    const QString path = dir_.filePath(QStringLiteral("killed.txt"));
    QProcess child;
    child.start(QStringLiteral(SDX_FAULTS_CHILD),
                {pty_->portPath(), path, QString::number(kMaxSamples)});
    QVERIFY(child.waitForStarted(kPatience));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("recording")
                                 || child.state() == QProcess::NotRunning,
                             kPatience);
    QVERIFY2(child.state() == QProcess::Running, said.constData());

    // Slow enough that the run is still recording when the log has had several flushes.
    DeviceThread device(pty_->deviceFd(), {kMaxGroups, kMaxSamples, 20'000, true});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= 200 * 1024 || device.finished(), kPatience);
    child.kill();
    QVERIFY(child.waitForFinished(kPatience));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QByteArray log = ReadAll(path);
    QString fault;
    const std::optional<qsizetype> lines = countedLines(log, true, fault);
    QVERIFY2(lines, qPrintable(fault));
    QVERIFY(log.size() >= 200 * 1024);
    QVERIFY(*lines < kMaxSamples);
}

// The terminal the program was started from goes away: the program ends as Exit ends it, with
// every frame it read in the log and the port's lock gone.
void TestFaults::aHangUpEndsARunAsExitDoes()
{
    form_.reset();
    const QString path = dir_.filePath(QStringLiteral("hung-up.txt"));
    const UnreadInput unread(pty_->portPath());
    QProcess child;
    child.start(QStringLiteral(SDX_FAULTS_CHILD),
                {pty_->portPath(), path, QString::number(kMaxSamples)});
    QByteArray said;
    QVERIFY2(AwaitSaid(child, "recording", said), said.constData());
    const QStringList locks = locksOf(pty_->portPath());
    QVERIFY(!locks.isEmpty());

    constexpr std::uint64_t kFrames = 2000;
    DeviceThread device(pty_->deviceFd(), {kMaxGroups, kFrames, 20'000, true});
    QVERIFY(QTest::qWaitFor([&] { return device.finished(); }, kPatience));
    // Every byte read by the program, and so every frame recorded, before the signal; most
    // likely some of them not yet written to the file.
    QVERIFY(QTest::qWaitFor([&] { return unread.bytes() == 0; }, kPatience));
    QTest::qWait(20);
    QCOMPARE(unread.bytes(), 0);
    QCOMPARE(::kill(pid_t(child.processId()), SIGHUP), 0);

    QVERIFY(Finished(child));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QString fault;
    const std::optional<qsizetype> lines = countedLines(ReadAll(path), false, fault);
    QVERIFY2(lines, qPrintable(fault));
    QCOMPARE(std::uint64_t(*lines), kFrames);
    for (const QString &lock : locks)
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

// A modal box runs an event loop of its own; the signal ends it too.
void TestFaults::anExitSignalEndsTheProgramWhileAMessageBoxWaits()
{
    QProcess child;
    child.start(QStringLiteral(SDX_FAULTS_CHILD), {QStringLiteral("message")});
    QByteArray said;
    QVERIFY2(AwaitSaid(child, "waiting", said), said.constData());
    QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    QVERIFY2(Finished(child), "still waiting");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// The plot window goes with the main one while its limit box has the focus, and a recording runs:
// status 0, the recording whole, the lock gone.
void TestFaults::anExitSignalEndsThePlotAndARecordingCleanly()
{
    form_.reset();
    const QString path = dir_.filePath(QStringLiteral("recording.csv"));
    const UnreadInput unread(pty_->portPath());
    QProcess child;
    child.start(QStringLiteral(SDX_FAULTS_CHILD), {QStringLiteral("plot"), pty_->portPath(), path});
    QByteArray said;
    QVERIFY2(AwaitSaid(child, "recording", said), said.constData());
    const QStringList locks = locksOf(pty_->portPath());
    QVERIFY(!locks.isEmpty());

    constexpr std::uint64_t kFrames = 2000;
    DeviceThread device(pty_->deviceFd(), {kMaxGroups, kFrames, 20'000, true});
    QVERIFY(QTest::qWaitFor([&] { return device.finished(); }, kPatience));
    QVERIFY(QTest::qWaitFor([&] { return unread.bytes() == 0; }, kPatience));
    QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);

    QVERIFY(Finished(child));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());
    const std::optional<QList<QStringList>> rows = ReadCsv(ReadAll(path));
    QVERIFY(rows);
    const auto received = std::count_if(rows->cbegin(), rows->cend(), [](const QStringList &row) {
        return row.value(2) == QStringLiteral("in");
    });
    QCOMPARE(std::uint64_t(received), kFrames);
    for (const QString &lock : locks)
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

void TestFaults::whatIsNotARegularFileNeverBlocksTheWindow_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("terminal");
    // Nothing on the other side: an open of the pipe, or a read of the terminal, would wait for
    // ever.
    QTest::newRow("log on a named pipe") << "collect" << false;
    QTest::newRow("settings loaded from a named pipe") << "load" << false;
    QTest::newRow("settings saved onto a named pipe") << "save" << false;
    QTest::newRow("settings loaded from a link to a terminal") << "load" << true;
}

void TestFaults::whatIsNotARegularFileNeverBlocksTheWindow()
{
    QFETCH(QString, command);
    QFETCH(bool, terminal);
    form_.reset();
    std::optional<SpecialFile> link;
    QString path = dir_.filePath(QStringLiteral("pipe-%1").arg(command));
    if (terminal) {
        link.emplace(Special::LinkToTerminal, dir_.path());
        path = link->path();
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    const mode_t type = SpecialFile::typeOf(path);
    const QStringList arguments = command == QLatin1String("collect")
                                      ? QStringList{pty_->portPath(), path, QStringLiteral("10")}
                                      : QStringList{command, path};

    QProcess child;
    child.start(QStringLiteral(SDX_FAULTS_CHILD), arguments);
    QVERIFY2(Finished(child, 20'000), "the window blocked");
    const QString said = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(said.contains(QLatin1String(": not a regular file (")), qPrintable(said));
    QVERIFY2(said.contains(path), qPrintable(said));
    QCOMPARE(SpecialFile::typeOf(path), type);
}

void TestFaults::everyFrameThatNoiseLeavesWholeIsDelivered_data()
{
    QTest::addColumn<int>("maxNoise");
    QTest::addColumn<bool>("frameBytesOnly");
    QTest::addColumn<int>("brokenPercent");
    QTest::addColumn<int>("neverEnding");

    QTest::newRow("a few random bytes between frames") << 8 << false << 0 << 0;
    QTest::newRow("long random runs, some inside frames") << 300 << false << 20 << 0;
    QTest::newRow("start and end bytes only, some inside frames") << 12 << true << 20 << 0;
    QTest::newRow("a frame that never ends, then noise") << 64 << false << 10 << 4;
}

void TestFaults::everyFrameThatNoiseLeavesWholeIsDelivered()
{
    QFETCH(int, maxNoise);
    QFETCH(bool, frameBytesOnly);
    QFETCH(int, brokenPercent);
    QFETCH(int, neverEnding);

    std::mt19937 random(std::uint32_t(maxNoise * 131 + brokenPercent));
    const auto noise = [&](int most) {
        QByteArray bytes;
        for (int n = int(random() % std::uint32_t(most + 1)); n > 0; --n) {
            const auto byte = std::uint8_t(random());
            bytes += char(frameBytesOnly ? (byte & 1 ? kFrameStart : kFrameEnd) : byte);
        }
        return bytes;
    };

    // A start byte followed by megabytes of payload bytes: held as one frame that is too long.
    QByteArray stream;
    if (neverEnding > 0)
        stream = char(kFrameStart) + QByteArray(neverEnding * 1024 * 1024, '\x11');
    QList<std::uint64_t> whole;
    constexpr std::uint64_t kFrames = 3000;
    for (std::uint64_t n = 0; n < kFrames; ++n) {
        QList<float> values;
        for (std::size_t c = 0; c < kMaxGroups; ++c)
            values.append(CountedStreamValue(n, c));
        QByteArray frame = FrameBytes(values);
        // The last frame is always whole, so that the test knows when everything arrived.
        if (n + 1 < kFrames && int(random() % 100) < brokenPercent)
            frame.insert(1 + qsizetype(random() % kMaxPayload), noise(20) + '\x22');
        else
            whole.append(n);
        stream += noise(maxNoise) + frame;
    }

    QList<std::uint64_t> delivered;
    FrameTap counted([&](const Frame &frame) {
        if (const std::optional<std::uint64_t> n = CountedFrameNumber(frame, kMaxGroups))
            delivered.append(*n);
    });
    form_->receivedStream().addListener(&counted);
    const QByteArray tail = "\xFD\xFF";
    QVERIFY(WriteDevice(*pty_, stream + tail));
    QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty() && delivered.last() == kFrames - 1, kPatience);
    QCOMPARE(delivered, whole);
    QVERIFY(form_->comm().portOpen());
    QTRY_COMPARE(form_->lblIn(0)->text(), ValueText(CountedStreamValue(kFrames - 1, 0)));
    form_->receivedStream().removeListener(&counted);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
