// The replay of a file under review, without a window: what is read back for it (every kind of
// file, from any frame on), and the run that hands it on (the file's timing at 1x and 10x,
// pause, seek, as fast as possible without starving the event loop, a sink that changes the run
// while it is called).

#include "review/replay_run.h"
#include "review/review_file.h"

#include "collect/log_file.h"
#include "protocol/received_stream.h"
#include "record/csv_format.h"
#include "support/frames.h"
#include "support/random_streams.h"
#include "support/waiting.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

using namespace sdx;
using namespace sdx::test;
using namespace std::chrono_literals;

namespace {

struct Handed {
    Direction direction;
    QByteArray bytes;
    LineTime at;
    LineTime came;
};

// Keeps what the run hands on, with the moment it came.
class Sink final : public ReplaySink {
public:
    void replayReceived(QByteArrayView bytes, LineTime at) override
    {
        handed.push_back({Direction::Received, bytes.toByteArray(), at, LineClock::now()});
        if (onReceived)
            onReceived();
    }
    void replaySent(QByteArrayView bytes, const Frame &, LineTime at) override
    {
        handed.push_back({Direction::Sent, bytes.toByteArray(), at, LineClock::now()});
    }

    QByteArray received() const
    {
        QByteArray all;
        for (const Handed &h : handed) {
            if (h.direction == Direction::Received)
                all += h.bytes;
        }
        return all;
    }

    std::vector<Handed> handed;
    std::function<void()> onReceived;
};

QList<float> valuesOf(int i)
{
    return {float(i), float(i) / 4, -float(i)};
}

// A recording of frames at the given seconds; a frame sent after the second one, and an
// unusable frame third.
QByteArray recordingAt(const std::vector<double> &seconds)
{
    const RecordStart start{LineTime{}, WallClock::time_point{std::chrono::hours(490'000)}};
    CsvRows rows(start, QTimeZone::utc());
    std::string out = CsvHeader(ChannelNames{}).toStdString();
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const LineTime at = start.line
                            + std::chrono::duration_cast<LineClock::duration>(
                                std::chrono::duration<double>(seconds[i]));
        const QList<float> values = i == 2 ? QList<float>{} : valuesOf(int(i));
        rows.appendFrame(out, Direction::Received, std::span<const float>(values), at);
        if (i == 1) {
            const std::array<float, 1> sent{25};
            rows.appendFrame(out, Direction::Sent, sent, at);
            rows.appendEvent(out, LineEvent::Lost, at);
        }
    }
    return QByteArray::fromStdString(out);
}

std::vector<double> everyMillisecond(int count)
{
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i)
        seconds.push_back(i * 0.001);
    return seconds;
}

ReceiveCounters countsOf(const QByteArray &bytes)
{
    ReceivedStream stream;
    stream.feed(bytes);
    return stream.counters();
}

} // namespace

class TestReplayRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir_.isValid()); }

    void theStepsAreTheBytesOfTheLiveRun_data();
    void theStepsAreTheBytesOfTheLiveRun();
    void aSeekReadsFromItsFrameOn_data();
    void aSeekReadsFromItsFrameOn();
    void realTimeHoldsTheFileTimesAndTenTimesScalesThem_data();
    void realTimeHoldsTheFileTimesAndTenTimesScalesThem();
    void aLogAndACaptureGoAtAFixedRate_data();
    void aLogAndACaptureGoAtAFixedRate();
    void aPauseKeepsThePositionAndASeekMovesIt();
    void asFastAsPossibleLetsTheEventLoopRun();
    void aSinkMayChangeTheRunWhileItIsCalled();

private:
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("replay"))
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    QString logOf(int frames)
    {
        const QString path = dir_.filePath(QStringLiteral("log.txt"));
        LogFile log(QLocale::c());
        if (!log.open(path, LogHeader(QDateTime::currentDateTime(), QLocale::c())))
            qFatal("cannot open the log");
        for (int i = 0; i < frames; ++i) {
            Frame frame;
            if (i % 7 != 3) {
                for (float v : valuesOf(i))
                    frame.append(v);
            }
            log.append(frame);
        }
        log.close();
        return path;
    }
    // Plays to the end; false when it did not end.
    static bool playThrough(ReplayRun &run)
    {
        if (!run.play())
            return false;
        return RunUntil([&run] { return run.state() != ReplayRun::State::Playing; })
               && run.state() == ReplayRun::State::Ended;
    }

    QTemporaryDir dir_;
};

