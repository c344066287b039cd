// Publishing against Debian's real broker and database on loopback, started here: prints each
// figure beside its target.
//
//   ten minutes at 1,000 frames/s, time simulated   600,000 frames at the broker and in InfluxDB,
//                                                   none lost, values exact
//   20,000 frames/s at QoS 1 for 10 s               the program's CPU under 40 % of one core
//   the broker away for 60 s at 1,000 frames/s      a 10 ms timer under 20 ms late at p99, every
//                                                   frame delivered on its return
//   a setpoint published to the broker              on the wire within 20 ms at p99
//
// bench_publish [SECONDS]: the broker stays away SECONDS (60 by default).

#include "publish/publisher.h"
#include "support/counted_stream.h"
#include "support/cpu_time.h"
#include "support/frames.h"
#include "support/pty_line.h"
#include "support/test_servers.h"
#include "support/waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kChannels = 10;

// Frame n is made from its number alone, so checkedAt can test values against the same counted
// stream without keeping what was sent. kChannels must be the same on both sides.
Frame countedFrame(std::uint64_t n)
{
    Frame frame;
    for (std::size_t c = 0; c < kChannels; ++c)
        frame.append(CountedStreamValue(n, c));
    return frame;
}

// Moves the caller's next on by count, so successive calls make one unbroken stream and next is
// also the number of frames fed so far. The whole chunk carries the single time at.
void feed(Publisher &publisher, std::uint64_t &next, std::size_t count, LineTime at)
{
    std::vector<Frame> chunk;
    for (std::size_t i = 0; i < count; ++i)
        chunk.push_back(countedFrame(next++));
    publisher.framesReceived({chunk, at});
}

// Every frame once, in order, exact: the count of good frames on the topic.
std::uint64_t checkedAt(const Subscriber &subscriber, const QByteArray &topic)
{
    CountedStreamCheck check(kChannels);
    // The number of the next frame not yet counted; it carries over from one message to the next.
    std::int64_t next = 0;
    for (const ReceivedMessage &message : subscriber.on(topic)) {
        const QJsonObject batch = QJsonDocument::fromJson(message.payload).object();
        std::int64_t number = batch["first"].toInteger();
        for (const QJsonValue &entry : batch["frames"].toArray()) {
            // QoS 1 may deliver a message twice, so frames already counted are passed over. With
            // next at 50, a batch of 20 whose first is 40 has 40 to 49 skipped and 50 to 59
            // checked, leaving next at 60. A batch that starts beyond next is not held back: its
            // frames go to the check as they come.
            if (number++ < next)
                continue;
            next = number;
            Frame frame;
            // JSON numbers are read as doubles; narrowing to float gives back the type the frame
            // was built with, so the comparison can be exact.
            for (const QJsonValue &value : entry.toObject()["values"].toArray())
                frame.append(float(value.toDouble()));
            check.check(frame);
        }
    }
    // A single bad frame turns the whole count into 0, so a caller waiting for the full number
    // cannot be satisfied by a damaged stream.
    return check.badFrames() == 0 ? check.goodFrames() : 0;
}

// Each scenario passes its own prefix, which keeps its topics apart from the others' on a shared
// broker; the frames are then looked for under the prefix followed by /in.
PublishSettings settingsFor(const Broker &broker, const QString &prefix)
{
    PublishSettings settings;
    settings.mqtt.broker = *ReadBrokerUrl(broker.url());
    settings.mqtt.leastBackOff = 1;
    settings.mqtt.mostBackOff = 2;
    settings.prefix = prefix;
    settings.portName = "COM301";
    settings.baud = 115200;
    return settings;
}

