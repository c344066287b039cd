/*
 * Checks that a file opened for review gives back what was put into it. Frames are built in
 * memory, turned into one of three kinds of file, written to the shared temporary directory and
 * opened; counts, events, values and reductions are then compared with the frames they began from,
 * so the expected results are worked out here. Other tests open files that are cut short, foreign
 * or not regular, and check the notice or the refusal. Seeded generators give each run the same
 * frames. write() reuses one name by default, so a test must finish with a file before it writes
 * the next.
 */
#include "review/review_file.h"

#include "collect/log_file.h"
#include "monitor/raw_capture.h"
#include "protocol/received_stream.h"
#include "record/csv_format.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/hostile_names.h"
#include "support/random_streams.h"
#include "support/special_files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <vector>

using namespace sdx;
using namespace sdx::test;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames of every size, with values that cannot be drawn among them; each value has few enough
// digits for a data log to keep it exactly.
std::vector<Frame> variedFrames(int count)
{
    // The fixed seed gives the same frames for the same count on each run, and a shorter list is
    // the start of a longer one.
    QRandomGenerator random(23);
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        Frame frame;
        // Frames 5, 22, 39 and so on are empty, the unusable kind; the others have 1 to kMaxGroups
        // values, since bounded(n) stays below n.
        const int size = i % 17 == 5 ? 0 : 1 + int(random.bounded(int(kMaxGroups)));
        for (int k = 0; k < size; ++k) {
            const int pick = int(random.bounded(100));
            // Quarter steps are exact in a float: a draw of 4001 gives 1 / 4 = 0.25, and as the
            // third value of a frame 0.75. The factor k + 1 gives the channels different ranges,
            // so that mixed up channels show.
            frame.append(pick == 0   ? kNan
                         : pick == 1 ? -kInf
                                     : float(int(random.bounded(8000)) - 4000) / 4 * float(k + 1));
        }
        frames.push_back(frame);
    }
    return frames;
}

// A recording of the frames as the recorder writes it, a millisecond apart, with a sent frame
// and the line lost and back among them.
QByteArray recordingOf(const std::vector<Frame> &frames)
{
    // A fixed start in UTC instead of the present moment, so that the wall clock read back can be
    // compared exactly.
    const RecordStart start{LineTime{}, WallClock::time_point{std::chrono::hours(490'000)}};
    CsvRows rows(start, QTimeZone::utc());
    std::string out = CsvHeader(ChannelNames{}).toStdString();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frame i stands at i milliseconds, so its number can be read off its position: frame 500
        // is at 0.5 s.
        const LineTime at = start.line + std::chrono::milliseconds(i);
        // These rows come before received frame 3 and share its time. A recording of three frames
        // or fewer gets none of them, which the test that expects line numbers relies on.
        if (i == 3) {
            const std::array<float, 1> sent{25};
            rows.appendFrame(out, Direction::Sent, sent, at);
            rows.appendEvent(out, LineEvent::Lost, at);
            rows.appendEvent(out, LineEvent::Back, at);
        }
        rows.appendFrame(out, Direction::Received, frames[i].values(), at);
    }
    return QByteArray::fromStdString(out);
}

QByteArray captureOf(const std::vector<Frame> &frames)
{
    QByteArray bytes;
    for (const Frame &frame : frames)
        bytes += FrameBytes(QList<float>(frame.values().begin(), frame.values().end()));
    return bytes;
}

// NaN is not equal to itself, so two NaNs are matched by hand; without that a frame read back
// correctly would fail.
bool sameValue(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool sameFrame(const Frame &a, const Frame &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (!sameValue(a.values()[k], b.values()[k]))
            return false;
    }
    return true;
}

// Reads the frames from first up to but without end. A failed read only warns and hands back what
// had come so far, so callers have to compare the number of frames before their values.
std::vector<Frame> readBack(const ReviewFile &file, std::uint64_t first, std::uint64_t end)
{
    std::vector<Frame> frames;
    const Status read = file.readFrames(
        first, end, [&](std::uint64_t, double, const Frame &f) { frames.push_back(f); });
    if (!read)
        qWarning("%s", qPrintable(read.reason()));
    return frames;
}

} // namespace

// QtTest runs the functions on one object, so dir_ lives through all the tests and is deleted with
// it. A function ending in _data fills the table of the test of the same name, which then runs
// once for each row.
class TestReviewFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir_.isValid()); }

    void eachKindReadsBackItsFrames_data();
    void eachKindReadsBackItsFrames();
    void aRecordingKeepsItsClockSentFramesAndEvents();
    void aMarkAndAHeadingReadBackAsTheyWereSet_data();
    void aMarkAndAHeadingReadBackAsTheyWereSet();
    void aLogInTheUsersLocaleReadsBackTheSameFloats();
    void aCaptureCountsAsTheLiveStream();
    void statisticsAreThoseOfTheFrames_data();
    void statisticsAreThoseOfTheFrames();
    void aViewHoldsTheExtremesOfItsFrames_data();
    void aViewHoldsTheExtremesOfItsFrames();
    void aFileCutShortOpensUpToItsLastWholeRow_data();
    void aFileCutShortOpensUpToItsLastWholeRow();
    void whatIsNotAFileToReviewIsRefused_data();
    void whatIsNotAFileToReviewIsRefused();
    void whatIsNotARegularFileIsRefusedAtOnce_data();
    void whatIsNotARegularFileIsRefusedAtOnce();
    void anOpenTellsItsProgressAndCanBeCancelled_data();
    void anOpenTellsItsProgressAndCanBeCancelled();

