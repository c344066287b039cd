/*
 * Tests the counted stream's writer and its checker, together and apart. StreamBlocking writes
 * numbered frames to the device side of a pseudo-terminal on a thread of its own, while the test's
 * thread reads them through a serial port, a FrameAssembler and a CountedStreamCheck. The two
 * threads share only the atomic stop flag and a future with the number of frames written, which is
 * compared with the frames that the checker accepted. The checker is also given made-up sequences
 * with lost, repeated and swapped frames, to fix how it counts them and which number it expects
 * next.
 */
#include "device/pseudo_terminal.h"
#include "device_test_support.h"
#include "support/counted_stream.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <pty.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

namespace {

// StreamBlocking on its own thread, as a benchmark runs it. Going out of scope stops and joins it.
class StreamThread {
public:
    // The thread keeps a pointer to this object for the stop flag, so the object must stay where
    // it is until the thread has ended.
    StreamThread(int fd, const BlockingStreamOptions &options)
        : result_(std::async(std::launch::async,
                             [this, fd, options] { return StreamBlocking(fd, options, stop_); }))
    {}
    ~StreamThread()
    {
        stop_ = true;
        // Taking the result with get() leaves the future invalid, and waiting on an invalid future
        // is undefined. The flag is set first, or a stream without a limit would never let the
        // wait end.
        if (result_.valid())
            result_.wait();
    }

    // Only raises the flag; framesWritten or the destructor waits for the thread.
    void stop() { stop_ = true; }
    // The frames written, once the thread has ended; nothing when it has not within patience.
    std::optional<std::uint64_t> framesWritten()
    {
        if (result_.wait_for(std::chrono::milliseconds(kPatience)) != std::future_status::ready)
            return std::nullopt;
        if (!value_)
            value_ = result_.get();
        return value_;
    }

private:
    // Declared before result_, because members are initialised in this order and the thread that
    // result_ starts reads the flag at once.
    std::atomic<bool> stop_ = false;
    std::future<std::uint64_t> result_;
    std::optional<std::uint64_t> value_;
};

// Reads the line until `until` holds, checking every frame as the counted stream's.
struct CheckedReader {
    explicit CheckedReader(ProgramSide &program, std::size_t channels)
        : program(program), check(channels)
    {}

    template<typename Until>
    bool readUntil(Until &&until)
    {
        // The result of each check is dropped here: the checker's counts hold the verdict, and the
        // tests compare them afterwards. The assembler is kept between calls, so a frame split
        // over two reads is still put together.
        return RunUntil([&] {
            assembler.feed(program.port().readAll(),
                           [this](const Frame &frame) { check.check(frame); });
            return until();
        });
    }

    // Only a reference: no more reading once the program's side has been destroyed.
    ProgramSide &program;
    CountedStreamCheck check;
    FrameAssembler assembler;
};

// Builds frame n as the writer would send it, so that the checker can be tested without a line.
Frame countedFrame(std::uint64_t n, std::size_t channels)
{
    Frame frame;
    for (std::size_t c = 0; c < channels; ++c)
        frame.append(CountedStreamValue(n, c));
    return frame;
}

} // namespace

class TestCountedStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamFromAThreadArrivesCompleteAndInOrder_data();
    void streamFromAThreadArrivesCompleteAndInOrder();
    void stopEndsTheStreamEvenWhenTheLineIsFull();
    void streamEndsWhenTheOtherSideHangsUp();
    void checkCountsEachFaultAndFollowsTheCounter_data();
    void checkCountsEachFaultAndFollowsTheCounter();
    void checkRefusesAWrongValueOrAWrongSize();
};

void TestCountedStream::streamFromAThreadArrivesCompleteAndInOrder_data()
{
    QTest::addColumn<std::size_t>("channels");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("oneFramePerWrite");
    QTest::addColumn<std::uint64_t>("count");
    // A rate of 0 leaves the stream unpaced, so it runs as fast as the line takes it.
    QTest::newRow("batches of frames, ten channels")
        << std::size_t{10} << 0.0 << false << std::uint64_t{50000};
    QTest::newRow("one frame per write") << std::size_t{2} << 0.0 << true << std::uint64_t{20000};
    QTest::newRow("paced, one channel") << std::size_t{1} << 5000.0 << false << std::uint64_t{500};
}

