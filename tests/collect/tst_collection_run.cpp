/*
 * Runs CollectionRun against real files in a temporary directory and checks the sample count it is
 * given, the exact bytes of its log and the ways a run can end. A run writes its header in start,
 * takes one frame per call of record, and is Done after the last sample; finish, cancel or a
 * failed write bring it to Idle. The tests judge it by its return values, its state, its signals
 * and the file it leaves. The time is fixed and the locale is set back before each test, so the
 * expected text can be written out.
 */
#include "collect/collection_run.h"
#include "core/system_reason.h"
#include "signals/exit_signals.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/special_files.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <initializer_list>

using namespace sdx;
using namespace sdx::test;

namespace {

// An hour in the afternoon, so that the US header shows its 12-hour form: 15:09:26 becomes 3:09:26
// PM.
const QDateTime kWhen(QDate(2026, 3, 14), QTime(15, 9, 26));

} // namespace

class TestCollectionRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void sampleCountIsReadAndRoundedToEven_data();
    void sampleCountIsReadAndRoundedToEven();
    void completedRunLeavesExactlyTheHeaderAndOneLinePerFrame();
    void framesAfterTheLastSampleAreNotTheRuns();
    void cancelKeepsTheFramesRecordedSoFar();
    void linesReachTheFileOnTheFlushTimer();
    void headerThatCannotBeWrittenFailsTheStart();
    void lineThatCannotBeWrittenEndsTheRun();
    void logLinesUseTheLocalesDecimalSeparator();
    void fileThatCannotBeCreatedNamesTheFileAndTheReason();
    void whatIsNotARegularFileIsRefusedBeforeAnythingIsWritten_data();
    void whatIsNotARegularFileIsRefusedBeforeAnythingIsWritten();

private:
    // Shared by the tests, so each of them uses a file name of its own.
    QTemporaryDir dir_;
};

void TestCollectionRun::init()
{
    QVERIFY(dir_.isValid());
    // The default locale belongs to the whole process. Without this reset, the German one that a
    // test sets would put commas into the numbers of the tests after it.
    QLocale::setDefault(QLocale::c());
}

void TestCollectionRun::sampleCountIsReadAndRoundedToEven_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("count"); // 0: refused
    QTest::newRow("default") << "50" << 50;
    QTest::newRow("blanks around") << " 12 " << 12;
    // 2.5 is as far from 2 as from 3, and the even neighbour wins; in the next row 3.5 goes to 4
    // by the same rule. Rounding halves up would give 3 here.
    QTest::newRow("tie rounds down to even") << "2.5" << 2;
    QTest::newRow("tie rounds up to even") << "3.5" << 4;
    QTest::newRow("fraction rounds to nearest") << "7.6" << 8;
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("text") << "fifty" << 0;
    QTest::newRow("zero") << "0" << 0;
    // Refused after rounding: 0.4 is positive, but it becomes 0, which is below the smallest
    // count.
    QTest::newRow("rounds to zero") << "0.4" << 0;
    QTest::newRow("negative") << "-3" << 0;
    QTest::newRow("beyond 16 bits") << "32768" << 0;
    QTest::newRow("not finite") << "inf" << 0;
}

void TestCollectionRun::sampleCountIsReadAndRoundedToEven()
{
    QFETCH(QString, answer);
    QFETCH(int, count);
    const Result<int> read = ReadSampleCount(answer);
    QCOMPARE(read.ok(), count != 0);
    // A value exists only on success; a refusal has to name the accepted range instead.
    if (count != 0)
        QCOMPARE(read.value(), count);
    else
        QVERIFY(read.reason().contains(QLatin1String("1 to 32767")));
}