private:
    // Replaces what was under the name before. QVERIFY cannot be used in a function that returns a
    // value, so a failure ends the program. The QFile closes on return, which hands the last bytes
    // to the system before the caller opens the path.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("review"))
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Goes through the real LogFile, so the text is the program's own in the given locale. The log
    // is closed before its path is handed out, so that no row is still on its way when it is read.
    QString logOf(const std::vector<Frame> &frames, const QLocale &locale = QLocale::c())
    {
        const QString path = dir_.filePath(QStringLiteral("log.txt"));
        LogFile log(locale);
        if (!log.open(path, LogHeader(QDateTime::currentDateTime(), locale)))
            qFatal("cannot open the log");
        for (const Frame &frame : frames)
            log.append(frame);
        log.close();
        return path;
    }

    QTemporaryDir dir_;
};

void TestReviewFile::eachKindReadsBackItsFrames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("frames");
    QTest::newRow("recording") << int(ReviewKind::Recording) << 3000;
    QTest::newRow("data log") << int(ReviewKind::DataLog) << 3000;
    QTest::newRow("raw capture") << int(ReviewKind::RawCapture) << 3000;
    // Larger than the pieces a capture is read in, so that reading back starts at a cut.
    QTest::newRow("raw capture of many pieces") << int(ReviewKind::RawCapture) << 300'000;
}

void TestReviewFile::eachKindReadsBackItsFrames()
{
    QFETCH(int, kind);
    QFETCH(int, frames);
    const std::vector<Frame> sent = variedFrames(frames);
    const QString path = kind == int(ReviewKind::Recording) ? write(recordingOf(sent))
                         : kind == int(ReviewKind::DataLog) ? logOf(sent)
                                                            : write(captureOf(sent));
    const Result<ReviewFile> file = ReviewFile::open(path);
    QVERIFY2(file, qPrintable(file.reason()));
    QCOMPARE(int(file->kind()), kind);
    QCOMPARE(file->frames(), std::uint64_t(frames));
    QCOMPARE(file->notice(), QString());

    const std::uint64_t n = file->frames();
    // The size comes from the file, so the stretches below hit block edges whatever it is. With
    // blocks of 64 and 3000 frames the last one runs from 1503 to 1635, from inside block 23 to
    // inside block 25.
    const std::uint64_t block = file->blockFrames();
    // Whole, the first, the last, and stretches that start inside a block and across one.
    for (auto [first, end] : {std::pair{std::uint64_t{0}, n},
                              {0, 1},
                              {n - 1, n},
                              {block - 1, block + 1},
                              {n / 2 + 3, n / 2 + 2 * block + 7}}) {
        const std::vector<Frame> read = readBack(*file, first, end);
        QCOMPARE(read.size(), std::size_t(end - first));
        for (std::size_t i = 0; i < read.size(); ++i)
            QVERIFY2(sameFrame(read[i], sent[first + i]), qPrintable(QString::number(first + i)));
    }
}