// Takes its own copy because it sorts. The index is p times the size, cut to a whole number and
// held to the last element: of 300 values, 0.5 picks index 150, and 1.0 would give 300 but is held
// to 299, the largest. No values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void tenMinutes(Broker &broker, Influxd &influx)
{
    constexpr std::uint64_t kFrames = 600'000;
    // Subscribed before the publisher starts, so that the first batches are not missed.
    Subscriber subscriber(broker.port(), "bench/long/in");
    subscriber.awaitSubscribed();
    PublishSettings settings = settingsFor(broker, "bench/long");
    settings.influx = *ReadInfluxUrl(influx.url("bench"));
    Publisher publisher(settings);
    (void)publisher.start();
    RunUntil([&] { return publisher.brokerConnected(); });
    QElapsedTimer clock;
    clock.start();
    LineTime at = LineClock::now();
    std::uint64_t next = 0;
    // Each pass feeds 20 frames and moves the stamp on by 20 ms, so 30,000 passes make 600 s of
    // line time as fast as the loop can run. The stamps therefore run ahead of the real clock.
    while (next < kFrames) {
        feed(publisher, next, 20, at);
        at += 20ms;
        // The feeding loop never returns to the event loop by itself, so events are handled here
        // every 2,000 frames, that is every 100 passes or 2 s of simulated time.
        if (next % 2000 == 0)
            QCoreApplication::processEvents();
    }
    RunUntil(
        [&] {
            const auto counters = publisher.counters();
            return counters.delivered == kFrames && counters.written == kFrames;
        },
        600'000);
    // The publisher's counters tell only its own side; the subscriber may still be receiving, so
    // its count is awaited separately.
    RunUntil([&] { return checkedAt(subscriber, "bench/long/in") == kFrames; }, 60'000);
    const double seconds = double(clock.elapsed()) / 1000;
    const std::uint64_t atBroker = checkedAt(subscriber, "bench/long/in");
    // A failed query shows as -1, distinct from a database that holds 0 points.
    const qint64 inDatabase = influx.countPoints("bench", "channel 1").value_or(-1);
    std::printf("10 min at 1,000 frames/s (simulated, %.1f s): %llu of %llu frames at the broker "
                "in order and exact, %lld in InfluxDB (target: all %llu, none lost)\n",
                seconds, static_cast<unsigned long long>(atBroker),
                static_cast<unsigned long long>(kFrames), static_cast<long long>(inDatabase),
                static_cast<unsigned long long>(kFrames));
}

void fastLine(Broker &broker)
{
    constexpr int kSeconds = 10;
    constexpr std::size_t kPerTick = 200; // every 10 ms: 20,000 frames/s
    Subscriber subscriber(broker.port(), "bench/fast/in");
    subscriber.awaitSubscribed();
    PublishSettings settings = settingsFor(broker, "bench/fast");
    Publisher publisher(settings);
    (void)publisher.start();
    RunUntil([&] { return publisher.brokerConnected(); });
    std::uint64_t next = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick,
                     [&] { feed(publisher, next, kPerTick, LineClock::now()); });
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    tick.start(10);
    RunUntil([&] { return clock.elapsed() >= kSeconds * 1000; });
    tick.stop();
    // With the timer stopped next no longer moves, so equality means that everything fed was
    // delivered. The time this takes is part of both the wall time and the CPU figure.
    RunUntil([&] { return publisher.counters().delivered == next; });
    const double wall = double(clock.elapsed()) / 1000;
    // Read before checkedAt runs, so that parsing every message again is not charged to the CPU
    // figure. Making the frames and receiving them in this process is.
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const std::uint64_t arrived = checkedAt(subscriber, "bench/fast/in");
    std::printf("20,000 frames/s at QoS 1: %.0f frames/s for %.1f s, %llu of %llu at the broker; "
                "CPU %.1f %% of one core with the test's subscriber (target: the program under "
                "40 %%)\n",
                double(next) / wall, wall, static_cast<unsigned long long>(arrived),
                static_cast<unsigned long long>(next), 100 * cpu / wall);
}

void brokerAway(Broker &broker, double awaySeconds)
{
    BrokerOptions options;
    // The subscriber's session has to outlast the broker's stop and start below, which needs it
    // stored on disk.
    options.persistence = true;
    QTemporaryDir dir;
    Broker kept(dir.path(), options);
    (void)kept.start();
    {
        // Connects once under a fixed name and goes away again, leaving a subscription at the
        // broker. The later subscriber uses the same name to take it up, so frames delivered
        // before it connects are kept for it.
        Subscriber session(kept.port(), "bench/away/in", "bench-subscriber");
        session.awaitSubscribed();
    }
    (void)broker;
    PublishSettings settings = settingsFor(kept, "bench/away");
    settings.mqtt.mostBackOff = 4;
    Publisher publisher(settings);
    (void)publisher.start();
    RunUntil([&] { return publisher.brokerConnected(); });
    kept.stop();
    std::uint64_t next = 0;
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Lateness is the gap since the previous tick beyond 10 ms: 13.5 ms counts as 3.5, and 8
        // ms as 0 rather than less. One long stall is thus counted once and not carried into later
        // ticks.
        late.push_back(std::max(0.0, double(now - last) / 1e6 - 10));
        last = now;
        feed(publisher, next, 10, LineClock::now());
    });
    tick.start(10);
    RunUntil([&] { return double(clock.elapsed()) >= awaySeconds * 1000; }, 1'000'000);
    (void)kept.start();
    Subscriber subscriber(kept.port(), "bench/away/in", "bench-subscriber");
    const qint64 back = clock.elapsed();
    // The timer goes on feeding after the return, so the backlog is fixed here; the wait below
    // uses >= because newer frames raise the same counter.
    const std::uint64_t keptAtReturn = next;
    RunUntil([&] { return publisher.counters().delivered >= keptAtReturn; });
    const double drained = double(clock.elapsed() - back) / 1000;
    tick.stop();
    RunUntil([&] { return publisher.counters().delivered == next; });
    RunUntil([&] { return checkedAt(subscriber, "bench/away/in") == next; }, 60'000);
    std::printf("broker away %.0f s at 1,000 frames/s: the 10 ms timer %.2f ms late at p99 "
                "(%.2f ms at most; target: under 20 ms at p99); %llu of %llu frames delivered in "
                "order, those kept while it was away within %.1f s of its return (target: all)\n",
                awaySeconds, percentile(late, 0.99), percentile(late, 1.0),
                static_cast<unsigned long long>(checkedAt(subscriber, "bench/away/in")),
                static_cast<unsigned long long>(next), drained);
}

