// The sequence file as a person writes it and as a recording holds it: rows, the frames they make
// with their due times, and every kind of malformed file refused with its line.

#include "record/csv_recorder.h"
#include "sequence/sequence_frames.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/special_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace sdx::test {
namespace {

// Puts exactly these bytes on disk, so byte order marks and CR LF reach the reader untranslated.
// Truncate lets a second call with the same name replace the earlier content, which
// aFileChangedSinceItsCheckStopsTheFrames relies on. The file is flushed and closed when the QFile
// goes out of scope, before the caller sees the path.
QString written(const QTemporaryDir &dir, const QByteArray &content,
                const QString &name = QStringLiteral("sequence.csv"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Collects the parsed rows without turning them into frames. Failures end in qFatal because
// QVERIFY returns without a value and cannot stand in a function that has to return one.
std::vector<SequenceRow> rowsOf(const QString &path)
{
    std::vector<SequenceRow> rows;
    Result<SequenceReader> reader = SequenceReader::open(path);
    if (!reader)
        qFatal("%s", qPrintable(reader.reason()));
    // One row object serves every call to next, so a cell that is empty in the file must also
    // clear what the row before left in that slot.
    SequenceRow row;
    for (;;) {
        const Result<bool> got = reader.value().next(row);
        if (!got)
            qFatal("%s", qPrintable(got.reason()));
        // The Result and the bool inside it mean different things: a failed Result is a read
        // error, while a good one holding false is the end of the file.
        if (!*got)
            return rows;
        rows.push_back(row);
    }
}

// Runs the two passes a sequence needs: CheckSequence reads the file and gives its summary, then
// SequenceFrames opens the same path with that summary and yields frames until next gives false.
// The summary is handed out only when summaryOut is not null.
std::vector<SequenceFrame> framesOf(const QString &path, SequenceSummary *summaryOut = nullptr)
{
    const Result<SequenceSummary> summary = CheckSequence(path);
    if (!summary)
        qFatal("%s", qPrintable(summary.reason()));
    if (summaryOut)
        *summaryOut = *summary;
    Result<SequenceFrames> frames = SequenceFrames::open(path, *summary);
    if (!frames)
        qFatal("%s", qPrintable(frames.reason()));
    std::vector<SequenceFrame> out;
    SequenceFrame frame;
    for (;;) {
        const Result<bool> got = frames.value().next(frame);
        if (!got)
            qFatal("%s", qPrintable(got.reason()));
        if (!*got)
            return out;
        out.push_back(frame);
    }
}

// Copies the values into a list because QCOMPARE compares lists element by element with ==, so
// floats must match exactly, where two plain floats would be compared with a tolerance.
QList<float> valuesOf(const Frame &frame)
{
    return {frame.values().begin(), frame.values().end()};
}

} // namespace

// QTest runs the private slots as tests, and a slot whose name ends in _data fills the rows for
// the slot named before that ending, so the two must be renamed together. Each test makes its own
// temporary directory, so none depends on another having run.
class TestSequenceFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsWhatAPersonWrites();
    void malformedFilesAreRefusedWithTheirLine_data();
    void malformedFilesAreRefusedWithTheirLine();
    void rampsFollowTheFormula_data();
    void rampsFollowTheFormula();
    void holdsAndRepeatsCountFromTheStart();
    void theOutRowsOfARecordingAreASequence();
    void aFileChangedSinceItsCheckStopsTheFrames();
    void whatIsNotARegularFileIsRefused_data();
    void whatIsNotARegularFileIsRefused();
};

// A spreadsheet's export (a byte order mark, CR LF, quoted names, trailing empty cells) and a text
// editor's habits (comments, blank lines, blanks around cells, short rows) read alike.
void TestSequenceFile::readsWhatAPersonWrites()
{
    QTemporaryDir dir;
    const QString path = written(dir, "\xEF\xBB\xBF# warm-up, then the test\r\n"
                                      "\r\n"
                                      "repeat,2,,\r\n"
                                      "time, Step ,\"Set, point\",\"Flow \"\"A\"\"\",,\r\n"
                                      "0,,10,0.5,,\r\n"
                                      "  # a comment between rows\r\n"
                                      "1.5, step , -2 ,\r\n"
                                      ",,,,,\r\n"
                                      "2,HOLD\r\n"
                                      "4,ramp 2.5,,1e1\r\n"
                                      "5,hold 10");
    const Result<SequenceReader> reader = SequenceReader::open(path);
    QVERIFY2(reader.ok(), qPrintable(reader.reason()));
    // The repeat count and the names come from the lines up to the header, so they are there
    // before a row has been read. The quoted comma stays inside its name, the doubled quotes
    // become one, and the empty cells at the end add no slots.
    QCOMPARE(reader->layout().repeat, 2u);
    QCOMPARE(reader->layout().names, QStringList({"Set, point", "Flow \"A\""}));
    QVERIFY(reader->layout().stepColumn);
    QVERIFY(!reader->layout().recording);

    const std::vector<SequenceRow> rows = rowsOf(path);
    QCOMPARE(rows.size(), 5u);
    using Kind = SequenceRow::Kind;
    const std::vector<Kind> kinds{Kind::Step, Kind::Step, Kind::Hold, Kind::Ramp, Kind::Hold};
    const std::vector<qint64> lines{5, 7, 9, 10, 11};
    const std::vector<nanoseconds> times{0s, 1500ms, 2s, 4s, 5s};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].kind, kinds[i]);
        QCOMPARE(rows[i].line, lines[i]);
        QCOMPARE(rows[i].time, times[i]);
    }
    QCOMPARE(rows[0].slots[0], std::optional<float>(10.0f));
    QCOMPARE(rows[0].slots[1], std::optional<float>(0.5f));
    QCOMPARE(rows[1].slots[0], std::optional<float>(-2.0f));
    // An empty cell and a cell missing from a short row both give an empty optional, never 0. Here
    // slot 2 must not still hold the 0.5 of the first row.
    QVERIFY(!rows[1].slots[1]);
    QVERIFY(!rows[3].slots[0]);
    QCOMPARE(rows[3].slots[1], std::optional<float>(10.0f));
    QCOMPARE(rows[3].rate, 2.5);
    QCOMPARE(rows[4].rate, 10.0);
}

