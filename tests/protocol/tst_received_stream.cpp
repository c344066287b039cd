/*
 * Checks how ReceivedStream spreads incoming bytes. A fed chunk goes raw to the chunk listeners,
 * and the frames it completes go out in batches stamped with the chunk's time. A claimant may take
 * frames from the front of a batch; listeners registered for unclaimed frames get only the rest,
 * the others get everything. The helper classes record what they hear, so the tests compare lists
 * of numbers. The last test covers SentFrames, the counterpart that tells listeners about sent
 * frames and keeps totals.
 */
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"

#include "support/frames.h"

#include <QTest>

#include <functional>
#include <vector>

using namespace sdx;
using namespace sdx::test;

namespace {

// A listener that keeps what it heard: the first value of each frame (-1 for an unusable one),
// the batches' sizes and their times.
class Heard : public FrameListener {
public:
    void framesReceived(const FrameBatch &batch) override
    {
        // An unusable frame has no first value to read, hence the -1. The tests that compare this
        // list send values from 0 up, so the two cannot be confused.
        for (const Frame &frame : batch.frames)
            firsts.push_back(frame.usable() ? frame.values()[0] : -1);
        sizes.push_back(batch.frames.size());
        times.push_back(batch.receivedAt);
        // Runs last, so the batch is on record before the hook removes listeners.
        if (then)
            then();
    }

    std::vector<float> firsts;
    std::vector<std::size_t> sizes;
    std::vector<LineTime> times;
    std::function<void()> then;
};

// Takes frames until it has taken its quota, like a collection run that completes.
class Quota : public FrameClaimant {
public:
    explicit Quota(std::size_t left) : left_(left) {}
    std::size_t claimFrames(const FrameBatch &batch) override
    {
        // Returns how many frames it takes from the front, and 0 once the quota is used up, which
        // leaves the whole batch unclaimed.
        const std::size_t taken = std::min(left_, batch.frames.size());
        left_ -= taken;
        return taken;
    }

private:
    std::size_t left_;
};

class Chunks : public ChunkListener {
public:
    void bytesReceived(QByteArrayView chunk, LineTime) override { bytes += chunk.toByteArray(); }
    QByteArray bytes;
};

QByteArray framesFrom(int first, int count)
{
    QByteArray bytes;
    for (int n = first; n < first + count; ++n)
        bytes += FrameBytes({float(n)});
    return bytes;
}

std::vector<float> counting(int first, int count)
{
    std::vector<float> values;
    for (int n = first; n < first + count; ++n)
        values.push_back(float(n));
    return values;
}

} // namespace

class TestReceivedStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyListenerHearsEveryFrameInOrderWithItsChunksTime();
    void largeChunksComeInBatches();
    void theClaimantTakesTheFrontAndTheRestIsUnclaimed();
    void countersFollowWhatArrived();
    void chunkListenersSeeTheRawBytes();
    void aListenerMayRemoveItselfAndOthersWhileHearing();
    void sentFramesAreToldWithTheirBytesAndValues();
};

void TestReceivedStream::everyListenerHearsEveryFrameInOrderWithItsChunksTime()
{
    ReceivedStream stream;
    Heard a;
    Heard b;
    stream.addListener(&a);
    stream.addListener(&b);
    const QByteArray bytes = framesFrom(0, 3);
    const LineTime t0 = LineClock::now();
    const LineTime t1 = t0 + std::chrono::milliseconds(5);
    // The second frame is cut between the chunks: it belongs to the second chunk's time.
    stream.feed(QByteArrayView(bytes).first(10), t0);
    stream.feed(QByteArrayView(bytes).sliced(10), t1);
    QCOMPARE(a.firsts, counting(0, 3));
    QCOMPARE(b.firsts, a.firsts);
    // A frame of one value has seven bytes, so the cut after ten leaves frame 0 and three bytes of
    // frame 1 in the first chunk. Frame 1 is completed by the second chunk and arrives with frame
    // 2.
    QCOMPARE(a.sizes, (std::vector<std::size_t>{1, 2}));
    QCOMPARE(a.times, (std::vector<LineTime>{t0, t1}));
}

void TestReceivedStream::largeChunksComeInBatches()
{
    ReceivedStream stream;
    Heard heard;
    stream.addListener(&heard);
    // Two full batches and a remainder of 7, whatever the batch size, as long as it is not below
    // 7.
    const int count = int(ReceivedStream::kBatchFrames) * 2 + 7;
    stream.feed(framesFrom(0, count));
    QCOMPARE(heard.firsts, counting(0, count));
    QCOMPARE(heard.sizes, (std::vector<std::size_t>{ReceivedStream::kBatchFrames,
                                                    ReceivedStream::kBatchFrames, 7}));
    // All batches cut from one chunk carry that chunk's single time.
    QCOMPARE(heard.times[0], heard.times[2]);
}