void setpointsToTheWire(Broker &broker)
{
    constexpr int kSetpoints = 300;
    PseudoTerminal pty = MakeTerminal();
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    const int line = ::open(QFile::encodeName(pty.portPath()).constData(), O_RDWR | O_NOCTTY);
    Subscriber subscriber(broker.port(), "bench/setpoint/nothing");
    subscriber.awaitSubscribed();
    PublishSettings settings = settingsFor(broker, "bench/setpoint");
    settings.setpoints = true;
    Publisher publisher(settings, [&](const OutgoingFrame &frame) {
        // A short write counts as a failure too, since part of a frame on the line is not a
        // setpoint sent.
        return ::write(line, frame.bytes().constData(), std::size_t(frame.bytes().size()))
                       == frame.bytes().size()
                   ? Status()
                   : Status::failure("the line did not take it");
    });
    (void)publisher.start();
    RunUntil([&] { return publisher.brokerConnected(); });
    // A setpoint published before the publisher's own subscription stands would not reach it, and
    // being connected does not yet mean being subscribed.
    QTest::qWait(300);
    // Given its full size at once, so that the timer can fill in entries without moving those the
    // device thread reads.
    std::vector<LineTime> published(kSetpoints);
    std::vector<double> latency;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread device([&] {
        while (!stop && seen < kSetpoints) {
            // The 50 ms limit lets the thread look at stop again even when nothing arrives;
            // otherwise join could wait for ever.
            pollfd ready{pty.deviceFd(), POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
            const LineTime now = LineClock::now();
            for (ssize_t i = 0; i < n; ++i) {
                // A read may hold part of a frame or several, so only end bytes are counted. The
                // k-th end byte is paired with the k-th published time, which holds only while
                // setpoints arrive in order and none is lost.
                if (static_cast<unsigned char>(buffer[i]) == kFrameEnd && seen < kSetpoints)
                    latency.push_back(std::chrono::duration<double, std::milli>(
                                          now - published[std::size_t(seen.fetch_add(1))])
                                          .count());
            }
        }
    });
    // One every 10 ms from a timer, so that the event loop waits as the program's does.
    int next = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        if (next == kSetpoints)
            return;
        // Stamped before publishing, so the latency covers the whole way through the broker and
        // the publisher to the line.
        published[std::size_t(next)] = LineClock::now();
        subscriber.publish("bench/setpoint/setpoint",
                           QByteArray::number(next % 100).prepend('[').append(']'));
        ++next;
    });
    tick.start(10);
    RunUntil([&] { return publisher.counters().setpointsSent == kSetpoints; }, 10'000);
    tick.stop();
    // The publisher counts a setpoint once written, while the device thread may still have to read
    // it.
    RunUntil([&] { return seen.load() == kSetpoints; }, 2000);
    stop = true;
    // Only the device thread adds to latency, so it must have ended before the percentiles are
    // taken.
    device.join();
    ::close(line);
    std::printf("setpoint from the broker to the wire: %.2f ms at p50, %.2f ms at p99 over %zu "
                "(target: p99 under 20 ms)\n",
                percentile(latency, 0.5), percentile(latency, 0.99), latency.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double awaySeconds = argc > 1 ? std::atof(argv[1]) : 60;
    QTemporaryDir dir;
    Broker broker(dir.path());
    Influxd influx(dir.path());
    // Without both servers there is nothing to measure; this ends as a skip with status 0, not as
    // a failure. Influxd is not tried when the broker does not start.
    if (!broker.start() || !influx.start()) {
        std::printf("skipped: %s%s\n", qPrintable(broker.why()), qPrintable(influx.why()));
        return 0;
    }
    // The database has to exist before tenMinutes writes to it and counts its points.
    influx.query("CREATE DATABASE bench");
    tenMinutes(broker, influx);
    fastLine(broker);
    setpointsToTheWire(broker);
    brokerAway(broker, awaySeconds);
    return 0;
}