void TestCountedStream::streamFromAThreadArrivesCompleteAndInOrder()
{
    QFETCH(std::size_t, channels);
    QFETCH(double, rate);
    QFETCH(bool, oneFramePerWrite);
    QFETCH(std::uint64_t, count);
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    // Opened before the thread starts, so that the stream has a reader from its first frame.
    ProgramSide program(pty->portPath());
    QVERIFY(program.opened());
    CheckedReader reader(program, channels);

    StreamThread stream(pty->deviceFd(), {channels, count, rate, oneFramePerWrite});
    // expected() is one past the last number seen, so it reaches the count even when frames were
    // lost on the way; the good and bad counts below then tell.
    QVERIFY(reader.readUntil([&] { return reader.check.expected() >= count; }));
    QCOMPARE(stream.framesWritten(), std::optional<std::uint64_t>(count));
    QCOMPARE(reader.check.goodFrames(), count);
    QCOMPARE(reader.check.badFrames(), std::uint64_t{0});
    QCOMPARE(reader.assembler.droppedBytes(), std::uint64_t{0});
}

// With no one reading, the writer waits for room; a stop must still end it, and every frame it
// reports as written must then be on the line, whole.
void TestCountedStream::stopEndsTheStreamEvenWhenTheLineIsFull()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    QVERIFY2(pty, qPrintable(pty.reason()));
    ProgramSide program(pty->portPath());
    QVERIFY(program.opened());
    // A count of 0 sets no end: only the stop can finish this stream.
    StreamThread stream(pty->deviceFd(), {10, 0, 0, false});
    // The sleep runs no event loop, so the serial port reads nothing and the line fills up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stream.stop();
    const std::optional<std::uint64_t> written = stream.framesWritten();
    QVERIFY(written.has_value());
    QVERIFY(*written > 0);

    CheckedReader reader(program, 10);
    // Reading starts only after the writer has ended. Had the stop cut off a frame that was
    // counted as written, the number would not be reached or the good frames would fall short.
    QVERIFY(reader.readUntil([&] { return reader.check.expected() >= *written; }));
    QCOMPARE(reader.check.goodFrames(), *written);
    QCOMPARE(reader.check.badFrames(), std::uint64_t{0});
}

void TestCountedStream::streamEndsWhenTheOtherSideHangsUp()
{
    // Opened by hand so that the test can close its own terminal side. The serial port is then the
    // only one that has it open, and destroying the port hangs up the line. The port is opened
    // before that close, so the terminal is never without an opener in between.
    int device = -1;
    int terminal = -1;
    QCOMPARE(::openpty(&device, &terminal, nullptr, nullptr, nullptr), 0);
    auto program = std::make_unique<ProgramSide>(QString::fromLocal8Bit(::ttyname(terminal)));
    ::close(terminal);
    QVERIFY(program->opened());
    StreamThread stream(device, {4, 0, 0, false});
    CheckedReader reader(*program, 4);
    // Shows that the stream is flowing before the line is cut.
    QVERIFY(reader.readUntil([&] { return reader.check.goodFrames() >= 1000; }));

    program.reset();
    const std::optional<std::uint64_t> written = stream.framesWritten();
    QVERIFY(written.has_value());
    // Only a lower bound: frames written but not yet read are lost with the line.
    QVERIFY(*written >= 1000);
    ::close(device);
}

