/*
 * Writes small histories out with WriteCsv, mostly into a memory buffer, and compares the bytes
 * with the text expected or reads them back. Between them the tests cover the header's quoting,
 * which frames and marks become rows and in what order, the exact form of times and values, and
 * the join between frames kept one by one and older ones known only from buckets. The helper csvOf
 * builds the plain request without clock or marks; tests that need more call WriteCsv themselves.
 */
#include "plot/csv_export.h"

#include "protocol/channel_name.h"
#include "support/csv_reading.h"
#include "support/frames.h"
#include "support/hostile_names.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

using namespace sdx;
using namespace sdx::test;

namespace {

constexpr quint32 kSeed = 20250313;
// Away from zero, so that a time written without taking the origin off would stand out, as 7000
// instead of 0.
constexpr std::int64_t kOrigin = 7'000'000'000'000;

LineTime timeAt(std::int64_t nanosecondsAfterOrigin)
{
    return LineTime(std::chrono::nanoseconds(kOrigin + nanosecondsAfterOrigin));
}

// Names count from 1 while channels count from 0, so channel 2 is headed "Value 3". The order
// given is the order of the columns.
std::vector<CsvColumn> columnsOf(std::initializer_list<std::size_t> channels)
{
    std::vector<CsvColumn> columns;
    for (const std::size_t channel : channels)
        columns.push_back({channel, QStringLiteral("Value %1").arg(channel + 1)});
    return columns;
}

QByteArray csvOf(const ChannelHistory &history, TimeRange range, std::vector<CsvColumn> columns)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Status written = WriteCsv(history, {range, timeAt(0), std::move(columns)}, buffer);
    // QVERIFY can only be used in functions returning nothing, so a failure here ends the whole
    // run instead.
    if (!written)
        qFatal("writing to a buffer failed: %s", qPrintable(written.reason()));
    return buffer.data();
}

// Every line gets a carriage return and a line feed, the last one included, as the writer is
// expected to end its rows.
QByteArray lines(std::initializer_list<const char *> lines)
{
    QByteArray text;
    for (const char *line : lines)
        text += QByteArray(line) + "\r\n";
    return text;
}

} // namespace

class TestCsvExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerNamesTheChannelsQuotedWhereNeeded_data();
    void headerNamesTheChannelsQuotedWhereNeeded();
    void hostileNamesAreInertInTheHeader_data();
    void hostileNamesAreInertInTheHeader();
    void rowsAreTheFramesWithinTheRangeEndsIncluded();
    void theClockAndTheMarksGoBesideTheFrames();
    void timesAreExactSecondsSinceTheOrigin_data();
    void timesAreExactSecondsSinceTheOrigin();
    void valuesReadBackAsTheSameFloatWithAPointInAnyLocale();
    void olderPartComesFromBucketsWithNoFrameLostOrRepeated();
    void failedWriteGivesTheReason();
};

void TestCsvExport::headerNamesTheChannelsQuotedWhereNeeded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << QStringLiteral("Speed") << QByteArray("Speed");
    QTest::newRow("blanks kept") << QStringLiteral(" a b ") << QByteArray(" a b ");
    QTest::newRow("comma") << QStringLiteral("x, y") << QByteArray("\"x, y\"");
    QTest::newRow("quotes doubled")
        << QStringLiteral("the \"A\"") << QByteArray("\"the \"\"A\"\"\"");
    QTest::newRow("line break as a blank") << QStringLiteral("a\nb") << QByteArray("a b");
    QTest::newRow("carriage return as a blank") << QStringLiteral("a\rb") << QByteArray("a b");
    QTest::newRow("formula") << QStringLiteral("=1+2") << QByteArray("'=1+2");
    // Blanks do not hide a formula: the apostrophe goes before them, and the tab turns into a
    // blank.
    QTest::newRow("formula after blanks") << QStringLiteral(" \t=1") << QByteArray("'  =1");
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // the C would become part of it.
    QTest::newRow("UTF-8") << QStringLiteral("T \u00B0C")
                           << QByteArray("T \xC2\xB0"
                                         "C");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestCsvExport::headerNamesTheChannelsQuotedWhereNeeded()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, field);
    ChannelHistory history(16);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The history is empty, so the header is the whole output. The plain name in front shows that
    // the tested one does not disturb its neighbour.
    QVERIFY(WriteCsv(history,
                     {{timeAt(0), timeAt(1)}, timeAt(0), {{0, QStringLiteral("A")}, {3, name}}},
                     buffer));
    QCOMPARE(buffer.data(), "Time (s),A," + field + "\r\n");
}

