// sdx record and sdx collect as processes on a real pseudo-terminal: the files they leave, to the
// byte, and how they end (a count, a time, a signal, a full disk, a device that goes and returns).

#include "protocol/value_text.h"
#include "settings/settings_file.h"
#include "support/counted_stream.h"
#include "support/file_size_limit.h"
#include "support/frames.h"
#include "support/sdx_process.h"
#include "support/waiting.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <bit>
#include <limits>

using namespace sdx;
using namespace sdx::test;

namespace {

// Whether the rows are frames 0, 1, 2, ... of the counted stream, every one of them.
QString checkCounted(const QList<QStringList> &rows, std::size_t channels)
{
    CountedStreamCheck check(channels);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const std::optional<Frame> frame = RowFrame(rows[i]);
        if (rows[i].value(2) != "in" || !frame || !check.check(*frame))
            return QString("row %1 is not frame %1: %2").arg(i).arg(rows[i].join(','));
    }
    return {};
}

QStringList lineArguments(const PseudoTerminal &pty)
{
    return {"--port", pty.portPath(), "--baud", "115200"};
}

QStringList recordArguments(const PseudoTerminal &pty)
{
    return QStringList{"record"} + lineArguments(pty);
}

} // namespace

class TestSdxRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir_.isValid()); }
    void recordsEveryFrameAsCsvWhateverTheLocale();
    void recordsToStandardOutputForAPipe();
    void framesThatWaitedBeforeTheStartAreNotRecorded();
    void endsAfterItsSeconds();
    void signalMidRecordingLeavesACompleteFile_data();
    void signalMidRecordingLeavesACompleteFile();
    void lostDeviceEndsNothingAndTheRecordingGoesOnWhenItIsBack();
    void fullDiskEndsWithTheReasonAndWholeRows_data();
    void fullDiskEndsWithTheReasonAndWholeRows();
    void collectWritesTheDataLogInTheLocale();
    void collectTakesCountsBeyondTheWindowsLimit();

private:
    QTemporaryDir dir_;
};

void TestSdxRecord::recordsEveryFrameAsCsvWhateverTheLocale()
{
    PanelSettings panel;
    panel.txtLabel[0] = "Setpoint, filtered";
    panel.txtLabel[10] = "the \"raw\" value";
    panel.txtLabel[1] = "Flow";
    panel.txtLabel[11] = "Flow";
    const QString names = dir_.filePath("panel.bag");
    QVERIFY(SaveSettings(names, panel));

    const QList<float> exact{0.1f,
                             -2.5f,
                             1.0f / 3,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::max(),
                             -0.0f,
                             1e10f,
                             123456.79f,
                             16777216.0f,
                             7};
    PseudoTerminal pty = MakeTerminal();
    const QString path = dir_.filePath("rec.csv");
    SdxProcess sdx(recordArguments(pty)
                       + QStringList{"--count", "5", "--names", names, "--output", path},
                   {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    QVERIFY(AwaitRows(path, 0));
    QVERIFY(WriteDevice(pty, FrameBytes({1.5f, -2, 0.25f}) + "\xFD\x01\x02\xFF" + "\xFD\xFF"
                                 + FrameBytes(exact) + FrameBytes({42})));
    QVERIFY(sdx.finish());
    const SdxRun run{sdx.exitCode(), sdx.out(), sdx.err()};
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY(run.out.isEmpty());

    const QByteArray csv = ReadAll(path);
    QVERIFY(csv.startsWith("time,seconds,direction,values,\"the \"\"raw\"\" value (in) / "
                           "Setpoint, filtered (out)\",Flow,Value 3,"));
    const auto table = ReadCsv(csv);
    QVERIFY(table && table->size() == 6);
    QStringList cells;
    for (const QStringList &row : table->mid(1)) {
        QCOMPARE(row.size(), 14);
        QVERIFY(QDateTime::fromString(row[0], Qt::ISODateWithMs).isValid());
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:"
                                    "\\d\\d$")
                     .match(row[0])
                     .hasMatch(),
                 qPrintable(row[0]));
        QVERIFY(QRegularExpression("^\\d+\\.\\d{6}$").match(row[1]).hasMatch());
        cells.append(row.mid(2).join(' ').trimmed());
    }
    QCOMPARE(cells[0], QString("in 3 1.5 -2 0.25"));
    QCOMPARE(cells[1], QString("in 0"));
    QCOMPARE(cells[2], QString("in 0"));
    QCOMPARE(cells[4], QString("in 1 42"));
    const std::optional<Frame> back = RowFrame(table->at(4));
    QVERIFY(back && back->size() == std::size_t(exact.size()));
    for (qsizetype i = 0; i < exact.size(); ++i)
        QCOMPARE(std::bit_cast<quint32>(back->values()[std::size_t(i)]),
                 std::bit_cast<quint32>(exact[i]));
}

