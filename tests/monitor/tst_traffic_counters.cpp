/*
 * Checks the totals and rates that traffic counters derive from running figures of a line, which
 * are handed over as cumulative counts with a time. One test feeds a stream with known faults
 * through the real receiver and, in parallel, through the traffic history, so that both must agree
 * on frames and dropped bytes. The others make up figures by hand to pin down the one-second rate
 * window, the reset and the resume after a pause. Times are offsets from a single clock reading,
 * so no test has to wait.
 */
#include "monitor/traffic_counters.h"
#include "monitor/traffic_history.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"

#include "support/frames.h"

#include <QTest>

#include <map>

using namespace sdx;
using namespace sdx::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kStart(1, char(kFrameStart));
const QByteArray kEnd(1, char(kFrameEnd));

// Stray bytes, a good frame, an FF while hunting, a frame cut short by the next one, an
// eleven-group frame, more stray bytes, an empty frame and a good one.
QByteArray faultyStream()
{
    // With five bytes a group, the parts are 3 stray, 7 good, 1 stray, 8 cut short, 12 good, 57
    // too long, 2 stray, 2 empty and 7 good: 99 bytes. The start byte of the 12-byte frame is what
    // cuts the one before it short.
    return QByteArray("\x01\x02\x03") + FrameBytes({1.5F}) + kEnd + kStart + Group(1)
           + Group(2).left(2) + FrameBytes({2, 3}) + kStart + Group(7).repeated(11) + kEnd
           + QByteArray("\x42\x7F") + kStart + kEnd + FrameBytes({4});
}

LineFigures figuresOf(const ReceivedStream &stream, const SentFrames &sent)
{
    return {stream.counters(), sent.frames(), sent.bytes()};
}

LineFigures received(std::uint64_t bytes, std::uint64_t frames)
{
    // Figures not set here keep their defaults, so tests built on this helper see no sent traffic,
    // faults or last frame.
    LineFigures figures;
    figures.received.bytes = bytes;
    figures.received.frames = frames;
    return figures;
}

} // namespace

class TestTrafficCounters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countsOfAStreamWithKnownFaults_data();
    void countsOfAStreamWithKnownFaults();
    void ratesAreOverTheLastSecond();
    void resetCountsFromZeroAndKeepsTheLastFrame();
    void resumingAfterAQuietSpellTellsTheRatesAsRegularUpdatesWould();
};

void TestTrafficCounters::countsOfAStreamWithKnownFaults_data()
{
    QTest::addColumn<int>("chunkSize");
    // Zero stands for the whole stream at once. The other sizes split frames at different places,
    // which must not change a count.
    QTest::newRow("in one chunk") << 0;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("in chunks of seven") << 7;
    QTest::newRow("in chunks of 64") << 64;
}

void TestTrafficCounters::countsOfAStreamWithKnownFaults()
{
    QFETCH(int, chunkSize);
    const QByteArray bytes = faultyStream();
    const int step = chunkSize > 0 ? chunkSize : int(bytes.size());
    ReceivedStream stream;
    SentFrames sent;
    TrafficHistory history;
    TrafficCounters counters;
    const LineTime t0 = LineClock::now();
    counters.update(figuresOf(stream, sent), t0);
    sent.sent(FrameBytes({1}), FrameOf({1}), t0);
    // The last piece may be shorter, as mid stops at the end: chunks of seven leave one byte over
    // from 99, chunks of 64 leave 35.
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        stream.feed(bytes.mid(at, step), t0 + 10ms);
        history.addReceived(bytes.mid(at, step), t0 + 10ms);
    }
    sent.sent(FrameBytes({2, 3}), FrameOf({2, 3}), t0 + 20ms);
    counters.update(figuresOf(stream, sent), t0 + 30ms);

    TrafficTotals expected;
    expected.receivedBytes = std::uint64_t(bytes.size());
    // A frame takes a start byte, five bytes per value and an end byte: 7 for one value, 12 for
    // two.
    expected.sentBytes = 7 + 12;
    expected.sentFrames = 2;
    expected.frames = 6;
    expected.goodFrames = 3;
    expected.unusableFrames = 3;
    // Stray bytes alone count as dropped. The 8, 57 and 2 bytes of the refused frames belong to
    // those frames and are counted as unusable frames instead.
    expected.droppedBytes = 3 + 1 + 2;
    QCOMPARE(counters.totals(), expected);
    // Measured from the received frames at 10 ms; the frame sent at 20 ms must not count, or this
    // would be 10 ms.
    QCOMPARE(counters.sinceLastFrame(t0 + 30ms), 20ms);

    // The hex view tells the same story, each refused frame with its reason.
    std::map<Verdict, int> verdicts;
    std::uint64_t dropped = 0;
    for (const Mark &mark : history.markReceived(0, std::uint64_t(bytes.size()))) {
        if (mark.isFrame())
            ++verdicts[mark.verdict];
        else
            dropped += mark.end - mark.begin;
    }
    QCOMPARE(verdicts, (std::map<Verdict, int>{{Verdict::Good, 3},
                                               {Verdict::Empty, 1},
                                               {Verdict::TooLong, 1},
                                               {Verdict::CutShort, 1}}));
    QCOMPARE(dropped, expected.droppedBytes);
}

