/*
 * Checks a capture that writes incoming bytes to a file: start opens the path and write, flush and
 * stop report failure through a Status. The tests compare the file read back with the bytes sent,
 * across flushes, a restart and a stop. The others drive failures, from a missing folder or a
 * special file in the way to a size limit reached midway, and expect a reason that begins with the
 * path and a capture that is no longer active.
 */
#include "monitor/raw_capture.h"

#include "signals/exit_signals.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/special_files.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

using namespace sdx;
using namespace sdx::test;

class TestRawCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir_.isValid()); }

    void keepsExactlyWhatArrived();
    void startingAgainEmptiesTheFile();
    void aFileThatCannotBeMadeIsRefused();
    void whatIsNotARegularFileIsRefusedAtOnce_data();
    void whatIsNotARegularFileIsRefusedAtOnce();
    void aFullDiskEndsTheCaptureWithTheReason();

private:
    // One folder serves the whole test object, so the tests that write into it use file names of
    // their own.
    QTemporaryDir dir_;
};

// Chunks of every size, a few larger than the buffer, every byte value; flushing makes the file
// current without closing it.
void TestRawCapture::keepsExactlyWhatArrived()
{
    const QString path = dir_.filePath(QStringLiteral("capture.bin"));
    RawCapture capture;
    QVERIFY(capture.start(path));
    QVERIFY(capture.active());
    QRandomGenerator random(13);
    QByteArray sent;
    for (int i = 0; i < 200; ++i) {
        // Rounds 0, 50, 100 and 150 send 100000 bytes, the others 0 to 299, so empty writes may
        // occur too. The fixed seed makes a failure repeatable.
        QByteArray chunk(i % 50 == 0 ? 100000 : random.bounded(300), Qt::Uninitialized);
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        sent += chunk;
        QVERIFY(capture.write(chunk));
        if (i == 100) {
            QVERIFY(capture.flush());
            QCOMPARE(ReadAll(path), sent);
        }
    }
    QCOMPARE(capture.bytes(), std::uint64_t(sent.size()));
    QVERIFY(capture.stop());
    QVERIFY(!capture.active());
    QCOMPARE(ReadAll(path), sent);
    // Bytes after the stop are not the capture's.
    QVERIFY(capture.write("more"));
    QCOMPARE(ReadAll(path), sent);
}

void TestRawCapture::startingAgainEmptiesTheFile()
{
    const QString path = dir_.filePath(QStringLiteral("again.bin"));
    RawCapture capture;
    QVERIFY(capture.start(path));
    QVERIFY(capture.write("first"));
    // No stop comes before this second start: it must drop what the first run wrote or still had
    // buffered, and count from zero again.
    QVERIFY(capture.start(path));
    QCOMPARE(capture.bytes(), 0u);
    QVERIFY(capture.write("second"));
    QVERIFY(capture.stop());
    QCOMPARE(ReadAll(path), QByteArray("second"));
}

void TestRawCapture::aFileThatCannotBeMadeIsRefused()
{
    const QString path = dir_.filePath(QStringLiteral("no/such/folder/capture.bin"));
    RawCapture capture;
    const Status started = capture.start(path);
    QVERIFY(!started);
    QVERIFY2(started.reason().startsWith(path + ": "), qPrintable(started.reason()));
    QVERIFY(!capture.active());
}

void TestRawCapture::whatIsNotARegularFileIsRefusedAtOnce_data()
{
    AddSpecialRows();
}

// On a thread of its own, so that a start that waits for the pipe's other side shows as a failure
// instead of a hang: the peer lets go after a while, which ends any wait.
void TestRawCapture::whatIsNotARegularFileIsRefusedAtOnce()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SpecialFile special(kind, dir.path(), "waiting");
    // Taken before the start, so that the comparison at the end shows whether the capture replaced
    // or removed what stood at the path.
    const mode_t type = SpecialFile::typeOf(special.path());
    RawCapture capture;
    auto starting = std::async(std::launch::async, [&] {
        Status started = capture.start(special.path());
        capture.write("captured");
        capture.stop();
        return started;
    });
    const bool waited = starting.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    if (waited)
        special.release();
    // This get joins the thread, so a stuck start has to be released first. No check that could
    // return early stands between the launch and here, since the lambda uses locals by reference.
    const Status started = starting.get();
    QVERIFY2(!waited, "the capture waited for the other side");
    QVERIFY(!started);
    QCOMPARE(started.reason(),
             QStringLiteral("%1: not a regular file (%2)").arg(special.path(), what));
    QVERIFY(!capture.active());
    QCOMPARE(SpecialFile::typeOf(special.path()), type);
    // Only the original text may be left in the pipe: start must not have drained it, nor the
    // write after the refusal have added "captured".
    if (kind == Special::Pipe || kind == Special::LinkToPipe)
        QCOMPARE(special.unread(), QByteArray("waiting"));
}

void TestRawCapture::aFullDiskEndsTheCaptureWithTheReason()
{
    const QString path = dir_.filePath(QStringLiteral("full.bin"));
    // Exceeding a file size limit raises SIGXFSZ, whose default action ends the process before the
    // write can return its error.
    IgnoreWriteSignals(); // as both programs do
    const FileSizeLimit limit(100000);
    RawCapture capture;
    QVERIFY(capture.start(path));
    const QByteArray chunk(1000, 'x');
    Status written;
    int chunks = 0;
    // A buffered write can succeed before the limit is felt, so the failing chunk is not fixed.
    // The cap of 1000 chunks, ten times the limit, ends the loop if no error comes.
    while (written && chunks < 1000) {
        written = capture.write(chunk);
        ++chunks;
    }
    QVERIFY(!written);
    QCOMPARE(written.reason(), path + QStringLiteral(": File too large"));
    QVERIFY(!capture.active());
    // The failed write has already reported the error and ended the capture, so stopping now
    // succeeds.
    QVERIFY(capture.stop());
    // What reached the file is what arrived, up to where the disk was full.
    const QByteArray kept = ReadAll(path);
    QVERIFY(kept.size() <= 100000);
    QCOMPARE(kept, QByteArray(kept.size(), 'x'));
}

QTEST_GUILESS_MAIN(TestRawCapture)
#include "tst_raw_capture.moc"