// Each row gives the content, the place the reason must name and a piece of its wording. An empty
// place stands for a refusal that concerns the whole file, such as one without a header.
void TestSequenceFile::malformedFilesAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("why");

    QTest::newRow("empty file") << QByteArray() << ""
                                << "no header";
    QTest::newRow("no header") << QByteArray("0,1\n") << "line 1"
                               << "beginning with \"time\"";
    QTest::newRow("header only") << QByteArray("time,A\n") << ""
                                 << "no row to send";
    QTest::newRow("no slot") << QByteArray("time,step\n0\n") << "line 1"
                             << "names no slot";
    QTest::newRow("eleven slots") << QByteArray("time,1,2,3,4,5,6,7,8,9,10,11\n") << "line 1"
                                  << "names 11 slots";
    QTest::newRow("value not a number") << QByteArray("time,A\n0,1\n2,x\n") << "line 3"
                                        << "the value \"x\" of slot 1 is not a number";
    // With one slot the comma of "1,5" splits the number, so the 5 lands in cell 3, which no
    // column covers. Refusing it keeps 1,5 from being sent as 1.
    QTest::newRow("decimal comma") << QByteArray("time,A\n0,1,5\n") << "line 2"
                                   << "cell 3 holds \"5\"";
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38.
    QTest::newRow("value beyond float") << QByteArray("time,A\n0,1e39\n") << "line 2"
                                        << "beyond the range of a 32-bit float";
    QTest::newRow("value with text after it") << QByteArray("time,A\n0,12abc\n") << "line 2"
                                              << "is not a number";
    QTest::newRow("time not a number") << QByteArray("time,A\nsoon,1\n") << "line 2"
                                       << "the time \"soon\"";
    QTest::newRow("negative time") << QByteArray("time,A\n-1,1\n") << "line 2"
                                   << "the time";
    QTest::newRow("time goes back") << QByteArray("time,A\n0,1\n# back\n2,2\n1,3\n") << "line 5"
                                    << "comes before the time of the row before";
    QTest::newRow("step unknown") << QByteArray("time,step,A\n0,jump,1\n") << "line 2"
                                  << "none of \"step\", \"ramp RATE\"";
    QTest::newRow("ramp without rate") << QByteArray("time,step,A\n0,,1\n1,ramp,2\n") << "line 3"
                                       << "a ramp needs its rate";
    QTest::newRow("ramp rate zero") << QByteArray("time,step,A\n0,,1\n1,ramp 0,2\n") << "line 3"
                                    << "the rate \"0\"";
    QTest::newRow("ramp first") << QByteArray("time,step,A\n1,ramp 5,1\n") << "line 2"
                                << "the first row cannot be a ramp";
    // Slot 2 is empty in the first row, so its ramp to 3 has no value to start from; slot 1 alone
    // could have ramped from 1 to 2.
    QTest::newRow("ramp from nothing")
        << QByteArray("time,step,A,B\n0,,1,\n1,ramp 10,2,3\n") << "line 3"
        << "the ramp of slot 2 has no value before it";
    // Equal times would make t1 - t0 zero, and the ramp's formula divides by it.
    QTest::newRow("ramp in no time") << QByteArray("time,step,A\n1,,1\n1,ramp 5,2\n") << "line 3"
                                     << "needs a time after the row before";
    QTest::newRow("ramp to nothing") << QByteArray("time,step,A\n0,,1\n1,ramp 5\n") << "line 3"
                                     << "at least one value";
    QTest::newRow("hold with values") << QByteArray("time,step,A\n0,,1\n1,hold,2\n") << "line 3"
                                      << "its slots must be empty";
    QTest::newRow("repeat twice") << QByteArray("repeat,2\nrepeat,3\ntime,A\n0,1\n") << "line 2"
                                  << "given twice";
    QTest::newRow("repeat not whole") << QByteArray("repeat,1.5\ntime,A\n0,1\n") << "line 1"
                                      << "a whole number";
    // A pass lasts until the last row's time, here 0, so both passes would fall on the same
    // instant. That length is known only at the end of the file, hence no line.
    QTest::newRow("repeat of nothing") << QByteArray("repeat,2\ntime,A\n0,1\n") << ""
                                       << "a sequence repeated must last";
    QTest::newRow("quote not closed") << QByteArray("time,\"A\n0,1\n") << "line 1"
                                      << "not closed";
    QTest::newRow("quote inside a cell") << QByteArray("time,A\n0,1\"2\n") << "line 2"
                                         << "a double quote inside cell 2";
    QTest::newRow("text after a quote") << QByteArray("time,\"A\"B\n0,1\n") << "line 1"
                                        << "text after the closing quote";
    // The second line is 70,002 bytes long, counting the "0," before the digits.
    QTest::newRow("line too long") << "time,A\n0," + QByteArray(70'000, '1') + "\n"
                                   << "line 2"
                                   << "longer than 65536 bytes";
    // These first four columns mark a recording, whose rows state their own number of values in
    // the fourth cell. The value cells start at cell 5, so with a count of 1 anything in cell 6 is
    // one too many, and with a count of 2 an empty cell 6 is a missing value.
    const QByteArray header = "time,seconds,direction,values,a,b\n";
    QTest::newRow("recording, unknown direction")
        << header + "2026-12-22T14:30:05.123+01:00,0.5,sideways,1,2,\n"
        << "line 2"
        << "the direction \"sideways\"";
    QTest::newRow("recording, value missing")
        << header + "2026-12-22T14:30:05.123+01:00,0.5,out,2,1,\n"
        << "line 2"
        << "value 2 is missing";
    QTest::newRow("recording, value beyond its count")
        << header + "2026-12-22T14:30:05.123+01:00,0.5,out,1,1,2\n"
        << "line 2"
        << "cell 6 holds a value beyond the 1";
    QTest::newRow("recording, eleven values")
        << header + "2026-12-22T14:30:05.123+01:00,0.5,out,11,1,2\n"
        << "line 2"
        << "the number of values \"11\"";
    QTest::newRow("recording, nan sent")
        << header + "2026-12-22T14:30:05.123+01:00,0.5,out,1,nan,\n"
        << "line 2"
        << "value 1 is \"nan\"";
}