void TestReplayRun::theStepsAreTheBytesOfTheLiveRun_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("received");

    QByteArray frames;
    for (int i = 0; i < 4; ++i)
        frames += i == 2 ? QByteArray("\xFD\xFF") : FrameBytes(valuesOf(i));
    QTest::newRow("recording") << recordingAt({0, 0.5, 0.5, 1.25}) << frames;

    // Garbage between frames, frames of a wrong length and cut short, a lone end byte, and a
    // frame begun at the end: the capture's own bytes, each one once.
    QRandomGenerator random(7);
    QByteArray stream = StreamMaker(random).make(3000).bytes;
    stream += "\xFF\x01\xFD\x02";
    QTest::newRow("raw capture") << stream << stream;
    // Larger than a read, with a run of bytes and no end byte longer than one.
    QByteArray long_
        = stream + QByteArray("\xFD") + QByteArray(600 * 1024, '\x11') + "\xFF" + FrameBytes({1.5});
    QTest::newRow("raw capture with a long run") << long_ << long_;
}

void TestReplayRun::theStepsAreTheBytesOfTheLiveRun()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, received);
    const Result<ReviewFile> review = ReviewFile::open(write(file));
    QVERIFY2(review, qPrintable(review.reason()));

    ReplayCursor cursor = review->replayCursor(0);
    ReplayBatch batch;
    QByteArray got;
    QList<QByteArray> sent;
    std::uint64_t lastFrame = 0;
    double lastPosition = -1;
    do {
        QVERIFY(review->readReplay(cursor, 100, batch));
        QVERIFY(batch.steps.size() <= 100);
        for (const ReplayStep &step : batch.steps) {
            QVERIFY(step.frame >= lastFrame && step.position >= lastPosition);
            lastFrame = step.frame;
            lastPosition = step.position;
            const QByteArray bytes
                = QByteArray::fromStdString(batch.bytes.substr(step.begin, step.size));
            if (step.direction == Direction::Received)
                got += bytes;
            else
                sent.append(bytes);
        }
    } while (!batch.steps.empty());
    QCOMPARE(got, received);
    QCOMPARE(cursor.frame, review->frames());
    // Through a stream of its own, the bytes count what the file counted.
    const ReceiveCounters counts = countsOf(got);
    QCOMPARE(counts.frames, review->counts().frames);
    QCOMPARE(counts.unusableFrames, review->counts().unusableFrames);
    QCOMPARE(counts.droppedBytes, review->counts().droppedBytes);
    QCOMPARE(qsizetype(review->counts().outgoingFrames), sent.size());
    for (const QByteArray &frame : sent)
        QCOMPARE(frame, FrameBytes({25}));
}

void TestReplayRun::aSeekReadsFromItsFrameOn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("frame");
    for (const auto &[kind, name] : {std::pair{ReviewKind::Recording, "recording"},
                                     {ReviewKind::DataLog, "data log"},
                                     {ReviewKind::RawCapture, "raw capture"}}) {
        for (int frame : {0, 1, 63, 64, 1000, 4999}) {
            QTest::addRow("%s from %d", name, frame) << int(kind) << frame;
        }
    }
}

void TestReplayRun::aSeekReadsFromItsFrameOn()
{
    QFETCH(int, kind);
    QFETCH(int, frame);
    constexpr int kFrames = 5000;
    QByteArray capture;
    for (int i = 0; i < kFrames; ++i)
        capture += FrameBytes(valuesOf(i));
    const QString path = kind == int(ReviewKind::Recording)
                             ? write(recordingAt(everyMillisecond(kFrames)))
                         : kind == int(ReviewKind::DataLog) ? logOf(kFrames)
                                                            : write(capture);
    const Result<ReviewFile> review = ReviewFile::open(path);
    QVERIFY2(review, qPrintable(review.reason()));
    QCOMPARE(int(review->kind()), kind);

    std::vector<Frame> expected;
    QVERIFY(review->readFrames(
        frame, frame + 3, [&](std::uint64_t, double, const Frame &f) { expected.push_back(f); }));
    ReplayCursor cursor = review->replayCursor(std::uint64_t(frame));
    ReplayBatch batch;
    QVERIFY(review->readReplay(cursor, 8, batch));
    QByteArray got;
    for (const ReplayStep &step : batch.steps) {
        QVERIFY(step.frame >= std::uint64_t(frame));
        if (step.direction == Direction::Received)
            got += QByteArray::fromStdString(batch.bytes.substr(step.begin, step.size));
    }
    QByteArray want;
    for (const Frame &f : expected)
        want += FrameBytes(QList<float>(f.values().begin(), f.values().end()));
    QVERIFY2(got.startsWith(want), qPrintable(got.toHex(' ')));
}