// The collection run takes frames until its count; the frames after the completing one, in the
// same chunk, go to the displays; every frame still reaches the other listeners.
void TestReceivedStream::theClaimantTakesTheFrontAndTheRestIsUnclaimed()
{
    ReceivedStream stream;
    Heard all;
    Heard unclaimed;
    Quota quota(3);
    stream.addListener(&unclaimed, ReceivedStream::Frames::Unclaimed);
    stream.addListener(&all);
    stream.setClaimant(&quota);
    stream.feed(framesFrom(0, 2));
    QVERIFY(unclaimed.firsts.empty());
    // Frames 0 and 1 used up two of the quota of three. Of these four the claimant takes only
    // frame 2, so 3, 4 and 5 are unclaimed although they came in the same chunk.
    stream.feed(framesFrom(2, 4));
    QCOMPARE(unclaimed.firsts, counting(3, 3));
    QCOMPARE(all.firsts, counting(0, 6));
    // Without a claimant every frame counts as unclaimed.
    stream.setClaimant(nullptr);
    stream.feed(framesFrom(6, 1));
    QCOMPARE(unclaimed.firsts, counting(3, 4));
}

void TestReceivedStream::countersFollowWhatArrived()
{
    ReceivedStream stream;
    const LineTime t0 = LineClock::now();
    // Two stray bytes, a good frame, a frame of seven payload bytes, and half a frame.
    const QByteArray bytes = QByteArray("\x01\x02") + FrameBytes({1.5F})
                             + QByteArray("\xFD\x01\x02\x03\x04\x05\x06\x07\xFF")
                             + FrameBytes({2}).first(4);
    stream.feed(bytes, t0);
    // The half frame held three payload bytes; 0x33 makes four, so the first end byte closes it as
    // unusable. The second end byte comes while hunting and is dropped, the third dropped byte
    // after the two stray ones.
    stream.feed(QByteArray("\x33\xFF\xFF"), t0 + std::chrono::seconds(1));
    const ReceiveCounters counters = stream.counters();
    QCOMPARE(counters.bytes, std::uint64_t(bytes.size() + 3));
    QCOMPARE(counters.chunks, std::uint64_t(2));
    QCOMPARE(counters.frames, std::uint64_t(3));
    QCOMPARE(counters.unusableFrames, std::uint64_t(2));
    QCOMPARE(counters.droppedBytes, std::uint64_t(3));
    // The frame that set this time was an unusable one, so those count as well. The lone byte fed
    // next completes nothing and moves only lastChunkAt.
    QCOMPARE(counters.lastFrameAt, std::optional(t0 + std::chrono::seconds(1)));

    stream.feed(QByteArray("\x01"), t0 + std::chrono::seconds(2));
    QCOMPARE(stream.counters().lastFrameAt, std::optional(t0 + std::chrono::seconds(1)));
    QCOMPARE(stream.counters().lastChunkAt, std::optional(t0 + std::chrono::seconds(2)));
}

void TestReceivedStream::chunkListenersSeeTheRawBytes()
{
    ReceivedStream stream;
    Chunks chunks;
    stream.addChunkListener(&chunks);
    const QByteArray bytes = QByteArray("noise") + framesFrom(0, 2);
    stream.feed(bytes.first(3));
    stream.feed(bytes.sliced(3));
    // Noise that the frame reading drops is still passed on here.
    QCOMPARE(chunks.bytes, bytes);
    stream.removeChunkListener(&chunks);
    stream.feed(framesFrom(0, 1));
    QCOMPARE(chunks.bytes, bytes);
}

void TestReceivedStream::aListenerMayRemoveItselfAndOthersWhileHearing()
{
    ReceivedStream stream;
    Heard first;
    Heard second;
    Heard third;
    stream.addListener(&first);
    stream.addListener(&second);
    stream.addListener(&third);
    // The hook runs while the stream is still delivering the first batch. The third listener comes
    // later in the order and must not hear even that batch, and the second must not be skipped
    // because the one before it has gone.
    first.then = [&] {
        stream.removeListener(&first);
        stream.removeListener(&third);
    };
    stream.feed(framesFrom(0, 1));
    stream.feed(framesFrom(1, 1));
    QCOMPARE(first.firsts, counting(0, 1));
    QCOMPARE(second.firsts, counting(0, 2));
    QVERIFY(third.firsts.empty());
}

void TestReceivedStream::sentFramesAreToldWithTheirBytesAndValues()
{
    struct Told : SentListener {
        void frameSent(const SentFrame &frame) override
        {
            bytes += frame.bytes.toByteArray();
            values += int(frame.values.size());
        }
        QByteArray bytes;
        int values = 0;
    } told;
    SentFrames sent;
    sent.addListener(&told);
    sent.sent(FrameBytes({1, 2}), FrameOf({1, 2}));
    sent.removeListener(&told);
    // After the removal the listener hears nothing, but the totals go on: 12 bytes for two values
    // and 2 for the empty frame make 14.
    sent.sent(FrameBytes({}), FrameOf({}));
    QCOMPARE(told.bytes, FrameBytes({1, 2}));
    QCOMPARE(told.values, 2);
    QCOMPARE(sent.frames(), std::uint64_t(2));
    QCOMPARE(sent.bytes(), std::uint64_t(14));
}

QTEST_GUILESS_MAIN(TestReceivedStream)
#include "tst_received_stream.moc"
