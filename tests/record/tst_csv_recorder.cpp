// The recorder on the received stream and the sent frames, writing real files: the order of the
// rows, the flush timer, the incoming limit, a lost line, a full disk, outputs it must refuse.

#include "record/csv_recorder.h"

#include "signals/exit_signals.h"
#include "support/csv_reading.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/special_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

using namespace sdx;
using namespace sdx::test;

namespace {

// Frame n carries the values n and 0.5, so its row reads "in 2 n 0.5" and a missing, doubled or
// swapped frame shows in the text.
QByteArray framesFrom(int first, int count)
{
    QByteArray bytes;
    for (int n = first; n < first + count; ++n)
        bytes += FrameBytes({float(n), 0.5f});
    return bytes;
}

} // namespace

// One object runs all the tests, so the streams and the recorder are optionals that init() builds
// anew and cleanup() takes down; nothing recorded or limited in one test reaches the next.
class TestCsvRecorder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void recordsBothDirectionsInTheOrderTheyHappened();
    void rowsReachTheFileOnTheFlushTimer();
    void incomingLimitEndsTheRecordingAfterExactlyThatManyFrames();
    void lostLineEndsNothingAndIsNoted();
    void fullDiskEndsTheRecordingWithItsReasonAndWholeRows();
    void refusesAnOutputThatIsNoRegularFile_data();
    void refusesAnOutputThatIsNoRegularFile();
    void refusesEverySpecialFileAtOnce_data();
    void refusesEverySpecialFileAtOnce();

private:
    QString path() const { return dir_->filePath("rec.csv"); }
    void startRecording();

    std::optional<QTemporaryDir> dir_;
    std::optional<ReceivedStream> received_;
    std::optional<SentFrames> sent_;
    std::optional<CsvRecorder> recorder_;
};

void TestCsvRecorder::init()
{
    dir_.emplace();
    QVERIFY(dir_->isValid());
    received_.emplace();
    sent_.emplace();
    recorder_.emplace();
    // The same recorder listens on both sides, so the order of the rows is simply the order in
    // which the streams call it.
    received_->addListener(&*recorder_);
    sent_->addListener(&*recorder_);
}

void TestCsvRecorder::cleanup()
{
    recorder_.reset();
    sent_.reset();
    received_.reset();
}

void TestCsvRecorder::startRecording()
{
    Result<RecordOutput> output = RecordOutput::create(path());
    QVERIFY2(output, qPrintable(output.reason()));
    // The open output is moved into the recorder, which owns it from here on; the test keeps only
    // the path.
    const Status started = recorder_->start(std::move(output.value()), ChannelNames{});
    QVERIFY2(started, qPrintable(started.reason()));
}

void TestCsvRecorder::recordsBothDirectionsInTheOrderTheyHappened()
{
    startRecording();
    received_->feed(framesFrom(1, 2));
    sent_->sent(FrameBytes({25}), FrameOf({25}));
    // Not a whole number of groups, so the frame has no values, yet it still gets a row: "in 0".
    received_->feed(QByteArray("\xFD") + Group(1) + "\x01\x02\xFF"); // seven payload bytes
    received_->feed("\xFD\xFF");
    sent_->sent("\xFD\xFF", Frame());
    received_->feed(framesFrom(3, 1));
    // Two, one, one and one received frames make 5; with the two sent ones 7. An unusable frame
    // counts like a usable one.
    QCOMPARE(recorder_->rows(), quint64(7));
    QCOMPARE(recorder_->incomingRows(), quint64(5));
    QVERIFY(recorder_->stop());

    QCOMPARE(RowTexts(ReadAll(path())), QStringList({"in 2 1 0.5", "in 2 2 0.5", "out 1 25", "in 0",
                                                     "in 0", "out 0", "in 2 3 0.5"}));
    QCOMPARE(recorder_->bytes(), quint64(QFileInfo(path()).size()));
}

void TestCsvRecorder::rowsReachTheFileOnTheFlushTimer()
{
    startRecording();
    const qint64 header = QFileInfo(path()).size();
    QVERIFY(header > 0);
    received_->feed(framesFrom(0, 10));
    // Each check builds a new QFileInfo, because one object keeps the size it read first.
    QCOMPARE(QFileInfo(path()).size(), header); // in memory, until the timer
    // This wait runs the event loop, without which the timer could not fire; nothing calls stop(),
    // so the ten rows must come from a flush.
    QTRY_COMPARE_WITH_TIMEOUT(RowTexts(ReadAll(path())).size(), 10, 2000);
    QVERIFY(recorder_->recording());
}

void TestCsvRecorder::incomingLimitEndsTheRecordingAfterExactlyThatManyFrames()
{
    recorder_->setIncomingLimit(3);
    startRecording();
    QSignalSpy finished(&*recorder_, &CsvRecorder::finished);
    sent_->sent(FrameBytes({9}), FrameOf({9})); // sent frames do not count
    received_->feed(framesFrom(0, 2));
    QVERIFY(finished.isEmpty());
    // Two frames are in, so of frames 2 to 6 only frame 2 fits under the limit of 3; the other
    // four leave no row.
    received_->feed(framesFrom(2, 5)); // one chunk past the limit
    QCOMPARE(finished.size(), 1);
    QVERIFY(!recorder_->recording());
    received_->feed(framesFrom(7, 1));
    // Read without a stop(): the end at the limit has already put the rows on the disk.
    QCOMPARE(RowTexts(ReadAll(path())),
             QStringList({"out 1 9", "in 2 0 0.5", "in 2 1 0.5", "in 2 2 0.5"}));
}