void TestSdxRecord::recordsToStandardOutputForAPipe()
{
    PseudoTerminal pty = MakeTerminal();
    SdxProcess sdx(recordArguments(pty) + QStringList{"--count", "2"});
    QVERIFY(sdx.awaitOut("\r\n"));
    QVERIFY(WriteDevice(pty, FrameBytes({1}) + FrameBytes({2, 3})));
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);
    QCOMPARE(RowTexts(sdx.out()), QStringList({"in 1 1", "in 2 2 3"}));
}

// A pseudo-terminal keeps what its device wrote while nobody read it; the recording begins with
// what arrives after the start.
void TestSdxRecord::framesThatWaitedBeforeTheStartAreNotRecorded()
{
    PseudoTerminal pty = MakeTerminal();
    QVERIFY(WriteDevice(pty, FrameBytes({1}) + FrameBytes({2})));
    SdxProcess sdx(recordArguments(pty) + QStringList{"--count", "1"});
    QVERIFY(sdx.awaitOut("\r\n"));
    QVERIFY(WriteDevice(pty, FrameBytes({3})));
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);
    QCOMPARE(RowTexts(sdx.out()), QStringList({"in 1 3"}));
}

void TestSdxRecord::endsAfterItsSeconds()
{
    PseudoTerminal pty = MakeTerminal();
    const QString path = dir_.filePath("quiet.csv");
    const SdxRun run
        = RunSdx(recordArguments(pty) + QStringList{"--seconds", "0.3", "--output", path});
    QCOMPARE(run.exitCode, 0);
    const auto table = ReadCsv(ReadAll(path));
    QVERIFY(table && table->size() == 1);
}

void TestSdxRecord::signalMidRecordingLeavesACompleteFile_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
}

// The stream runs flat out while the signal comes: every row up to the last is a whole frame,
// in order, none missing.
void TestSdxRecord::signalMidRecordingLeavesACompleteFile()
{
    QFETCH(int, signalNumber);
    PseudoTerminal pty = MakeTerminal();
    const QString path = dir_.filePath("signalled.csv");
    SdxProcess sdx(recordArguments(pty) + QStringList{"--output", path});
    QVERIFY(AwaitRows(path, 0));
    DeviceThread device(pty.deviceFd(), {3, 0, 0, false});
    // The file's size, not its rows: parsing a file that grows by megabytes a second again and
    // again would take longer than the recording.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 300'000, kPatience);
    sdx.signal(signalNumber);
    QVERIFY(sdx.finish());
    device.stop();
    QCOMPARE(sdx.exitCode(), 0);

    const QByteArray csv = ReadAll(path);
    QVERIFY(csv.endsWith("\r\n"));
    const QList<QStringList> rows = RecordedRows(csv);
    QVERIFY(rows.size() >= 2000);
    const QString fault = checkCounted(rows, 3);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// The port is given as a link, as a device node that goes and comes back; here the link is
// pointed at a new pseudo-terminal.
void TestSdxRecord::lostDeviceEndsNothingAndTheRecordingGoesOnWhenItIsBack()
{
    std::optional<PseudoTerminal> first = MakeTerminal();
    const QString link = dir_.filePath("ttyUSB7");
    QVERIFY(QFile::link(first->portPath(), link));
    const QString path = dir_.filePath("lost.csv");
    SdxProcess sdx({"record", "--port", link, "--baud", "9600", "--output", path});
    QVERIFY(AwaitRows(path, 0));
    QVERIFY(WriteDevice(*first, FrameBytes({1})));
    QVERIFY(AwaitRows(path, 1));

    first.reset();
    QVERIFY(AwaitRows(path, 2, "lost"));
    PseudoTerminal second = MakeTerminal();
    QVERIFY(QFile::remove(link) && QFile::link(second.portPath(), link));
    QVERIFY(AwaitRows(path, 3, "back"));
    QVERIFY(WriteDevice(second, FrameBytes({2})));
    QVERIFY(AwaitRows(path, 4));
    QVERIFY(sdx.running());
    sdx.signal(SIGTERM);
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);

    QCOMPARE(RowTexts(ReadAll(path)), QStringList({"in 1 1", "lost", "back", "in 1 2"}));
    const QString err = QString::fromLocal8Bit(sdx.err());
    QVERIFY2(err.contains("went away") && err.contains("is back"), qPrintable(err));
}

