// The publisher against Debian's real broker and database, started by the test on loopback: every
// frame of a counted stream once and in order, a broker that goes away and comes back, the bound
// of kept frames, connections that cannot be made, setpoints, and points counted back.

#include "publish/publisher.h"
#include "support/counted_stream.h"
#include "support/frames.h"
#include "support/test_servers.h"
#include "support/waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace sdx;
using namespace sdx::test;

namespace {

constexpr std::size_t kChannels = 10;

// What a subscriber got, flattened from its batches. Frames, times and seconds run in parallel,
// one entry each for every frame that was not a repeat.
struct Arrived {
    std::vector<Frame> frames;
    std::uint64_t repeated = 0; // frames of batches that came twice
    std::uint64_t missing = 0;  // frames that a gap in the numbers shows were never sent on
    QStringList times;
    std::vector<double> seconds;
};

// The frames of the batches on a topic, each once: a batch that comes again (QoS 1 after a
// broker's return) is told by its first number.
Arrived arrivedOn(const Subscriber &subscriber, const QByteArray &topic)
{
    Arrived arrived;
    // The number of the next frame not seen yet. Starting at 0 means that a stream whose beginning
    // was dropped counts that beginning as missing.
    std::uint64_t next = 0;
    for (const ReceivedMessage &message : subscriber.on(topic)) {
        const QJsonObject batch = QJsonDocument::fromJson(message.payload).object();
        // A batch carries only its first frame's number; the others follow by counting.
        auto number = std::uint64_t(batch["first"].toInteger());
        for (const QJsonValue &entry : batch["frames"].toArray()) {
            // Judged frame by frame, so a batch that overlaps earlier ones only in part still adds
            // its new frames. If frames 0 to 19 come again when next is 20, all twenty count as
            // repeated.
            if (number < next) {
                ++arrived.repeated;
                ++number;
                continue;
            }
            // With next at 40, a batch that starts at 60 adds 20 here, and its later frames add 0.
            // A loss at the very end stays unseen, because no later frame shows the gap.
            arrived.missing += number - next;
            const QJsonObject frame = entry.toObject();
            Frame values;
            for (const QJsonValue &value : frame["values"].toArray())
                values.append(float(value.toDouble()));
            arrived.frames.push_back(values);
            arrived.times.append(frame["time"].toString());
            arrived.seconds.push_back(frame["seconds"].toDouble());
            next = ++number;
        }
    }
    return arrived;
}

// A frame depends on nothing but its number, which is how checkCounted can tell a lost, repeated
// or exchanged frame without a copy of what was fed.
Frame countedFrame(std::uint64_t n)
{
    Frame frame;
    for (std::size_t c = 0; c < kChannels; ++c)
        frame.append(CountedStreamValue(n, c));
    return frame;
}

// Frames first to first + count of the counted stream, in chunks of twenty that share a time.
void feedCounted(Publisher &publisher, std::uint64_t first, std::uint64_t count)
{
    std::vector<Frame> chunk;
    for (std::uint64_t n = first; n < first + count; ++n) {
        chunk.push_back(countedFrame(n));
        // The second condition sends off a last chunk that is not full: ten frames go as one chunk
        // of ten.
        if (chunk.size() == 20 || n + 1 == first + count) {
            publisher.framesReceived({chunk, LineClock::now()});
            chunk.clear();
        }
    }
}

// Returns an empty string when all frames fit. The index in the message counts within the list,
// not within the stream, which starts at firstFrame.
QString checkCounted(const std::vector<Frame> &frames, std::uint64_t firstFrame = 0)
{
    CountedStreamCheck check(kChannels, firstFrame);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!check.check(frames[i]))
            return QString("frame %1 is not the counted stream's").arg(i);
    }
    return {};
}

PublishSettings settingsFor(const Broker &broker, const QString &prefix = "lab/board")
{
    PublishSettings settings;
    // The address is asked for even when the broker is stopped or was never started, so it has to
    // be settled when the Broker is constructed.
    settings.mqtt.broker = *ReadBrokerUrl(broker.url());
    // With the least and the most back-off equal, the wait between attempts does not grow while a
    // test keeps the broker away.
    settings.mqtt.leastBackOff = 1;
    settings.mqtt.mostBackOff = 1;
    settings.prefix = prefix;
    settings.portName = "COM301";
    settings.device = "/dev/pts/9";
    settings.baud = 115200;
    return settings;
}