void TestSequenceFile::malformedFilesAreRefusedWithTheirLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, where);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = written(dir, content);
    const Result<SequenceSummary> summary = CheckSequence(path);
    QVERIFY(!summary.ok());
    const QString expectedStart = where.isEmpty() ? path + ": " : path + ", " + where + ": ";
    QVERIFY2(summary.reason().startsWith(expectedStart), qPrintable(summary.reason()));
    QVERIFY2(summary.reason().contains(why), qPrintable(summary.reason()));
}

// Between the row before (t0, v0) and the ramp's row (t1, v1): frames at t0 + k / rate while
// before t1, each value v0 + (v1 - v0) * (t - t0) / (t1 - t0) as the nearest float, then v1 at t1.
void TestSequenceFile::rampsFollowTheFormula_data()
{
    QTest::addColumn<double>("t0");
    QTest::addColumn<double>("t1");
    QTest::addColumn<float>("v0");
    QTest::addColumn<float>("v1");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("frames");

    QTest::newRow("up, whole frames") << 1.0 << 3.0 << 0.0f << 20.0f << 10.0 << 20;
    QTest::newRow("down, a part frame at the end") << 0.0 << 1.05 << 5.0f << -5.0f << 10.0 << 11;
    QTest::newRow("slower than one a second") << 2.0 << 7.0 << 1.0f << 2.0f << 0.4 << 2;
    QTest::newRow("fast and short") << 0.5 << 0.6 << 100.0f << 101.0f << 1000.0 << 100;
    QTest::newRow("shorter than one period") << 0.0 << 0.05 << 1.0f << 3.0f << 10.0 << 1;
    // A ramp between equal values still sends its frames, at 1/3 s, 2/3 s and 1 s.
    QTest::newRow("flat") << 0.0 << 1.0 << 7.25f << 7.25f << 3.0 << 3;
}

