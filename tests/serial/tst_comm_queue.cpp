// Frames for a device that does not read: the pseudo-terminal's buffer fills, the frames that wait
// in the program are bounded, a frame that does not fit is refused whole, and closing says how
// many frames were not sent, leaving the device whole frames wherever it goes on reading.

#include "comm_test_support.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>

using namespace sdx;
using namespace sdx::test;

namespace {

constexpr qsizetype kFrameSize = 52;

// Frame k: start byte, fifty payload bytes that tell it apart from its neighbours, end byte.
QByteArray numberedFrame(int k)
{
    QByteArray frame(kFrameSize, Qt::Uninitialized);
    frame[0] = '\xFD';
    for (qsizetype i = 1; i < kFrameSize - 1; ++i)
        frame[i] = char((k * 7 + i * 13 + (k >> 7)) & 0x7F);
    frame[kFrameSize - 1] = '\xFF';
    return frame;
}

QByteArray numberedFrames(int count)
{
    QByteArray frames;
    for (int k = 0; k < count; ++k)
        frames += numberedFrame(k);
    return frames;
}

// Sends numbered frames until the control refuses one; returns how many it took.
int fillUntilRefused(CommControl &comm, Status *refusal)
{
    for (int k = 0; k < 100'000; ++k) {
        const Status sent = comm.output(numberedFrame(k));
        if (!sent) {
            *refusal = sent;
            return k;
        }
    }
    return -1;
}

// The number of frames a closing said were not sent.
int framesNotSent(const Status &closed)
{
    static const QRegularExpression kCount(QStringLiteral("^(\\d+) frames? w"));
    const QRegularExpressionMatch match = kCount.match(closed.reason());
    return closed.ok() ? 0 : match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestCommQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesWaitBoundedAndWholeForADeviceThatDoesNotRead();
    void closingSaysHowManyFramesWereNotSent();
    void aSlowDeviceIsLeftWholeFramesWhenThePortCloses();
};

void TestCommQueue::framesWaitBoundedAndWholeForADeviceThatDoesNotRead()
{
    Line line;
    QVERIFY(line.open());
    Status refusal;
    const int taken = fillUntilRefused(*line.comm, &refusal);
    QVERIFY(taken > 0);
    QVERIFY2(refusal.reason().contains("does not read"), qPrintable(refusal.reason()));
    QVERIFY(line.comm->queuedBytes() <= CommControl::kMaxQueuedBytes);
    QVERIFY(line.comm->queuedBytes() + kFrameSize > CommControl::kMaxQueuedBytes);
    QVERIFY(!line.comm->output(numberedFrame(taken)).ok());

    // Once the device reads, every frame taken arrives, in order, and nothing of the refused.
    const QByteArray expected = numberedFrames(taken);
    const QByteArray got = ReadDevice(line.pty->deviceFd(), expected.size());
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QTRY_COMPARE(line.comm->queuedBytes(), qint64(0));
    QCOMPARE(ReadUntilQuiet(line.pty->deviceFd()), QByteArray());

    // And the line takes frames again.
    QVERIFY(line.comm->output(numberedFrame(0)).ok());
    QCOMPARE(ReadDevice(line.pty->deviceFd(), kFrameSize), numberedFrame(0));
}

// The device never reads: closing waits a moment, then counts what it could not send. The device,
// should it read later, finds the frames taken before, and at most one cut, which is counted.
void TestCommQueue::closingSaysHowManyFramesWereNotSent()
{
    Line line;
    QVERIFY(line.open());
    Status refusal;
    const int taken = fillUntilRefused(*line.comm, &refusal);
    QVERIFY(taken > 0);

    const Status closed = line.comm->setPortOpen(false);
    QVERIFY(!line.comm->portOpen());
    QVERIFY(!closed.ok());
    const int notSent = framesNotSent(closed);
    QVERIFY2(notSent > 0, qPrintable(closed.reason()));
    QCOMPARE(line.comm->queuedBytes(), qint64(0));

    const QByteArray got = ReadUntilQuiet(line.pty->deviceFd());
    const qsizetype whole = got.size() / kFrameSize;
    QCOMPARE(whole + notSent, qsizetype(taken));
    QVERIFY(got.startsWith(numberedFrames(int(whole))));
    QCOMPARE(got.size() % kFrameSize != 0, closed.reason().contains("in part"));
}

// The device reads, but more slowly than the frames wait: what goes before the port closes goes
// as whole frames, and the rest is counted.
void TestCommQueue::aSlowDeviceIsLeftWholeFramesWhenThePortCloses()
{
    Line line;
    QVERIFY(line.open());
    Status refusal;
    const int taken = fillUntilRefused(*line.comm, &refusal);
    QVERIFY(taken > 0);

    QByteArray got;
    std::atomic<bool> stop = false;
    std::thread device([&] {
        const int fd = line.pty->deviceFd();
        while (!stop) {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const Status closed = line.comm->setPortOpen(false);
    QTest::qWait(100);
    stop = true;
    device.join();
    got += ReadUntilQuiet(line.pty->deviceFd());

    QCOMPARE(got.size() % kFrameSize, 0);
    QCOMPARE(got.size() / kFrameSize + framesNotSent(closed), qsizetype(taken));
    QVERIFY(got == numberedFrames(int(got.size() / kFrameSize)));
}

QTEST_MAIN(TestCommQueue)
#include "tst_comm_queue.moc"