void TestCollectionRun::completedRunLeavesExactlyTheHeaderAndOneLinePerFrame()
{
    const QString path = dir_.filePath(QStringLiteral("run.txt"));
    CollectionRun run;
    QSignalSpy completed(&run, &CollectionRun::completed);
    QVERIFY(run.start(path, 3, kWhen).ok());
    QVERIFY(run.recording());

    QVERIFY(run.record(FrameOf({1.5f, -2.0f, 0.1f})));
    QVERIFY(run.record(Frame())); // wrong length or empty: an empty line
    QCOMPARE(completed.count(), 0);
    // The third sample completes the run, which shows that the empty frame before it was counted
    // as one.
    QVERIFY(run.record(FrameOf({1e10f})));

    QCOMPARE(completed.count(), 1);
    QCOMPARE(run.state(), CollectionRun::State::Done);
    QCOMPARE(run.sampleCount(), 3);
    // Each value is followed by a space, the last one too, and each line ends in CRLF. The empty
    // frame is thus a bare CRLF between the lines of the other two.
    const QByteArray expected = LogHeader(kWhen).toUtf8() + "\r\n\r\n1.5 -2 0.1 \r\n\r\n1E+10 \r\n";
    // Read right after the last sample: completing the run must bring its lines to the file
    // without waiting for the flush timer.
    QCOMPARE(ReadAll(path), expected);
    const QString usHeader = LogHeader(kWhen, QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(usHeader, QStringLiteral("Tavrel Serial Data collected on 3/14/26 at 3:09:26 PM"));
}

// The log shows values as the displays do, with the user's decimal separator.
void TestCollectionRun::logLinesUseTheLocalesDecimalSeparator()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString path = dir_.filePath(QStringLiteral("german.txt"));
    CollectionRun run;
    QVERIFY(run.start(path, 1, kWhen).ok());
    QVERIFY(run.record(FrameOf({1.5f, -0.25f, 2.0f})));
    // Only the decimal separator changes, 1.5 to 1,5; the values are still separated by spaces.
    QVERIFY(ReadAll(path).endsWith("\r\n\r\n1,5 -0,25 2 \r\n"));
}

void TestCollectionRun::framesAfterTheLastSampleAreNotTheRuns()
{
    const QString path = dir_.filePath(QStringLiteral("one.txt"));
    CollectionRun run;
    QVERIFY(run.start(path, 1, kWhen).ok());
    QVERIFY(run.record(FrameOf({4.0f})));
    // The run is already Done after its single sample, so this frame is refused and must not
    // appear in the file.
    QVERIFY(!run.record(FrameOf({5.0f})));
    // A completed run stays Done until finish brings it back to Idle.
    run.finish();
    QCOMPARE(run.state(), CollectionRun::State::Idle);
    QVERIFY(ReadAll(path).endsWith("\r\n\r\n4 \r\n"));
}

void TestCollectionRun::cancelKeepsTheFramesRecordedSoFar()
{
    const QString path = dir_.filePath(QStringLiteral("cancel.txt"));
    CollectionRun run;
    // Far more samples than are sent, so that only cancel can end the run.
    QVERIFY(run.start(path, 100, kWhen).ok());
    run.record(FrameOf({1.0f}));
    run.record(FrameOf({2.0f}));
    run.cancel();
    QCOMPARE(run.state(), CollectionRun::State::Idle);
    QVERIFY(!run.record(FrameOf({3.0f})));
    QVERIFY(ReadAll(path).endsWith("\r\n\r\n1 \r\n2 \r\n"));
}

void TestCollectionRun::linesReachTheFileOnTheFlushTimer()
{
    const QString path = dir_.filePath(QStringLiteral("flush.txt"));
    CollectionRun run;
    QVERIFY(run.start(path, 100, kWhen).ok());
    run.record(FrameOf({7.0f}));
    // Waits with the event loop running, which the timer needs to fire. No further frame and no
    // end of the run helps the line into the file.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(path).endsWith("\r\n\r\n7 \r\n"), 5000);
    QVERIFY(run.recording());
}

void TestCollectionRun::headerThatCannotBeWrittenFailsTheStart()
{
    const QString path = dir_.filePath(QStringLiteral("tiny.txt"));
    CollectionRun run;
    Status started;
    {
        IgnoreWriteSignals(); // as both programs do
        // The limit holds for every file the process writes, so the block lifts it again before
        // the checks. The header is longer than 16 bytes and can't fit.
        const FileSizeLimit limit(16);
        started = run.start(path, 5, kWhen);
    }
    QVERIFY(!started.ok());
    QCOMPARE(started.reason(), path + QStringLiteral(": ") + SystemReason(EFBIG));
    QCOMPARE(run.state(), CollectionRun::State::Idle);
    // The header did not fit, and no part of it is left.
    QCOMPARE(ReadAll(path), QByteArray());
}