// Writes a step and a ramp as text, then works out each expected frame independently. Seventeen
// digits for a double and nine for a float bring back the same number after parsing; fewer could
// shift a due time or a value and fail the exact comparisons.
void TestSequenceFile::rampsFollowTheFormula()
{
    QFETCH(double, t0);
    QFETCH(double, t1);
    QFETCH(float, v0);
    QFETCH(float, v1);
    QFETCH(double, rate);
    QFETCH(int, frames);
    QTemporaryDir dir;
    // Slot 2 ramps with slot 3 held empty; slot 1's step before the ramp stays out of it.
    const QByteArray content = QStringLiteral("time,step,A,B,C\n%1,,9,%2,\n%3,ramp %4,,%5,\n")
                                   .arg(t0, 0, 'g', 17)
                                   .arg(v0, 0, 'g', 9)
                                   .arg(t1, 0, 'g', 17)
                                   .arg(rate, 0, 'g', 17)
                                   .arg(v1, 0, 'g', 9)
                                   .toUtf8();
    SequenceSummary summary;
    const std::vector<SequenceFrame> got = framesOf(written(dir, content), &summary);
    QCOMPARE(int(got.size()), 1 + frames);
    // The count made by the check must agree with the frames really produced.
    QCOMPARE(summary.frames, got.size());
    // The empty third slot adds nothing to the frame, so it holds two values, not three.
    QCOMPARE(valuesOf(got[0].values), QList<float>({9.0f, v0}));

    const auto from = nanoseconds(std::llround(t0 * 1e9));
    const auto to = nanoseconds(std::llround(t1 * 1e9));
    for (int k = 1; k <= frames; ++k) {
        const SequenceFrame &frame = got[std::size_t(k)];
        QCOMPARE(frame.step, 2u);
        // Each due time is rounded from k itself, so rounding errors do not add up. At 3 a second,
        // k = 2 gives 666,666,667 ns, while adding the rounded period twice would give
        // 666,666,666. The last frame takes the row's own time.
        const nanoseconds due = k < frames ? from + nanoseconds(std::llround(k * 1e9 / rate)) : to;
        QCOMPARE(frame.due, due);
        // The share of the way is taken from the rounded due time, not from k / rate. For the
        // first row, k = 5 is due at 1.5 s, a quarter of the way, which gives 5.
        const double part = double((due - from).count()) / double((to - from).count());
        const float value = k < frames ? float(double(v0) + (double(v1) - double(v0)) * part) : v1;
        QCOMPARE(valuesOf(frame.values), QList<float>({value}));
        // Only the first frame.size bytes are compared; they must encode the same value as the
        // frame's values.
        QCOMPARE(
            QByteArray(reinterpret_cast<const char *>(frame.bytes.data()), qsizetype(frame.size)),
            FrameBytes({value}));
        QVERIFY(frame.due > got[std::size_t(k - 1)].due);
    }
}