void TestReplayRun::realTimeHoldsTheFileTimesAndTenTimesScalesThem_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("10x") << 10.0;
}

// Each step is stamped with its due moment, start + its time in the file / the speed, exactly,
// and never comes before it; how late it comes has only a generous bound, so that a loaded
// machine passes.
void TestReplayRun::realTimeHoldsTheFileTimesAndTenTimesScalesThem()
{
    QFETCH(double, speed);
    const std::vector<double> seconds{0.05, 0.1, 0.25, 0.25, 0.4, 0.7};
    const Result<ReviewFile> review = ReviewFile::open(write(recordingAt(seconds)));
    QVERIFY2(review, qPrintable(review.reason()));
    Sink sink;
    ReplayRun run(*review, sink);
    run.setSpeed(speed);
    QCOMPARE(run.seconds(), 0.05);
    const LineTime start = LineClock::now();
    QVERIFY(run.play(start));
    QVERIFY(RunUntil([&run] { return run.state() == ReplayRun::State::Ended; }));

    // The sent frame goes on its own, the two frames at 0.25 s as one chunk.
    QCOMPARE(sink.handed.size(), std::size_t(6));
    const std::vector<double> due{0.05, 0.1, 0.1, 0.25, 0.4, 0.7};
    for (std::size_t i = 0; i < sink.handed.size(); ++i) {
        const Handed &h = sink.handed[i];
        const auto expected = start
                              + std::chrono::duration_cast<LineClock::duration>(
                                  std::chrono::duration<double>((due[i] - 0.05) / speed));
        QVERIFY2(std::chrono::abs(h.at - expected) < 1us, qPrintable(QString::number(i)));
        QVERIFY2(h.came >= h.at, qPrintable(QString::number(i)));
        QVERIFY2(h.came - h.at < 2s, qPrintable(QString::number(i)));
    }
    QCOMPARE(sink.handed[2].direction, Direction::Sent);
    QCOMPARE(sink.handed[3].bytes, QByteArray("\xFD\xFF") + FrameBytes(valuesOf(3)));
    QCOMPARE(run.frame(), review->frames());
    QCOMPARE(run.seconds(), 0.7);
}

void TestReplayRun::aLogAndACaptureGoAtAFixedRate_data()
{
    QTest::addColumn<bool>("capture");
    QTest::newRow("data log") << false;
    QTest::newRow("raw capture") << true;
}

// They have no times of their own: frame n is due n / kFramesPerSecond after the first, here at
// 10x.
void TestReplayRun::aLogAndACaptureGoAtAFixedRate()
{
    QFETCH(bool, capture);
    constexpr int kFrames = 20;
    QByteArray bytes;
    for (int i = 0; i < kFrames; ++i)
        bytes += FrameBytes(valuesOf(i));
    const Result<ReviewFile> review = ReviewFile::open(capture ? write(bytes) : logOf(kFrames));
    QVERIFY2(review, qPrintable(review.reason()));
    Sink sink;
    ReplayRun run(*review, sink);
    run.setSpeed(10);
    QCOMPARE(run.lengthSeconds(), kFrames / ReplayRun::kFramesPerSecond);
    const LineTime start = LineClock::now();
    QVERIFY(run.play(start));
    QVERIFY(RunUntil([&run] { return run.state() == ReplayRun::State::Ended; }));
    QCOMPARE(sink.handed.size(), std::size_t(kFrames));
    for (std::size_t i = 0; i < sink.handed.size(); ++i) {
        const auto due = start
                         + std::chrono::duration_cast<LineClock::duration>(
                             std::chrono::duration<double>(double(i) / 1000));
        QVERIFY2(std::chrono::abs(sink.handed[i].at - due) < 1us, qPrintable(QString::number(i)));
        QVERIFY(sink.handed[i].came >= sink.handed[i].at);
    }
}

