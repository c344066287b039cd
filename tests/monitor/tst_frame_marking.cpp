/*
 * Checks how a received stream is split into marks, which are either frames with a verdict or runs
 * of dropped bytes. Chunks go into a TrafficHistory, markReceived gives the marks for a range of
 * offsets, and these become either short text to compare with a hand-written table or one record
 * per byte to compare two markings. The random tests take their expected answer from elsewhere: a
 * plain byte search, the frame assembler fed with the same chunks, or the marking of the whole
 * stream. The tests share no state, so they can run alone and in any order.
 */
#include "monitor/frame_marking.h"
#include "monitor/traffic_history.h"
#include "protocol/frame_assembler.h"

#include "support/frames.h"
#include "support/random_streams.h"

#include <QRandomGenerator>
#include <QTest>

#include <bit>

using namespace sdx;
using namespace sdx::test;

namespace {

// Fixed, so that a failing round number leads to the same stream on the next run. The tests add 1,
// 2 and 3 to it to draw different sequences.
constexpr quint32 kSeed = 13;

// Takes ints because 0xFD in a braced list of char would be a narrowing error where char is
// signed; the cast then keeps the bit pattern.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

// Byte arrays of length one, not chars: kStart + kEnd must join two bytes, while + on two chars
// would add them as numbers.
const QByteArray kStart(1, char(kFrameStart));
const QByteArray kEnd(1, char(kFrameEnd));

QString verdictName(Verdict verdict)
{
    // There is no default case, so a compiler that checks switches over enums can point here when
    // a verdict is added. Open leaves the switch and gets the name after it.
    switch (verdict) {
    case Verdict::Good:
        return QStringLiteral("good");
    case Verdict::Empty:
        return QStringLiteral("empty");
    case Verdict::NotWholeGroups:
        return QStringLiteral("ragged");
    case Verdict::TooLong:
        return QStringLiteral("long");
    case Verdict::CutShort:
        return QStringLiteral("cut");
    case Verdict::Open:
        break;
    }
    return QStringLiteral("open");
}

// "drop 2" for a run of two dropped bytes, "good 7@2" for a good frame of seven bytes from offset
// 2, its start and end bytes included.
QString describe(const std::vector<Mark> &marks)
{
    QStringList out;
    for (const Mark &mark : marks) {
        if (!mark.isFrame())
            out << QStringLiteral("drop %1").arg(mark.end - mark.begin);
        else
            out << QStringLiteral("%1 %2@%3")
                       .arg(verdictName(mark.verdict))
                       .arg(mark.end - mark.begin)
                       .arg(mark.begin);
    }
    return out.join(QStringLiteral(", "));
}

// Every chunk is a separate addReceived call, so a frame cut by a chunk boundary reaches the
// history in pieces, as it would from a port.
TrafficHistory historyOf(const QList<QByteArray> &chunks, HistoryCapacity capacity = {})
{
    TrafficHistory history(capacity);
    for (const QByteArray &chunk : chunks)
        history.addReceived(chunk, LineClock::now());
    return history;
}

// What one byte was marked as, for comparing markings byte by byte.
struct ByteMark {
    ByteRole role;
    Verdict verdict;
    // Tells neighbouring frames apart when their bytes have equal roles and verdicts. It is empty
    // for a dropped byte and for a frame whose start is not known.
    std::optional<std::uint64_t> frameBegin;
    friend bool operator==(const ByteMark &, const ByteMark &) = default;
};

// Spreads marks over the bytes from "from" up to but not including "to". The iterator only moves
// forward, so the marks must be in stream order. A frame may reach beyond the range on either
// side, since frames are marked whole; only its bytes inside the range are recorded.
std::vector<ByteMark> byteMarks(const std::vector<Mark> &marks, std::uint64_t from,
                                std::uint64_t to)
{
    std::vector<ByteMark> out;
    auto mark = marks.begin();
    for (std::uint64_t at = from; at < to; ++at) {
        while (mark != marks.end() && (mark->end <= at || (!mark->isFrame() && mark->begin > at)))
            ++mark;
        // When the marks run out early the result is shorter than the range, and callers must
        // compare sizes to notice it.
        if (mark == marks.end())
            break;
        // A dropped byte gets Good as a fixed filler, so two dropped bytes compare equal and only
        // the role tells them from frame bytes.
        const bool frame = mark->isFrame();
        out.push_back({RoleOf(*mark, at), frame ? mark->verdict : Verdict::Good,
                       frame && mark->startKnown ? std::optional(mark->begin) : std::nullopt});
    }
    return out;
}

// Writes the bit patterns in hex, 1.0 as 3f800000, so that comparing is exact: 0 and -0 differ,
// and a NaN equals itself when its bits are the same, which comparing floats would not give.
QString bits(std::span<const float> values)
{
    QStringList out;
    for (float value : values)
        out << QString::number(std::bit_cast<quint32>(value), 16);
    return out.join(u' ');
}

} // namespace