void TestCsvExport::hostileNamesAreInertInTheHeader_data()
{
    AddHostileNameRows();
}

// Named as the plot names its channels, as a recording's header would have them.
void TestCsvExport::hostileNamesAreInertInTheHeader()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, cell);
    // Checks the name as shown in the program first; the same result is then passed to the writer,
    // so the cell is tested on what the plot would really use.
    QCOMPARE(ChannelName(Direction::Received, 2, name), shown);
    ChannelHistory history(16);
    // The first value checks the number format as well: 100000 has to come out in plain digits,
    // not as 1e+05.
    history.append(std::vector{FrameOf({100000, 2, 3})}, timeAt(0));
    const QByteArray csv = csvOf(history, {timeAt(0), timeAt(1)},
                                 {{2, ChannelName(Direction::Received, 2, name)}, {0, "A"}});
    const QByteArray header = csv.first(csv.indexOf("\r\n"));
    for (const char byte : header)
        QVERIFY2(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F, csv.constData());
    const auto table = ReadCsv(csv);
    // Exactly a header and one row. A line break or quote let through from the name would change
    // the number of rows or cells.
    QVERIFY(table && table->size() == 2);
    QCOMPARE(table->at(0), QStringList({"Time (s)", cell, "A"}));
    QCOMPARE(table->at(1), QStringList({"0", "3", "100000"}));
}

