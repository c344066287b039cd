#include "device/pseudo_terminal.h"
#include "device/pseudo_terminal_device.h"
#include "device/simulated_device.h"
#include "device_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

namespace {

DeviceOptions streamOptions(std::size_t channels, double rate, std::uint64_t count)
{
    DeviceOptions options;
    options.mode = DeviceMode::Stream;
    options.channels = channels;
    options.rate = rate;
    options.count = count;
    options.counter = true;
    options.wave = Wave::Ramp;
    return options;
}

// Checks that the frames are the counted stream from frame 0 on: channel 0 the frame number,
// the other channels the wave. Returns the first frame number that is wrong, or frames.size().
std::size_t firstWrongFrame(const std::vector<Frame> &frames, const DeviceOptions &options)
{
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const auto values = frames[n].values();
        if (values.size() != options.channels || values[0] != static_cast<float>(n))
            return n;
        for (std::size_t c = 1; c < values.size(); ++c) {
            if (values[c] != WaveValue(options.wave, n, c))
                return n;
        }
    }
    return frames.size();
}

} // namespace

class TestSimulatedDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void echoAnswersEachFrameWithTheSameBytes_data();
    void echoAnswersEachFrameWithTheSameBytes();
    void streamCounterArrivesCompleteAndInOrder_data();
    void streamCounterArrivesCompleteAndInOrder();
    void streamWaitsForASlowReaderWithoutLosingFrames();
    void followMovesTowardsTheLastSetpoint();
    void followLagsBehindBySecondsAndIgnoresValuesThatAreNotFinite();
    void deviceStopsOnceWhenTheOtherSideHangsUp_data();
    void deviceStopsOnceWhenTheOtherSideHangsUp();
};

void TestSimulatedDevice::echoAnswersEachFrameWithTheSameBytes_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray one = FrameBytes({1.5f});
    const QByteArray ten = FrameBytes({1, -2, 3.25f, 0.1f, 1e30f, -0.0f, 7, 8, 9, 10});
    const QByteArray empty = FrameBytes({});
    QTest::newRow("one value") << one << one;
    QTest::newRow("ten values") << ten << ten;
    QTest::newRow("empty frame") << empty << empty;
    QTest::newRow("several frames in one write") << one + empty + ten << one + empty + ten;
    QTest::newRow("bytes before a start byte are ignored")
        << QByteArray::fromHex("0102ff7f") + one << one;
    QTest::newRow("a frame cut short by the next start is not answered")
        << QByteArray::fromHex("fd000000") + one << one;
    QTest::newRow("groups of any bytes come back unchanged")
        << QByteArray::fromHex("fd8081fcfe0fff") << QByteArray::fromHex("fd8081fcfe0fff");
    QTest::newRow("a frame longer than ten groups is not answered")
        << QByteArray(1, '\xfd') + QByteArray(55, '\x01') + QByteArray(1, '\xff') + one << one;
}

void TestSimulatedDevice::echoAnswersEachFrameWithTheSameBytes()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    const Result<std::unique_ptr<PseudoTerminalDevice>> device
        = PseudoTerminalDevice::create(DeviceOptions{});
    QVERIFY2(device, qPrintable(device.reason()));
    ProgramSide program(device.value()->portPath());
    QVERIFY(program.opened());

    QVERIFY(program.send(sent));
    QCOMPARE(program.readBytes(answer.size()).toHex(' '), answer.toHex(' '));
    // A last frame marks the end: nothing else was answered before it.
    const QByteArray marker = FrameBytes({42});
    QVERIFY(program.send(marker));
    QCOMPARE(program.readBytes(marker.size()).toHex(' '), marker.toHex(' '));
}

void TestSimulatedDevice::streamCounterArrivesCompleteAndInOrder_data()
{
    QTest::addColumn<std::size_t>("channels");
    QTest::addColumn<double>("rate");
    QTest::addColumn<std::uint64_t>("count");
    QTest::newRow("as fast as the line takes, ten channels")
        << std::size_t{10} << 0.0 << std::uint64_t{20000};
    QTest::newRow("as fast as the line takes, one channel")
        << std::size_t{1} << 0.0 << std::uint64_t{20000};
    QTest::newRow("paced") << std::size_t{3} << 2000.0 << std::uint64_t{600};
}

void TestSimulatedDevice::streamCounterArrivesCompleteAndInOrder()
{
    QFETCH(std::size_t, channels);
    QFETCH(double, rate);
    QFETCH(std::uint64_t, count);
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    const DeviceOptions options = streamOptions(channels, rate, count);
    SimulatedDevice device(pty->deviceFd(), options);
    QSignalSpy finished(&device, &SimulatedDevice::streamFinished);
    ProgramSide program(pty->portPath());
    QVERIFY(program.opened());
    device.start();

    const std::vector<Frame> frames = program.readFrames(count);
    QCOMPARE(frames.size(), count);
    QCOMPARE(firstWrongFrame(frames, options), frames.size());
    QVERIFY(RunUntil([&] { return finished.count() == 1; }));
    QCOMPARE(device.framesSent(), count);
    // Nothing follows the last frame.
    QTest::qWait(50);
    QCOMPARE(program.port().readAll(), QByteArray());
    QCOMPARE(finished.count(), 1);
}

