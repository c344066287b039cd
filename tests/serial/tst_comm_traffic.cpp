/*
 * Runs a serial control against a pseudo-terminal that plays the device: bytes going out, bytes
 * coming in, and the device's end closing in the middle of it all. The tests write to and read
 * from the device's end directly, while a receiver attached to the control records its events and
 * the data. Where the device has to go on sending while the event loop runs, it gets a thread of
 * its own, joined before the received bytes are compared. Data and events arrive through the event
 * loop, so a test that expects them has to wait in a way that keeps the loop running.
 */
#include "comm_test_support.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

// Data through the serial control in both directions, and the device going away in between.
class TestCommTraffic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bytesWrittenArriveExactly_data();
    void bytesWrittenArriveExactly();
    void manySmallWritesFromTheDeviceAllArrive();
    void dataArrivingWhileAHandlerWaitsIsNotifiedAfterwards();
    void deviceGoingAwayMidStreamIsNotifiedOnceAndLeavesTheProcessIdle();
    void dataNotYetTakenWhenTheDeviceGoesAwayIsKept();
};

void TestCommTraffic::bytesWrittenArriveExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pieces");

    // Bytes such as 0x0A, 0x0D, 0x11 and 0x13 are ones a terminal line would translate or act on
    // unless it is in raw mode, so this row fails if the port is set up otherwise.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(char(i));
    QTest::newRow("every byte value once") << everyByte << 1;
    QTest::newRow("one frame of ten values") << QByteArray(1, '\xFD') + Pattern(50) + '\xFF' << 1;
    QTest::newRow("frames sent one after another") << Pattern(52 * 200) << 200;
    // Exactly the limit in one call still has to be taken: the bound is inclusive.
    QTest::newRow("as much as may wait, at once") << Pattern(CommControl::kMaxQueuedBytes) << 1;
}

void TestCommTraffic::bytesWrittenArriveExactly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pieces);

    Line line;
    QVERIFY(line.open());
    const qsizetype piece = bytes.size() / pieces;
    for (int i = 0; i < pieces; ++i) {
        // The last piece takes whatever the division left over, so no byte is dropped when the
        // size is not a multiple of the pieces. Here 52 * 200 = 10400 bytes make 200 pieces of 52.
        const qsizetype size = i + 1 == pieces ? bytes.size() - i * piece : piece;
        const Status sent = line.comm->output(QByteArrayView(bytes).sliced(i * piece, size));
        QVERIFY2(sent.ok(), qPrintable(sent.reason()));
    }
    const QByteArray got = ReadDevice(line.pty->deviceFd(), bytes.size());
    QCOMPARE(got.size(), bytes.size());
    QVERIFY(got == bytes);
}