// Qt Test runs the private slots as tests, except that marks_data fills the table for marks. The
// two are tied by name, so they must be renamed together.
class TestFrameMarking : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void searchesFindTheFrameBytes();
    void marks_data();
    void marks();
    void goodFramesDecodeAndRefusedOnesSayWhy();
    void markingAgreesWithTheAssemblerOnRandomStreams();
    void anyPartIsMarkedAsInTheWholeStream();
    void heldBytesAreMarkedAsInTheWholeStreamWhileOldOnesGo();
};

// The word-at-a-time searches against a byte-by-byte one, at every alignment and with FE, the
// byte that passes their first test but is no frame byte.
void TestFrameMarking::searchesFindTheFrameBytes()
{
    QRandomGenerator random(kSeed);
    for (int round = 0; round < 2000; ++round) {
        // The bound is exclusive: lengths run from 0 to 39, which takes in the empty span and
        // lengths that are not a multiple of a word.
        QByteArray data(random.bounded(40), Qt::Uninitialized);
        for (char &byte : data) {
            const int pick = random.bounded(12);
            // Of twelve picks, one gives FD, one FF and three (2, 3 and 4) FE. Evenly random bytes
            // would seldom place these next to each other.
            byte = char(pick == 0   ? 0xFD
                        : pick == 1 ? 0xFF
                        : pick < 5  ? 0xFE
                                    : random.bounded(256));
        }
        // Viewed as unsigned bytes, because where char is signed 0xFD reads as -3 and would never
        // equal 0xFD in the comparison below.
        const auto span = std::span(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                    std::size_t(data.size()));
        const auto isFrameByte = [](std::uint8_t b) {
            return b == 0xFD || b == 0xFF;
        };
        // With no frame byte, find_if stops at the end and this becomes the size of the span,
        // which is the answer expected from FindFrameByte too.
        const auto first
            = std::size_t(std::find_if(span.begin(), span.end(), isFrameByte) - span.begin());
        const auto last = std::find_if(span.rbegin(), span.rend(), isFrameByte);
        QCOMPARE(FindFrameByte(span), first);
        // A reverse iterator is turned into an index: with 5 bytes and the hit at index 3, rend -
        // last is 4, less 1 gives 3. Without a hit the sum would be -1, so that case is taken
        // first and expects the size.
        QCOMPARE(FindLastFrameByte(span),
                 last == span.rend() ? span.size() : std::size_t(span.rend() - last - 1));
    }
}