void TestSdxRecord::fullDiskEndsWithTheReasonAndWholeRows_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("record") << "record";
    QTest::newRow("collect") << "collect";
}

void TestSdxRecord::fullDiskEndsWithTheReasonAndWholeRows()
{
    QFETCH(QString, command);
    PseudoTerminal pty = MakeTerminal();
    const QString path = dir_.filePath("full.txt");
    QStringList arguments
        = QStringList{command} + lineArguments(pty) + QStringList{"--output", path};
    if (command == "collect")
        arguments += {"--count", "10000000"};
    // The limit is the child's from its start; the test itself writes no file meanwhile.
    std::optional<FileSizeLimit> limit(std::in_place, 200'000);
    SdxProcess sdx(arguments);
    limit.reset();
    QVERIFY(command == "record" ? AwaitRows(path, 0) : AwaitFileStart(path, "Tavrel"));
    DeviceThread device(pty.deviceFd(), {2, 0, 0, false});
    QVERIFY(sdx.finish());
    device.stop();
    QCOMPARE(sdx.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(sdx.err());
    QVERIFY2(err.startsWith(QString("sdx %1: %2: ").arg(command, path))
                 && err.contains("too large"),
             qPrintable(err));

    const QByteArray file = ReadAll(path);
    QVERIFY(file.size() > 100'000 && file.size() <= 200'000);
    if (command == "collect") {
        // The log writes what the file takes; its last line may be cut, never a line before it.
        const QList<QByteArray> lines = file.split('\n');
        for (qsizetype n = 2; n + 1 < lines.size(); ++n)
            QCOMPARE(lines[n], QString("%1 0 \r").arg(n - 2).toLatin1());
        return;
    }
    QVERIFY(file.endsWith("\r\n"));
    const QString fault = checkCounted(RecordedRows(file), 2);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestSdxRecord::collectWritesTheDataLogInTheLocale()
{
    PseudoTerminal pty = MakeTerminal();
    const QString path = dir_.filePath("Lab8data.txt");
    SdxProcess sdx(QStringList{"collect"} + lineArguments(pty)
                       + QStringList{"--count", "3", "--output", path},
                   {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    QVERIFY(AwaitFileStart(path, "Tavrel Serial Data collected on "));
    QVERIFY(WriteDevice(pty, FrameBytes({1.5f, -2}) + "\xFD\x01\xFF" + FrameBytes({0.1f})
                                 + FrameBytes({9})));
    QVERIFY(sdx.finish());
    QCOMPARE(sdx.exitCode(), 0);
    QVERIFY2(sdx.err().isEmpty(), sdx.err().constData());
    const QByteArray log = ReadAll(path);
    const qsizetype body = log.indexOf("\r\n\r\n");
    QVERIFY(log.startsWith("Tavrel Serial Data collected on ") && body > 0);
    QVERIFY2(QRegularExpression("^Tavrel Serial Data collected on \\d\\d\\.\\d\\d\\.\\d\\d at "
                                "\\d\\d:\\d\\d:\\d\\d$")
                 .match(QString::fromUtf8(log.left(body)))
                 .hasMatch(),
             log.left(body).constData());
    QCOMPARE(log.mid(body + 4), QByteArray("1,5 -2 \r\n\r\n0,1 \r\n"));
}

void TestSdxRecord::collectTakesCountsBeyondTheWindowsLimit()
{
    constexpr int kCount = 40000;
    PseudoTerminal pty = MakeTerminal();
    const QString path = dir_.filePath("long.txt");
    SdxProcess sdx(QStringList{"collect"} + lineArguments(pty)
                   + QStringList{"--count", QString::number(kCount), "--output", path});
    QVERIFY(AwaitFileStart(path, "Tavrel"));
    DeviceThread device(pty.deviceFd(), {1, 0, 0, false});
    QVERIFY(sdx.finish());
    device.stop();
    QCOMPARE(sdx.exitCode(), 0);
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    QCOMPARE(lines.size(), kCount + 3); // header, empty line, the frames, nothing after the last
    const ValueFormatter formatter(QLocale::c());
    for (int n = 0; n < kCount; ++n)
        QCOMPARE(lines[n + 2], (formatter.text(float(n)) + " \r").toLatin1());
    QVERIFY(lines.last().isEmpty());
}

QTEST_GUILESS_MAIN(TestSdxRecord)
#include "tst_sdx_record.moc"