void TestTrafficCounters::ratesAreOverTheLastSecond()
{
    TrafficCounters counters;
    const LineTime t0 = LineClock::now();
    QCOMPARE(counters.framesPerSecond(), 0.0);
    // 1000 bytes and 10 frames every quarter of a second.
    for (int i = 0; i <= 8; ++i)
        counters.update(received(1000 * std::uint64_t(i), 10 * std::uint64_t(i)), t0 + i * 250ms);
    // The last update is at 2000 ms, and the window reaches back to the one at 1000 ms: 8000 -
    // 4000 bytes and 80 - 40 frames.
    QCOMPARE(counters.receivedBytesPerSecond(), 4000.0);
    QCOMPARE(counters.framesPerSecond(), 40.0);

    // The line falls silent: within a second the rates are down to nothing.
    counters.update(received(8000, 80), t0 + 2500ms);
    // Now the window starts at 1500 ms, where 60 frames had been counted: 80 - 60 leaves 20.
    QCOMPARE(counters.framesPerSecond(), 20.0);
    counters.update(received(8000, 80), t0 + 3000ms);
    QCOMPARE(counters.framesPerSecond(), 0.0);
    QCOMPARE(counters.receivedBytesPerSecond(), 0.0);

    // One burst counts for a second after it.
    counters.update(received(8500, 85), t0 + 3250ms);
    counters.update(received(8500, 85), t0 + 4000ms);
    // The window begins at 3000 ms, before the burst: 8500 - 8000. At 4250 ms it begins at the
    // burst's own update, which already holds all 8500 bytes, so the rate drops to zero.
    QCOMPARE(counters.receivedBytesPerSecond(), 500.0);
    counters.update(received(8500, 85), t0 + 4250ms);
    QCOMPARE(counters.receivedBytesPerSecond(), 0.0);
}

void TestTrafficCounters::resetCountsFromZeroAndKeepsTheLastFrame()
{
    TrafficCounters counters;
    const LineTime t0 = LineClock::now();
    QCOMPARE(counters.sinceLastFrame(t0), std::nullopt);
    LineFigures figures = received(5000, 50);
    figures.received.unusableFrames = 4;
    figures.received.droppedBytes = 9;
    figures.received.lastFrameAt = t0;
    figures.sentFrames = 3;
    figures.sentBytes = 21;
    counters.update(figures, t0);
    // These 100 bytes and 2 frames were in no update. The reset has to take them into its new
    // base, or they would turn up in the totals afterwards.
    figures.received.bytes += 100;
    figures.received.frames += 2;
    counters.reset(figures, t0 + 1s);
    QCOMPARE(counters.totals(), TrafficTotals{});
    QCOMPARE(counters.framesPerSecond(), 0.0);
    // The reset moves the base of the counts, not the time of the last frame, which is still t0.
    QCOMPARE(counters.sinceLastFrame(t0 + 2s), 2s);

    figures.received.frames += 1;
    figures.received.unusableFrames += 1;
    figures.received.bytes += 52;
    counters.update(figures, t0 + 1500ms);
    TrafficTotals expected;
    expected.receivedBytes = 52;
    expected.frames = 1;
    expected.unusableFrames = 1;
    QCOMPARE(counters.totals(), expected);
    // Only half a second has passed since the reset, so the rate is taken over that time: 52 bytes
    // / 0.5 s.
    QCOMPARE(counters.receivedBytesPerSecond(), 104.0);
}

// A caller that stopped updating at rest resumes when traffic comes back: the first rates are the
// ones that updates every quarter of a second through the quiet spell would have told, not the
// new traffic spread over the whole spell.
void TestTrafficCounters::resumingAfterAQuietSpellTellsTheRatesAsRegularUpdatesWould()
{
    TrafficCounters steady;
    TrafficCounters resumed;
    const LineTime t0 = LineClock::now();
    for (TrafficCounters *counters : {&steady, &resumed})
        counters->update(received(1000, 10), t0);
    // 240 steps of 250 ms end exactly at 60 s, the moment at which the other counters resume.
    for (int i = 1; i <= 240; ++i)
        steady.update(received(1000, 10), t0 + i * 250ms);
    resumed.resume(received(1000, 10), t0 + 60s);
    for (int i = 1; i <= 6; ++i) {
        const LineFigures now = received(1000 + 400 * std::uint64_t(i), 10 + 4 * std::uint64_t(i));
        steady.update(now, t0 + 60s + i * 250ms);
        resumed.update(now, t0 + 60s + i * 250ms);
        // In the first round the steady counters tell 4 frames over a full second, so 4 per
        // second. Spreading them over the spell would give about 0.07, and dividing by the 250 ms
        // since the resume, as after a reset, would give 16.
        QCOMPARE(resumed.framesPerSecond(), steady.framesPerSecond());
        QCOMPARE(resumed.receivedBytesPerSecond(), steady.receivedBytesPerSecond());
        QCOMPARE(resumed.totals(), steady.totals());
    }
    // The last window covers four steps of 4 frames.
    QCOMPARE(resumed.framesPerSecond(), 16.0);
}

QTEST_GUILESS_MAIN(TestTrafficCounters)
#include "tst_traffic_counters.moc"