void TestFrameMarking::marks_data()
{
    // The column names must match the names that marks fetches, and the values must have the same
    // types.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // -1: to the end
    QTest::addColumn<QString>("marks");

    // Seven bytes: the start byte, one group of five and the end byte. A frame of n groups takes 2
    // + 5n bytes, hence 52 for ten groups.
    const QByteArray one = FrameBytes({1.5F});
    const QByteArray oneGroup = Group(1.0F);

    QTest::newRow("a good frame") << one << 0 << -1 << "good 7@0";
    QTest::newRow("ten groups") << FrameBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) << 0 << -1
                                << "good 52@0";
    QTest::newRow("frames back to back")
        << one + FrameBytes({2}) << 0 << -1 << "good 7@0, good 7@7";
    QTest::newRow("an empty frame") << kStart + kEnd << 0 << -1 << "empty 2@0";
    QTest::newRow("stray bytes before a frame")
        << bytes({0x01, 0x7C, 0x00}) + one << 0 << -1 << "drop 3, good 7@3";
    QTest::newRow("an FF while hunting is dropped")
        << kEnd + bytes({0x11}) + kStart + kEnd << 0 << -1 << "drop 2, empty 2@2";
    QTest::newRow("bytes after the last frame")
        << one + bytes({0x05, 0xFF}) << 0 << -1 << "good 7@0, drop 2";
    QTest::newRow("seven payload bytes are not whole groups")
        << kStart + QByteArray(7, 0) + kEnd << 0 << -1 << "ragged 9@0";
    QTest::newRow("eleven groups are too many")
        << kStart + oneGroup.repeated(11) + kEnd << 0 << -1 << "long 57@0";
    // 51 is over the limit of 50 payload bytes and also no multiple of 5; being too long wins over
    // being ragged.
    QTest::newRow("fifty-one payload bytes are too many")
        << kStart + QByteArray(51, 0) + kEnd << 0 << -1 << "long 53@0";
    // The start byte that cuts a frame belongs to the next one: the cut frame covers offsets 0 to
    // 2 and the good frame begins at 3.
    QTest::newRow("a start byte cuts the frame short")
        << kStart + bytes({0x01, 0x02}) + one << 0 << -1 << "cut 3@0, good 7@3";
    QTest::newRow("two start bytes in a row")
        << kStart + kStart + kEnd << 0 << -1 << "cut 1@0, empty 2@1";
    QTest::newRow("a frame without its end yet") << kStart + oneGroup << 0 << -1 << "open 6@0";
    // Past 50 payload bytes no end byte can save the frame, so it is marked long at once instead
    // of open: 1 + 51 = 52 bytes.
    QTest::newRow("too long before its end comes")
        << kStart + QByteArray(51, 0) << 0 << -1 << "long 52@0";
    QTest::newRow("too long, then cut short")
        << kStart + QByteArray(55, 0) + kStart + kEnd << 0 << -1 << "long 56@0, empty 2@56";
    QTest::newRow("FE and other high bytes are payload")
        << kStart + bytes({0xFE, 0x80, 0xFC, 0, 0}) + kEnd << 0 << -1 << "good 7@0";
    // From here on the range is only a part of the stream. A frame touched by a single byte of the
    // range is given whole, here offsets 2 to 8 for a range of just offset 5.
    QTest::newRow("a byte inside a frame: the frame whole")
        << bytes({0x01, 0x02}) + one << 5 << 6 << "good 7@2";
    QTest::newRow("the end byte alone: its frame whole")
        << bytes({0x01, 0x02}) + one << 8 << 9 << "good 7@2";
    // Unlike a frame, a dropped run is clipped: the run covers offsets 0 to 2, but only offset 1
    // is asked for.
    QTest::newRow("a dropped byte: only the part in range")
        << bytes({0x01, 0x02, 0x03}) + one << 1 << 2 << "drop 1";
    QTest::newRow("from inside a cut frame into the next")
        << kStart + bytes({0x01, 0x02}) + one << 2 << 5 << "cut 3@0, good 7@3";
    // The frame covers offsets 0 to 61, so its start lies 40 bytes before the range and its
    // verdict depends on bytes that were not asked for. Offset 62 is the dropped byte.
    QTest::newRow("from inside a too long frame")
        << kStart + QByteArray(60, 0x10) + kEnd + bytes({0x42}) << 40 << 63 << "long 62@0, drop 1";
    QTest::newRow("an empty range") << one << 3 << 3 << "";
}

