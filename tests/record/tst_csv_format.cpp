// The recording's text, row by row: the header and its channel headings, the time fields on both
// clocks, the values and their read-back.

#include "record/csv_format.h"

#include "support/csv_reading.h"
#include "support/hostile_names.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace sdx;
using namespace std::chrono_literals;

namespace {

// 2026-12-22 13:30:05 UTC, which is 14:30:05 in a zone one hour ahead.
const WallClock::time_point kWall = WallClock::from_time_t(1797946205);
// A fixed offset of 3600 seconds needs no time zone database, so the expected texts with +01:00
// hold on every machine.
const QTimeZone kPlusOne = QTimeZone(3600);

// Builds one complete row for a frame that arrives `after` the start. The default of 123456us
// shows both precisions at once: the clock time ends in .123 and the seconds field reads 0.123456.
// A negative `after` stands for a frame before the start.
std::string frameRow(Direction direction, std::initializer_list<float> values,
                     std::chrono::microseconds after = 123456us)
{
    // The monotonic start of 10 s should never show in a row, because the seconds field is the
    // distance from it and the wall clock time is kWall plus that distance.
    const RecordStart start{LineTime(10s), kWall};
    CsvRows rows(start, kPlusOne);
    std::string out;
    const std::vector<float> list(values);
    rows.appendFrame(out, direction, list, start.line + after);
    return out;
}

// The value cells of one row.
QStringList cellsOf(const std::string &row)
{
    // The first four cells are time, seconds, direction and count, so mid(4) leaves the values.
    // Text that does not parse as exactly one row gives a single marker cell, which equals no
    // expected value and makes the caller's comparison fail.
    const auto table = test::ReadCsv(QByteArray::fromStdString(row));
    return table && table->size() == 1 ? table->first().mid(4) : QStringList{"<unreadable>"};
}

// Parses with from_chars, which ignores the locale, and accepts the cell only if every character
// is used up. Anything else gives -1234.5, so "0,1" does not pass as 0.
float readBack(const QString &cell)
{
    const QByteArray text = cell.toLatin1();
    float value = -1;
    const auto [end, error]
        = std::from_chars(text.constData(), text.constData() + text.size(), value);
    return error == std::errc() && end == text.constData() + text.size() ? value : -1234.5f;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row and picks up the columns with QFETCH.
class TestCsvFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before every test function and every data row, so each one runs with
    // the decimal comma as the default, whatever the machine's own settings are.
    void init() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void headerNamesEachChannelByBothItsNames_data();
    void headerNamesEachChannelByBothItsNames();
    void rowsCarryTimeDirectionCountAndValues_data();
    void rowsCarryTimeDirectionCountAndValues();
    void timeFieldsFollowTheMonotonicClockAndTheZone();
    void startsTakenAtDifferentMomentsTellAnInstantAlike();
    void lineEventsAreRowsWithoutValues();
    void aMarkIsASafeCellInTheFirstChannel_data();
    void aMarkIsASafeCellInTheFirstChannel();
    void valuesHaveThePointAndReadBackBitForBit_data();
    void valuesHaveThePointAndReadBackBitForBit();
    void randomFloatsReadBackBitForBit();
    void wholeNumbersUpTo2To24AreWrittenInFull();
    void hostileNamesAreInertInTheHeader_data();
    void hostileNamesAreInertInTheHeader();
};

void TestCsvFormat::headerNamesEachChannelByBothItsNames_data()
{
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("outgoing");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("two names") << "Temperature"
                               << "Setpoint" << QByteArray("Temperature (in) / Setpoint (out)");
    QTest::newRow("one name for both") << "Speed"
                                       << "Speed" << QByteArray("Speed");
    QTest::newRow("empty boxes") << ""
                                 << " " << QByteArray("Value 1");
    // "Var. Name" and "Var1" are the defaults of the first channel's two boxes and count as no
    // name at all. A default belongs to its own slot: "Var2" in this channel, two rows further
    // down, is kept as a real name.
    QTest::newRow("untouched boxes") << "Var. Name"
                                     << "Var1" << QByteArray("Value 1");
    QTest::newRow("one box empty") << "Level"
                                   << "" << QByteArray("Level (in) / Value 1 (out)");
    QTest::newRow("one box untouched") << " Var. Name"
                                       << "Setpoint" << QByteArray("Value 1 (in) / Setpoint (out)");
    QTest::newRow("another slot's default is a name") << "Var2"
                                                      << "Var2" << QByteArray("Var2");
    QTest::newRow("blanks around") << "  Flow "
                                   << "Flow" << QByteArray("Flow");
    QTest::newRow("a comma") << "x, filtered"
                             << "x" << QByteArray("\"x, filtered (in) / x (out)\"");
    QTest::newRow("quotes") << "the \"raw\" value"
                            << "raw" << QByteArray("\"the \"\"raw\"\" value (in) / raw (out)\"");
    // The break turns into a space before the field is written, so the heading stays on one line
    // and needs no quotes.
    QTest::newRow("a line break") << "two\nlines"
                                  << "two\nlines" << QByteArray("two lines");
    QTest::newRow("a formula in one") << "=A1"
                                      << "x" << QByteArray("'=A1 (in) / x (out)");
    QTest::newRow("not ASCII") << "Temperatur °C"
                               << "Sollwert °C"
                               << QString("Temperatur °C (in) / Sollwert °C (out)").toUtf8();
}

void TestCsvFormat::headerNamesEachChannelByBothItsNames()
{
    QFETCH(QString, incoming);
    QFETCH(QString, outgoing);
    QFETCH(QByteArray, field);
    ChannelNames names;
    names.incoming[0] = incoming;
    names.outgoing[0] = outgoing;
    // Naming the tenth channel as well shows that headings go by position: the eight unnamed ones
    // between keep their own numbers, "Value 2" to "Value 9".
    names.incoming[9] = "Last";
    names.outgoing[9] = "Last";
    QByteArray expected = "time,seconds,direction,values," + field;
    for (int channel = 2; channel <= 9; ++channel)
        expected += ",Value " + QByteArray::number(channel);
    expected += ",Last\r\n";
    const QByteArray header = CsvHeader(names);
    QCOMPARE(header, expected);

    // Read back as a spreadsheet or a csv module reads it, the heading is the text as shown, with
    // an apostrophe in front of one that would be a formula.
    const auto table = test::ReadCsv(header);
    // Fourteen cells are the four fixed columns and ten channels. A comma or a quote in a name
    // must not change that number.
    QVERIFY(table && table->size() == 1 && table->first().size() == 14);
    const QString heading = ChannelHeading(names, 0);
    // ChannelHeading gives the plain text and CsvHeader adds the apostrophe, so the two differ for
    // "=A1 (in) / x (out)" and agree for the other rows here.
    QCOMPARE(table->first().at(4),
             heading.startsWith(QLatin1Char('=')) ? QLatin1Char('\'') + heading : heading);
}

void TestCsvFormat::rowsCarryTimeDirectionCountAndValues_data()
{
    QTest::addColumn<std::string>("row");
    QTest::addColumn<std::string>("expected");
    // The clock time is cut to milliseconds, while the seconds field keeps all six decimals of the
    // 123456us.
    const std::string stamp = "2026-12-22T14:30:05.123+01:00,0.123456,";
    QTest::newRow("in, three values")
        << frameRow(Direction::Received, {1.5f, -2, 0.1f}) << stamp + "in,3,1.5,-2,0.1,,,,,,,\r\n";
    QTest::newRow("out, one value")
        << frameRow(Direction::Sent, {25}) << stamp + "out,1,25,,,,,,,,,\r\n";
    // A frame without usable values still gets its row, with a count of 0 and ten empty cells.
    // That differs from an event row, where the count itself is empty.
    QTest::newRow("unusable: no values")
        << frameRow(Direction::Received, {}) << stamp + "in,0,,,,,,,,,,\r\n";
    QTest::newRow("ten values") << frameRow(Direction::Received, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9.5f})
                                << stamp + "in,10,0,1,2,3,4,5,6,7,8,9.5\r\n";
    // 1500us before 14:30:05.000 is 14:30:04.9985, which is cut down to .998. The seconds field
    // carries the sign.
    QTest::newRow("before the start")
        << frameRow(Direction::Sent, {1}, -1500us)
        << std::string("2026-12-22T14:30:04.998+01:00,-0.001500,out,1,1,,,,,,,,,\r\n");
    // The date moves on with the monotonic distance of 86400.000007 s. The 7us are too small for
    // the clock time and show only in the seconds field.
    QTest::newRow("a day later")
        << frameRow(Direction::Received, {1}, 86'400'000'000us + 7us)
        << std::string("2026-12-23T14:30:05.000+01:00,86400.000007,in,1,1,,,,,,,,,\r\n");
}

void TestCsvFormat::rowsCarryTimeDirectionCountAndValues()
{
    QFETCH(std::string, row);
    QFETCH(std::string, expected);
    QCOMPARE(row, expected);
}

// One instant gives both time fields, so rows keep the monotonic order and spacing; the offset is
// the zone's at each row, here across the start of summer time in Berlin.
void TestCsvFormat::timeFieldsFollowTheMonotonicClockAndTheZone()
{
    const QTimeZone berlin("Europe/Berlin");
    if (!berlin.isValid())
        QSKIP("no time zone data for Europe/Berlin");
    // 2026-03-29 00:59:59.500 UTC: half a second before the clocks go from 02:00 to 03:00.
    const RecordStart start{LineTime(5s), WallClock::from_time_t(1774745999) + 500ms};
    CsvRows rows(start, berlin);
    std::string out;
    const Frame none;
    // Two frames at the same instant give two rows with equal times; neither is dropped or
    // shifted.
    rows.appendFrame(out, Direction::Received, none.values(), start.line);
    rows.appendFrame(out, Direction::Received, none.values(), start.line);
    // 499999us after .500 is .999999. Rounding would give 03:00:00.000, a time half a second field
    // ahead of its offset change, so the text must be cut to .999 and keep +01:00. One microsecond
    // later the clock shows 03:00 with +02:00.
    rows.appendFrame(out, Direction::Received, none.values(), start.line + 499999us);
    rows.appendFrame(out, Direction::Received, none.values(), start.line + 500ms);
    const auto table = test::ReadCsv(QByteArray::fromStdString(out));
    QVERIFY(table && table->size() == 4);
    const QStringList times{"2026-03-29T01:59:59.500+01:00", "2026-03-29T01:59:59.500+01:00",
                            "2026-03-29T01:59:59.999+01:00", "2026-03-29T03:00:00.000+02:00"};
    const QStringList seconds{"0.000000", "0.000000", "0.499999", "0.500000"};
    for (qsizetype i = 0; i < 4; ++i) {
        QCOMPARE(table->at(i).at(0), times[i]);
        QCOMPARE(table->at(i).at(1), seconds[i]);
    }
}

// The recording and the plot's history start at different moments, each with RecordStart::now():
// every instant after both still has one text, across millisecond and second boundaries.
void TestCsvFormat::startsTakenAtDifferentMomentsTellAnInstantAlike()
{
    // The wait makes the two starts differ on the monotonic clock. Rows made from either can agree
    // only if both starts pair the monotonic and the wall clock with the same offset between them.
    const RecordStart first = RecordStart::now();
    QTest::qWait(3);
    const RecordStart second = RecordStart::now();
    QVERIFY(second.line > first.line);
    QVERIFY(std::chrono::abs(second.wall - WallClock::now()) < 1s);
    CsvRows early(first);
    CsvRows late(second);
    for (std::int64_t step = 0; step < 5000; ++step) {
        // 2.0001 ms apart, with a nanosecond either side of each step, so that the instants fall
        // on every microsecond's edge of a millisecond in turn.
        const LineTime at
            = second.line + std::chrono::nanoseconds(step * 2'000'100 + (step % 3) - 1);
        std::string a;
        std::string b;
        early.appendTime(a, at);
        late.appendTime(b, at);
        QCOMPARE(a, b);
    }
    std::string stamp;
    early.appendStamp(stamp, second.line);
    std::string time;
    early.appendTime(time, second.line);
    // The stamp must begin with the very text appendTime writes, and the comma after it shows that
    // the time field ends there.
    QCOMPARE(stamp.substr(0, time.size() + 1), time + ',');
}

void TestCsvFormat::lineEventsAreRowsWithoutValues()
{
    const RecordStart start{LineTime(1s), kWall};
    CsvRows rows(start, kPlusOne);
    std::string out;
    // The event's word takes the direction's place. The count and the ten values stay empty, so
    // the row still has fourteen cells.
    rows.appendEvent(out, LineEvent::Lost, start.line + 2s);
    rows.appendEvent(out, LineEvent::Back, start.line + 3500ms);
    QCOMPARE(out, std::string("2026-12-22T14:30:07.000+01:00,2.000000,lost,,,,,,,,,,,\r\n"
                              "2026-12-22T14:30:08.500+01:00,3.500000,back,,,,,,,,,,,\r\n"));
}

void TestCsvFormat::aMarkIsASafeCellInTheFirstChannel_data()
{
    // This call must come first: it also declares the columns name, shown and cell that the rows
    // below fill.
    test::AddHostileNameRows();
    QTest::newRow("comma and quotes") << "Valve \"A\", opened"
                                      << "Valve \"A\", opened"
                                      << "Valve \"A\", opened";
    QTest::newRow("blank") << "  "
                           << ""
                           << "";
    const QString longText = QString(150, u'a') + QString(100, u'b');
    QTest::newRow("long, cut") << longText << longText.left(kMaxMarkText)
                               << longText.left(kMaxMarkText);
    // U+1F600 is two UTF-16 units: a cut between them would leave half a character.
    const QString face = QString(kMaxMarkText - 1, u'x') + QString::fromUtf8("\U0001F600");
    // The text is one unit longer than kMaxMarkText and the limit falls inside the pair, so the
    // whole character goes and the result is one unit shorter than the limit.
    QTest::newRow("cut before a character of two units")
        << face << face.left(kMaxMarkText - 1) << face.left(kMaxMarkText - 1);
}

void TestCsvFormat::aMarkIsASafeCellInTheFirstChannel()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, cell);
    QCOMPARE(MarkText(name), shown);
    const RecordStart start{LineTime(1s), kWall};
    CsvRows rows(start, kPlusOne);
    std::string out;
    rows.appendMark(out, name, start.line + 2s);
    QVERIFY(out.starts_with("2026-12-22T14:30:07.000+01:00,2.000000,mark,,"));
    QVERIFY(out.ends_with("\r\n"));
    // The only line feed is the one ending the row, so a mark with line breaks in it cannot begin
    // a second row.
    QCOMPARE(std::count(out.begin(), out.end(), '\n'), 1);
    const auto table = test::ReadCsv(QByteArray::fromStdString(out));
    QVERIFY(table && table->size() == 1);
    QCOMPARE(table->first().size(), 14);
    QCOMPARE(table->first().at(2), QString("mark"));
    QCOMPARE(table->first().at(3), QString());
    QCOMPARE(table->first().at(4), cell);
    for (qsizetype k = 5; k < 14; ++k)
        QCOMPARE(table->first().at(k), QString());
}