// A frame shorter than a channel leaves its field empty; the channels come in the order asked.
void TestCsvExport::rowsAreTheFramesWithinTheRangeEndsIncluded()
{
    ChannelHistory history(16);
    history.append(std::vector{FrameOf({1, 2, 3})}, timeAt(1'000'000'000));
    history.append(std::vector{FrameOf({4, 5}), FrameOf({6})}, timeAt(2'000'000'000));
    history.append(std::vector{FrameOf({7, 8, 9})}, timeAt(3'000'000'000));
    history.append(std::vector{FrameOf({10, 11, 12})}, timeAt(4'000'000'000));

    // Frames exactly on either end are included, and the two frames of the batch at 2 s each get a
    // row. Both are too short for channel 2, hence the empty field between the commas.
    QCOMPARE(csvOf(history, {timeAt(2'000'000'000), timeAt(3'000'000'000)}, columnsOf({2, 0})),
             lines({"Time (s),Value 3,Value 1", "2,,4", "2,,6", "3,9,7"}));
    // A nanosecond inside both ends leaves no frame, and a range that ends before it begins is no
    // error either: both give the header alone.
    QCOMPARE(csvOf(history, {timeAt(2'000'000'001), timeAt(2'999'999'999)}, columnsOf({0})),
             lines({"Time (s),Value 1"}));
    QCOMPARE(csvOf(history, {timeAt(3'000'000'000), timeAt(2'000'000'000)}, columnsOf({0})),
             lines({"Time (s),Value 1"}));
}

// The wall clock as a recording started at the origin tells it; each mark within the range a row of
// its own, after the frames of its moment and before those after it.
void TestCsvExport::theClockAndTheMarksGoBesideTheFrames()
{
    // The expected texts carry the offset +00:00, so the zone is fixed before a time is converted.
    qputenv("TZ", "UTC");
    ChannelHistory history(16);
    history.append(std::vector{FrameOf({1, 2})}, timeAt(1'000'000'000));
    history.append(std::vector{FrameOf({4}), FrameOf({6})}, timeAt(2'000'000'000));
    history.append(std::vector{FrameOf({7})}, timeAt(3'000'000'000));
    PlotMarks &marks = history.marks();
    // Half a second too early, and "after" a nanosecond too late: both must be missing from the
    // output.
    marks.add(QStringLiteral("before"), timeAt(500'000'000));
    marks.add(QStringLiteral("between"), timeAt(1'500'000'000));
    marks.add(QStringLiteral("with two"), timeAt(2'000'000'000));
    marks.add(QStringLiteral("a, \"b\""), timeAt(2'999'999'999));
    marks.add(QStringLiteral("after"), timeAt(3'000'000'001));
    // 2026-12-22 13:30:05 UTC at the origin.
    const RecordStart clock{timeAt(0), WallClock::from_time_t(1797946205)};

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(WriteCsv(
        history,
        {{timeAt(1'000'000'000), timeAt(3'000'000'000)}, timeAt(0), columnsOf({0}), clock, &marks},
        buffer));
    // A frame's row leaves the mark empty and a mark's row leaves the values empty. The clock is
    // cut to milliseconds, not rounded: 2.999999999 s after 13:30:05 reads 07.999 and not 08.000.
    QCOMPARE(
        buffer.data(),
        lines({"Time (s),time,Value 1,Mark", "1,2026-12-22T13:30:06.000+00:00,1,",
               "1.5,2026-12-22T13:30:06.500+00:00,,between", "2,2026-12-22T13:30:07.000+00:00,4,",
               "2,2026-12-22T13:30:07.000+00:00,6,", "2,2026-12-22T13:30:07.000+00:00,,with two",
               "2.999999999,2026-12-22T13:30:07.999+00:00,,\"a, \"\"b\"\"\"",
               "3,2026-12-22T13:30:08.000+00:00,7,"}));

    // Cleared with the history.
    history.clear();
    QVERIFY(history.marks().all().empty());
}

void TestCsvExport::timesAreExactSecondsSinceTheOrigin_data()
{
    QTest::addColumn<std::int64_t>("nanoseconds");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("origin") << std::int64_t(0) << QByteArray("0");
    QTest::newRow("one nanosecond") << std::int64_t(1) << QByteArray("0.000000001");
    QTest::newRow("trailing zeros dropped") << std::int64_t(1'500'000'000) << QByteArray("1.5");
    QTest::newRow("whole seconds") << std::int64_t(600'000'000'000) << QByteArray("600");
    QTest::newRow("every digit") << std::int64_t(123'456'789'012) << QByteArray("123.456789012");
    // Zeros after the point must be kept in front of the 5 while those behind it go: 50'000 ns is
    // 0.00005 s.
    QTest::newRow("zeros inside") << std::int64_t(2'000'050'000) << QByteArray("2.00005");
    // The whole seconds are 0 here, which has no sign of its own, so the minus has to be written
    // separately from them.
    QTest::newRow("before the origin") << std::int64_t(-250'000'000) << QByteArray("-0.25");
}

void TestCsvExport::timesAreExactSecondsSinceTheOrigin()
{
    QFETCH(std::int64_t, nanoseconds);
    QFETCH(QByteArray, text);
    ChannelHistory history(16);
    history.append(std::vector{FrameOf({1})}, timeAt(nanoseconds));
    // A range of no length still holds the frame on it, and with no channels asked for the row is
    // the time alone.
    QCOMPARE(csvOf(history, {timeAt(nanoseconds), timeAt(nanoseconds)}, {}),
             "Time (s)\r\n" + text + "\r\n");
}

// Random bit patterns, subnormals, zeros of either sign, the infinities and NaN, written under a
// locale whose decimal separator is a comma: each field is read back with the C++ number reader.
void TestCsvExport::valuesReadBackAsTheSameFloatWithAPointInAnyLocale()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The writer could go through Qt or the C library, so both are switched. If the system lacks
    // this locale, the call changes nothing and only Qt's default is German.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    qInfo("seed %u", kSeed);
    QRandomGenerator random(kSeed);
    std::vector<float> values{0.0f,
                              -0.0f,
                              1.5f,
                              0.1f,
                              -2.75e-3f,
                              16777217.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    // Fills up to 500 frames of ten values. The total is a multiple of kChannels, so the loop
    // below never reads past the end.
    while (values.size() < kChannels * 500)
        values.push_back(std::bit_cast<float>(random.generate()));
    ChannelHistory history(1024);
    for (std::size_t f = 0; f < values.size(); f += kChannels) {
        Frame frame;
        for (std::size_t c = 0; c < kChannels; ++c)
            frame.append(values[f + c]);
        // The index serves as the time, giving 0, 10, 20 and so on, which keeps the frames in
        // order and within the range asked for.
        history.append(std::vector{frame}, timeAt(std::int64_t(f)));
    }
    const QByteArray csv = csvOf(history, {timeAt(0), timeAt(std::int64_t(values.size()))},
                                 columnsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Put back before the first check, because a failed check leaves the function at once and the
    // tests after it would run in German.
    QLocale::setDefault(before);
    std::setlocale(LC_ALL, "C");

    QList<QByteArray> rows = csv.split('\n');
    // The text ends with a line feed, so splitting leaves one empty piece behind it.
    QCOMPARE(rows.takeLast(), QByteArray());
    rows.removeFirst();
    QCOMPARE(rows.size(), qsizetype(values.size() / kChannels));
    std::size_t at = 0;
    for (const QByteArray &row : rows) {
        QVERIFY(row.endsWith('\r'));
        const QList<QByteArray> fields = row.chopped(1).split(',');
        // A decimal comma would split a value in two and already show here as too many fields.
        QCOMPARE(fields.size(), qsizetype(kChannels + 1));
        for (qsizetype i = 1; i < fields.size(); ++i, ++at) {
            float read = 0;
            // std::from_chars pays no heed to the locale and also reads infinities and NaN. The
            // end is checked too, so that a field read only in part fails.
            const auto [end, error] = std::from_chars(
                fields[i].constData(), fields[i].constData() + fields[i].size(), read);
            QVERIFY2(error == std::errc() && end == fields[i].constData() + fields[i].size(),
                     fields[i].constData());
            // Comparing bits tells -0 from 0, which == would not. Any NaN will do for a NaN, since
            // its bits are not kept in text.
            QVERIFY2(std::isnan(values[at])
                         ? std::isnan(read)
                         : std::bit_cast<quint32>(read) == std::bit_cast<quint32>(values[at]),
                     fields[i].constData());
        }
    }
}

// Batches of two frames every 10 ms, with only the last few kept one by one (the oldest of them
// the second frame of its batch): the older part of
// the range comes from 0.1 ms buckets, each holding one batch, as a row of the least and one of
// the greatest, which here are the batch's two frames. The file is then the same as if every
// frame had been kept, across the place where the kept frames begin.
void TestCsvExport::olderPartComesFromBucketsWithNoFrameLostOrRepeated()
{
    ChannelHistory few(16);
    ChannelHistory all(1024);
    const auto feed = [&](std::vector<Frame> frames, std::int64_t at) {
        few.append(frames, timeAt(at));
        all.append(frames, timeAt(at));
    };
    feed({FrameOf({-2, -1}), FrameOf({-1, -1})}, 0);
    // The second channel is the same in both frames of a batch, so the rows of least and greatest
    // rebuild the two frames exactly and in order.
    for (int k = 1; k <= 100; ++k)
        feed({FrameOf({float(k), float(-k)}), FrameOf({float(k) + 0.5f, float(-k)})},
             std::int64_t{k} * 10'000'000);
    // A single frame makes the total 203. The ring of 16 then begins at frame 187, the second of
    // batch 93 at 930 ms, in the middle of a batch.
    feed({FrameOf({101})}, 1'005'000'000);
    QVERIFY(!few.keepsEveryFrameFrom(timeAt(0)));
    // The other frame of that time is gone, so starting the kept part there would lose it, and
    // taking the whole bucket as well would repeat the one kept.
    QVERIFY(!few.keepsEveryFrameFrom(few.kept(few.firstKept()).receivedAt));

    const TimeRange range{timeAt(0), timeAt(2'000'000'000)};
    const QByteArray expected = csvOf(all, range, columnsOf({0, 1}));
    // The header, two frames at 0, two hundred from the loop and the last one: 204 lines.
    QCOMPARE(expected.count('\n'), 1 + 2 + 200 + 1);
    QCOMPARE(csvOf(few, range, columnsOf({0, 1})), expected);
    // Begins among the buckets and ends among the kept frames, with the join at 930 ms inside it.
    const TimeRange part{timeAt(500'000'000), timeAt(990'000'000)};
    QCOMPARE(csvOf(few, part, columnsOf({0, 1})), csvOf(all, part, columnsOf({0, 1})));
}

void TestCsvExport::failedWriteGivesTheReason()
{
    QFile full(QStringLiteral("/dev/full"));
    // On Linux this device refuses every write as if the disk were full. Unbuffered, the error
    // comes up during the write; with a buffer it could stay unseen until the file is flushed.
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    ChannelHistory history(16);
    history.append(std::vector{FrameOf({1})}, timeAt(0));
    const Status written
        = WriteCsv(history, {{timeAt(0), timeAt(1)}, timeAt(0), columnsOf({0})}, full);
    QVERIFY(!written);
    QVERIFY(!written.reason().isEmpty());
}

QTEST_GUILESS_MAIN(TestCsvExport)
#include "tst_csv_export.moc"