// The reader opens the line but reads nothing while the device fills it; the device must hold
// its frames back, not drop them, and send them once the reader drains the line.
void TestSimulatedDevice::streamWaitsForASlowReaderWithoutLosingFrames()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    constexpr std::uint64_t kCount = 20000; // about 1 MB, far more than the line holds
    const DeviceOptions options = streamOptions(10, 0, kCount);
    SimulatedDevice device(pty->deviceFd(), options);
    const int reader = ::open(pty->portPath().toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    device.start();
    QTest::qWait(200);
    QVERIFY(device.framesSent() < kCount);

    std::vector<Frame> frames;
    FrameAssembler assembler;
    const bool done = RunUntil([&] {
        std::array<char, 8192> buffer{};
        for (ssize_t n; (n = ::read(reader, buffer.data(), buffer.size())) > 0;)
            assembler.feed(QByteArrayView(buffer.data(), n),
                           [&frames](const Frame &frame) { frames.push_back(frame); });
        return frames.size() >= kCount;
    });
    ::close(reader);
    QVERIFY(done);
    QCOMPARE(frames.size(), kCount);
    QCOMPARE(firstWrongFrame(frames, options), frames.size());
    QCOMPARE(device.framesSent(), kCount);
}

void TestSimulatedDevice::followMovesTowardsTheLastSetpoint()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    DeviceOptions options;
    options.mode = DeviceMode::Follow;
    options.channels = 2;
    options.followLag = 0.1; // forty frames are twenty lags
    SimulatedDevice device(pty->deviceFd(), options);
    ProgramSide program(pty->portPath());
    QVERIFY(program.opened());
    device.start();

    const std::vector<Frame> before = program.readFrames(3);
    QVERIFY(before.size() >= 3);
    QVERIFY(std::abs(before.back().values()[0]) <= 1.01f);
    QVERIFY(program.send(FrameBytes({50})));
    QVERIFY(RunUntil([&] { return device.framesReceived() == 1; }));

    const std::vector<Frame> after = program.readFrames(40);
    QVERIFY(after.size() >= 40);
    const float early = after.front().values()[0];
    const float late = after.back().values()[0];
    QVERIFY2(early < late && late > 49.5f && late < 50.5f,
             qPrintable(QStringLiteral("from %1 to %2").arg(early).arg(late)));
    for (const Frame &frame : after) {
        QCOMPARE(frame.size(), std::size_t{2});
        // The slot without a setpoint keeps its slow sine.
        QVERIFY(std::abs(frame.values()[1]) <= 1.01f);
    }
}

// The board's time runs 1/20 s per frame: after one lag (a second) a channel has gone 63% of the
// way to its setpoint, after three 95%.
void TestSimulatedDevice::followLagsBehindBySecondsAndIgnoresValuesThatAreNotFinite()
{
    FollowModel board;
    const float start = board.reading(0);
    const std::array<float, 1> setpoint{100};
    board.setSetpoints(setpoint);
    const auto gone = [&] {
        return (board.reading(0) - start) / (100 - start);
    };
    for (int frame = 0; frame < 20; ++frame)
        board.step(1.0 / SimulatedDevice::kFollowRate);
    QVERIFY2(std::abs(gone() - 0.632f) < 0.01f, qPrintable(QString::number(gone())));
    for (int frame = 0; frame < 40; ++frame)
        board.step(1.0 / SimulatedDevice::kFollowRate);
    QVERIFY2(std::abs(gone() - 0.950f) < 0.01f, qPrintable(QString::number(gone())));

    const std::array<float, 2> bad{std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity()};
    board.setSetpoints(bad);
    QCOMPARE(board.setpoint(0), std::optional<float>(100));
    QVERIFY(!board.setpoint(1).has_value());
    board.step(1.0 / SimulatedDevice::kFollowRate);
    QVERIFY(std::isfinite(board.reading(0)) && std::isfinite(board.reading(1)));
}

void TestSimulatedDevice::deviceStopsOnceWhenTheOtherSideHangsUp_data()
{
    QTest::addColumn<DeviceOptions>("options");
    QTest::newRow("echo") << DeviceOptions{};
    QTest::newRow("stream") << streamOptions(10, 0, 0);
    DeviceOptions follow;
    follow.mode = DeviceMode::Follow;
    QTest::newRow("follow") << follow;
}

// The program holds the only handle on the terminal side, and closes it in mid-stream.
void TestSimulatedDevice::deviceStopsOnceWhenTheOtherSideHangsUp()
{
    QFETCH(DeviceOptions, options);
    int device = -1;
    int terminal = -1;
    QCOMPARE(::openpty(&device, &terminal, nullptr, nullptr, nullptr), 0);
    const QString path = QString::fromLocal8Bit(::ttyname(terminal));
    auto program = std::make_unique<ProgramSide>(path);
    ::close(terminal);
    QVERIFY(program->opened());
    SimulatedDevice simulated(device, options);
    QSignalSpy closed(&simulated, &SimulatedDevice::closed);
    simulated.start();
    QVERIFY(program->send(FrameBytes({1})));
    if (options.mode != DeviceMode::Echo)
        QVERIFY(!program->readFrames(2).empty());
    else
        QVERIFY(RunUntil([&] { return simulated.framesReceived() == 1; }));

    program.reset();
    QVERIFY(RunUntil([&] { return closed.count() > 0; }));
    QTest::qWait(100);
    QCOMPARE(closed.count(), 1);
    QVERIFY(simulated.lineClosed());
    ::close(device);
}

QTEST_GUILESS_MAIN(TestSimulatedDevice)
#include "tst_simulated_device.moc"