void TestReplayRun::aPauseKeepsThePositionAndASeekMovesIt()
{
    constexpr int kFrames = 400;
    const Result<ReviewFile> review
        = ReviewFile::open(write(recordingAt(everyMillisecond(kFrames))));
    QVERIFY2(review, qPrintable(review.reason()));
    Sink sink;
    ReplayRun run(*review, sink);
    QVERIFY(run.play());
    QVERIFY(RunUntil([&sink] { return sink.handed.size() >= 20; }));
    run.pause();
    QCOMPARE(run.state(), ReplayRun::State::Paused);
    const std::size_t handed = sink.handed.size();
    const std::uint64_t at = run.frame();
    QTest::qWait(100);
    QCOMPARE(sink.handed.size(), handed);
    QCOMPARE(run.frame(), at);

    // On from where it paused: every frame once, in order.
    QVERIFY(playThrough(run));
    QByteArray all;
    for (int i = 0; i < kFrames; ++i)
        all += i == 2 ? QByteArray("\xFD\xFF") : FrameBytes(valuesOf(i));
    QCOMPARE(sink.received(), all);

    // From its end a play starts again at the start; a seek goes to its frame, paused or not.
    sink.handed.clear();
    QVERIFY(run.seek(390));
    QCOMPARE(run.state(), ReplayRun::State::Stopped);
    QCOMPARE(run.frame(), std::uint64_t(390));
    QCOMPARE(run.seconds(), 0.39);
    QVERIFY(playThrough(run));
    QVERIFY(sink.received().startsWith(FrameBytes(valuesOf(390))));
    QVERIFY(sink.received().endsWith(FrameBytes(valuesOf(kFrames - 1))));
}

// A million frames as fast as possible: a timer of the event loop still comes meanwhile.
void TestReplayRun::asFastAsPossibleLetsTheEventLoopRun()
{
    constexpr int kFrames = 1'000'000;
    QByteArray capture;
    capture.reserve(kFrames * 17);
    for (int i = 0; i < kFrames; ++i)
        capture += FrameBytes(valuesOf(i));
    const Result<ReviewFile> review = ReviewFile::open(write(capture));
    QVERIFY2(review, qPrintable(review.reason()));
    Sink sink;
    ReplayRun run(*review, sink);
    run.setSpeed(ReplayRun::kFastest);
    std::uint64_t received = 0;
    ReceivedStream stream;
    sink.onReceived = [&] {
        stream.feed(sink.handed.back().bytes);
        received += std::uint64_t(sink.handed.back().bytes.size());
        sink.handed.clear();
    };
    // The replay hands its frames on in slices and returns to the event loop between them: a
    // timer of the loop fires while the replay is under way, not only once it has ended.
    QTimer tick;
    int ticksDuring = 0;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (received > 0 && received < std::uint64_t(capture.size()))
            ++ticksDuring;
    });
    tick.start(1);
    QVERIFY(playThrough(run));
    QCOMPARE(received, std::uint64_t(capture.size()));
    QCOMPARE(stream.counters().frames, std::uint64_t(kFrames));
    QVERIFY2(ticksDuring >= 2,
             qPrintable(QStringLiteral("%1 ticks during the run").arg(ticksDuring)));
}

void TestReplayRun::aSinkMayChangeTheRunWhileItIsCalled()
{
    const Result<ReviewFile> review = ReviewFile::open(write(recordingAt(everyMillisecond(3000))));
    QVERIFY2(review, qPrintable(review.reason()));
    Sink sink;
    ReplayRun run(*review, sink);
    run.setSpeed(ReplayRun::kFastest);
    int calls = 0;
    // The first chunk seeks back to frame 2990, the next one stops the run.
    sink.onReceived = [&] {
        if (++calls == 1)
            QVERIFY(run.seek(2990));
        else if (calls == 2)
            run.stop();
    };
    QVERIFY(run.play());
    QVERIFY(RunUntil([&run] { return run.state() != ReplayRun::State::Playing; }));
    QCOMPARE(run.state(), ReplayRun::State::Stopped);
    QCOMPARE(calls, 2);
    QVERIFY(sink.handed.back().bytes.startsWith(FrameBytes(valuesOf(2990))));
}

QTEST_GUILESS_MAIN(TestReplayRun)
#include "tst_replay_run.moc"
