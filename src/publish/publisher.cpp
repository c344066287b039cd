/*
 * Moves frames from the line to an MQTT broker and, if one is set, an InfluxDB database, and takes
 * setpoints the other way. Frames enter through keep into one queue, from which pumpBroker and
 * pumpDatabase each read at their own pace; a timer, a full batch and confirmations set them
 * going. pending_ remembers how many frames each unconfirmed batch carried, so that they can be
 * counted as delivered or lost. Calls are expected in the order start, frames and line events,
 * finish.
 */
#include "publisher.h"

#include "setpoint_reading.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocale>

namespace sdx {
namespace {

constexpr qsizetype kToldSetpointBytes = 200;

QString megabytes(std::size_t bytes)
{
    return QLocale().toString(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QString count(double value)
{
    return QLocale().toString(qint64(std::llround(value)));
}

// Empty boxes are told as channel N, counted from one; unlike the database's field names, repeated
// names stay as they are.
void appendNames(std::string &out, const std::array<QString, kSlotCount> &names)
{
    out += '[';
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (i > 0)
            out += ',';
        const QString name = names[i].trimmed();
        AppendJsonString(out, name.isEmpty() ? QStringLiteral("channel %1").arg(i + 1) : name);
    }
    out += ']';
}

} // namespace

QString DefaultTopicPrefix(int portNumber)
{
    return QStringLiteral("sdx/%1").arg(portNumber);
}

Status CheckTopicPrefix(const QString &prefix)
{
    // MQTT reserves + and # for subscriptions and forbids the null character in topics. The length
    // is measured in UTF-8 bytes, the form the topic is sent in, so ä counts twice.
    if (prefix.isEmpty() || prefix.contains(u'+') || prefix.contains(u'#')
        || prefix.startsWith(u'/') || prefix.endsWith(u'/') || prefix.contains(QChar(0))
        || prefix.toUtf8().size() > 1000)
        return Status::failure(QStringLiteral("'%1' cannot be a topic prefix: it needs a text "
                                              "without '+', '#' and a leading or trailing '/'")
                                   .arg(prefix));
    return Status();
}

Publisher::Publisher(PublishSettings settings, Sender sender, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), sender_(std::move(sender)),
      kept_(settings_.keptBound)
{
    const QByteArray prefix = settings_.prefix.toUtf8();
    inTopic_ = prefix + "/in";
    outTopic_ = prefix + "/out";
    statusTopic_ = prefix + "/status";
    namesTopic_ = prefix + "/names";
    setpointTopic_ = prefix + "/setpoint";
    // Without a database its reader must not hold frames back, or the queue would fill up to its
    // bound.
    kept_.setInUse(KeptFrames::Reader::Database, settings_.influx.has_value());
    if (settings_.influx) {
        influx_ = std::make_unique<InfluxLink>(*settings_.influx, this);
        connect(influx_.get(), &InfluxLink::written, this, [this](std::size_t points) {
            counters_.written += points;
            databaseTrouble_.clear();
            pumpDatabase();
        });
        // Told once per outage: the signal stays quiet until a successful write has cleared
        // databaseTrouble_.
        connect(influx_.get(), &InfluxLink::trouble, this, [this](const QString &reason) {
            const bool told = !databaseTrouble_.isEmpty();
            databaseTrouble_ = reason;
            if (!told)
                Q_EMIT databaseTrouble(reason);
        });
        connect(influx_.get(), &InfluxLink::refused, this,
                [this](const QString &reason, std::size_t points) {
                    counters_.refusedPoints += points;
                    databaseTrouble_ = reason;
                    // Nothing here sets this back, so pumpDatabase sends no more for the life of
                    // this object.
                    databaseRefused_ = true;
                    Q_EMIT databaseRefused(reason);
                });
    }
    connect(&link_, &MqttLink::connected, this, &Publisher::onConnected);
    connect(&link_, &MqttLink::connectFailed, this, &Publisher::onConnectFailed);
    connect(&link_, &MqttLink::disconnected, this, &Publisher::onDisconnected);
    connect(&link_, &MqttLink::published, this, &Publisher::onPublished);
    connect(&link_, &MqttLink::messageArrived, this, &Publisher::onMessage);
    // keep sends only once a full batch waits; the timer sends what is left over on a slow line.
    pumpTimer_.setInterval(kBatchIntervalMs);
    connect(&pumpTimer_, &QTimer::timeout, this, &Publisher::pump);
    rateTimer_.setInterval(1000);
    connect(&rateTimer_, &QTimer::timeout, this, &Publisher::sampleRates);
}

Publisher::~Publisher()
{
    link_.stop();
}

Status Publisher::start(RecordStart at)
{
    start_ = at;
    writer_.emplace(at);
    lines_.emplace(at, settings_.portName, settings_.names);
    stamps_.emplace(at);
    MqttSettings mqtt = settings_.mqtt;
    // The broker publishes this by itself when the connection breaks; for an orderly end finish
    // sends the same text.
    mqtt.willTopic = statusTopic_;
    mqtt.willMessage = R"({"state":"offline"})";
    // The password is libmosquitto's from here on; this copy is not kept.
    settings_.mqtt.password.clear();
    if (Status started = link_.start(mqtt); !started)
        return started;
    // Only a link that started sets running_; until then keep drops frames and finish returns at
    // once.
    running_ = true;
    pumpTimer_.start();
    rateTimer_.start();
    return Status();
}

Publisher::Undelivered Publisher::finish(std::chrono::milliseconds within)
{
    if (!running_)
        return {kept_.waiting(KeptFrames::Reader::Broker),
                kept_.waiting(KeptFrames::Reader::Database)};
    // From here keep takes no new frames and onMessage refuses setpoints, so what is left can only
    // shrink.
    running_ = false;
    const QDeadlineTimer deadline(within);
    // The link delivers its confirmations through queued calls, which would not run while this
    // function blocked; hence a nested event loop, with a check every 5 ms.
    QEventLoop loop;
    QTimer check;
    bool goodbyeSent = false;
    std::optional<int> goodbye;
    const auto brokerDone = [&] {
        return !link_.isConnected()
               || (kept_.waiting(KeptFrames::Reader::Broker) == 0 && pending_.empty());
    };
    // A database in trouble is not waited for; its frames are counted as undelivered below.
    const auto databaseDone = [&] {
        return !influx_ || !databaseTrouble_.isEmpty()
               || (kept_.waiting(KeptFrames::Reader::Database) == 0 && !influx_->busy());
    };
    connect(&check, &QTimer::timeout, &loop, [&] {
        pump();
        // The goodbye goes out only after the frames are confirmed. It is needed because an
        // orderly disconnect makes the broker discard the will, and the retained online status
        // would stand.
        if (brokerDone() && !goodbyeSent && link_.isConnected()) {
            goodbyeSent = true;
            if (Result<int> id = link_.publish(statusTopic_, R"({"state":"offline"})", 1, true))
                goodbye = *id;
        }
        // True too when the goodbye could not be published, as there is then no id to wait for.
        const bool saidGoodbye = !link_.isConnected() || (goodbyeSent && !goodbye);
        if ((brokerDone() && saidGoodbye && databaseDone()) || deadline.hasExpired())
            loop.quit();
    });
    connect(&link_, &MqttLink::published, &loop, [&](int id) {
        if (goodbye == id)
            goodbye.reset();
    });
    check.start(5);
    loop.exec();
    pumpTimer_.stop();
    rateTimer_.stop();
    Undelivered undelivered{kept_.waiting(KeptFrames::Reader::Broker),
                            kept_.waiting(KeptFrames::Reader::Database)};
    // Messages handed over but unconfirmed have left the queue already, so their frames are added
    // here, before stop ends the link.
    for (const auto &[id, pending] : pending_)
        undelivered.broker += pending.frames;
    if (influx_)
        undelivered.database += influx_->pointsUnderWay();
    link_.stop();
    return undelivered;
}

void Publisher::framesReceived(const FrameBatch &batch)
{
    for (const Frame &frame : batch.frames)
        keep(Direction::Received, frame, batch.receivedAt);
}

void Publisher::frameSent(const SentFrame &frame)
{
    keep(Direction::Sent, frame.values, frame.sentAt);
}

void Publisher::keep(Direction direction, const Frame &values, LineTime at)
{
    if (!running_)
        return;
    // Each direction has its own numbers. A frame that the queue later pushes out keeps the number
    // it used, which leaves the gap that a subscriber can see.
    std::uint64_t &next = direction == Direction::Received ? nextIn_ : nextOut_;
    kept_.push({values, at, next++, direction});
    if (kept_.waiting(KeptFrames::Reader::Broker) >= kBatchFrames)
        pumpBroker();
}

void Publisher::lineLost(LineTime at)
{
    publishEvent(R"({"event":"lost","time":)" + stampText(at) + "}");
}

void Publisher::lineBack(LineTime at)
{
    publishEvent(R"({"event":"back","time":)" + stampText(at) + "}");
}

std::string Publisher::stampText(LineTime at)
{
    std::string stamp;
    if (stamps_)
        stamps_->appendStamp(stamp, at);
    std::string text;
    // The stamp has the form "time,seconds," and only the part before the first comma is wanted.
    // Before start there is no stamp and the result is an empty JSON string.
    AppendJsonString(text, QString::fromUtf8(stamp.substr(0, stamp.find(','))));
    return text;
}

void Publisher::publishEvent(const std::string &json)
{
    // An event while the broker is away is not kept: the status that follows the return says
    // the line's state.
    if (link_.isConnected())
        (void)link_.publish(statusTopic_, json, 1, false);
}

void Publisher::pump()
{
    pumpBroker();
    pumpDatabase();
}

void Publisher::pumpBroker()
{
    using Reader = KeptFrames::Reader;
    // Fills the window until it is full or nothing waits; onPublished comes back here as soon as a
    // place is free.
    while (writer_ && link_.isConnected() && link_.inFlight() < MqttLink::kWindow) {
        const std::size_t waiting = kept_.waiting(Reader::Broker);
        if (waiting == 0)
            return;
        const OutboundFrame &first = kept_.at(Reader::Broker, 0);
        // A batch has one topic and one first number, so it ends where the direction changes: in,
        // in, out, in gives batches of 2, 1 and 1 frames.
        std::size_t frames = 1;
        while (frames < waiting && frames < kBatchFrames
               && kept_.at(Reader::Broker, frames).direction == first.direction)
            ++frames;
        payload_.clear();
        writer_->begin(payload_, first.number);
        for (std::size_t i = 0; i < frames; ++i)
            writer_->add(payload_, kept_.at(Reader::Broker, i));
        writer_->end(payload_);
        const Result<int> id
            = link_.publish(first.direction == Direction::Received ? inTopic_ : outTopic_, payload_,
                            settings_.qos, false);
        if (!id)
            return;
        // Noted after the call, which is early enough as the confirmation comes through the event
        // loop. first refers into the queue and must not be used after take.
        pending_[*id] = {frames, settings_.qos};
        kept_.take(Reader::Broker, frames);
    }
}

void Publisher::pumpDatabase()
{
    using Reader = KeptFrames::Reader;
    while (influx_ && lines_ && !influx_->busy() && !databaseRefused_) {
        const std::size_t frames = std::min(kept_.waiting(Reader::Database), kInfluxBatch);
        if (frames == 0)
            return;
        payload_.clear();
        std::size_t points = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t before = payload_.size();
            lines_->append(payload_, kept_.at(Reader::Database, i));
            // A frame without a finite value adds no text; it is taken from the queue but not
            // counted as a point.
            points += payload_.size() > before ? 1 : 0;
        }
        kept_.take(Reader::Database, frames);
        if (points > 0)
            influx_->send(QByteArray(payload_.data(), qsizetype(payload_.size())), points);
    }
}

void Publisher::onConnected()
{
    // Runs after each connection, not just the first: the retained online status has to replace
    // the offline one of the will, and the clean session has forgotten the subscription. Frames go
    // last, behind status and names.
    everConnected_ = true;
    brokerTrouble_.clear();
    std::string status = R"({"state":"online","port":)";
    AppendJsonString(status, settings_.portName);
    status += R"(,"device":)";
    AppendJsonString(status, settings_.device);
    status += R"(,"baud":)" + std::to_string(settings_.baud) + "}";
    (void)link_.publish(statusTopic_, status, 1, true);
    std::string names = R"({"in":)";
    appendNames(names, settings_.names.incoming);
    names += R"(,"out":)";
    appendNames(names, settings_.names.outgoing);
    names += '}';
    (void)link_.publish(namesTopic_, names, 1, true);
    if (settings_.setpoints)
        (void)link_.subscribe(setpointTopic_, 1);
    Q_EMIT brokerConnectedChanged(true);
    pumpBroker();
}

void Publisher::onConnectFailed(const QString &reason)
{
    // Until the first success every failed try is signalled; after it, a reason that repeats the
    // last one stays silent.
    const bool told = brokerTrouble_ == reason;
    brokerTrouble_ = reason;
    if (!everConnected_)
        Q_EMIT firstConnectFailed(reason);
    else if (!told)
        Q_EMIT brokerTrouble(reason);
}

void Publisher::onDisconnected(const QString &reason)
{
    brokerTrouble_ = reason;
    // What libmosquitto had not sent at QoS 0 it drops when it connects again; QoS 1 messages it
    // sends again.
    int forgotten = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.qos == 0) {
            counters_.lost += it->second.frames;
            ++forgotten;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // Without this the lost messages would hold their places for good, and after 32 of them
    // pumpBroker would send nothing more. QoS 1 messages keep both place and entry, since their
    // ids are still to be confirmed.
    link_.forget(forgotten);
    Q_EMIT brokerConnectedChanged(false);
    Q_EMIT brokerTrouble(reason);
}

void Publisher::onPublished(int id)
{
    // Status, names and goodbye messages have no entry in pending_ and only free a place in the
    // window.
    if (const auto it = pending_.find(id); it != pending_.end()) {
        counters_.delivered += it->second.frames;
        pending_.erase(it);
    }
    pumpBroker();
}

void Publisher::onMessage(const QByteArray &topic, const QByteArray &payload)
{
    if (topic != setpointTopic_ || !settings_.setpoints)
        return;
    tellDroppedSetpoints();
    const Result<OutgoingPanel> panel = ReadSetpoint(payload);
    if (!panel) {
        refuse(panel.reason(), payload);
        return;
    }
    const OutgoingFrame frame = OutgoingFrame::build(*panel);
    if (!frame.ok()) {
        refuse(frame.error().reason, payload);
        return;
    }
    if (!running_ || !sender_) {
        refuse(QStringLiteral("the line takes no setpoints now"), payload);
        return;
    }
    if (Status sent = sender_(frame); !sent) {
        refuse(sent.reason(), payload);
        return;
    }
    ++counters_.setpointsSent;
}

void Publisher::tellDroppedSetpoints()
{
    const std::uint64_t dropped = link_.droppedMessages();
    if (dropped <= droppedSetpointsTold_)
        return;
    // The link's counter only grows, so the part above droppedSetpointsTold_ is new: 5 dropped
    // with 3 told adds 2. refuse gets no setpoint and therefore does not count them again.
    counters_.setpointsRefused += dropped - droppedSetpointsTold_;
    refuse(QStringLiteral("%1 setpoints were dropped: they came faster than the line takes them")
               .arg(dropped - droppedSetpointsTold_),
           {});
    droppedSetpointsTold_ = dropped;
}

void Publisher::refuse(const QString &reason, QByteArrayView setpoint)
{
    if (!setpoint.isEmpty())
        ++counters_.setpointsRefused;
    std::string json = R"({"event":"refused","reason":)";
    AppendJsonString(json, reason);
    if (!setpoint.isEmpty()) {
        json += R"(,"setpoint":)";
        AppendJsonString(
            json, QString::fromUtf8(setpoint.first(std::min(setpoint.size(), kToldSetpointBytes))));
    }
    json += '}';
    publishEvent(json);
    Q_EMIT setpointRefused(reason);
}

Publisher::Counters Publisher::counters() const
{
    Counters counters = counters_;
    counters.droppedForBroker = kept_.dropped(KeptFrames::Reader::Broker);
    counters.droppedForDatabase = kept_.dropped(KeptFrames::Reader::Database);
    counters.keptBytes = kept_.bytes();
    return counters;
}

void Publisher::sampleRates()
{
    tellDroppedSetpoints();
    // The timer runs once a second, so the difference is the rate per second.
    brokerRate_ = double(counters_.delivered - lastDelivered_);
    databaseRate_ = double(counters_.written - lastWritten_);
    lastDelivered_ = counters_.delivered;
    lastWritten_ = counters_.written;
}

QString Publisher::brokerStatus() const
{
    const QString broker = settings_.mqtt.broker.shown();
    QString text;
    // Connecting is shown only until the first failure; after that a missing connection reads as
    // unreachable, even if none ever stood.
    if (link_.isConnected())
        text = QStringLiteral("MQTT: %1 frames/s to %2").arg(count(brokerRate_), broker);
    else if (!everConnected_ && brokerTrouble_.isEmpty())
        text = QStringLiteral("MQTT: connecting to %1").arg(broker);
    else
        text = QStringLiteral("MQTT: broker unreachable, %1 kept").arg(megabytes(kept_.bytes()));
    const Counters now = counters();
    if (now.droppedForBroker + now.lost > 0)
        text += QStringLiteral(", %1 frames dropped")
                    .arg(count(double(now.droppedForBroker + now.lost)));
    return text;
}

QString Publisher::databaseStatus() const
{
    if (!influx_)
        return {};
    const QString database = influx_->address().shown;
    QString text
        = databaseTrouble_.isEmpty()
              ? QStringLiteral("InfluxDB: %1 points/s to %2").arg(count(databaseRate_), database)
              : QStringLiteral("InfluxDB: %1 unreachable, %2 frames kept")
                    .arg(database, count(double(kept_.waiting(KeptFrames::Reader::Database))));
    if (databaseRefused_)
        text = QStringLiteral("InfluxDB: %1").arg(databaseTrouble_);
    if (const std::uint64_t dropped = kept_.dropped(KeptFrames::Reader::Database); dropped > 0)
        text += QStringLiteral(", %1 frames dropped").arg(count(double(dropped)));
    return text;
}

bool Publisher::troubled() const
{
    // Also true while the first connection is still being made.
    return !link_.isConnected() || !databaseTrouble_.isEmpty();
}

} // namespace sdx