void TestCollectionRun::lineThatCannotBeWrittenEndsTheRun()
{
    // A file size limit makes the disk "full" after the header: the lines cannot follow it. The
    // limit falls inside a line, so the last write reaches the file only in part.
    const QString path = dir_.filePath(QStringLiteral("full.txt"));
    CollectionRun run;
    QSignalSpy failed(&run, &CollectionRun::failed);
    QSignalSpy completed(&run, &CollectionRun::completed);
    QVERIFY(run.start(path, kMaxSamples, kWhen).ok());
    Frame full;
    for (int i = 0; i < 10; ++i)
        full.append(-1.234567e-30f);
    {
        IgnoreWriteSignals(); // as both programs do
        const FileSizeLimit limit(100'001);
        // Each line is 10 values of 14 bytes and a CRLF, 142 bytes in all, so 2000 lines would
        // make 284000 bytes and must run into the limit. The loop watches recording() because the
        // failure may show only some frames after the line that caused it.
        for (int i = 0; i < 2000 && run.recording(); ++i)
            run.record(full);
    }
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), path + QStringLiteral(": ") + SystemReason(EFBIG));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(run.state(), CollectionRun::State::Idle);
    // A failed run takes no more frames.
    QVERIFY(!run.record(FrameOf({1.0f})));

    // Cut back to the last whole line: the header, then nothing but whole lines.
    const QByteArray log = ReadAll(path);
    const QByteArray head = LogHeader(kWhen).toUtf8() + "\r\n\r\n";
    const QByteArray line = QByteArray("-1.234567E-30 ").repeated(10) + "\r\n";
    QVERIFY(log.startsWith(head));
    const qsizetype body = log.size() - head.size();
    // The size after the header must be a multiple of 142, so a part of a line left by the last
    // write is caught here. At least one line must be there, or the test would pass on an empty
    // log.
    QVERIFY2(body > 0 && body % line.size() == 0, qPrintable(QString::number(log.size())));
    QCOMPARE(log.sliced(head.size()), line.repeated(body / line.size()));
}

void TestCollectionRun::fileThatCannotBeCreatedNamesTheFileAndTheReason()
{
    const QString path = dir_.filePath(QStringLiteral("no/such/folder/run.txt"));
    CollectionRun run;
    const Status started = run.start(path, 5, kWhen);
    QVERIFY(!started.ok());
    QVERIFY(started.reason().startsWith(path));
    // The missing folders are not created on the way.
    QVERIFY(!QFile::exists(path));
}

// The pipe has a reader and the terminal a device side, so an open does not wait for them.
void TestCollectionRun::whatIsNotARegularFileIsRefusedBeforeAnythingIsWritten_data()
{
    AddSpecialRows();
}

void TestCollectionRun::whatIsNotARegularFileIsRefusedBeforeAnythingIsWritten()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    // A directory for each row, so the special files of different rows can't meet.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SpecialFile special(kind, dir.path());
    // Noted before the start and compared at the end, to show that the refused file was not
    // replaced by a regular one.
    const mode_t type = SpecialFile::typeOf(special.path());

    CollectionRun run;
    const Status started = run.start(special.path(), 5, kWhen);
    QVERIFY(!started.ok());
    QCOMPARE(started.reason(),
             special.path() + QStringLiteral(": not a regular file (%1)").arg(what));
    QCOMPARE(run.state(), CollectionRun::State::Idle);
    // Looks from the other end: nothing, not even the header, may have been written.
    QCOMPARE(special.unread(), QByteArray());
    QCOMPARE(SpecialFile::typeOf(special.path()), type);
}

QTEST_GUILESS_MAIN(TestCollectionRun)
#include "tst_collection_run.moc"
