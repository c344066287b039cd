// What publishing writes and reads without a server: the broker's batches, the database's points,
// the kept frames within their bound, and setpoints read into the panel that Send would send.

#include "publish/kept_frames.h"
#include "publish/publish_format.h"
#include "publish/setpoint_reading.h"
#include "support/frames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <bit>
#include <cstdlib>
#include <limits>

using namespace sdx;
using namespace std::chrono_literals;

namespace {

// One instant on both clocks, from which a frame's wall time follows: a frame at 105 s on the line
// clock belongs to 1798000005 s on the wall clock.
const RecordStart kStart{LineTime(100s), WallClock::time_point(1'798'000'000s)};

OutboundFrame kept(std::initializer_list<float> values, LineTime at, std::uint64_t number,
                   Direction direction = Direction::Received)
{
    Frame frame;
    for (float value : values)
        frame.append(value);
    return {frame, at, number, direction};
}

// The frames must not be empty, since the first one gives the batch its number, and their numbers
// should follow one another: only the first is written, and a reader counts on from it.
std::string batchOf(const std::vector<OutboundFrame> &frames)
{
    // An offset of 3600 seconds, so the expected times end in +01:00 whatever zone the machine is
    // in.
    BatchWriter writer(kStart, QTimeZone(3600));
    std::string out;
    writer.begin(out, frames.front().number);
    for (const OutboundFrame &frame : frames)
        writer.add(out, frame);
    writer.end(out);
    return out;
}

} // namespace

class TestPublishFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void batchHasTheDocumentedFields();
    void batchValuesReadBackAsTheSameFloat();
    void pointsNameTheChannelsAndNeverShareATime();
    void keptFramesDropTheOldestBeyondTheBoundAndCountThem();
    void keptFramesWaitForTheSlowerReader();
    void setpointsReadIntoThePanel_data();
    void setpointsReadIntoThePanel();
    void setpointsRefusedWithTheReason_data();
    void setpointsRefusedWithTheReason();
};

void TestPublishFormat::batchHasTheDocumentedFields()
{
    // The 412 microseconds show up in "seconds" but not in "time", which stops at milliseconds:
    // 0.000412 beside 40.000.
    const LineTime at = kStart.line + 412us;
    QCOMPARE(
        QByteArray::fromStdString(batchOf({kept({21.5f, -2, 0.1f}, at, 7), kept({}, at + 1s, 8)})),
        QByteArray(R"({"first":7,"frames":[)"
                   R"({"time":"2026-12-23T05:26:40.000+01:00","seconds":0.000412,)"
                   R"("values":[21.5,-2,0.1]},)"
                   R"({"time":"2026-12-23T05:26:41.000+01:00","seconds":1.000412,)"
                   R"("values":[]}]})"));
}

void TestPublishFormat::batchValuesReadBackAsTheSameFloat()
{
    const std::vector<float> values{0.1f,
                                    1.0f / 3,
                                    std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::max(),
                                    -0.0f,
                                    1e10f,
                                    123456.79f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::infinity(),
                                    16777217.0f};
    Frame frame;
    for (float value : values)
        frame.append(value);
    // A single frame, so the text has just one list of values to find below.
    const std::string json = batchOf({{frame, kStart.line, 0, Direction::Sent}});
    QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(json)).isObject());
    // Read back as a JSON reader that keeps floats would: each number's text, to the bit.
    const std::size_t begin = json.find(R"("values":[)") + 10;
    // Neither numbers nor null contain a comma or a bracket, so the text up to the first closing
    // bracket can be split at commas without a parser.
    const QList<QByteArray> texts
        = QByteArray::fromStdString(json.substr(begin, json.find(']', begin) - begin)).split(',');
    QCOMPARE(texts.size(), qsizetype(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QByteArray &text = texts[qsizetype(i)];
        // JSON has no notation for NaN or the infinities; null takes their place and keeps the
        // later channels in position.
        if (!std::isfinite(values[i])) {
            QCOMPARE(text, QByteArray("null"));
            continue;
        }
        // strtof rounds straight to float, with no double in between. Comparing bits rather than
        // values also tells -0.0 from 0.0, which compare as equal.
        QCOMPARE(std::bit_cast<quint32>(std::strtof(text.constData(), nullptr)),
                 std::bit_cast<quint32>(values[i]));
    }
}