void TestCsvRecorder::lostLineEndsNothingAndIsNoted()
{
    startRecording();
    received_->feed(framesFrom(0, 1));
    recorder_->lineLost();
    // The moment the line went away is on the disk at once.
    QCOMPARE(RowTexts(ReadAll(path())), QStringList({"in 2 0 0.5", "lost"}));
    recorder_->lineBack();
    received_->feed(framesFrom(1, 1));
    QVERIFY(recorder_->recording());
    QVERIFY(recorder_->stop());
    QCOMPARE(RowTexts(ReadAll(path())), QStringList({"in 2 0 0.5", "lost", "back", "in 2 1 0.5"}));
}

void TestCsvRecorder::fullDiskEndsTheRecordingWithItsReasonAndWholeRows()
{
    startRecording();
    QSignalSpy failed(&*recorder_, &CsvRecorder::failed);
    {
        // The limit falls inside a row of the second piece.
        IgnoreWriteSignals(); // as both programs do
        // One piece fits whole and 1000 bytes of the next, so the write of the second piece breaks
        // off partway.
        const FileSizeLimit limit(RecordOutput::kPieceSize + 1000);
        // No event loop runs here, so the failure has to be signalled from within feed(); the
        // bound of 100000 frames ends the loop if it never comes.
        for (int n = 0; failed.isEmpty() && n < 100000; n += 100)
            received_->feed(framesFrom(n, 100));
    }
    QCOMPARE(failed.size(), 1);
    QVERIFY(!recorder_->recording());
    const QString reason = failed.first().first().toString();
    QVERIFY2(reason.startsWith(path() + ": ") && reason.contains("too large"), qPrintable(reason));

    const QByteArray file = ReadAll(path());
    // Part of the second piece is kept as well: what was written is cut back to the last whole
    // row, not to the last whole piece.
    QVERIFY(file.size() > qsizetype(RecordOutput::kPieceSize));
    QVERIFY(file.endsWith("\r\n"));
    const QStringList rows = RowTexts(file);
    for (qsizetype n = 0; n < rows.size(); ++n)
        QCOMPARE(rows[n], QString("in 2 %1 0.5").arg(n));
    QCOMPARE(recorder_->bytes(), quint64(file.size()));
}

void TestCsvRecorder::refusesAnOutputThatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << "not a regular file (a named pipe)";
    QTest::newRow("FIFO with a reader") << "read fifo"
                                        << "not a regular file (a named pipe)";
    QTest::newRow("device") << "device"
                            << "not a regular file (a device)";
    QTest::newRow("directory") << "directory"
                               << "not a regular file (a folder)";
    QTest::newRow("missing directory") << "missing"
                                       << "No such file or directory";
}

void TestCsvRecorder::refusesAnOutputThatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString target = dir_->filePath("target");
    // Declared out here so that the reading end stays open until create() has returned.
    QFile reader;
    if (kind.endsWith("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        if (kind == "read fifo") {
            // Without O_NONBLOCK this open would wait for a writer that never comes.
            const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(fd >= 0 && reader.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle));
        }
    } else if (kind == "device") {
        target = "/dev/null";
    } else if (kind == "directory") {
        QVERIFY(QDir(dir_->path()).mkdir("target"));
    } else {
        target = dir_->filePath("no/such/dir/rec.csv");
    }
    const Result<RecordOutput> output = RecordOutput::create(target);
    QVERIFY(!output);
    QVERIFY2(output.reason().startsWith(target + ": ") && output.reason().contains(reason),
             qPrintable(output.reason()));
}

void TestCsvRecorder::refusesEverySpecialFileAtOnce_data()
{
    AddSpecialRows();
}

// On a thread of its own, so that an open that waits for the pipe's other side shows as a failure
// instead of a hang; the peer lets go after a while, which ends any wait.
void TestCsvRecorder::refusesEverySpecialFileAtOnce()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    SpecialFile special(kind, dir_->path(), "waiting");
    // Taken before the attempt and compared at the end, so that a special file replaced by a
    // regular one is noticed.
    const mode_t type = SpecialFile::typeOf(special.path());
    auto creating = std::async(std::launch::async, [&special] {
        Result<RecordOutput> output = RecordOutput::create(special.path());
        // If an output is made after all, it is written, so that bytes reaching the pipe show up
        // in unread().
        if (output) {
            output.value().pending() = "rows\r\n";
            output.value().close();
        }
        return output.status();
    });
    const bool waited = creating.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    if (waited)
        special.release();
    // The result is collected before any check can return early: the destructor of a future from
    // std::async waits for its thread too.
    const Status created = creating.get();
    QVERIFY2(!waited, "the output waited for the other side");
    QVERIFY(!created);
    QCOMPARE(created.reason(),
             QStringLiteral("%1: not a regular file (%2)").arg(special.path(), what));
    QCOMPARE(SpecialFile::typeOf(special.path()), type);
    // Still the same bytes: create() neither read from the pipe nor wrote to it.
    if (kind == Special::Pipe || kind == Special::LinkToPipe)
        QCOMPARE(special.unread(), QByteArray("waiting"));
}

QTEST_GUILESS_MAIN(TestCsvRecorder)
#include "tst_csv_recorder.moc"
