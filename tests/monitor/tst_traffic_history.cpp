/*
 * Checks the history behind a hex view: received chunks and sent frames are stored in bounded
 * rings and shown as rows of up to 16 bytes. Byte offsets run on separately for each direction,
 * while row numbers are shared and follow the order of arrival. The tests add traffic, then read
 * rows, held bytes and frame marks back, across eviction, a clear and a copy. A recurring point is
 * that framing follows the whole stream, so a frame can be marked after its first bytes are gone,
 * though its values can no longer be decoded.
 */
#include "monitor/traffic_history.h"

#include "support/frames.h"

#include <QRandomGenerator>
#include <QTest>

using namespace sdx;
using namespace sdx::test;
using namespace std::chrono_literals;

namespace {

// Each row as "R 0-16 *" (received bytes 0 to 16, opening its chunk) or "S 0-7 *".
QStringList rowsOf(const TrafficHistory &history)
{
    QStringList rows;
    // Numbering need not start at 0, because old rows leave and the rest keep their numbers. A
    // hole becomes "missing", so that a comparison fails with the place visible.
    for (std::uint64_t n = history.beginRow(); n < history.endRow(); ++n) {
        const auto row = history.row(n);
        if (!row) {
            rows << QStringLiteral("missing");
            continue;
        }
        rows << QStringLiteral("%1 %2-%3%4")
                    .arg(row->direction == Direction::Received ? QChar(u'R') : QChar(u'S'))
                    .arg(row->begin)
                    .arg(row->end)
                    .arg(row->opensEntry() ? QStringLiteral(" *") : QString());
    }
    return rows;
}

// The bytes that the rows show, received ones only, in order.
QByteArray receivedRowBytes(const TrafficHistory &history)
{
    QByteArray out;
    for (std::uint64_t n = history.beginRow(); n < history.endRow(); ++n) {
        const auto row = history.row(n);
        // A row that cannot be had is skipped, so a hole shows up as bytes lacking from the
        // result.
        if (row && row->direction == Direction::Received)
            out += history.received().bytes(row->begin, row->end);
    }
    return out;
}

} // namespace

class TestTrafficHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsShowChunksAndSentFramesInTimeOrder();
    void holdsTheNewestBytesWithinItsCapacity();
    void aChunkLargerThanTheRingKeepsItsLastBytes();
    void sentFramesAreMarkedOnTheirOwn();
    void clearLetsEverythingGoAndTheStreamGoesOn();
    void aCopyIsASnapshot();
};

void TestTrafficHistory::rowsShowChunksAndSentFramesInTimeOrder()
{
    TrafficHistory history;
    const LineTime t0 = LineClock::now();
    history.addReceived(QByteArray(20, 0x11), t0);
    history.addSent(FrameBytes({1.5F}), t0 + 1ms);
    // An empty chunk must leave no row behind.
    history.addReceived(QByteArray(), t0 + 2ms);
    history.addReceived(QByteArray(3, 0x22), t0 + 3ms);
    history.addSent(FrameBytes({1, 2, 3}), t0 + 4ms);
    // A chunk opens a row of its own even if the one before has room: 16-20 holds four bytes, yet
    // 20-23 starts anew. The 17-byte sent frame spills one byte into a second row.
    QCOMPARE(rowsOf(history),
             (QStringList{"R 0-16 *", "R 16-20", "S 0-7 *", "R 20-23 *", "S 7-23 *", "S 23-24"}));
    QCOMPARE(history.row(0)->at, t0);
    // Both rows of a split chunk carry the time of the chunk.
    QCOMPARE(history.row(1)->at, t0);
    QCOMPARE(history.row(3)->at, t0 + 3ms);
    QCOMPARE(history.row(5)->at, t0 + 4ms);
    QCOMPARE(history.row(6), std::nullopt);
    // Ends are exclusive, so byte 19 is in row 1 while byte 20 opens row 3. Row 2 lies between
    // them and belongs to the sent side.
    QCOMPARE(history.rowOf(Direction::Received, 19), 1u);
    QCOMPARE(history.rowOf(Direction::Received, 20), 3u);
    QCOMPARE(history.rowOf(Direction::Sent, 0), 2u);
    QCOMPARE(history.rowOf(Direction::Sent, 23), 5u);
    // 23 bytes were received, so offset 23 is the first one not there yet.
    QCOMPARE(history.rowOf(Direction::Received, 23), std::nullopt);
}

// Whatever the chunks, the held bytes are the newest of the stream, in one piece, and never more
// than the ring; every row is there, in order, up to the newest.
void TestTrafficHistory::holdsTheNewestBytesWithinItsCapacity()
{
    QRandomGenerator random(13);
    TrafficHistory history(HistoryCapacity{1000, 64, 100});
    // Capacities are rounded up to a power of two: 1000 becomes 1024 and 100 becomes 128.
    QCOMPARE(history.capacity().receivedBytes, 1024u);
    QCOMPARE(history.capacity().entries, 128u);
    QByteArray stream;
    for (int i = 0; i < 3000; ++i) {
        // Every third chunk has 1 to 3 bytes, the others 1 to 200. None exceeds the ring, which is
        // why the newest chunk must be held whole below.
        QByteArray chunk(1 + random.bounded(i % 3 == 0 ? 3 : 200), Qt::Uninitialized);
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        stream += chunk;
        history.addReceived(chunk, LineClock::now());
        if (i % 7 == 0)
            history.addSent(FrameBytes({float(i)}), LineClock::now());

        const ByteWindow held = history.received();
        QCOMPARE(held.end(), std::uint64_t(stream.size()));
        QVERIFY(held.end() - held.begin() <= 1024);
        QVERIFY(held.end() - held.begin() >= std::uint64_t(chunk.size()));
        QCOMPARE(held.bytes(held.begin(), held.end()),
                 stream.right(qsizetype(held.end() - held.begin())));
        // The rows must cover the held window exactly, including what is left of a chunk whose
        // first bytes have been overwritten.
        QCOMPARE(receivedRowBytes(history), held.bytes(held.begin(), held.end()));
    }
    QVERIFY(!rowsOf(history).contains("missing"));
}