void TestFrameMarking::marks()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, marks);
    const TrafficHistory history = historyOf({stream});
    const std::uint64_t end = to < 0 ? std::uint64_t(stream.size()) : std::uint64_t(to);
    QCOMPARE(describe(history.markReceived(std::uint64_t(from), end)), marks);
    // However the stream came in chunks, byte by byte too.
    QCOMPARE(describe(historyOf(ByteByByte(stream)).markReceived(std::uint64_t(from), end)), marks);
}

void TestFrameMarking::goodFramesDecodeAndRefusedOnesSayWhy()
{
    // In order: a stray byte at 0, a good frame at 1 to 12, then one ragged, one too long, one too
    // long and cut, one cut short, one empty, and one still open at the end.
    const QByteArray stream = bytes({0x33}) + FrameBytes({1.0F, -2.5F}) + kStart + QByteArray(7, 0)
                              + kEnd + kStart + Group(1).repeated(11) + kEnd + kStart
                              + QByteArray(60, 0x10) + kStart + bytes({0x01, 0x02}) + kStart + kEnd
                              + kStart + bytes({0x01});
    const TrafficHistory history = historyOf({stream});
    const ByteWindow held = history.received();
    const MarkState before = history.receivedStateAtBegin();
    QCOMPARE(FrameAt(held, before, 0), std::nullopt);

    // Any offset inside the frame will do; 5 is in the payload, not at the start byte.
    const auto good = FrameAt(held, before, 5);
    QVERIFY(good);
    QCOMPARE(good->groups(), 2u);
    const auto values = DecodeFrame(held, *good);
    QVERIFY(values);
    QCOMPARE(bits(values->values()), bits(FrameOf({1.0F, -2.5F}).values()));
    QCOMPARE(DescribeMark(*good), "good frame, 2 values");

    QStringList told;
    // Starts right after the good frame, so what remains are frames that must not decode, the open
    // one included.
    for (const Mark &mark : history.markReceived(good->end, std::uint64_t(stream.size()))) {
        QCOMPARE(DecodeFrame(held, mark), std::nullopt);
        told << DescribeMark(mark);
    }
    QCOMPARE(told, (QStringList{
                       "unusable: 7 payload bytes are not whole groups of 5",
                       "unusable: 55 payload bytes, more than 10 groups",
                       QStringLiteral("unusable: 60 payload bytes, more than 10 groups, cut "
                                      "short by the next start byte"),
                       "unusable: cut short by the next start byte after 2 payload bytes",
                       "unusable: empty frame, no values",
                       "waiting for the end byte, 1 payload byte so far",
                   }));
    const TrafficHistory unended = historyOf({kStart + QByteArray(51, 0x10)});
    QCOMPARE(DescribeMark(unended.markReceived(0, 52).front()),
             "unusable: 51 payload bytes, more than 10 groups, no end byte yet");
}

void TestFrameMarking::markingAgreesWithTheAssemblerOnRandomStreams()
{
    QRandomGenerator random(kSeed + 1);
    StreamMaker maker(random);
    for (int round = 0; round < 300; ++round) {
        // Made streams alternate with plain random bytes, whose length may be 0, so the empty
        // stream is covered too.
        const QByteArray stream = round % 2 ? maker.make(1 + random.bounded(40)).bytes
                                            : RandomBytes(random, random.bounded(2000));
        const QList<QByteArray> chunks = RandomCuts(stream, random);
        FrameAssembler assembler;
        QStringList delivered;
        for (const QByteArray &chunk : chunks)
            assembler.feed(chunk, [&](const Frame &frame) {
                // A refused frame leaves a dash, so the lists agree only if refused frames also
                // come at the same places among the good ones.
                delivered << (frame.usable() ? bits(frame.values()) : QStringLiteral("-"));
            });

        const TrafficHistory history = historyOf(chunks);
        QStringList marked;
        std::uint64_t dropped = 0;
        bool open = false;
        for (const Mark &mark : history.markReceived(0, std::uint64_t(stream.size()))) {
            if (!mark.isFrame())
                dropped += mark.end - mark.begin;
            else if (mark.verdict == Verdict::Open)
                open = true;
            else if (const auto frame = DecodeFrame(history.received(), mark))
                marked << bits(frame->values());
            else
                marked << QStringLiteral("-");
        }
        const QByteArray where = "round " + QByteArray::number(round);
        QVERIFY2(marked == delivered, where);
        QVERIFY2(dropped == assembler.droppedBytes(), where);
        QVERIFY2(open == assembler.waitingForEnd(), where);
    }
}

