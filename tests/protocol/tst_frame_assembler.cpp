/*
 * Checks how FrameAssembler turns a byte stream into frames. Small builders make encoded values
 * and whole frames; feed() pushes them through an assembler chunk by chunk and writes each
 * delivered frame as text, so tests compare string lists. A table pins the rules on hand-made
 * streams, further tests cover the counters, a broken line and very long input, and the last two
 * cut random streams in several ways and demand one outcome. An assembler carries its state from
 * chunk to chunk, so each row and each outcome starts with a new one.
 */
#include "protocol/frame_assembler.h"

#include "support/allocation_count.h"
#include "support/random_streams.h"

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <bit>
#include <initializer_list>

using namespace sdx;

namespace {

// A value takes five bytes of seven bits each, lowest bits first: 1.5f is 0x3FC00000 and becomes
// 00 00 00 7E 03. The QByteArray constructor copies the array, so the local may go out of scope.
QByteArray group(float value)
{
    ValueGroup bytes{};
    FloatToBytes(bytes, value);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray frame(std::initializer_list<float> values)
{
    QByteArray bytes(1, char(kFrameStart));
    for (float value : values)
        bytes += group(value);
    return bytes + char(kFrameEnd);
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

// "-" for an unusable frame, else its values as the shortest readable numbers.
QString readable(const Frame &frame)
{
    if (!frame.usable())
        return QStringLiteral("-");
    QStringList values;
    // QString::number keeps six significant digits, enough for hand-picked values such as -2.5 but
    // not to tell neighbouring floats apart; the random streams go through exact() for that.
    for (float value : frame.values())
        values << QString::number(value);
    return values.join(u' ');
}

// "-" for an unusable frame, else the bit patterns of its values.
QString exact(std::span<const float> values)
{
    // Sees the values alone, so an unusable frame has to hand over an empty span to come out as
    // "-". No usable frame collides with that, because a frame without values is itself unusable.
    if (values.empty())
        return QStringLiteral("-");
    QStringList patterns;
    for (float value : values)
        patterns << QString::number(std::bit_cast<quint32>(value), 16);
    return patterns.join(u' ');
}

// Describes each frame inside the callback and keeps only the text. The assembler is not reset, so
// a second call goes on where the first stopped, which the broken-line test relies on.
template<typename Describe>
QStringList feed(FrameAssembler &assembler, const QList<QByteArray> &chunks, Describe describe)
{
    QStringList frames;
    for (const QByteArray &chunk : chunks)
        assembler.feed(chunk, [&](const Frame &f) { frames << describe(f); });
    return frames;
}

QStringList feedExact(FrameAssembler &assembler, const QList<QByteArray> &chunks)
{
    return feed(assembler, chunks, [](const Frame &f) { return exact(f.values()); });
}

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data: such a slot fills the
// table for its namesake, which then runs once per row. Rename both of a pair or the link is lost.
class TestFrameAssembler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesAreCutFromTheByteStream_data();
    void framesAreCutFromTheByteStream();
    void countersTellFramesUnusableFramesAndDroppedBytes();
    void aFrameTheLineCutShortIsDroppedNotJoinedToWhatFollows();
    void endlessBytesWhileWaitingEndAsOneUnusableFrameWithoutAllocating();
    void endlessBytesWhileHuntingAreDroppedWithoutAllocating();
    void framesDoNotDependOnHowTheStreamIsCut();
    void arbitraryBytesGiveTheSameFramesHoweverCut();
};

void TestFrameAssembler::framesAreCutFromTheByteStream_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<bool>("waiting");

    const QByteArray one = group(1.0f);
    const QByteArray two = group(2.0f);
    const QByteArray start(1, char(kFrameStart));
    const QByteArray end(1, char(kFrameEnd));
    using Chunks = QList<QByteArray>;

    QTest::newRow("one frame") << Chunks{frame({1.5f})} << QStringList{"1.5"} << false;
    QTest::newRow("bytes before the start byte are discarded")
        << Chunks{bytes({0x01, 0x7C, 0x00}) + frame({1.5f})} << QStringList{"1.5"} << false;
    QTest::newRow("end bytes while hunting are ignored")
        << Chunks{end + one + end, frame({1.5f})} << QStringList{"1.5"} << false;
    QTest::newRow("empty frame is unusable") << Chunks{start + end} << QStringList{"-"} << false;
    // The payload must be a multiple of five bytes. Seven is one group and two bytes over, and the
    // whole frame is refused, not just the rest. The next row exceeds the other limit: eleven
    // groups are 55 bytes, ten slots hold 50.
    QTest::newRow("seven-byte payload is unusable")
        << Chunks{start + QByteArray(7, 0) + end} << QStringList{"-"} << false;
    QTest::newRow("eleven groups are unusable")
        << Chunks{start + one.repeated(11) + end} << QStringList{"-"} << false;
    QTest::newRow("ten groups go to slots 0 to 9") << Chunks{frame({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}
                                                   << QStringList{"1 2 3 4 5 6 7 8 9 10"} << false;
    QTest::newRow("three groups give three values")
        << Chunks{frame({1.0f, -2.5f, 100.0f})} << QStringList{"1 -2.5 100"} << false;
    // Cuts the value 2 after two bytes and the value 1 after four, and sends the end byte alone,
    // so a half-read group has to survive between calls.
    QTest::newRow("frame split inside a group")
        << Chunks{start + two.left(2), two.mid(2) + one.left(4), one.mid(4), end}
        << QStringList{"2 1"} << false;
    QTest::newRow("every frame of a chunk, in order")
        << Chunks{frame({1.0f}) + frame({-2.5f}) + frame({}) + frame({100.0f})}
        << QStringList{"1", "-2.5", "-", "100"} << false;
    QTest::newRow("end of one frame and start of the next in one chunk")
        << Chunks{start + one, end + start + two.left(3), two.mid(3) + end} << QStringList{"1", "2"}
        << false;
    // The bytes before the second start byte form a whole group, yet no "1" comes out: a frame
    // counts only once its end byte arrives. The second start byte both closes the old frame as
    // unusable and opens the new one.
    QTest::newRow("start byte while waiting cuts the frame short")
        << Chunks{start + one + start + two + end} << QStringList{"-", "2"} << false;
    QTest::newRow("start byte right after a start byte")
        << Chunks{start + start + two + end} << QStringList{"-", "2"} << false;
    QTest::newRow("start byte in a later chunk cuts the frame short")
        << Chunks{start + one, start + two + end} << QStringList{"-", "2"} << false;
    QTest::newRow("garbage between frames is discarded")
        << Chunks{frame({1.0f}) + bytes({0x11, 0xFF, 0x22}) + frame({2.0f})}
        << QStringList{"1", "2"} << false;
    QTest::newRow("unfinished frame waits for its end")
        << Chunks{start + one + two} << QStringList{} << true;
    QTest::newRow("unfinished frame after a complete one")
        << Chunks{frame({1.0f}) + start + two} << QStringList{"1"} << true;
    // 0x80 does not fit in seven bits and carries into the next group's lowest: it adds 128, just
    // as 00 01 00 00 00 would. The byte is neither masked nor refused.
    QTest::newRow("payload bytes above 0x7F decode by their sum")
        << Chunks{start + bytes({0x80, 0, 0, 0, 0}) + end}
        << QStringList{QString::number(std::bit_cast<float>(0x80u))} << false;
    QTest::newRow("empty chunks change nothing")
        << Chunks{{}, start + one, {}, end, {}} << QStringList{"1"} << false;
}

void TestFrameAssembler::framesAreCutFromTheByteStream()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, frames);
    QFETCH(bool, waiting);
    FrameAssembler assembler;
    QCOMPARE(feed(assembler, chunks, readable), frames);
    QCOMPARE(assembler.waitingForEnd(), waiting);
    QCOMPARE(assembler.frames(), std::uint64_t(frames.size()));
}

void TestFrameAssembler::countersTellFramesUnusableFramesAndDroppedBytes()
{
    const QByteArray start(1, char(kFrameStart));
    const QByteArray end(1, char(kFrameEnd));
    FrameAssembler assembler;
    // The first chunk gives "1", the second an empty frame, the third a frame cut short by a start
    // byte and then "2", the fourth a payload of 60 bytes, past the limit of 50.
    const QStringList frames = feed(assembler,
                                    {"xx" + frame({1.0f}) + "yyy", start + end + end,
                                     start + group(1.0f) + start + group(2.0f) + end,
                                     start + QByteArray(60, 0x10) + end + "z"},
                                    readable);
    QCOMPARE(frames, (QStringList{"1", "-", "-", "2", "-"}));
    QCOMPARE(assembler.frames(), 5u);
    // Bytes inside an unusable frame do not count as dropped: neither the group cut short nor the
    // 60 bytes enter the sum below, 2 + 3 + 1 + 1.
    QCOMPARE(assembler.unusableFrames(), 3u);
    // "xx", "yyy", the end byte while hunting and the "z" at the end.
    QCOMPARE(assembler.droppedBytes(), 7u);
}

void TestFrameAssembler::aFrameTheLineCutShortIsDroppedNotJoinedToWhatFollows()
{
    const QByteArray whole = frame({1.0f, 2.0f});
    FrameAssembler assembler;
    // Cut between two groups, the part left would pass for a frame of one value.
    QStringList frames = feed(assembler, {frame({3.0f}) + whole.left(6)}, readable);
    // Without this call the next six bytes would complete the frame, and "1 2" would come out
    // twice.
    assembler.lineBroken();
    QVERIFY(!assembler.waitingForEnd());
    frames += feed(assembler, {whole.mid(6) + whole}, readable);
    QCOMPARE(frames, (QStringList{"3", "1 2"}));
    // A break discards the unfinished frame silently, whereas a start byte in its place would have
    // delivered it as unusable.
    QCOMPARE(assembler.unusableFrames(), 0u);
    // The start byte and group cut off, and the rest of that frame, its end byte included.
    QCOMPARE(assembler.droppedBytes(), 6u + 6u);

    // The assembler is already hunting, so a second break finds nothing to drop.
    assembler.lineBroken();
    QCOMPARE(assembler.droppedBytes(), 12u);
}

// Well past 16-bit and 32-bit-signed positions, in chunks the size a fast port hands over.
void TestFrameAssembler::endlessBytesWhileWaitingEndAsOneUnusableFrameWithoutAllocating()
{
    const QByteArray chunk(4096, 0x7C);
    const QByteArray end(1, char(kFrameEnd));
    const QByteArray next = frame({2.0f});
    FrameAssembler assembler;
    std::size_t delivered = 0;
    bool usable = true;
    const auto count = [&](const Frame &f) {
        ++delivered;
        usable = f.usable();
    };

    const std::size_t before = test::Allocations().load();
    assembler.feed(QByteArray(1, char(kFrameStart)), count);
    for (int i = 0; i < 4096; ++i)
        assembler.feed(chunk, count);
    // Passing the payload limit does not end the frame: it is reported once, when its end byte
    // comes, and its bytes never count as dropped.
    QCOMPARE(delivered, 0u);
    QVERIFY(assembler.waitingForEnd());
    assembler.feed(end, count);
    QCOMPARE(delivered, 1u);
    QVERIFY(!usable);
    assembler.feed(next, count);
    QCOMPARE(test::Allocations().load(), before);
    QCOMPARE(delivered, 2u);
    QVERIFY(usable);
    QCOMPARE(assembler.droppedBytes(), 0u);
}

void TestFrameAssembler::endlessBytesWhileHuntingAreDroppedWithoutAllocating()
{
    QByteArray chunk(4096, 0x7C);
    // An end byte amid the noise must neither deliver a frame nor escape the count of dropped
    // bytes.
    chunk[100] = char(kFrameEnd);
    const QByteArray next = frame({2.0f});
    FrameAssembler assembler;
    QStringList frames;
    frames.reserve(4);
    std::size_t delivered = 0;

    const std::size_t before = test::Allocations().load();
    for (int i = 0; i < 4096; ++i)
        assembler.feed(chunk, [&](const Frame &) { ++delivered; });
    QCOMPARE(test::Allocations().load(), before);
    QCOMPARE(delivered, 0u);
    QCOMPARE(assembler.droppedBytes(), 4096u * 4096u);

    assembler.feed(next, [&](const Frame &f) { frames << readable(f); });
    QCOMPARE(frames, QStringList{"2"});
}

namespace {

constexpr quint32 kSeed = 20240611;

// What an assembler shows after a stream. The defaulted comparison covers every member, so
// differently cut streams must agree on the counters and the waiting state as well as on the
// frames.
struct Outcome {
    QStringList frames;
    std::uint64_t count = 0;
    std::uint64_t unusable = 0;
    std::uint64_t dropped = 0;
    bool waiting = false;