// InfluxDB takes two points with the same measurement, tags and time for one, and the later fields
// overwrite the earlier ones. Frames that arrive together therefore need times of their own.
void TestPublishFormat::pointsNameTheChannelsAndNeverShareATime()
{
    ChannelNames names;
    names.incoming[0] = "Temp, inner";
    // A name already used by channel 1 would give one point two fields with the same key, so this
    // channel falls back to "channel 2".
    names.incoming[1] = "Temp, inner";
    names.incoming[2] = "a=b c";
    names.outgoing[0] = "Setpoint";
    InfluxLines lines(kStart, "COM 301", names);
    std::string out;
    const LineTime at = kStart.line + 5s;
    lines.append(out, kept({1.5f, -2, 0.25f}, at, 0));
    // Shares the time of the frame before and so comes out one nanosecond later, at ...001. The
    // NaN in channel 1 is left out, and the 3 still goes to channel 2.
    lines.append(out, kept({std::numeric_limits<float>::quiet_NaN(), 3}, at, 1));
    // A frame without values, or with none that is finite, has no field to write, and a line
    // without fields is not valid line protocol. This frame and the next add nothing.
    lines.append(out, kept({}, at, 2));
    lines.append(out, kept({std::numeric_limits<float>::infinity()}, at, 3));
    // The direction is a tag, so a sent frame belongs to another series and may have the same time
    // as a received one.
    lines.append(out, kept({25}, at, 0, Direction::Sent));
    QCOMPARE(QByteArray::fromStdString(out),
             QByteArray("sdx,port=COM\\ 301,direction=in Temp\\,\\ inner=1.5,channel\\ 2=-2,"
                        "a\\=b\\ c=0.25 1798000005000000000\n"
                        "sdx,port=COM\\ 301,direction=in channel\\ 2=3 1798000005000000001\n"
                        "sdx,port=COM\\ 301,direction=out Setpoint=25 1798000005000000000\n"));
}

void TestPublishFormat::keptFramesDropTheOldestBeyondTheBoundAndCountThem()
{
    KeptFrames frames(100);
    // With the database out of use only the broker's reading counts, and what it takes leaves the
    // store at once.
    frames.setInUse(KeptFrames::Reader::Database, false);
    for (std::uint64_t n = 0; n < 250; ++n)
        frames.push(kept({float(n)}, kStart.line, n));
    // Of frames 0 to 249 the last 100 remain, so 150 are dropped and the oldest is number 150.
    QCOMPARE(frames.size(), std::size_t(100));
    QCOMPARE(frames.dropped(KeptFrames::Reader::Broker), std::uint64_t(150));
    QCOMPARE(frames.at(KeptFrames::Reader::Broker, 0).number, std::uint64_t(150));
    // Takes 150 to 209 and leaves 40. The 80 pushed next make 120, so another 20 go: the dropped
    // count rises to 170 and the oldest is 230.
    frames.take(KeptFrames::Reader::Broker, 60);
    QCOMPARE(frames.size(), std::size_t(40));
    for (std::uint64_t n = 250; n < 330; ++n)
        frames.push(kept({float(n)}, kStart.line, n));
    QCOMPARE(frames.dropped(KeptFrames::Reader::Broker), std::uint64_t(170));
    QCOMPARE(frames.at(KeptFrames::Reader::Broker, 0).number, std::uint64_t(230));
    QCOMPARE(frames.waiting(KeptFrames::Reader::Broker), std::size_t(100));
}

void TestPublishFormat::keptFramesWaitForTheSlowerReader()
{
    using Reader = KeptFrames::Reader;
    KeptFrames frames(10);
    for (std::uint64_t n = 0; n < 8; ++n)
        frames.push(kept({float(n)}, kStart.line, n));
    // The broker is done with all eight, but they stay because the database has taken none.
    frames.take(Reader::Broker, 8);
    QCOMPARE(frames.size(), std::size_t(8));
    QCOMPARE(frames.waiting(Reader::Broker), std::size_t(0));
    // Thirteen frames against a bound of ten: 0, 1 and 2 go.
    for (std::uint64_t n = 8; n < 13; ++n)
        frames.push(kept({float(n)}, kStart.line, n));
    // Only the database had not taken the three that went.
    QCOMPARE(frames.dropped(Reader::Database), std::uint64_t(3));
    QCOMPARE(frames.dropped(Reader::Broker), std::uint64_t(0));
    // Index 0 means the oldest frame that this reader has yet to take, so the two readers see
    // different frames at the same index.
    QCOMPARE(frames.at(Reader::Database, 0).number, std::uint64_t(3));
    QCOMPARE(frames.at(Reader::Broker, 0).number, std::uint64_t(8));
    // Takes 3 to 12. The broker has still to read 8 to 12, and those five remain.
    frames.take(Reader::Database, 10);
    QCOMPARE(frames.size(), std::size_t(5));
}