void TestReviewFile::aRecordingKeepsItsClockSentFramesAndEvents()
{
    const Result<ReviewFile> file = ReviewFile::open(write(recordingOf(variedFrames(1000))));
    QVERIFY2(file, qPrintable(file.reason()));
    QCOMPARE(file->counts().outgoingFrames, 1u);
    QCOMPARE(file->events().size(), 2u);
    QCOMPARE(file->events()[0].kind, ReviewEvent::Kind::Lost);
    QCOMPARE(file->events()[1].kind, ReviewEvent::Kind::Back);
    // An event has the number of the first received frame after it; both were written just before
    // frame 3.
    QCOMPARE(file->events()[1].frame, 3u);
    QCOMPARE(file->firstPosition(), 0.0);
    QCOMPARE(file->lastPosition(), 0.999);
    QVERIFY(file->wallStart());
    QCOMPARE(*file->wallStart(),
             QDateTime::fromMSecsSinceEpoch(qint64(490'000) * 3600 * 1000, QTimeZone::utc()));
    // The answer is the first frame at or after the position: 0.0005 lies between frames 0 and 1
    // and gives 1. Before the start it is 0, past the end the number of frames, 1000.
    for (auto [position, frame] :
         {std::pair{-1.0, 0}, {0.0, 0}, {0.0005, 1}, {0.5, 500}, {0.999, 999}, {1.5, 1000}}) {
        const Result<std::uint64_t> at = file->frameAt(position);
        QVERIFY(at);
        QCOMPARE(*at, std::uint64_t(frame));
    }
}

void TestReviewFile::aMarkAndAHeadingReadBackAsTheyWereSet_data()
{
    // This also declares the columns, so it has to come before the rows added here. The test
    // fetches two of the three.
    AddHostileNameRows();
    QTest::newRow("comma and quotes") << "Valve \"A\", opened"
                                      << "Valve \"A\", opened"
                                      << "Valve \"A\", opened";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

// The same text as a mark and as the name of channel 1, both ways.
void TestReviewFile::aMarkAndAHeadingReadBackAsTheyWereSet()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const RecordStart start{LineTime{}, WallClock::now()};
    CsvRows rows(start);
    ChannelNames names;
    names.incoming[0] = names.outgoing[0] = name;
    std::string out = CsvHeader(names).toStdString();
    rows.appendFrame(out, Direction::Received, std::array<float, 1>{1}, start.line);
    // Written between the frames at 0 and 2 s, so the mark belongs to frame 1, the next one, at
    // its own position 1.5.
    rows.appendMark(out, name, start.line + std::chrono::milliseconds(1500));
    rows.appendFrame(out, Direction::Received, std::array<float, 1>{2},
                     start.line + std::chrono::seconds(2));
    const Result<ReviewFile> file = ReviewFile::open(write(QByteArray::fromStdString(out)));
    QVERIFY2(file, qPrintable(file.reason()));
    QCOMPARE(file->frames(), 2u);
    QCOMPARE(file->events().size(), 1u);
    const ReviewEvent &mark = file->events().front();
    QCOMPARE(mark.kind, ReviewEvent::Kind::Mark);
    QCOMPARE(mark.text, shown);
    QCOMPARE(mark.frame, 1u);
    QCOMPARE(mark.position, 1.5);
    // An empty heading falls back to the numbered default name, counted from 1: index 0 is Value
    // 1, index 9 Value 10.
    QCOMPARE(file->channelNames()[0], shown.isEmpty() ? QString("Value 1") : shown);
    QCOMPARE(file->channelNames()[9], QString("Value 10"));
}

void TestReviewFile::aLogInTheUsersLocaleReadsBackTheSameFloats()
{
    // A log keeps seven digits: the values are chosen so that their texts hold them exactly.
    const std::vector<Frame> sent{FrameOf({1.5f, -2.25f, 1234567.0f, 1.25e10f, 1e-5f}),
                                  FrameOf({kInf, -kInf, kNan}), Frame(), FrameOf({-0.0001f})};
    // The number format differs by locale, German for one writes a decimal comma, yet the file is
    // opened without being told which one was used.
    for (const QLocale &locale :
         {QLocale::c(), QLocale(QLocale::German), QLocale(QLocale::Arabic)}) {
        const Result<ReviewFile> file = ReviewFile::open(logOf(sent, locale));
        QVERIFY2(file, qPrintable(file.reason()));
        QCOMPARE(file->counts().unusableFrames, 1u);
        const std::vector<Frame> read = readBack(*file, 0, 4);
        QCOMPARE(read.size(), sent.size());
        for (std::size_t i = 0; i < read.size(); ++i)
            QVERIFY2(sameFrame(read[i], sent[i]), qPrintable(locale.name()));
    }
}

void TestReviewFile::aCaptureCountsAsTheLiveStream()
{
    QRandomGenerator random(7);
    // Random bytes hold stray markers, broken frames and, by chance, good ones; the 500 real
    // frames lie between two such stretches, with garbage in front and behind.
    QByteArray bytes = RandomBytes(random, 200'000);
    bytes += captureOf(variedFrames(500)) + RandomBytes(random, 5'000'000);
    RawCapture capture;
    QVERIFY(capture.start(dir_.filePath(QStringLiteral("capture.bin"))));
    ReceivedStream live;
    // Keeps the frames the live stream delivers, in order, as the expected result: with random
    // input it cannot be written down beforehand.
    struct Kept final : FrameListener {
        std::vector<Frame> frames;
        void framesReceived(const FrameBatch &batch) override
        {
            frames.insert(frames.end(), batch.frames.begin(), batch.frames.end());
        }
    } kept;
    live.addListener(&kept);
    for (const QByteArray &chunk : RandomCuts(bytes, random)) {
        live.feed(chunk);
        QVERIFY(capture.write(chunk));
    }
    QVERIFY(capture.stop());

    const Result<ReviewFile> file = ReviewFile::open(capture.path());
    QVERIFY2(file, qPrintable(file.reason()));
    const ReceiveCounters counters = live.counters();
    QCOMPARE(file->counts().frames, counters.frames);
    QCOMPARE(file->counts().unusableFrames, counters.unusableFrames);
    QCOMPARE(file->counts().droppedBytes, counters.droppedBytes);
    // The file has a notice exactly when the live stream ends inside a frame it has begun; random
    // bytes can end either way.
    QCOMPARE(file->notice().isEmpty(), !live.assembler().waitingForEnd());
    const std::uint64_t middle = file->frames() / 2;
    const std::vector<Frame> read = readBack(*file, middle, middle + 5000);
    QCOMPARE(read.size(), 5000u);
    for (std::size_t i = 0; i < read.size(); ++i)
        QVERIFY(sameFrame(read[i], kept.frames[middle + i]));
}

void TestReviewFile::statisticsAreThoseOfTheFrames_data()
{
    // With blocks of 64: 70 to 90 lies in block 1, 63 takes the last frame of block 0, 4001 ends
    // 33 frames into block 62, and 128 to 1024 is blocks 2 to 15 whole.
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");
    QTest::newRow("whole") << qint64(0) << qint64(5000);
    QTest::newRow("inside one block") << qint64(70) << qint64(90);
    QTest::newRow("across blocks, cut at both ends") << qint64(63) << qint64(4001);
    QTest::newRow("whole blocks only") << qint64(128) << qint64(1024);
    QTest::newRow("one frame") << qint64(4999) << qint64(5000);
    QTest::newRow("none") << qint64(10) << qint64(10);
    QTest::newRow("past the end") << qint64(4990) << qint64(9000);
}

void TestReviewFile::statisticsAreThoseOfTheFrames()
{
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    const std::vector<Frame> frames = variedFrames(5000);
    const Result<ReviewFile> file = ReviewFile::open(write(recordingOf(frames)));
    QVERIFY2(file, qPrintable(file.reason()));
    // The ranges in the table are chosen for this size; with another they would no longer hit the
    // edges they are named for.
    QCOMPARE(file->blockFrames(), 64u);
    const Result<RangeStatistics> statistics
        = file->statistics(std::uint64_t(first), std::uint64_t(end));
    QVERIFY2(statistics, qPrintable(statistics.reason()));
    end = std::min<qint64>(end, 5000);
    QCOMPARE(statistics->frames, std::uint64_t(std::max<qint64>(0, end - first)));

    // Two passes in long double, the way a reader would check it by hand.
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        std::vector<float> values;
        for (qint64 i = first; i < end; ++i) {
            const Frame &frame = frames[std::size_t(i)];
            // A channel counts only the frames that have it with a finite value, so its frames may
            // be fewer than those of the range.
            if (k < frame.size() && std::isfinite(frame.values()[k]))
                values.push_back(frame.values()[k]);
        }
        const ChannelStatistics &channel = statistics->channels[k];
        QCOMPARE(channel.frames, values.size());
        // With no value there is neither mean nor extreme to compare, and the divisions below
        // would be by zero.
        if (values.empty())
            continue;
        long double sum = 0;
        for (float v : values)
            sum += v;
        const long double mean = sum / values.size();
        long double squares = 0;
        for (float v : values)
            squares += (v - mean) * (v - mean);
        // Divided by the number of values, not one less: 1 and 3 have the mean 2 and the squares 1
        // + 1, so the deviation is sqrt(2 / 2) = 1.
        const double deviation = double(std::sqrt(squares / values.size()));
        // Extremes are values of the file, so they must match exactly; mean and deviation are
        // rounded on the way and get a tolerance. Its 1 + keeps it from shrinking to nothing near
        // zero.
        QCOMPARE(channel.least, *std::min_element(values.begin(), values.end()));
        QCOMPARE(channel.greatest, *std::max_element(values.begin(), values.end()));
        QVERIFY(std::abs(channel.mean - double(mean)) <= 1e-9 * (1 + std::abs(double(mean))));
        QVERIFY(std::abs(channel.deviation() - deviation) <= 1e-9 * (1 + deviation));
        QCOMPARE(channel.peakToPeak(), double(channel.greatest) - double(channel.least));
    }
}

void TestReviewFile::aViewHoldsTheExtremesOfItsFrames_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole file, columns of blocks") << qint64(0) << qint64(20000) << 100;
    QTest::newRow("zoomed, columns of frames") << qint64(1000) << qint64(3000) << 100;
    QTest::newRow("zoomed in, the frames themselves") << qint64(1000) << qint64(1100) << 100;
}

void TestReviewFile::aViewHoldsTheExtremesOfItsFrames()
{
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    QFETCH(int, columns);
    const std::vector<Frame> frames = variedFrames(20000);
    const Result<ReviewFile> file = ReviewFile::open(write(captureOf(frames)));
    QVERIFY2(file, qPrintable(file.reason()));
    std::vector<ReviewColumn> view;
    QVERIFY(file->reduce(std::uint64_t(first), std::uint64_t(end), std::size_t(columns), view));
    QVERIFY(!view.empty());
    // Columns may be finer than asked, up to twice as many, and the first may begin before the
    // range, so the checks go by each column's own first and frames.
    QVERIFY(view.size() <= std::size_t(2 * columns));
    std::uint64_t next = view.front().first;
    QVERIFY(next <= std::uint64_t(first));
    for (const ReviewColumn &column : view) {
        // Each frame in exactly one column, in order.
        QCOMPARE(column.first, next);
        next += column.frames;
        QCOMPARE(column.position, double(column.first));
        for (std::size_t k = 0; k < kSlotCount; ++k) {
            float least = kNan;
            float greatest = kNan;
            for (std::uint64_t i = column.first; i < column.first + column.frames; ++i) {
                const Frame &frame = frames[i];
                if (k >= frame.size() || !std::isfinite(frame.values()[k]))
                    continue;
                const float v = frame.values()[k];
                least = std::isnan(least) ? v : std::min(least, v);
                greatest = std::isnan(greatest) ? v : std::max(greatest, v);
            }
            QVERIFY(sameValue(column.least[k], least));
            QVERIFY(sameValue(column.greatest[k], greatest));
        }
    }
    QVERIFY(next >= std::uint64_t(end));
}

void TestReviewFile::aFileCutShortOpensUpToItsLastWholeRow_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("recording") << int(ReviewKind::Recording);
    QTest::newRow("data log") << int(ReviewKind::DataLog);
    QTest::newRow("raw capture") << int(ReviewKind::RawCapture);
}

void TestReviewFile::aFileCutShortOpensUpToItsLastWholeRow()
{
    QFETCH(int, kind);
    const std::vector<Frame> frames{FrameOf({1, 2}), FrameOf({3, 4}), FrameOf({5, 6})};
    const QByteArray whole = kind == int(ReviewKind::Recording) ? recordingOf(frames)
                             : kind == int(ReviewKind::DataLog) ? ReadAll(logOf(frames))
                                                                : captureOf(frames);
    // Cut in the middle of the last frame's row.
    const QByteArray cut = whole.first(whole.size() - 5);
    const Result<ReviewFile> file = ReviewFile::open(write(cut));
    QVERIFY2(file, qPrintable(file.reason()));
    QCOMPARE(file->frames(), 2u);
    QVERIFY(!file->notice().isEmpty());
    const std::vector<Frame> read = readBack(*file, 0, 3);
    QCOMPARE(read.size(), 2u);
    QVERIFY(sameFrame(read[1], frames[1]));
    const Result<RangeStatistics> statistics = file->statistics(0, 3);
    QVERIFY(statistics);
    // Not 5, the value of the third frame: the row cut short must not reach the statistics either.
    QCOMPARE(statistics->channels[0].greatest, 3.0f);
}

void TestReviewFile::whatIsNotAFileToReviewIsRefused_data()
{
    const QByteArray recording = recordingOf({FrameOf({1}), FrameOf({2})});
    const QByteArray header = recording.first(recording.indexOf('\n') + 1);
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << "empty: not a recording, a data log or a raw capture";
    QTest::newRow("text of another kind")
        << QByteArray("a,b,c\r\n1,2,3\r\n") << "not a recording, a data log or a raw capture";
    QTest::newRow("a header cut short")
        << header.first(header.size() - 2) << "cut short in its header";
    // The count says two values and the row has one.
    QTest::newRow("a row of other fields")
        << header + "2026-12-22T14:30:05.123+01:00,0.000412,in,2,21.5,,,,,,,,,\r\n"
        << "line 2 is not a row of a recording";
    QTest::newRow("a row of garbage after good ones") << recording + QByteArray(200, 'x') + "\r\n"
                                                      << "line 4 is not a row of a recording";
    QTest::newRow("a mark whose quotes do not close")
        << header + "2026-12-22T14:30:05.123+01:00,0.000412,mark,,\"a,,,,,,,,,\r\n"
        << "line 2 is not a row of a recording";
    QTest::newRow("a mark with values")
        << header + "2026-12-22T14:30:05.123+01:00,0.000412,mark,,a,1,,,,,,,,\r\n"
        << "line 2 is not a row of a recording";
    // The largest float is about 3.4e38, so 1e40 has no finite float to become.
    QTest::newRow("a value beyond a float")
        << header + "2026-12-22T14:30:05.123+01:00,0.000412,in,1,1e40,,,,,,,,,\r\n"
        << "line 2 is not a row of a recording";
    // 8 MiB without a line end: the open has to give up on the length instead of looking for the
    // end.
    QTest::newRow("a huge single line")
        << header + QByteArray(8 << 20, '7') << "line 2 is longer than any row of its file can be";
    QTest::newRow("a log whose second line is not empty")
        << QByteArray(kLogHeadStart) + "1/1/26 at 10:00\r\n1 2 \r\n"
        << "line 2 is not empty: not a data log";
    // Two payload bytes, a lone end byte and an empty frame: the markers are there, but no frame
    // has a value.
    QTest::newRow("a capture of no usable frame")
        << QByteArray("\xFD\x01\x02\xFF\xFF\xFD\xFF")
        << "holds no usable frame: not a recording, a data log or a raw capture";
}

void TestReviewFile::whatIsNotAFileToReviewIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = write(bytes);
    const Result<ReviewFile> file = ReviewFile::open(path);
    QVERIFY(!file);
    QCOMPARE(file.reason(), path + QStringLiteral(": ") + reason);
}