// A hold with a rate sends the frame before again; a hold without one only lets time pass. Every
// pass is moved by the length of one (the last row's time), whatever a frame's delay.
void TestSequenceFile::holdsAndRepeatsCountFromTheStart()
{
    QTemporaryDir dir;
    const QString path = written(dir, "repeat,3\n"
                                      "time,step,A,B\n"
                                      "0.25,,1,2\n"
                                      "1,hold 4\n"
                                      "1.5,,,5\n"
                                      "2,hold\n");
    SequenceSummary summary;
    const std::vector<SequenceFrame> got = framesOf(path, &summary);
    // All four rows count as steps, even the last hold, which sends nothing but sets the length of
    // a pass to 2 s.
    QCOMPARE(summary.steps, 4u);
    QCOMPARE(summary.length, 2s);
    QCOMPARE(summary.total, 6s);
    QCOMPARE(summary.frames, got.size());
    // Per pass: the step at 0.25 s, the hold at 0.5 and 0.75 s (1 s is its end), the step at 1.5 s.
    const std::vector<nanoseconds> inPass{250ms, 500ms, 750ms, 1500ms};
    QCOMPARE(got.size(), 3 * inPass.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::size_t pass = i / inPass.size();
        // Both pass and number count from 1, but number runs on across passes. For i = 5 the pass
        // is 2, the number 6 and the due time 500 ms + 2 s.
        QCOMPARE(got[i].pass, pass + 1);
        QCOMPARE(got[i].number, i + 1);
        QCOMPARE(got[i].due, inPass[i % inPass.size()] + 2s * std::int64_t(pass));
        // The step at 1.5 s fills only B, so its frame carries the single value 5 and not A's
        // earlier 1. The hold's frames repeat both values of the frame before.
        const QList<float> expected
            = i % inPass.size() == 3 ? QList<float>{5.0f} : QList<float>{1.0f, 2.0f};
        QCOMPARE(valuesOf(got[i].values), expected);
    }
}