void TestCsvFormat::valuesHaveThePointAndReadBackBitForBit_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("a fraction") << 0.1f << "0.1";
    QTest::newRow("negative") << -2.5f << "-2.5";
    QTest::newRow("zero") << 0.0f << "0";
    // The sign of zero is part of the bits, so "0" would read back as a different float.
    QTest::newRow("negative zero") << -0.0f << "-0";
    QTest::newRow("a third") << 1.0f / 3 << "0.33333334";
    QTest::newRow("nine digits") << 123456.79f << "123456.79";
    QTest::newRow("a whole number") << 100000.0f << "100000";
    // Plain to_chars would choose the shorter "-1e+07" here. Whole numbers up to 2^24 are written
    // in full instead, and 1e8 in the next row lies beyond that limit.
    QTest::newRow("ten million") << -1e7f << "-10000000";
    QTest::newRow("past 2^24") << 1e8f << "1e+08";
    QTest::newRow("large") << 1e10f << "1e+10";
    QTest::newRow("2^24") << 16777216.0f << "16777216";
    QTest::newRow("largest") << std::numeric_limits<float>::max() << "3.4028235e+38";
    QTest::newRow("smallest normal") << std::numeric_limits<float>::min() << "1.1754944e-38";
    QTest::newRow("smallest") << std::numeric_limits<float>::denorm_min() << "1e-45";
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << "inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << "-inf";
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << "nan";
    // The sign of a NaN is not written, which is one reason the bit comparison leaves NaN out.
    QTest::newRow("negative NaN") << -std::numeric_limits<float>::quiet_NaN() << "nan";
}