void TestReviewFile::whatIsNotARegularFileIsRefusedAtOnce_data()
{
    QTest::addColumn<Special>("special");
    QTest::addColumn<QString>("what");
    QTest::newRow("named pipe") << Special::Pipe << "a named pipe";
    QTest::newRow("link to a named pipe") << Special::LinkToPipe << "a named pipe";
    QTest::newRow("link to a terminal") << Special::LinkToTerminal << "a device";
    QTest::newRow("folder") << Special::Folder << "a folder";
}

void TestReviewFile::whatIsNotARegularFileIsRefusedAtOnce()
{
    QFETCH(Special, special);
    QFETCH(QString, what);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A valid recording waits in the pipe, so a refusal can only come from the kind of file, not
    // from what it holds.
    const QByteArray waiting = recordingOf({FrameOf({1})});
    SpecialFile file(special, dir.path(), waiting);
    auto opening = std::async(std::launch::async, [&] { return ReviewFile::open(file.path()); });
    const bool waited = opening.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
    // Letting go comes before get(), which would block on a stuck open, and the verdict is checked
    // only after the thread is done.
    if (waited)
        file.release();
    const Result<ReviewFile> opened = opening.get();
    QVERIFY2(!waited, "the review waited for the other side");
    QVERIFY(!opened);
    QCOMPARE(opened.reason(), QStringLiteral("%1: not a regular file (%2)").arg(file.path(), what));
    if (special == Special::Pipe || special == Special::LinkToPipe)
        QCOMPARE(file.unread(), waiting);
}

