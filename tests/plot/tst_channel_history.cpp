/*
 * Feeds a ChannelHistory frames at made-up times and checks what it keeps one by one, what it
 * reduces to columns and what it gives up. Fixed cases state their numbers; random ones go through
 * Model, which records the usable frames it passes on, so that extremesOf can find a column's
 * least and greatest by brute force. The history answers from a ring of the newest frames and from
 * four tiers of time buckets, and the ranges fall on either side of their limits. Times given to
 * Model must not go backwards, since it searches by time.
 */
#include "plot/channel_history.h"

#include "support/allocation_count.h"
#include "support/frames.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace sdx;
using namespace sdx::test;

namespace {

// Fixed, so that a failing round comes up again on the next run with the same frames and ranges.
constexpr quint32 kSeed = 20250312;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

LineTime timeAt(std::int64_t nanoseconds)
{
    return LineTime(std::chrono::nanoseconds(nanoseconds));
}

std::int64_t ns(LineTime t)
{
    return std::chrono::nanoseconds(t.time_since_epoch()).count();
}

std::int64_t ns(LineClock::duration d)
{
    return std::chrono::nanoseconds(d).count();
}

// NaN never equals itself, yet here it marks a channel with nothing to draw, so two NaNs have to
// count as agreement.
bool same(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// What a test fed, frame by frame, for checking a reduction by brute force.
struct Fed {
    // The time handed to append, which equals the history's own stamp only while times do not go
    // backwards.
    std::int64_t at;
    std::vector<float> values;
};

// Holds the history by reference, so the history must outlive it. Frames appended to the history
// directly, past this class, would be missing from the record and upset the counts.
class Model {
public:
    explicit Model(ChannelHistory &history) : history_(history) {}

    void append(const std::vector<Frame> &frames, std::int64_t at)
    {
        history_.append(frames, timeAt(at));
        for (const Frame &frame : frames) {
            // The history does not count unusable frames, such as empty ones, so recording them
            // here would make the expected counts too high.
            if (frame.usable())
                fed.push_back({at, {frame.values().begin(), frame.values().end()}});
        }
    }

    // The frames received within [from, to).
    std::span<const Fed> within(std::int64_t from, std::int64_t to) const
    {
        const auto byTime = [](const Fed &f, std::int64_t t) {
            return f.at < t;
        };
        // Both searches find the first frame not earlier than the limit, so a frame at from is in
        // and one at to is out. Callers that want the end included pass to + 1. The span points
        // into fed and is invalid once more frames are appended.
        const auto first = std::lower_bound(fed.begin(), fed.end(), from, byTime);
        const auto end = std::lower_bound(first, fed.end(), to, byTime);
        return {first, end};
    }

    // Sorted by time, with equal times in the order fed; the binary searches in within depend on
    // it.
    std::vector<Fed> fed;

private:
    ChannelHistory &history_;
};

// Both stay NaN when no frame has a finite value for the channel, just as a reduced column reports
// it.
struct Extremes {
    float least = kNaN;
    float greatest = kNaN;
};

Extremes extremesOf(std::span<const Fed> frames, std::size_t channel)
{
    Extremes e;
    for (const Fed &frame : frames) {
        // A frame shorter than the channel, a NaN and an infinity all leave the extremes alone.
        if (channel >= frame.values.size() || !std::isfinite(frame.values[channel]))
            continue;
        const float v = frame.values[channel];
        // The first finite value has to replace the NaN outright: std::min(NaN, v) compares false
        // and would hand the NaN back for good.
        e.least = std::isnan(e.least) ? v : std::min(e.least, v);
        e.greatest = std::isnan(e.greatest) ? v : std::max(e.greatest, v);
    }
    return e;
}

QByteArray whereIn(quint32 seed, int round)
{
    return "seed " + QByteArray::number(seed) + ", range " + QByteArray::number(round);
}

// A random stream: batches of 1 to 8 frames of 0 to 10 values, now and then NaN, an infinity or
// a spike, with gaps drawn from the given scale and, one batch in eight, a time on a bucket edge.
void feedRandom(Model &model, QRandomGenerator &random, int batches, std::int64_t gapScale,
                std::int64_t start)
{
    std::int64_t at = start;
    std::vector<Frame> frames;
    for (int b = 0; b < batches; ++b) {
        // The gap is cut to whole nanoseconds and may be 0, so two batches can share a time, but
        // time never runs backwards.
        at += std::int64_t(random.bounded(double(gapScale)));
        if (random.bounded(8) == 0) {
            const std::int64_t width = ChannelHistory::kBucketNanoseconds[random.bounded(4)];
            // Moves on to the next edge of the chosen width, or one nanosecond short of it. With a
            // width of 100'000 and at = 250'000 that is (2 + 1) * 100'000 = 300'000, or 299'999.
            // Neither is earlier than at, which keeps the stream in order.
            at = (at / width + 1) * width - std::int64_t(random.bounded(2));
        }
        frames.clear();
        const int count = 1 + random.bounded(8);
        for (int f = 0; f < count; ++f) {
            Frame frame;
            // About one frame in twelve is left empty, to be passed over by the history and the
            // model alike.
            const int size = random.bounded(12) == 0 ? 0 : 1 + random.bounded(10);
            for (int c = 0; c < size; ++c) {
                float v = float(random.bounded(2000.0) - 1000.0);
                switch (random.bounded(200)) {
                case 0:
                    v = kNaN;
                    break;
                case 1:
                    v = random.bounded(2) ? kInf : -kInf;
                    break;
                case 2:
                    // Takes the value as far as a thousand million either way, so that a reduction
                    // that lost this one frame would show a clearly different extreme.
                    v *= 1e6f;
                    break;
                default:
                    break;
                }
                frame.append(v);
            }
            frames.push_back(frame);
        }
        model.append(frames, at);
    }
}

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name without it. Each test builds its own history, so their order does not
// matter.
class TestChannelHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsUsableFramesWithTheirTimesAndLatestValues();
    void framesStampedEarlierJoinTheNewest();
    void frameRingKeepsTheNewestAndTellsWhatItGaveUp();
    void fewFramesAreDrawnAsReceived();
    void framesOnBucketEdgesAreCountedOnce_data();
    void framesOnBucketEdgesAreCountedOnce();
    void reductionKeepsEveryExtremeAndEveryFrame_data();
    void reductionKeepsEveryExtremeAndEveryFrame();
    void longSpanAtAHighRateIsDrawnFromBuckets();
    void bucketsReachBackTheirLast16384();
    void clearForgetsEverything();
    void marksAreKeptInOrderWithinTheHistorysReach();
    void appendingAllocatesNothingAndMemoryStaysBounded();
};

void TestChannelHistory::keepsUsableFramesWithTheirTimesAndLatestValues()
{
    ChannelHistory history(16);
    QCOMPARE(history.frames(), 0u);
    QVERIFY(!history.newest());
    QVERIFY(!history.latest(0));

    // The empty frame in the middle is dropped without leaving a gap in the numbering:
    // FrameOf({4}) becomes frame 1 and the next batch starts at frame 2.
    history.append(std::vector{FrameOf({1, 2, 3}), Frame(), FrameOf({4})}, timeAt(1000));
    history.append(std::vector{FrameOf({5, kNaN})}, timeAt(2000));

    QCOMPARE(history.frames(), 3u);
    QCOMPARE(history.endKept() - history.firstKept(), 3u);
    QCOMPARE(ns(*history.newest()), 2000);
    // One bit for each channel, set by the longest frame so far: three values give bits 0 to 2.
    QCOMPARE(history.channelsSeen(), 0b111u);
    const KeptFrame first = history.kept(0);
    QCOMPARE(ns(first.receivedAt), 1000);
    QCOMPARE(std::vector<float>(first.values.begin(), first.values.end()),
             (std::vector<float>{1, 2, 3}));
    QCOMPARE(history.kept(1).values.size(), 1u);
    QCOMPARE(ns(history.kept(2).receivedAt), 2000);
    // The newest value of each channel, the one that cannot be drawn too.
    QCOMPARE(*history.latest(0), 5.0f);
    QVERIFY(std::isnan(*history.latest(1)));
    // The later frames are too short to reach channel 2, so its latest value is still the one from
    // the first frame.
    QCOMPARE(*history.latest(2), 3.0f);
    QVERIFY(!history.latest(3));
    // A channel number past the last one is answered with nothing, like a channel not seen yet.
    QVERIFY(!history.latest(kChannels));
}

void TestChannelHistory::framesStampedEarlierJoinTheNewest()
{
    ChannelHistory history(16);
    history.append(std::vector{FrameOf({1})}, timeAt(5000));
    // The stamp 3000 is raised to 5000, the newest so far. Times in the ring therefore never fall,
    // which a search by time needs.
    history.append(std::vector{FrameOf({2})}, timeAt(3000));
    QCOMPARE(ns(history.kept(1).receivedAt), 5000);
    QCOMPARE(history.firstKeptFrom(timeAt(5000)), 0u);
    // With no frame at or after the time, the answer is the end of the kept frames, here 2.
    QCOMPARE(history.firstKeptFrom(timeAt(5001)), 2u);
}

void TestChannelHistory::frameRingKeepsTheNewestAndTellsWhatItGaveUp()
{
    ChannelHistory history(8);
    for (int n = 0; n < 10; ++n)
        history.append(std::vector{FrameOf({float(n)})}, timeAt(std::int64_t{100} * n));
    // Three frames of one batch at 1000, of which the ring gives up the first at the next append.
    history.append(std::vector{FrameOf({10}), FrameOf({11}), FrameOf({12})}, timeAt(1000));
    // Thirteen frames were appended and the ring holds eight, so the first kept is 13 - 8 = 5.
    // Numbers go on counting from the first frame ever appended and are not slots of the ring.
    QCOMPARE(history.firstKept(), 5u);
    QCOMPARE(history.endKept(), 13u);
    QCOMPARE(history.kept(5).values[0], 5.0f);
    // Frame 4, stamped 400, is the last one given up. A range from 400 would miss it, while one
    // from 401 misses nothing.
    QVERIFY(!history.keepsEveryFrameFrom(timeAt(400)));
    QVERIFY(history.keepsEveryFrameFrom(timeAt(401)));
    QCOMPARE(history.firstKeptFrom(timeAt(0)), 5u);
    // Frame 9 is at 900, so the first frame at or after 950 is number 10, the first of the batch
    // at 1000.
    QCOMPARE(history.firstKeptFrom(timeAt(950)), 10u);

    history.append(std::vector{FrameOf({13})}, timeAt(1100));
    QCOMPARE(history.firstKept(), 6u);
    QVERIFY(history.keepsEveryFrameFrom(timeAt(501)));
    history.append(
        std::vector{FrameOf({14}), FrameOf({15}), FrameOf({16}), FrameOf({17}), FrameOf({18})},
        timeAt(1200));
    // Nineteen frames less eight leaves 11 as the first kept. Frame 10 shared the time 1000 with
    // 11 and 12 and is gone, so the history is no longer whole from 1000 although two frames of
    // that time remain.
    QCOMPARE(history.kept(history.firstKept()).values[0], 11.0f);
    QVERIFY(!history.keepsEveryFrameFrom(timeAt(1000)));
    QVERIFY(history.keepsEveryFrameFrom(timeAt(1001)));
    // Counts the frames given up as well, unlike the difference between endKept and firstKept.
    QCOMPARE(history.frames(), 19u);
}

void TestChannelHistory::fewFramesAreDrawnAsReceived()
{
    ChannelHistory history(64);
    history.append(std::vector{FrameOf({1, 2}), FrameOf({3, kInf, 7})}, timeAt(1000));
    history.append(std::vector{FrameOf({kNaN})}, timeAt(2000));
    history.append(std::vector{FrameOf({4})}, timeAt(9000));
    Reduction reduction;
    // Both ends belong to the range, so it holds three frames. That is no more than two for each
    // of the two columns, and each frame becomes a column of its own with width 0.
    history.reduce({timeAt(1000), timeAt(2000)}, 2, reduction);
    QCOMPARE(ns(reduction.columnWidth), 0);
    QVERIFY(reduction.complete);
    QCOMPARE(reduction.columns.size(), 3u);
    const ReducedColumn &second = reduction.columns[1];
    QCOMPARE(ns(second.start), 1000);
    QCOMPARE(second.frames, 1u);
    QCOMPARE(second.least[0], 3.0f);
    // An infinity cannot be drawn and leaves NaN, just as channel 3, which the frame does not
    // have, does below.
    QVERIFY(std::isnan(second.least[1]));
    QCOMPARE(second.greatest[2], 7.0f);
    QVERIFY(std::isnan(second.greatest[3]));
    QVERIFY(std::isnan(reduction.columns[2].least[0]));

    // More frames than two a column, finer than any bucket: columns made of the kept frames.
    history.reduce({timeAt(0), timeAt(10'000)}, 1, reduction);
    QCOMPARE(ns(reduction.columnWidth), 10'000);
    QCOMPARE(reduction.columns.size(), 1u);
    QCOMPARE(reduction.columns[0].frames, 4u);
    QCOMPARE(reduction.columns[0].least[0], 1.0f);
    QCOMPARE(reduction.columns[0].greatest[0], 4.0f);
    QCOMPARE(reduction.columns[0].least[1], 2.0f);
    QCOMPARE(reduction.columns[0].greatest[1], 2.0f);
}

void TestChannelHistory::framesOnBucketEdgesAreCountedOnce_data()
{
    QTest::addColumn<std::int64_t>("width");
    // One row for each tier, so the same edge case runs against every width of bucket.
    for (const std::int64_t width : ChannelHistory::kBucketNanoseconds)
        QTest::addRow("%lld ns", (long long)width) << width;
}

// Frames one nanosecond either side of a bucket's edges fall into exactly one column each, with
// their extremes.
void TestChannelHistory::framesOnBucketEdgesAreCountedOnce()
{
    QFETCH(std::int64_t, width);
    ChannelHistory history(64);
    const std::int64_t k = 1000;
    const std::vector<std::pair<std::int64_t, float>> frames{
        {k * width - 1, -1},       {k * width, 10},       {k * width + 1, 11},
        {(k + 1) * width - 1, 12}, {(k + 1) * width, 20}, {(k + 1) * width + 1, 21}};
    for (const auto &[at, value] : frames)
        history.append(std::vector{FrameOf({value, -value})}, timeAt(at));

    Reduction reduction;
    // Two columns over two widths ask for exactly one bucket each. Six frames are more than the
    // four that would be drawn as received, so columns are really made.
    history.reduce({timeAt((k - 1) * width), timeAt((k + 1) * width)}, 2, reduction);
    QCOMPARE(ns(reduction.columnWidth), width);
    QVERIFY(reduction.complete);
    QCOMPARE(reduction.columns.size(), 3u);
    // Bucket k - 1 holds the frame just before k * width, bucket k the next three and bucket k + 1
    // the last two. The very last frame lies a nanosecond after the range, but is counted because
    // a column covers its whole bucket.
    const std::vector<std::uint64_t> counts{1, 3, 2};
    const std::vector<std::pair<float, float>> extremes{{-1, -1}, {10, 12}, {20, 21}};
    for (std::size_t i = 0; i < 3; ++i) {
        const ReducedColumn &column = reduction.columns[i];
        QCOMPARE(ns(column.start), (k - 1 + std::int64_t(i)) * width);
        QCOMPARE(column.frames, counts[i]);
        QCOMPARE(column.least[0], extremes[i].first);
        QCOMPARE(column.greatest[0], extremes[i].second);
        // Negation swaps the ends: the middle column has 10 to 12 on channel 0 and therefore -12
        // to -10 on channel 1.
        QCOMPARE(column.least[1], -extremes[i].second);
        QCOMPARE(column.greatest[1], -extremes[i].first);
    }
}

void TestChannelHistory::reductionKeepsEveryExtremeAndEveryFrame_data()
{
    QTest::addColumn<int>("batches");
    QTest::addColumn<std::int64_t>("gapScale");
    QTest::addColumn<std::size_t>("capacity");
    // Past the finest buckets' reach (1.6 s), with the frames kept one by one covering part.
    QTest::newRow("dense, 2 s") << 40'000 << std::int64_t(100'000) << (std::size_t(1) << 14);
    // Past the coarsest buckets' reach (27 min).
    QTest::newRow("sparse, 45 min")
        << 20'000 << std::int64_t(270'000'000) << (std::size_t(1) << 12);
    // At most 3'000 * 8 = 24'000 frames go into a ring of 131'072, so none is given up.
    QTest::newRow("all kept") << 3'000 << std::int64_t(3'000'000) << (std::size_t(1) << 17);
}

// For random ranges and column counts over a random stream: a complete reduction's columns hold
// exactly the frames received within them, no more and no fewer, with each channel's exact least
// and greatest value; every drawable value lies within its column's extremes; an incomplete one
// still invents nothing. Ranges whose first column lies within the coarsest buckets' reach are
// always complete.
void TestChannelHistory::reductionKeepsEveryExtremeAndEveryFrame()
{
    QFETCH(int, batches);
    QFETCH(std::int64_t, gapScale);
    QFETCH(std::size_t, capacity);
    // The first letter of the row's name shifts the seed, so the rows, which start with different
    // letters, get different streams.
    const quint32 seed = kSeed + quint32(QTest::currentDataTag()[0]);
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    ChannelHistory history(capacity);
    Model model(history);
    // Well above zero, so that the ranges reaching back before the stream still have positive
    // times. The integer divisions below round towards zero and find the start of a column only
    // for such times.
    const std::int64_t start = 5'000'000'000'000;
    feedRandom(model, random, batches, gapScale, start);
    const std::int64_t end = model.fed.back().at;
    // One bucket less than a tier holds, because the newest bucket may have just begun: only
    // 16'383 full widths of 100 ms behind the newest frame are certain to be there.
    const std::int64_t reach = std::int64_t(ChannelHistory::kBucketsPerTier - 1)
                               * ChannelHistory::kBucketNanoseconds.back();

    Reduction reduction;
    for (int round = 0; round < 150; ++round) {
        // Lengths from a microsecond to the whole stream, evenly on a log scale.
        const std::int64_t length = std::int64_t(double(end - start) * 1.1
                                                 * std::pow(10.0, -7 * random.generateDouble()));
        // Anywhere, or (every other round) ending near the newest frame, where the kept frames
        // are.
        const std::int64_t from
            = round % 2
                  ? start - length / 20
                        + std::int64_t(random.bounded(double(end - start) - double(length) / 2))
                  : end - length + std::int64_t(random.bounded(double(length) / 4 + 1));
        const std::int64_t to = from + length;
        // Columns from 10 us to 10 s wide, so that every width of bucket is used, and the kept
        // frames for columns finer than any bucket.
        const double columnWidth = 1e4 * std::pow(10.0, 6 * random.generateDouble());
        // At least one column, and at most 3000 even if the drawn width asks for more: a second in
        // 10 us columns would be 100'000, so 3000 are asked for and each comes out wider.
        const auto columns
            = std::clamp<std::size_t>(std::size_t(double(length) / columnWidth), 1, 3000);
        // The same reduction is filled again in each round, so anything left over from the round
        // before would show up as a wrong column.
        history.reduce({timeAt(from), timeAt(to)}, columns, reduction);
        const QByteArray where = whereIn(seed, round);
        const std::int64_t width = ns(reduction.columnWidth);
        // The first column may begin up to a column before from, so that much more has to lie
        // within reach before completeness can be demanded.
        if (from - (to - from) / std::int64_t(columns) > end - reach)
            QVERIFY2(reduction.complete, where);

        // Width 0 means one column for each frame, in the order received, so columns and fed
        // frames are compared pairwise.
        if (width == 0) {
            const std::span<const Fed> expected = model.within(from, to + 1);
            QVERIFY2(reduction.columns.size() == expected.size(), where);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const ReducedColumn &column = reduction.columns[i];
                QVERIFY2(ns(column.start) == expected[i].at, where);
                for (std::size_t c = 0; c < kChannels; ++c) {
                    const Extremes e = extremesOf(expected.subspan(i, 1), c);
                    QVERIFY2(same(column.least[c], e.least), where);
                    QVERIFY2(same(column.greatest[c], e.greatest), where);
                }
            }
            continue;
        }

        QVERIFY2(width > 0, where);
        std::uint64_t counted = 0;
        std::int64_t previous = std::numeric_limits<std::int64_t>::min();
        for (const ReducedColumn &column : reduction.columns) {
            const std::int64_t at = ns(column.start);
            // Columns start on multiples of the width, rise strictly so that none is repeated, and
            // overlap the range; the first and last may stick out of it.
            QVERIFY2(at % width == 0 && at > previous && at + width > from && at <= to, where);
            previous = at;
            const std::span<const Fed> inside = model.within(at, at + width);
            // Columns without frames are left out rather than returned empty. In an incomplete
            // reduction a column may hold fewer frames than were fed, but not more.
            QVERIFY2(column.frames > 0 && column.frames <= inside.size(), where);
            if (reduction.complete)
                QVERIFY2(column.frames == inside.size(), where);
            counted += column.frames;
            for (std::size_t c = 0; c < kChannels; ++c) {
                const Extremes e = extremesOf(inside, c);
                if (reduction.complete) {
                    QVERIFY2(same(column.least[c], e.least), where);
                    QVERIFY2(same(column.greatest[c], e.greatest), where);
                } else if (!std::isnan(column.least[c])) {
                    // Lost frames can only narrow the extremes. If the fed frames had nothing
                    // drawable here, e.least is NaN and the comparison fails, so an invented value
                    // is caught too.
                    QVERIFY2(column.least[c] >= e.least && column.greatest[c] <= e.greatest, where);
                }
            }
        }
        if (!reduction.complete)
            continue;
        // Every frame of the range lies in some column, within its extremes: no spike is lost.
        QVERIFY2(counted == model.within(from / width * width, (to / width + 1) * width).size(),
                 where);
        for (const Fed &frame : model.within(from, to + 1)) {
            // Finds the first column that starts after the frame; the one before it is the only
            // column that can hold the frame.
            const auto column = std::upper_bound(
                reduction.columns.begin(), reduction.columns.end(), frame.at,
                [](std::int64_t at, const ReducedColumn &col) { return at < ns(col.start); });
            QVERIFY2(column != reduction.columns.begin(), where);
            const ReducedColumn &holder = *std::prev(column);
            // Needed because empty columns are missing: without it, a frame whose own column was
            // lost would be looked up in an earlier one.
            QVERIFY2(frame.at < ns(holder.start) + width, where);
            for (std::size_t c = 0; c < frame.values.size(); ++c) {
                if (std::isfinite(frame.values[c]))
                    QVERIFY2(holder.least[c] <= frame.values[c]
                                 && frame.values[c] <= holder.greatest[c],
                             where);
            }
        }
    }
}

// Ten minutes at 20,000 frames/s, in chunks of 20 frames as a fast line brings them, with times
// made up: the frames kept one by one reach back less than a minute, the span is drawn from 100 ms
// buckets on 1000 columns and a spike in the middle of it is still there.
void TestChannelHistory::longSpanAtAHighRateIsDrawnFromBuckets()
{
    ChannelHistory history;
    const std::int64_t start = 1'000'000'000'000;
    const std::int64_t step = 50'000;
    const std::int64_t frames = std::int64_t{20'000} * 600;
    constexpr std::int64_t kChunk = 20;
    std::vector<Frame> chunk(kChunk);
    for (std::int64_t first = 0; first < frames; first += kChunk) {
        for (std::int64_t n = first; n < first + kChunk; ++n)
            chunk[std::size_t(n - first)] = FrameOf({n == frames / 2 ? 1e9f : float(n % 100), 1});
        // The whole chunk gets the time of its last frame, so the first stamp is start + 19 *
        // 50'000 ns.
        history.append(chunk, timeAt(start + (first + kChunk - 1) * step));
    }
    QCOMPARE(history.frames(), std::uint64_t(frames));
    QCOMPARE(history.endKept() - history.firstKept(), history.frameCapacity());
    QVERIFY(!history.keepsEveryFrameFrom(timeAt(start + 10 * 1'000'000'000LL)));

    Reduction reduction;
    const std::int64_t end = start + (frames - 1) * step;
    // 600 s back from the last frame is 50'000 ns before start, so the range covers all 12'000'000
    // frames and the count below can be exact.
    history.reduce({timeAt(end - 600'000'000'000), timeAt(end)}, 1000, reduction);
    QVERIFY(reduction.complete);
    // 600 s over 1000 columns is 600 ms, which is six of the 100 ms buckets to a column.
    QCOMPARE(ns(reduction.columnWidth), 600'000'000);
    std::uint64_t counted = 0;
    float greatest = 0;
    for (const ReducedColumn &column : reduction.columns) {
        counted += column.frames;
        greatest = std::max(greatest, column.greatest[0]);
    }
    QCOMPARE(counted, std::uint64_t(frames));
    QCOMPARE(greatest, 1e9f);
}

// One frame in each of 16,390 buckets of 100 ms, and few frames kept one by one: a range that
// begins with the oldest of the last 16,384 buckets is drawn whole; one that begins a bucket
// earlier, where the newest bucket took the slot, is told to be incomplete.
void TestChannelHistory::bucketsReachBackTheirLast16384()
{
    ChannelHistory history(16);
    const std::int64_t width = ChannelHistory::kBucketNanoseconds.back();
    const auto buckets = std::int64_t(ChannelHistory::kBucketsPerTier);
    const std::int64_t first = 1'000'000;
    const std::int64_t newest = first + buckets + 5;
    // The half width puts each frame in the middle of its bucket, clear of the edges.
    for (std::int64_t b = first; b <= newest; ++b)
        history.append(std::vector{FrameOf({float(b - first)})}, timeAt(b * width + width / 2));

    Reduction reduction;
    // Takes the reduction by reference, so each call counts the columns of the latest reduce.
    const auto counted = [&] {
        std::uint64_t frames = 0;
        for (const ReducedColumn &column : reduction.columns)
            frames += column.frames;
        return frames;
    };
    // Ends at the start of the newest bucket, whose frame lies half a width later and still
    // counts. The span of 16'383 widths over 16'384 columns is a little under a width and is
    // rounded up to one.
    history.reduce({timeAt((newest - buckets + 1) * width), timeAt(newest * width)},
                   std::size_t(buckets), reduction);
    QVERIFY(reduction.complete);
    QCOMPARE(ns(reduction.columnWidth), width);
    QCOMPARE(counted(), std::uint64_t(buckets));
    history.reduce({timeAt((newest - buckets) * width), timeAt(newest * width)},
                   std::size_t(buckets + 1), reduction);
    QVERIFY(!reduction.complete);
    // The extra bucket adds nothing to the count: its slot holds the newest bucket's frame, which
    // must not be drawn at the old time as well.
    QCOMPARE(counted(), std::uint64_t(buckets));
}

void TestChannelHistory::clearForgetsEverything()
{
    ChannelHistory history(8);
    // More frames than the ring holds, so that some have been given up before the clear and that,
    // too, has to be forgotten.
    for (int n = 0; n < 20; ++n)
        history.append(std::vector{FrameOf({float(n), 1, 2})}, timeAt(1'000'000'000 + n));
    history.clear();
    QCOMPARE(history.frames(), 0u);
    QCOMPARE(history.channelsSeen(), 0u);
    QVERIFY(!history.latest(0));
    QVERIFY(!history.newest());
    QCOMPARE(history.endKept(), 0u);
    QVERIFY(history.keepsEveryFrameFrom(timeAt(0)));
    Reduction reduction;
    history.reduce({timeAt(0), timeAt(2'000'000'000)}, 1, reduction);
    QVERIFY(reduction.columns.empty());

    // Times start afresh, earlier ones included.
    history.append(std::vector{FrameOf({7})}, timeAt(500));
    history.reduce({timeAt(0), timeAt(2'000'000'000)}, 10, reduction);
    QCOMPARE(reduction.columns.size(), 1u);
    QCOMPARE(ns(reduction.columns[0].start), 500);
    QCOMPARE(history.channelsSeen(), 1u);
}

void TestChannelHistory::marksAreKeptInOrderWithinTheHistorysReach()
{
    ChannelHistory history(8);
    PlotMarks &marks = history.marks();
    marks.add(QStringLiteral("a"), timeAt(1'000));
    // Set earlier than the newest: taken as set with it.
    marks.add(QStringLiteral("b"), timeAt(500));
    QCOMPARE(marks.all().size(), 2u);
    QCOMPARE(ns(marks.all()[1].at), 1'000);
    // Both marks are at 1'000, so the search gives the first of them; one nanosecond later it
    // gives 2, the end.
    QCOMPARE(marks.firstFrom(timeAt(1'000)), 0u);
    QCOMPARE(marks.firstFrom(timeAt(1'001)), 2u);

    // Beyond the coarsest buckets' reach from the newest mark, older ones go.
    const auto reach
        = std::chrono::duration_cast<std::chrono::nanoseconds>(ChannelHistory::reach());
    QCOMPARE(reach.count(), 16'384LL * 100'000'000);
    // Exactly the reach after "a" and "b", which is still within it, so all three stay.
    marks.add(QStringLiteral("c"), timeAt(1'000 + reach.count()));
    QCOMPARE(marks.all().size(), 3u);
    // One nanosecond more puts "a" and "b" out of reach together, leaving "c" and "d".
    marks.add(QStringLiteral("d"), timeAt(1'001 + reach.count()));
    QCOMPARE(marks.all().size(), 2u);
    QCOMPARE(marks.all().front().text, QStringLiteral("c"));

    // And never more than kMostMarks.
    for (std::size_t i = 0; i < PlotMarks::kMostMarks + 5; ++i)
        marks.add(QString::number(i), timeAt(2'000 + reach.count()));
    QCOMPARE(marks.all().size(), PlotMarks::kMostMarks);
    QCOMPARE(marks.all().back().text, QString::number(PlotMarks::kMostMarks + 4));
    history.clear();
    // The reference taken at the start is still good after the clear, which empties the marks
    // rather than replacing them.
    QVERIFY(marks.all().empty());
}

void TestChannelHistory::appendingAllocatesNothingAndMemoryStaysBounded()
{
    constexpr std::size_t kCapacity = std::size_t(1) << 12;
    ChannelHistory history(kCapacity);
    // With ten channels of four bytes this is 4096 * 49 = 200'704 bytes for the ring and 4 *
    // 16'384 * 96 = 6'291'456 for the buckets. Changing what is stored for a frame or a bucket
    // means changing these figures.
    QCOMPARE(history.memoryBound(), kCapacity * (kChannels * sizeof(float) + 1 + 8)
                                        + 4 * ChannelHistory::kBucketsPerTier * 96);
    std::vector<Frame> batch(64, FrameOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    Reduction reduction;
    const TimeRange range{timeAt(0), timeAt(10'000'000'000)};
    // A first reduction and the reserve let the buffers grow before counting starts, so that the
    // later reduce can be held to no allocation at all.
    history.reduce(range, 1000, reduction);
    reduction.columns.reserve(4000);

    const std::size_t before = Allocations().load();
    for (std::int64_t n = 0; n < 4000; ++n) {
        batch[std::size_t(n) % batch.size()] = FrameOf({float(n)});
        // 4000 batches of 64 frames go round the ring many times, and 2 ms steps over 8 s go past
        // the finest buckets' 1.6 s, so the reuse of slots is measured along with the filling.
        history.append(batch, timeAt(n * 2'000'000));
    }
    history.reduce(range, 1000, reduction);
    QCOMPARE(Allocations().load(), before);
    QCOMPARE(history.endKept() - history.firstKept(), kCapacity);
    QVERIFY(!reduction.columns.empty());
}

// Needs no display, since it starts a core application only. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestChannelHistory)
#include "tst_channel_history.moc"
