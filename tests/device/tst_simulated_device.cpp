#include "device/pseudo_terminal.h"
#include "device/pseudo_terminal_device.h"
#include "device/simulated_device.h"
#include "device_test_support.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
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
    void pacedStreamKeepsNoBacklogWhileNobodyReads();
    void followDropsTheFramesAFullLineCannotTake();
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

// Nobody reads while the stream runs at its rate (the pseudo-terminal keeps its terminal side
// open, as for a program that has not connected yet): the line fills, and then the device drops
// frames instead of keeping them. A reader that opens the line finds what the line itself held,
// and after it only frames made from then on, none lost while it reads.
void TestSimulatedDevice::pacedStreamKeepsNoBacklogWhileNobodyReads()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    const DeviceOptions options = streamOptions(5, 1000, 0);
    SimulatedDevice device(pty->deviceFd(), options);
    device.start();
    QVERIFY(RunUntil([&] { return device.framesDropped() >= 100; }));
    // Every frame made so far, and one more that the line may have taken in part.
    const std::uint64_t madeBefore = device.framesSent() + device.framesDropped() + 1;

    const int reader
        = ::open(pty->portPath().toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    QVERIFY(reader >= 0);
    std::vector<Frame> frames;
    FrameAssembler assembler;
    const auto take = [&](QByteArrayView bytes) {
        assembler.feed(bytes, [&frames](const Frame &frame) { frames.push_back(frame); });
    };
    const QByteArray held = ReadWhatTheLineHolds(reader);
    QVERIFY(!held.isEmpty());
    take(held);
    const std::size_t fromTheLine = frames.size();
    const bool read = RunUntil([&] {
        std::array<char, 4096> buffer{};
        for (ssize_t n; (n = ::read(reader, buffer.data(), buffer.size())) > 0;)
            take(QByteArrayView(buffer.data(), n));
        return frames.size() >= fromTheLine + 200;
    });
    ::close(reader);
    QVERIFY(read);

    QCOMPARE(assembler.unusableFrames(), std::uint64_t{0});
    QCOMPARE(assembler.droppedBytes(), std::uint64_t{0});
    std::vector<std::uint64_t> numbers;
    for (const Frame &frame : frames) {
        QCOMPARE(frame.size(), options.channels);
        numbers.push_back(static_cast<std::uint64_t>(frame.values()[0]));
        QCOMPARE(frame.values()[1], WaveValue(options.wave, numbers.back(), 1));
    }
    QVERIFY(std::is_sorted(numbers.begin(), numbers.end())
            && std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
    // After what the line held, at most the rest of the frame it held in part is older than the
    // reader, and from the next frame on they come one after another.
    const auto older
        = std::count_if(numbers.begin() + static_cast<std::ptrdiff_t>(fromTheLine), numbers.end(),
                        [&](std::uint64_t n) { return n < madeBefore; });
    QVERIFY2(older <= 1, qPrintable(QStringLiteral("%1 frames from before the reader").arg(older)));
    for (std::size_t i = fromTheLine + 2; i < numbers.size(); ++i)
        QCOMPARE(numbers[i], numbers[i - 1] + 1);
}

// The test fills the line before the board starts: each frame that falls due is dropped, none is
// kept for later. Once a reader has taken what the line held, the frames come again and none is
// dropped while it reads.
void TestSimulatedDevice::followDropsTheFramesAFullLineCannotTake()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    const qsizetype filled = FillLine(pty->deviceFd());
    DeviceOptions options;
    options.mode = DeviceMode::Follow;
    options.channels = 2;
    SimulatedDevice device(pty->deviceFd(), options);
    device.start();
    QVERIFY(RunUntil([&] { return device.framesDropped() >= 3; }));

    const int reader
        = ::open(pty->portPath().toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    QVERIFY(reader >= 0);
    std::vector<Frame> frames;
    FrameAssembler assembler;
    const auto take = [&](QByteArrayView bytes) {
        assembler.feed(bytes, [&frames](const Frame &frame) { frames.push_back(frame); });
    };
    const QByteArray held = ReadWhatTheLineHolds(reader);
    QVERIFY(held.size() >= filled);
    take(held);
    // What the line held is the filling and the frames it took when it had room, nothing more.
    const std::uint64_t sentBefore = device.framesSent();
    QCOMPARE(frames.size(), sentBefore);
    const std::uint64_t dropped = device.framesDropped();
    const bool read = RunUntil([&] {
        std::array<char, 4096> buffer{};
        for (ssize_t n; (n = ::read(reader, buffer.data(), buffer.size())) > 0;)
            take(QByteArrayView(buffer.data(), n));
        return frames.size() >= sentBefore + 3 && frames.size() == device.framesSent();
    });
    ::close(reader);
    QVERIFY(read);
    QCOMPARE(device.framesDropped(), dropped);
    QCOMPARE(assembler.unusableFrames(), std::uint64_t{0});
    for (const Frame &frame : frames)
        QVERIFY(std::abs(frame.values()[0]) <= 1.01f && std::abs(frame.values()[1]) <= 1.01f);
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