// The German default locale (comma as decimal separator) is set in init(): it changes nothing.
void TestCsvFormat::valuesHaveThePointAndReadBackBitForBit()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    const QStringList cells = cellsOf(frameRow(Direction::Received, {value, 7}));
    QCOMPARE(cells.at(0), text);
    // The second value guards the cell border: with a decimal comma, 0.1 would spill into this
    // cell and push the 7 along.
    QCOMPARE(cells.at(1), QString("7"));
    if (!std::isnan(value))
        QCOMPARE(std::bit_cast<quint32>(readBack(cells.at(0))), std::bit_cast<quint32>(value));
}

void TestCsvFormat::randomFloatsReadBackBitForBit()
{
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    QRandomGenerator random(20261222);
    const RecordStart start{LineTime(1s), kWall};
    CsvRows rows(start, kPlusOne);
    std::string out;
    std::array<float, kMaxGroups> values{};
    for (int i = 0; i < 20000; ++i) {
        out.clear();
        for (float &value : values) {
            do {
                // Any 32 random bits are taken as a float, so infinities, subnormal numbers and
                // both zeros can come up. Only NaN is drawn again, since its bits are not kept in
                // the text.
                value = std::bit_cast<float>(random.generate());
            } while (std::isnan(value));
        }
        rows.appendFrame(out, Direction::Sent, values, start.line);
        const QStringList cells = cellsOf(out);
        QCOMPARE(cells.size(), qsizetype(kMaxGroups));
        for (std::size_t c = 0; c < kMaxGroups; ++c) {
            if (std::bit_cast<quint32>(readBack(cells[qsizetype(c)]))
                != std::bit_cast<quint32>(values[c]))
                QFAIL(qPrintable(QString("%1 read back differently").arg(cells[qsizetype(c)])));
        }
    }
}