// Stands in for the line behind the publisher: the frames it accepted, and the answer it gives to
// the next one. A default Status means success.
struct SentRecord {
    std::vector<QByteArray> frames;
    Status answer;
};

} // namespace

class TestPublisher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyFrameOnceInOrderWithTheDocumentedFields();
    void brokerGoneForSecondsMidStream_data();
    void brokerGoneForSecondsMidStream();
    void keptFramesBeyondTheBoundDropTheOldest();
    void connectionsThatCannotBeMadeAreToldWhy_data();
    void connectionsThatCannotBeMadeAreToldWhy();
    void tlsWithTheRightAuthorityPublishes();
    void setpointsReachTheSenderOrAreRefused();
    void aFloodOfSetpointsIsBounded();
    void everyPointCountedBackFromInfluxDb();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before every test function and data row, so each broker begins in an empty directory and
// finds no sessions or retained messages from an earlier test.
void TestPublisher::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestPublisher::everyFrameOnceInOrderWithTheDocumentedFields()
{
    Broker broker(dir_->path());
    // A machine where the broker cannot be started skips the test instead of failing it.
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    Subscriber subscriber(broker.port(), "lab/board/#");
    // The batches are not retained, so a subscription made after the first of them would miss it.
    QVERIFY(subscriber.awaitSubscribed());
    PublishSettings settings = settingsFor(broker);
    // The quotes have to be escaped in the names message; they are read back below.
    settings.names.incoming[0] = "Temperature \"inner\"";
    Publisher publisher(settings);
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return publisher.brokerConnected(); }));
    constexpr std::uint64_t kFrames = 20'000;
    feedCounted(publisher, 0, kFrames);
    // This count is the publisher's own. The subscriber gets the frames from the broker separately
    // and may lag behind, so the next wait watches its end.
    QVERIFY(RunUntil([&] { return publisher.counters().delivered == kFrames; }));
    QVERIFY(
        RunUntil([&] { return arrivedOn(subscriber, "lab/board/in").frames.size() == kFrames; }));

    const Arrived arrived = arrivedOn(subscriber, "lab/board/in");
    QCOMPARE(arrived.repeated, std::uint64_t(0));
    QCOMPARE(arrived.missing, std::uint64_t(0));
    const QString counted = checkCounted(arrived.frames);
    QVERIFY2(counted.isEmpty(), qPrintable(counted));
    const QRegularExpression time(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$");
    QVERIFY2(time.match(arrived.times.front()).hasMatch(), qPrintable(arrived.times.front()));
    // Equal neighbours are allowed, since the twenty frames of a chunk share one time.
    QVERIFY(std::is_sorted(arrived.seconds.begin(), arrived.seconds.end()));
    // Seconds count from the start of the recording; a clock reading used by mistake would be far
    // beyond 60.
    QVERIFY(arrived.seconds.front() >= 0 && arrived.seconds.back() < 60);

    const std::vector<ReceivedMessage> status = subscriber.on("lab/board/status");
    QVERIFY(!status.empty());
    QCOMPARE(
        status.front().payload,
        QByteArray(R"({"state":"online","port":"COM301","device":"/dev/pts/9","baud":115200})"));
    const std::vector<ReceivedMessage> names = subscriber.on("lab/board/names");
    QCOMPARE(names.size(), std::size_t(1));
    const QJsonObject named = QJsonDocument::fromJson(names.front().payload).object();
    QCOMPARE(named["in"].toArray()[0].toString(), QString("Temperature \"inner\""));
    // Index 9 is the tenth channel, and a channel without a name of its own is called by its
    // number, counted from 1.
    QCOMPARE(named["out"].toArray()[9].toString(), QString("channel 10"));

    // Ends the publishing and tells what was left over. The offline state that it leaves on the
    // status topic is the second message awaited below.
    const Publisher::Undelivered undelivered = publisher.finish();
    QCOMPARE(undelivered.broker, std::uint64_t(0));
    QVERIFY(RunUntil([&] { return subscriber.on("lab/board/status").size() == 2; }));
    QCOMPARE(subscriber.on("lab/board/status").back().payload,
             QByteArray(R"({"state":"offline"})"));
    // A subscriber that comes later finds the retained state.
    Subscriber later(broker.port(), "lab/board/status");
    QVERIFY(RunUntil([&] { return later.count() == 1; }));
    // The flag is set only on a message that the broker had stored, so this shows the state itself
    // was kept and not just passed on.
    QVERIFY(later.messages().front().retained);
    QCOMPARE(later.messages().front().payload, QByteArray(R"({"state":"offline"})"));
}