// The view marks only the rows on screen: any range must come out as the same bytes of the whole.
void TestFrameMarking::anyPartIsMarkedAsInTheWholeStream()
{
    QRandomGenerator random(kSeed + 2);
    StreamMaker maker(random);
    for (int round = 0; round < 300; ++round) {
        const QByteArray stream = round % 2 ? maker.make(1 + random.bounded(30)).bytes
                                            : RandomBytes(random, 1 + random.bounded(500));
        const TrafficHistory history = historyOf(RandomCuts(stream, random));
        const auto size = std::uint64_t(stream.size());
        const std::vector<ByteMark> whole = byteMarks(history.markReceived(0, size), 0, size);
        // Makes sure that every byte has a record, as the comparison below indexes the whole
        // marking by stream offset.
        QCOMPARE(whole.size(), std::size_t(size));
        for (int part = 0; part < 20; ++part) {
            const auto from = std::uint64_t(random.bounded(int(size)));
            // The range holds at least one byte and never passes the end: with size 10 and from 9,
            // bounded(1) gives 0 and to is 10.
            const auto to = from + 1 + std::uint64_t(random.bounded(int(size - from)));
            const std::vector<ByteMark> marked
                = byteMarks(history.markReceived(from, to), from, to);
            // With both ends given for both ranges, std::equal also compares their lengths, so a
            // part with missing bytes fails.
            QVERIFY2(std::equal(marked.begin(), marked.end(), whole.begin() + qsizetype(from),
                                whole.begin() + qsizetype(to)),
                     QByteArray("round %1, part %2")
                         .replace("%1", QByteArray::number(round))
                         .replace("%2", QByteArray::number(part)));
        }
    }
}

// A small history lets bytes go all the time; what it still holds is marked as the whole stream
// marks it, except that a frame begun too long before may no longer know its start byte.
void TestFrameMarking::heldBytesAreMarkedAsInTheWholeStreamWhileOldOnesGo()
{
    QRandomGenerator random(kSeed + 3);
    StreamMaker maker(random);
    for (int round = 0; round < 100; ++round) {
        const QByteArray stream = round % 2 ? maker.make(40).bytes : RandomBytes(random, 1500);
        const QList<QByteArray> chunks = RandomCuts(stream, random);
        TrafficHistory small(HistoryCapacity{128, 16, 8});
        TrafficHistory whole;
        // Compared after every chunk, not just at the end, so that the oldest held byte falls at
        // many different places in a frame.
        for (const QByteArray &chunk : chunks) {
            const LineTime now = LineClock::now();
            small.addReceived(chunk, now);
            whole.addReceived(chunk, now);
            const ByteWindow held = small.received();
            // Offsets count from the start of the stream, not of the window, so the same range
            // names the same bytes in both histories.
            const std::vector<ByteMark> expected
                = byteMarks(whole.markReceived(held.begin(), held.end()), held.begin(), held.end());
            std::vector<ByteMark> marked
                = byteMarks(small.markReceived(held.begin(), held.end()), held.begin(), held.end());
            // Must come before the loop, which indexes both lists by the same i.
            QCOMPARE(marked.size(), expected.size());
            for (std::size_t i = 0; i < marked.size(); ++i) {
                // Only a missing start is excused. A start that is known but different still
                // fails, as does a different role or verdict.
                if (!marked[i].frameBegin && expected[i].frameBegin)
                    marked[i].frameBegin = expected[i].frameBegin;
                QVERIFY2(marked[i] == expected[i], QByteArray::number(round));
            }
        }
    }
}

// Runs without a GUI application. The moc output is included after it because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFrameMarking)
#include "tst_frame_marking.moc"