void TestTrafficHistory::aChunkLargerThanTheRingKeepsItsLastBytes()
{
    TrafficHistory history(HistoryCapacity{64, 64, 8});
    // The start byte of a frame is the last byte that does not fit.
    const QByteArray frame = FrameBytes({1, 2});
    // 100 + 12 + 53 makes 165 bytes, and with the 10 sent ahead the stream ends at 175. A ring of
    // 64 then begins at 111, one byte past the frame's start at 110.
    const QByteArray chunk = QByteArray(100, 0x01) + frame + QByteArray(53, 0x02);
    history.addReceived(QByteArray(10, 0x03), LineClock::now());
    history.addReceived(chunk, LineClock::now());
    const ByteWindow held = history.received();
    QCOMPARE(held.begin(), 111u);
    QCOMPARE(held.bytes(held.begin(), held.end()), chunk.right(64));
    QCOMPARE(rowsOf(history), (QStringList{"R 111-127 *", "R 127-143", "R 143-159", "R 159-175"}));
    const std::vector<Mark> marks = history.markReceived(held.begin(), held.end());
    QCOMPARE(marks.size(), 2u);
    // The verdict depends on a byte that was never held after the call, so marking must see the
    // whole chunk and not just the part that fits.
    QCOMPARE(marks[0].verdict, Verdict::Good);
    QCOMPARE(marks[0].begin, 110u);
    QCOMPARE(DecodeFrame(held, marks[0]), std::nullopt);
    // The 53 bytes after the frame form one stray run, from 122 to 175.
    QCOMPARE(marks[1].end - marks[1].begin, 53u);
}

void TestTrafficHistory::sentFramesAreMarkedOnTheirOwn()
{
    TrafficHistory history;
    history.addSent(FrameBytes({1.5F}), LineClock::now());
    history.addSent(FrameBytes({1, 2, 3, 4}), LineClock::now());
    // Row 0 is the first frame, 7 bytes long. Row 1 shows bytes 7 to 23 of the second, which has
    // 22 bytes and runs on to 29, yet the mark must cover all four groups.
    const auto row = history.row(1);
    QVERIFY(row);
    const std::vector<Mark> marks = history.markSent(*row);
    QCOMPARE(marks.size(), 1u);
    QCOMPARE(marks[0].verdict, Verdict::Good);
    QCOMPARE(marks[0].groups(), 4u);
    QCOMPARE(marks[0].begin, 7u);
}

void TestTrafficHistory::clearLetsEverythingGoAndTheStreamGoesOn()
{
    TrafficHistory history;
    const QByteArray frame = FrameBytes({1, 2});
    history.addReceived(QByteArray("\x01\x02") + frame.left(5), LineClock::now());
    history.addSent(FrameBytes({3}), LineClock::now());
    const std::uint64_t rows = history.endRow();
    history.clear();
    // Clearing empties the range without starting the numbers over, so an old row number cannot
    // come to mean a new row.
    QCOMPARE(history.beginRow(), rows);
    QCOMPARE(history.endRow(), rows);
    QCOMPARE(history.received().begin(), history.received().end());

    // The frame that was under way when the view was cleared ends well: its start is known,
    // though no longer held, so its values can no longer be read.
    history.addReceived(frame.mid(5), LineClock::now());
    // Seven bytes came in before the clear, two stray and five of the frame, so the offsets go on
    // at 7. The frame itself began at 2.
    QCOMPARE(rowsOf(history), (QStringList{"R 7-14 *"}));
    const std::vector<Mark> marks = history.markReceived(7, 14);
    QCOMPARE(marks.size(), 1u);
    QCOMPARE(marks[0].verdict, Verdict::Good);
    QCOMPARE(marks[0].begin, 2u);
    QCOMPARE(DecodeFrame(history.received(), marks[0]), std::nullopt);
}

void TestTrafficHistory::aCopyIsASnapshot()
{
    TrafficHistory history(HistoryCapacity{32, 32, 4});
    history.addReceived(FrameBytes({1}), LineClock::now());
    const TrafficHistory snapshot = history;
    // Ten more frames are 70 bytes, more than twice the ring of 32, so the first frame is
    // overwritten in the original. The copy must still hold it, which it could not if both wrote
    // to the same storage.
    for (int i = 0; i < 10; ++i)
        history.addReceived(FrameBytes({float(i)}), LineClock::now());
    QCOMPARE(rowsOf(snapshot), (QStringList{"R 0-7 *"}));
    QCOMPARE(snapshot.received().bytes(0, 7), FrameBytes({1}));
}

QTEST_GUILESS_MAIN(TestTrafficHistory)
#include "tst_traffic_history.moc"