void TestPublisher::brokerGoneForSecondsMidStream_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 1: nothing lost") << 1;
    QTest::newRow("QoS 0: the loss counted") << 0;
}

void TestPublisher::brokerGoneForSecondsMidStream()
{
    QFETCH(int, qos);
    BrokerOptions options;
    // The broker is stopped and started within the test; without a store on disk it would forget
    // the subscriber's session and what it had queued.
    options.persistence = true;
    Broker broker(dir_->path(), options);
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    // A session the broker keeps, so that what it queues while the subscriber is away is there.
    Subscriber subscriber(broker.port(), "lab/board/in", "test-subscriber");
    QVERIFY(subscriber.awaitSubscribed());
    PublishSettings settings = settingsFor(broker);
    settings.qos = qos;
    Publisher publisher(settings);
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return publisher.brokerConnected(); }));

    // 1,000 frames a second for three seconds, the broker away for the middle one and a half.
    std::uint64_t fed = 0;
    // Each turn feeds 20 frames and waits 20 ms, which makes about 1,000 a second. The wait runs
    // the event loop, so the publisher can work between chunks, and fed carries the numbering on
    // from one call to the next.
    const auto feedFor = [&](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            feedCounted(publisher, fed, 20);
            fed += 20;
            QTest::qWait(20);
        }
    };
    feedFor(750);
    // SIGTERM can be handled, so the broker has the chance to write its store before it ends.
    broker.stop(SIGTERM);
    // Feeding goes on only once the publisher has noticed, so the next stretch is certain to begin
    // without a connection.
    QVERIFY(RunUntil([&] { return !publisher.brokerConnected(); }));
    QVERIFY(publisher.brokerStatus().startsWith("MQTT: broker unreachable, "));
    // About 1,500 frames with no broker to take them. If they were lost instead of kept, the limit
    // of 1,000 missing frames for QoS 0 would be passed.
    feedFor(1500);
    QVERIFY(broker.start());
    feedFor(750);
    // Every frame fed must end up in one of the two counts; one that is still kept or under way is
    // in neither, so the wait goes on.
    QVERIFY(RunUntil([&] {
        const Publisher::Counters counters = publisher.counters();
        return counters.delivered + counters.lost == fed;
    }));
    // A gap counts only when a later frame arrives, so this also needs the last frame to come
    // through. The stretch fed after the broker's return sees to that.
    QVERIFY(RunUntil([&] {
        const Arrived arrived = arrivedOn(subscriber, "lab/board/in");
        return arrived.frames.size() + arrived.missing == fed;
    }));
    const Arrived arrived = arrivedOn(subscriber, "lab/board/in");
    const Publisher::Counters counters = publisher.counters();
    // The frames kept during the outage stay within the bound, so any loss below comes from the
    // connection and not from the store.
    QCOMPARE(counters.droppedForBroker, std::uint64_t(0));
    if (qos == 1) {
        // Repeats are not checked for QoS 1, which promises delivery at least once; arrivedOn has
        // already taken them out.
        QCOMPARE(arrived.missing, std::uint64_t(0));
        QCOMPARE(counters.lost, std::uint64_t(0));
        const QString counted = checkCounted(arrived.frames);
        QVERIFY2(counted.isEmpty(), qPrintable(counted));
    } else {
        // What the publisher knows it lost, the subscriber misses too; it may miss more, which
        // went into the socket as the broker ended.
        QVERIFY(arrived.missing >= counters.lost);
        QCOMPARE(arrived.repeated, std::uint64_t(0));
        // Whatever was kept while the broker was away arrived.
        QVERIFY2(arrived.missing < 1000, qPrintable(QString::number(arrived.missing)));
    }
}