void TestCountedStream::checkCountsEachFaultAndFollowsTheCounter_data()
{
    QTest::addColumn<std::size_t>("channels");
    QTest::addColumn<std::uint64_t>("first");
    QTest::addColumn<QList<quint64>>("numbers");
    QTest::addColumn<std::uint64_t>("good");
    QTest::addColumn<std::uint64_t>("bad");
    QTest::addColumn<std::uint64_t>("next");
    // A float holds every whole number up to 2^24 but not 2^24 + 1, so a single value can't carry
    // the counter further.
    constexpr std::uint64_t k24 = std::uint64_t{1} << 24;
    QTest::newRow("in order") << std::size_t{3} << std::uint64_t{0} << QList<quint64>{0, 1, 2, 3}
                              << std::uint64_t{4} << std::uint64_t{0} << std::uint64_t{4};
    // Frame 3 arrives where 2 is expected and is the one bad frame. The checker goes on from it
    // and expects 4, so a loss costs one fault and not one for each later frame.
    QTest::newRow("one lost") << std::size_t{3} << std::uint64_t{0} << QList<quint64>{0, 1, 3, 4}
                              << std::uint64_t{3} << std::uint64_t{1} << std::uint64_t{5};
    // The second 1 is bad, since 2 was expected; it sets the expectation back to 2, which then
    // comes.
    QTest::newRow("one repeated") << std::size_t{3} << std::uint64_t{0}
                                  << QList<quint64>{0, 1, 1, 2} << std::uint64_t{3}
                                  << std::uint64_t{1} << std::uint64_t{3};
    // One swap makes three faults: 2 comes for 1, then 1 for 3, then 3 for 2.
    QTest::newRow("two swapped") << std::size_t{3} << std::uint64_t{0} << QList<quint64>{0, 2, 1, 3}
                                 << std::uint64_t{1} << std::uint64_t{3} << std::uint64_t{4};
    // With two channels the jump from 2^24 + 1 to 5 * 2^24 + 7 is followed exactly, so the next
    // number is 5 * 2^24 + 8.
    QTest::newRow("two channels carry the counter past 2^24")
        << std::size_t{2} << k24 - 2 << QList<quint64>{k24 - 2, k24 - 1, k24, k24 + 1, 5 * k24 + 7}
        << std::uint64_t{4} << std::uint64_t{1} << 5 * k24 + 8;
    // The value starts over at 2^24, but the checker keeps the full number: the wrap is no fault
    // and the next number is 2^24 + 2.
    QTest::newRow("one channel wraps at 2^24")
        << std::size_t{1} << k24 - 2 << QList<quint64>{k24 - 2, k24 - 1, k24, k24 + 1}
        << std::uint64_t{4} << std::uint64_t{0} << k24 + 2;
    // 2^24 comes where 2^24 - 1 is expected: one fault, and the full number is still followed
    // across the wrap.
    QTest::newRow("one channel, a frame lost at the wrap")
        << std::size_t{1} << k24 - 2 << QList<quint64>{k24 - 2, k24, k24 + 1} << std::uint64_t{2}
        << std::uint64_t{1} << k24 + 2;
    // After 10 and 11, the second 10 must be read as a step back by 2 and not as a leap ahead by
    // 2^24 - 2. It is the only fault, and the next number is 13.
    QTest::newRow("one channel, two frames played again")
        << std::size_t{1} << std::uint64_t{10} << QList<quint64>{10, 11, 10, 11, 12}
        << std::uint64_t{4} << std::uint64_t{1} << std::uint64_t{13};
}

void TestCountedStream::checkCountsEachFaultAndFollowsTheCounter()
{
    QFETCH(std::size_t, channels);
    QFETCH(std::uint64_t, first);
    QFETCH(QList<quint64>, numbers);
    QFETCH(std::uint64_t, good);
    QFETCH(std::uint64_t, bad);
    QFETCH(std::uint64_t, next);
    // Starts at the row's first number, so that a sequence near 2^24 doesn't begin with a fault.
    CountedStreamCheck check(channels, first);
    for (const quint64 n : numbers)
        check.check(countedFrame(n, channels));
    QCOMPARE(check.goodFrames(), good);
    QCOMPARE(check.badFrames(), bad);
    QCOMPARE(check.expected(), next);
}

void TestCountedStream::checkRefusesAWrongValueOrAWrongSize()
{
    CountedStreamCheck check(3);
    QVERIFY(check.check(countedFrame(0, 3)));
    Frame changed;
    changed.append(CountedStreamValue(1, 0));
    changed.append(CountedStreamValue(1, 1));
    // Wrong by 1 in the last channel only: every value has to be checked, not just the first.
    changed.append(CountedStreamValue(1, 2) + 1);
    QVERIFY(!check.check(changed));
    QVERIFY(!check.check(countedFrame(2, 2)));
    QVERIFY(!check.check(Frame()));
    // The changed frame took the place of number 1, and the two frames of the wrong size left the
    // expected number at 2.
    QVERIFY(check.check(countedFrame(2, 3)));
    QCOMPARE(check.goodFrames(), std::uint64_t{2});
    QCOMPARE(check.badFrames(), std::uint64_t{3});
}

QTEST_GUILESS_MAIN(TestCountedStream)
#include "tst_counted_stream.moc"