void TestPublishFormat::setpointsReadIntoThePanel_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QList<float>>("sent");
    QTest::newRow("array") << QByteArray("[21.5, 0.25]") << QList<float>{21.5f, 0.25f};
    QTest::newRow("ten values") << QByteArray("[1,2,3,4,5,6,7,8,9,10]")
                                << QList<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The gap at slot 2 is closed up: the frame has two values, slot 1 first, whatever the order
    // in the message.
    QTest::newRow("slots in slot order")
        << QByteArray(R"({"3": 25, "1": -1})") << QList<float>{-1, 25};
    // 1e-50 is too small even for a denormal and becomes 0, while 3.4028234e38 lies nearest to the
    // largest float. Only what would round beyond that is refused.
    QTest::newRow("rounded to the nearest float")
        << QByteArray("[0.1, 1e-50, 3.4028234e38]")
        << QList<float>{0.1f, 0.0f, std::numeric_limits<float>::max()};
    QTest::newRow("exponent and sign") << QByteArray(" [-1.5E3] ") << QList<float>{-1500};
}

void TestPublishFormat::setpointsReadIntoThePanel()
{
    QFETCH(QByteArray, message);
    QFETCH(QList<float>, sent);
    const Result<OutgoingPanel> panel = ReadSetpoint(message);
    QVERIFY2(panel, qPrintable(panel.reason()));
    // Compared as the bytes for the line, so the reading and the building of the frame are checked
    // together.
    const OutgoingFrame frame = OutgoingFrame::build(*panel);
    QVERIFY(frame.ok());
    QCOMPARE(frame.bytes(), test::FrameBytes(sent));
}

void TestPublishFormat::setpointsRefusedWithTheReason_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("[1, 2") << "not JSON";
    QTest::newRow("empty") << QByteArray() << "not JSON";
    // A lone number is valid JSON, yet it gets the same answer as broken text: a setpoint has to
    // be an array or an object.
    QTest::newRow("a number alone") << QByteArray("5") << "not JSON";
    QTest::newRow("a string") << QByteArray("\"5\"") << "not JSON";
    QTest::newRow("no value") << QByteArray("[]") << "at least one value";
    QTest::newRow("no slot") << QByteArray("{}") << "at least one value";
    QTest::newRow("eleven values")
        << QByteArray("[1,2,3,4,5,6,7,8,9,10,11]") << "at most 10 values, not 11";
    // Values are counted from 1 in the reason, as slots are.
    QTest::newRow("a string value") << QByteArray(R"([1, "2"])") << "value 2 is not a number";
    QTest::newRow("null") << QByteArray("[null]") << "value 1 is not a number";
    QTest::newRow("nested") << QByteArray("[[1]]") << "value 1 is not a number";
    QTest::newRow("beyond the float range")
        << QByteArray("[1, -1e39]") << "value 2 (-1e+39) is beyond the float range";
    QTest::newRow("beyond a double") << QByteArray("[1e400]") << "not";
    QTest::newRow("slot 0") << QByteArray(R"({"0": 1})") << "there is no slot \"0\"";
    QTest::newRow("slot 11") << QByteArray(R"({"11": 1})") << "there is no slot \"11\"";
    QTest::newRow("slot by name") << QByteArray(R"({"Var1": 1})") << "there is no slot \"Var1\"";
    // A slot's name has to match exactly; reading it as a number would let "01" pass for slot 1.
    QTest::newRow("slot with a zero") << QByteArray(R"({"01": 1})") << "there is no slot \"01\"";
    QTest::newRow("slot value a string") << QByteArray(R"({"2": "x"})") << "slot 2 is not a number";
    // Blanks alone would be "not JSON", so this reason shows that the length is checked before the
    // text is parsed.
    QTest::newRow("too long") << QByteArray(5000, ' ') << "at most 4096 bytes, not 5000";
}

void TestPublishFormat::setpointsRefusedWithTheReason()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, reason);
    const Result<OutgoingPanel> panel = ReadSetpoint(message);
    QVERIFY(!panel);
    // Each row gives only a part of the reason, so the wording around it may change freely.
    QVERIFY2(panel.reason().contains(reason), qPrintable(panel.reason()));
}

QTEST_GUILESS_MAIN(TestPublishFormat)
#include "tst_publish_format.moc"