// A recording's out rows come back with the values they carried and at their times from the first
// of them; in, lost and back rows are left out.
void TestSequenceFile::theOutRowsOfARecordingAreASequence()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    const RecordStart start = RecordStart::now();
    const LineTime t = start.line;
    {
        Result<RecordOutput> output = RecordOutput::create(path);
        QVERIFY(output.ok());
        CsvRecorder recorder;
        ChannelNames names;
        // A name with a comma and quotes has to be quoted by the recorder, or it would split into
        // two cells and shift the header's columns.
        names.outgoing[0] = QStringLiteral("Set, \"point\"");
        QVERIFY(recorder.start(std::move(output.value()), names, start).ok());
        const auto send = [&](const Frame &values, nanoseconds at) {
            const QByteArray bytes = FrameBytes(valuesOf(values));
            recorder.frameSent(SentFrame{bytes, values, t + at});
        };
        // The first frame is sent 1200 us after the start, so times counted from the recording's
        // start would differ from times counted from the first out row.
        send(FrameOf({1.5f, -0.1f}), 1200us);
        recorder.lineLost(t + 300ms);
        recorder.lineBack(t + 400ms);
        // A frame without values is still a frame: it must come back as one, not be skipped like
        // an empty row.
        send(FrameOf({}), 500ms);
        // The largest float, the smallest one above zero, a negative zero and a value needing
        // eight digits lose something if the recorder writes too few digits or the reader rounds
        // differently.
        send(FrameOf({3.4028235e38f, 1e-45f, -0.0f, 0.33333334f}), 2'000'123us);
        QVERIFY(recorder.stop().ok());
    }
    const std::vector<SequenceFrame> got = framesOf(path);
    QCOMPARE(got.size(), 3u);
    QCOMPARE(got[0].due, 0ns);
    QCOMPARE(got[1].due, 500ms - 1200us);
    // Microseconds must survive the text: 2,000,123 us less 1,200 us is 1,998,923 us.
    QCOMPARE(got[2].due, 2'000'123us - 1200us);
    QCOMPARE(valuesOf(got[0].values), QList<float>({1.5f, -0.1f}));
    QCOMPARE(valuesOf(got[1].values), QList<float>());
    QCOMPARE(valuesOf(got[2].values), QList<float>({3.4028235e38f, 1e-45f, -0.0f, 0.33333334f}));
    // The list comparison takes -0.0 and 0.0 as equal, so the sign needs a check of its own.
    QVERIFY(std::signbit(got[2].values.values()[2]));
    QCOMPARE(got[1].size, 2u);
}

void TestSequenceFile::aFileChangedSinceItsCheckStopsTheFrames()
{
    QTemporaryDir dir;
    const QString path = written(dir, "time,A\n0,1\n1,2\n");
    const Result<SequenceSummary> summary = CheckSequence(path);
    QVERIFY(summary.ok());
    written(dir, "time,A\n0,1\n5,2\n");
    Result<SequenceFrames> frames = SequenceFrames::open(path, *summary);
    QVERIFY(frames.ok());
    SequenceFrame frame;
    // The first row is unchanged and its frame still comes out. The change is noticed when reading
    // reaches the altered line, not when the file is opened.
    QVERIFY(frames.value().next(frame).value());
    const Result<bool> second = frames.value().next(frame);
    QVERIFY(!second.ok());
    QVERIFY2(second.reason().contains("line 3: the file has changed since it was checked"),
             qPrintable(second.reason()));
}

// The shared helper adds the rows, which must supply the kind and what columns fetched by the
// test.
void TestSequenceFile::whatIsNotARegularFileIsRefused_data()
{
    AddSpecialRows();
}

// The pipe has a writer and the terminal a device side holding a sequence, so a reader that
// opened them would get through to their bytes.
void TestSequenceFile::whatIsNotARegularFileIsRefused()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    QTemporaryDir dir;
    // Declared after the directory, so it is destroyed before the directory that holds its path is
    // removed.
    const SpecialFile special(kind, dir.path(), "time,A\n0,1\n");
    const Result<SequenceSummary> summary = CheckSequence(special.path());
    QVERIFY(!summary.ok());
    // The whole reason is compared, so it must name the kind of file and cannot be a complaint
    // about the content.
    QCOMPARE(summary.reason(),
             special.path() + QStringLiteral(": not a regular file (%1)").arg(what));
}

} // namespace sdx::test

QTEST_GUILESS_MAIN(sdx::test::TestSequenceFile)
#include "tst_sequence_file.moc"