void TestPublisher::keptFramesBeyondTheBoundDropTheOldest()
{
    BrokerOptions options;
    options.persistence = true;
    Broker broker(dir_->path(), options);
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    {
        // Connects only to leave a session behind. When the broker is back it queues the batches
        // for this client, even if they arrive before the subscriber does.
        Subscriber subscriber(broker.port(), "lab/board/in", "test-subscriber");
        QVERIFY(subscriber.awaitSubscribed());
    }
    broker.stop(SIGTERM);
    PublishSettings settings = settingsFor(broker);
    settings.keptBound = 1000;
    Publisher publisher(settings);
    QString failed;
    // Connected before start, so that a failure reported early is not missed.
    connect(&publisher, &Publisher::firstConnectFailed, this,
            [&](const QString &reason) { failed = reason; });
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return !failed.isEmpty(); }));
    feedCounted(publisher, 0, 1500);
    // Read directly after feeding, with no wait: frames over the bound have to be dropped and
    // counted within the call that brings them.
    QCOMPARE(publisher.counters().droppedForBroker, std::uint64_t(500));
    QVERIFY(publisher.brokerStatus().endsWith(", 500 frames dropped"));
    QVERIFY(broker.start());
    // The same client name as above, which resumes the stored session.
    Subscriber subscriber(broker.port(), "lab/board/in", "test-subscriber");
    QVERIFY(RunUntil([&] { return publisher.counters().delivered == 1000; }));
    QVERIFY(RunUntil([&] { return arrivedOn(subscriber, "lab/board/in").frames.size() == 1000; }));
    const std::vector<ReceivedMessage> batches = subscriber.on("lab/board/in");
    // Frames 0 to 499 were dropped, and the numbering shows it: the first batch begins at 500 and
    // is not renumbered from 0.
    QCOMPARE(QJsonDocument::fromJson(batches.front().payload).object()["first"].toInteger(), 500);
    const QString counted = checkCounted(arrivedOn(subscriber, "lab/board/in").frames, 500);
    QVERIFY2(counted.isEmpty(), qPrintable(counted));
}

void TestPublisher::connectionsThatCannotBeMadeAreToldWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // The three rows fail at different stages: at the login, in the TLS handshake, and before
    // there is a connection at all.
    QTest::newRow("wrong password") << "password"
                                    << "not authorised";
    QTest::newRow("TLS with the wrong authority") << "tls"
                                                  << "certificate verify failed";
    QTest::newRow("nothing listening") << "nothing"
                                       << "Connection refused";
}

void TestPublisher::connectionsThatCannotBeMadeAreToldWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    BrokerOptions options;
    QString caFile;
    if (kind == "password")
        options.users = {{"lab", "right"}};
    if (kind == "tls") {
        // Two separate authorities: the broker shows a certificate from the first, while the
        // publisher is given only the second to check it against.
        const auto server = MakeCertificates(dir_->path(), "server");
        const auto other = MakeCertificates(dir_->path(), "other");
        QVERIFY(server && other);
        options.certFile = server->certFile;
        options.keyFile = server->keyFile;
        caFile = other->caFile;
    }
    Broker broker(dir_->path(), options);
    // In the "nothing" row the broker is never started, and the object only supplies an address
    // where no one listens.
    if (kind != "nothing" && !broker.start())
        QSKIP(qPrintable(broker.why()));
    PublishSettings settings = settingsFor(broker);
    // The same login serves all rows. In the other two the connection fails before a login is
    // looked at, so it cannot change their reason.
    settings.mqtt.user = "lab";
    settings.mqtt.password = "wrong";
    settings.mqtt.caFile = caFile;
    Publisher publisher(settings);
    QString failed;
    connect(&publisher, &Publisher::firstConnectFailed, this,
            [&](const QString &why) { failed = why; });
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return !failed.isEmpty(); }));
    QVERIFY2(failed.contains(reason), qPrintable(failed));
    QVERIFY(publisher.brokerStatus().startsWith("MQTT: broker unreachable"));
}

// The counterpart to the refusals above: TLS and a login again, now with the matching authority
// and password. It shows that those rows fail for their wrong setting and not because of the
// setup.
void TestPublisher::tlsWithTheRightAuthorityPublishes()
{
    const auto certificates = MakeCertificates(dir_->path(), "server");
    QVERIFY(certificates);
    BrokerOptions options;
    options.certFile = certificates->certFile;
    options.keyFile = certificates->keyFile;
    options.users = {{"lab", "right"}};
    Broker broker(dir_->path(), options);
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    PublishSettings settings = settingsFor(broker);
    settings.mqtt.caFile = certificates->caFile;
    settings.mqtt.user = "lab";
    settings.mqtt.password = "right";
    Publisher publisher(settings);
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return publisher.brokerConnected(); }));
    feedCounted(publisher, 0, 300);
    QVERIFY(RunUntil([&] { return publisher.counters().delivered == 300; }));
}