void TestCommTraffic::manySmallWritesFromTheDeviceAllArrive()
{
    Line line;
    Receiver receiver(*line.comm);
    QVERIFY(line.open());

    const QByteArray sent = Pattern(400'000);
    // 400,000 bytes are far more than a pseudo-terminal buffers, so the writing has to go on
    // beside the event loop that drains it.
    std::thread device([&] { WriteAll(line.pty->deviceFd(), sent, 7); });
    (void)QTest::qWaitFor([&] { return receiver.data.size() >= sent.size(); }, 30000);
    device.join();

    QCOMPARE(receiver.data.size(), sent.size());
    QVERIFY(receiver.data == sent);
    // Equal counts mean that no event of another kind, such as a loss, came in between.
    QCOMPARE(receiver.count(CommEvent::Receive), receiver.events.size());
    QCOMPARE(line.comm->input(), QByteArray());
}

void TestCommTraffic::dataArrivingWhileAHandlerWaitsIsNotifiedAfterwards()
{
    Line line;
    Receiver receiver(*line.comm);
    QVERIFY(line.open());
    // The first notification's handler waits in its own event loop, as a modal message box would,
    // while the device sends more.
    bool waited = false;
    // The flag is set before the nested loop starts, so a further call, nested or later, returns
    // at once and the device sends "more" a single time.
    receiver.onEvent = [&](CommEvent) {
        if (std::exchange(waited, true))
            return;
        QVERIFY(::write(line.pty->deviceFd(), "more", 4) == 4);
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    };
    QVERIFY(::write(line.pty->deviceFd(), "first", 5) == 5);

    QTRY_COMPARE(receiver.data, QByteArray("firstmore"));
    // One notification for each write: "more" gets its own, although it came while the first
    // handler had not yet returned.
    QCOMPARE(receiver.count(CommEvent::Receive), 2);
}

void TestCommTraffic::deviceGoingAwayMidStreamIsNotifiedOnceAndLeavesTheProcessIdle()
{
    Line line;
    Receiver receiver(*line.comm);
    QVERIFY(line.open());
    // The port is looked up while the line is open, so that its own signals can be watched after
    // the loss.
    auto *port = line.comm->findChild<QSerialPort *>();
    QVERIFY(port);

    const QByteArray sent = Pattern(1 << 20);
    std::atomic<bool> halfway = false;
    std::atomic<bool> unplug = false;
    // The device keeps sending until the test pulls the plug, and then goes away at once.
    std::thread device([&] {
        const int fd = line.pty->deviceFd();
        WriteAll(fd, QByteArrayView(sent).first(sent.size() / 2), 64);
        halfway = true;
        WriteAll(fd, QByteArrayView(sent).sliced(sent.size() / 2), 64, &unplug);
        line.pty->closeDevice();
    });
    // Both conditions are needed: the first half has been written, and more than 524,288 bytes
    // have come in, so the second half is already on its way when the plug is pulled.
    QVERIFY(QTest::qWaitFor([&] { return halfway && receiver.data.size() > sent.size() / 2; }));
    unplug = true;
    QTRY_COMPARE(receiver.count(CommEvent::DeviceLost), 1);
    device.join();
    QVERIFY(!line.comm->portOpen());
    QCOMPARE(line.comm->commEvent(), CommEvent::DeviceLost);

    // Quiet from now on: no more notifications, from the control or from the port below it.
    QSignalSpy portErrors(port, &QSerialPort::errorOccurred);
    QSignalSpy portReads(port, &QSerialPort::readyRead);
    const qsizetype events = receiver.events.size();
    // The processor time is just logged; the test is decided by the counts that follow.
    const double cpuBefore = ProcessCpuSeconds();
    QTest::qWait(500);
    qInfo("CPU time over 500 ms after the loss: %.3f s", ProcessCpuSeconds() - cpuBefore);
    QCOMPARE(portErrors.count(), 0);
    QCOMPARE(portReads.count(), 0);
    QCOMPARE(receiver.events.size(), events);
    QCOMPARE(receiver.count(CommEvent::DeviceLost), 1);

    // What came before the loss came unchanged; the system drops what was still in its queue.
    QVERIFY(receiver.data.size() > sent.size() / 2);
    // A prefix is all that can be asked for: the end may be missing, but nothing before it may be
    // changed, skipped or repeated.
    QVERIFY(sent.startsWith(receiver.data));
    QVERIFY(!line.comm->output("\xFD\xFF").ok());
    QCOMPARE(line.comm->input(), QByteArray());
}

void TestCommTraffic::dataNotYetTakenWhenTheDeviceGoesAwayIsKept()
{
    Line line;
    Receiver receiver(*line.comm);
    QVERIFY(line.open());
    auto *port = line.comm->findChild<QSerialPort *>();
    QVERIFY(port);
    // The first notification's handler waits in its own event loop; meanwhile the device sends its
    // last frame and goes away.
    bool waited = false;
    receiver.onEvent = [&](CommEvent) {
        if (std::exchange(waited, true))
            return;
        QVERIFY(::write(line.pty->deviceFd(), Hex("FD01FF").constData(), 3) == 3);
        // The three bytes now wait in the port's own buffer, untaken by the control, when the
        // device goes. They have to be delivered all the same.
        QVERIFY(QTest::qWaitFor([&] { return port->bytesAvailable() == 3; }));
        line.pty->closeDevice();
        QTRY_VERIFY(!line.comm->portOpen());
    };
    QVERIFY(::write(line.pty->deviceFd(), Hex("FD00FF").constData(), 3) == 3);

    QTRY_COMPARE(receiver.data, Hex("FD00FFFD01FF"));
    QCOMPARE(receiver.count(CommEvent::DeviceLost), 1);
    QCOMPARE(receiver.count(CommEvent::Receive), 2);

    // A receiver that takes data only when told of the loss gets it then.
    Line second;
    Receiver late(*second.comm);
    // This receiver leaves the bytes in the control, so the call to input() in the loss handler is
    // what fetches them.
    late.takeData = false;
    QByteArray atLoss;
    late.onEvent = [&](CommEvent event) {
        if (event == CommEvent::DeviceLost)
            atLoss = second.comm->input();
    };
    QVERIFY(second.open());
    QVERIFY(::write(second.pty->deviceFd(), "kept", 4) == 4);
    // Waiting for the first event makes sure the control has told of "kept" before the device
    // closes.
    QTRY_VERIFY(!late.events.isEmpty());
    second.pty->closeDevice();
    QTRY_COMPARE(late.count(CommEvent::DeviceLost), 1);
    QCOMPARE(atLoss, QByteArray("kept"));
    QCOMPARE(late.events.last(), CommEvent::DeviceLost);
}

QTEST_GUILESS_MAIN(TestCommTraffic)
#include "tst_comm_traffic.moc"