// Every whole number a float holds exactly, up to 2^24 either way, is written in all its digits
// and reads back as the same float; beyond, and for every other value, the text is to_chars's
// shortest one.
void TestCsvFormat::wholeNumbersUpTo2To24AreWrittenInFull()
{
    std::array<char, kMaxFloatText> ours{};
    std::array<char, 32> theirs{};
    // A float has 24 significant bits, so 2^24 = 16777216 ends the unbroken run of whole numbers:
    // 16777217 has no float of its own.
    constexpr std::int32_t kExact = 1 << 24;
    for (std::int32_t n = -kExact; n <= kExact; ++n) {
        const auto value = static_cast<float>(n);
        // FormatFloat returns the length it wrote, and only that many characters of `ours` count;
        // the rest may be left from an earlier number.
        const std::size_t size = FormatFloat(value, ours);
        const auto digits = std::to_chars(theirs.data(), theirs.data() + theirs.size(), n);
        float back = -1;
        const auto read = std::from_chars(ours.data(), ours.data() + size, back);
        if (std::string_view(ours.data(), size)
                != std::string_view(theirs.data(), std::size_t(digits.ptr - theirs.data()))
            || read.ptr != ours.data() + size || back != value)
            QFAIL(qPrintable(QString("%1 is written as %2")
                                 .arg(n)
                                 .arg(QLatin1String(ours.data(), qsizetype(size)))));
    }
    // Compares with to_chars given no format, which picks the shortest text that reads back as the
    // same float.
    const auto shortest = [&](float value) {
        const std::size_t size = FormatFloat(value, ours);
        const auto written = std::to_chars(theirs.data(), theirs.data() + theirs.size(), value);
        return std::string_view(ours.data(), size)
               == std::string_view(theirs.data(), std::size_t(written.ptr - theirs.data()));
    };
    QRandomGenerator random(1224);
    for (int i = 0; i < 100'000; ++i) {
        // The upper bound is exclusive. The conversion rounds, so 16777217 becomes 16777216, where
        // both rules still agree: "16777216" is shorter than "1.6777216e+07".
        const auto beyond = float(random.bounded(qint64(kExact) + 1, qint64(1) << 40));
        QVERIFY2(shortest(beyond) && shortest(-beyond), qPrintable(QString::number(beyond)));
    }
    // -0.0 must not be taken for the whole number 0 and lose its sign, and 16777218 is the first
    // float past 2^24.
    for (const float value : {-0.0f, 0.5f, -1.5f, 16777218.0f, 3e9f, 1e10f, -2.5e-3f})
        QVERIFY2(shortest(value), qPrintable(QString::number(value)));
}