void TestPublisher::setpointsReachTheSenderOrAreRefused()
{
    Broker broker(dir_->path());
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    Subscriber subscriber(broker.port(), "lab/board/#");
    QVERIFY(subscriber.awaitSubscribed());
    PublishSettings settings = settingsFor(broker);
    settings.setpoints = true;
    // Declared before the publisher and so destroyed after it, since the callback refers to it for
    // as long as the publisher lives.
    SentRecord line;
    Publisher publisher(settings, [&](const OutgoingFrame &frame) {
        if (line.answer)
            line.frames.push_back(frame.bytes());
        return line.answer;
    });
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return publisher.brokerConnected(); }));
    // Subscribed once the broker passes a setpoint on: the first may come before.
    QVERIFY(RunUntil([&] {
        // Sent again on every turn of the wait, because a setpoint published before the
        // publisher's subscription stands is not delivered to it. Several probes may get through.
        subscriber.publish("lab/board/setpoint", "[1]");
        QTest::qWait(50);
        return !line.frames.empty();
    }));
    // A probe still on its way lands now, before the cases are counted.
    QTest::qWait(300);
    line.frames.clear();
    // The counter cannot be cleared like the list, so the checks at the end count from here.
    const std::uint64_t probes = publisher.counters().setpointsSent;

    // The two good messages come first and the four refused ones after them, so refusal i belongs
    // to case i + 2.
    const QList<QPair<QByteArray, QString>> cases{
        {"[21.5, 0.25]", {}},
        {R"({"3": 25, "1": -1})", {}},
        {"[1, 2", "not JSON"},
        {"[1e39]", "beyond the float range"},
        {"[1,2,3,4,5,6,7,8,9,10,11]", "at most 10 values"},
        {R"({"12": 1})", "there is no slot"},
    };
    for (const auto &[message, refusal] : cases)
        QVERIFY(subscriber.publish("lab/board/setpoint", message));
    const auto refusals = [&] {
        std::vector<QJsonObject> found;
        for (const ReceivedMessage &message : subscriber.on("lab/board/status")) {
            const QJsonObject event = QJsonDocument::fromJson(message.payload).object();
            // The online state is an object on the same topic but has no event, so it is passed
            // over.
            if (event["event"] == "refused")
                found.push_back(event);
        }
        return found;
    };
    // The good setpoints went out first, so once the fourth refusal is back both of their frames
    // have been recorded.
    QVERIFY(RunUntil([&] { return refusals().size() == 4; }));
    QCOMPARE(line.frames,
             (std::vector<QByteArray>{FrameBytes({21.5f, 0.25f}), FrameBytes({-1, 25})}));
    const std::vector<QJsonObject> refused = refusals();
    for (std::size_t i = 0; i < refused.size(); ++i) {
        QVERIFY2(refused[i]["reason"].toString().contains(cases[qsizetype(i) + 2].second),
                 qPrintable(refused[i]["reason"].toString()));
        // The refusal repeats the message as it came, broken JSON included, so a sender can tell
        // which one is meant.
        QCOMPARE(refused[i]["setpoint"].toString().toUtf8(), cases[qsizetype(i) + 2].first);
    }

    // A line that cannot take the frame refuses it with its own words, and nothing is kept.
    line.answer = Status::failure("The device is not reading.");
    QVERIFY(subscriber.publish("lab/board/setpoint", "[5]"));
    QVERIFY(RunUntil([&] { return refusals().size() == 5; }));
    QCOMPARE(refusals().back()["reason"].toString(), QString("The device is not reading."));
    // Only the two good cases were added: a frame that the line turns down counts as refused,
    // which makes five with the four above.
    QCOMPARE(publisher.counters().setpointsSent, probes + 2);
    QCOMPARE(publisher.counters().setpointsRefused, std::uint64_t(5));
}