void TestReviewFile::anOpenTellsItsProgressAndCanBeCancelled_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("notice");
    QTest::newRow("recording") << int(ReviewKind::Recording) << QByteArray() << QString() << false;
    // No line end after it, so it is a row cut short and gives a notice; the garbage in the next
    // row of the table has its line end and is refused.
    QTest::newRow("recording cut short")
        << int(ReviewKind::Recording) << QByteArray("2026-12-22T14:30") << QString() << true;
    QTest::newRow("recording with garbage at its end")
        << int(ReviewKind::Recording) << QByteArray("garbage\r\n")
        << QStringLiteral("is not a row of a recording") << false;
    QTest::newRow("raw capture") << int(ReviewKind::RawCapture) << QByteArray() << QString()
                                 << false;
    QTest::newRow("raw capture cut short")
        << int(ReviewKind::RawCapture) << QByteArray("\xFD\x01") << QString() << true;
}

// A file of several pieces: the progress rises with every piece to the whole size, a cancel after
// the first piece ends the open there, and a file that is refused or cut short is told so as
// without a progress.
void TestReviewFile::anOpenTellsItsProgressAndCanBeCancelled()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, ending);
    QFETCH(QString, reason);
    QFETCH(bool, notice);
    const std::vector<Frame> frames
        = variedFrames(kind == int(ReviewKind::Recording) ? 150'000 : 600'000);
    const QString path = write(
        (kind == int(ReviewKind::Recording) ? recordingOf(frames) : captureOf(frames)) + ending);
    const qint64 size = QFileInfo(path).size();
    QVERIFY(size > 3 * (qint64{4} << 20));

    QList<qint64> told;
    bool sized = true;
    // Returning true lets the open go on. The sizes are collected here and judged afterwards, as
    // QVERIFY cannot be used in a lambda that returns a value.
    const Result<ReviewFile> file = ReviewFile::open(path, [&](qint64 read, qint64 whole) {
        sized = sized && whole == size;
        told.append(read);
        return true;
    });
    QVERIFY(sized);
    QVERIFY(told.size() >= 3);
    // Looks for a neighbouring pair that does not rise, so 4, 8, 8 would fail as well as 8, 4.
    QVERIFY2(std::adjacent_find(told.begin(), told.end(), std::greater_equal<>()) == told.end()
                 && told.first() > 0 && told.last() <= size,
             "not rising");
    if (!reason.isEmpty()) {
        QVERIFY2(!file && file.reason().contains(reason), qPrintable(file.reason()));
        QVERIFY(file.reason().startsWith(path));
    } else {
        QVERIFY2(file, qPrintable(file.reason()));
        QCOMPARE(file->frames(), std::uint64_t(frames.size()));
        QCOMPARE(file->notice().isEmpty(), !notice);
        QCOMPARE(told.last(), size);
    }

    int calls = 0;
    // The first call returns true, the second false. Exactly two calls show that the open stops at
    // once and asks no further.
    const Result<ReviewFile> cancelled
        = ReviewFile::open(path, [&](qint64, qint64) { return ++calls < 2; });
    QVERIFY(!cancelled);
    // The reason is the bare constant without a path, so a cancel can be told from a failure.
    QCOMPARE(cancelled.reason(), ReviewFile::kCancelled);
    QCOMPARE(calls, 2);
}

QTEST_GUILESS_MAIN(TestReviewFile)
#include "tst_review_file.moc"