// A name from a settings file never becomes a formula in a spreadsheet, nor an escape on a
// terminal that shows the recording (sdx record on standard output).
void TestCsvFormat::hostileNamesAreInertInTheHeader_data()
{
    test::AddHostileNameRows();
}

void TestCsvFormat::hostileNamesAreInertInTheHeader()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, cell);
    ChannelNames names;
    // The same name in both boxes gives a heading without "(in)" and "(out)", so the name stands
    // alone and its first character opens the cell.
    names.incoming[0] = name;
    names.outgoing[0] = name;
    QCOMPARE(ChannelHeading(names, 0), shown);
    const QByteArray header = CsvHeader(names);
    QVERIFY(header.endsWith("\r\n"));
    // The closing line break is taken off first, as its two bytes are the only control characters
    // allowed. The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
    // and fail the check.
    for (const char byte : header.chopped(2))
        QVERIFY2(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F, header.constData());
    // The control characters U+0080 to U+009F have to be looked for after decoding, because bytes
    // in that range are also ordinary parts of UTF-8 characters.
    for (const QChar c : QString::fromUtf8(header))
        QVERIFY(c.unicode() < 0x80 || c.unicode() > 0x9F);
    const auto table = test::ReadCsv(header);
    QVERIFY(table && table->size() == 1 && table->first().size() == 14);
    QCOMPARE(table->first().at(4), cell);
}

// Creates a QCoreApplication without any GUI, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCsvFormat)
#include "tst_csv_format.moc"