void TestPublisher::aFloodOfSetpointsIsBounded()
{
    Broker broker(dir_->path());
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    // Listens to the status topic alone, so the flood does not come back to it.
    Subscriber subscriber(broker.port(), "lab/board/status");
    QVERIFY(subscriber.awaitSubscribed());
    PublishSettings settings = settingsFor(broker);
    settings.setpoints = true;
    std::uint64_t sent = 0;
    Publisher publisher(settings, [&](const OutgoingFrame &) {
        ++sent;
        return Status();
    });
    QVERIFY(publisher.start());
    QVERIFY(RunUntil([&] { return publisher.brokerConnected(); }));
    QVERIFY(RunUntil([&] {
        // QoS 0, as for the flood below, so the broker does not have to confirm each message.
        subscriber.publish("lab/board/setpoint", "[1]", 0);
        QTest::qWait(50);
        return sent > 0;
    }));
    QTest::qWait(300);
    // Counted in the callback, which accepts everything, so it matches the publisher's own
    // setpointsSent and can be taken from either count.
    const std::uint64_t before = sent;
    // The flood arrives while the event loop is busy elsewhere, as a long redraw would keep it.
    constexpr int kFlood = 5000;
    for (int i = 0; i < kFlood; ++i)
        QVERIFY(subscriber.publish("lab/board/setpoint", "[2]", 0));
    // A plain sleep, not qWait, which would run the event loop and let the publisher empty its
    // queue while the flood comes in.
    QThread::msleep(1500);
    QVERIFY(RunUntil([&] {
        // Dropped setpoints count as refused, so the two counts together must reach all 5,000. The
        // probes were accepted and leave the refused count at 0.
        const Publisher::Counters counters = publisher.counters();
        return counters.setpointsSent - before + counters.setpointsRefused == kFlood;
    }));
    // At most the bound waited for the event loop; the rest were dropped, and that is told.
    QVERIFY2(sent - before <= MqttLink::kMaxWaitingMessages,
             qPrintable(QString::number(sent - before)));
    // The notice goes out through the broker, so it can arrive later than the counters change.
    QVERIFY(RunUntil([&] {
        for (const ReceivedMessage &message : subscriber.on("lab/board/status")) {
            if (message.payload.contains("setpoints were dropped"))
                return true;
        }
        return false;
    }));
}

void TestPublisher::everyPointCountedBackFromInfluxDb()
{
    Broker broker(dir_->path());
    if (!broker.start())
        QSKIP(qPrintable(broker.why()));
    Influxd influx(dir_->path());
    if (!influx.start())
        QSKIP(qPrintable(influx.why()));
    // The database must exist before the first write; a missing one is what the second half of the
    // test is about.
    QVERIFY(influx.query("CREATE DATABASE lab"));
    PublishSettings settings = settingsFor(broker);
    settings.influx = *ReadInfluxUrl(influx.url("lab"));
    settings.names.incoming[0] = "Temperature";
    Publisher publisher(settings);
    QVERIFY(publisher.start());
    constexpr std::uint64_t kFrames = 12'000;
    // Fed without waiting for any connection, so the first frames have to be kept until the
    // database takes them.
    feedCounted(publisher, 0, kFrames);
    QVERIFY(RunUntil([&] { return publisher.counters().written == kFrames; }));
    // The twenty frames of a chunk share a time, and points with equal times would merge into one.
    // The full 12,000 therefore shows that each frame got a time of its own.
    QCOMPARE(influx.countPoints("lab", "Temperature"), std::optional<qint64>(kFrames));
    // The last channel, under its default name, shows that whole frames arrive and not just their
    // first value.
    QCOMPARE(influx.countPoints("lab", "channel 10"), std::optional<qint64>(kFrames));
    QVERIFY(publisher.databaseStatus().startsWith("InfluxDB: "));

    // A database that does not exist is refused, with InfluxDB's reason.
    PublishSettings missing = settingsFor(broker);
    missing.influx = *ReadInfluxUrl(influx.url("nothere"));
    Publisher refused(missing);
    QString why;
    connect(&refused, &Publisher::databaseRefused, this,
            [&](const QString &reason) { why = reason; });
    QVERIFY(refused.start());
    // Ten frames are enough: they give the publisher something to write, and the database's answer
    // to that brings the reason.
    feedCounted(refused, 0, 10);
    QVERIFY(RunUntil([&] { return !why.isEmpty(); }));
    QVERIFY2(why.contains("database not found"), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestPublisher)
#include "tst_publisher.moc"