    bool operator==(const Outcome &) const = default;
};

Outcome outcomeOf(const QList<QByteArray> &chunks)
{
    FrameAssembler assembler;
    Outcome outcome;
    outcome.frames = feedExact(assembler, chunks);
    outcome.count = assembler.frames();
    outcome.unusable = assembler.unusableFrames();
    outcome.dropped = assembler.droppedBytes();
    outcome.waiting = assembler.waitingForEnd();
    return outcome;
}

// The generator runs on from round to round, so seeing stream 17 again means starting from the
// seed and passing through the earlier rounds.
QByteArray where(quint32 seed, int round)
{
    return QByteArray("seed ") + QByteArray::number(seed) + ", stream " + QByteArray::number(round);
}

} // namespace

// The stream is known frame by frame, so the frames are checked, not only their sameness.
void TestFrameAssembler::framesDoNotDependOnHowTheStreamIsCut()
{
    QRandomGenerator random(kSeed);
    test::StreamMaker maker(random);
    for (int round = 0; round < 300; ++round) {
        const test::Stream stream = maker.make(1 + random.bounded(40));
        const Outcome whole = outcomeOf({stream.bytes});
        // Compares text with text, so the maker's list has to be written the way exact() writes
        // it.
        QVERIFY2(whole.frames == stream.frames, where(kSeed, round));
        QVERIFY2(outcomeOf(test::ByteByByte(stream.bytes)) == whole, where(kSeed, round));
        QVERIFY2(outcomeOf(test::RandomCuts(stream.bytes, random)) == whole, where(kSeed, round));
    }
}

void TestFrameAssembler::arbitraryBytesGiveTheSameFramesHoweverCut()
{
    QRandomGenerator random(kSeed + 1);
    for (int round = 0; round < 300; ++round) {
        // Up to 1999 bytes, possibly none. Nothing says which frames random bytes should hold, so
        // the uncut feed is the reference.
        const QByteArray bytes = test::RandomBytes(random, random.bounded(2000));
        const Outcome whole = outcomeOf({bytes});
        QVERIFY2(outcomeOf(test::ByteByByte(bytes)) == whole, where(kSeed + 1, round));
        QVERIFY2(outcomeOf(test::RandomCuts(bytes, random)) == whole, where(kSeed + 1, round));
    }
}

// The moc output is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFrameAssembler)
#include "tst_frame_assembler.moc"
