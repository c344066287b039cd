#pragma once

// The publisher: every frame received and sent, to an MQTT broker and, if asked, to InfluxDB;
// setpoints from the broker back to the line. A listener of the received stream (every frame)
// and of the sent frames, on the event loop:
//
//   frames, both ways --> KeptFrames (bounded) --every kBatchIntervalMs, while the broker is
//                             |                  connected and fewer than MqttLink::kWindow
//                             |                  messages wait for it--> PREFIX/in, PREFIX/out:
//                             |                  batches of up to kBatchFrames (publish_format.h)
//                             \--one request at a time--> InfluxDB, up to kInfluxBatch points
//   PREFIX/setpoint --ReadSetpoint--> the sender (the line's bounded queue, as Send) --> the line,
//                                     and back here as a sent frame, so it goes to PREFIX/out
//                  \--refused--> {"event":"refused","reason":...} on PREFIX/status
//
//   PREFIX/status   retained: {"state":"online","port":"COM301","device":...,"baud":115200} while
//                   connected, {"state":"offline"} after (the last will, when the program could
//                   not say goodbye); not retained: {"event":"lost"|"back","time":...} and
//                   refusals
//   PREFIX/names    retained: {"in":[10 names],"out":[10 names]}
//
// A broker or a database that goes away stalls nothing: the frames wait in KeptFrames, within its
// bound, and go out in order once it is back (libmosquitto connects again after its back-off;
// the database link tries again after its own). At QoS 1 a batch that libmosquitto handed over
// but that the broker did not acknowledge is sent again, so a batch can arrive twice (its "first"
// tells); at QoS 0 such batches are gone, and counted as lost.

#include "core/result.h"
#include "influx_link.h"
#include "kept_frames.h"
#include "mqtt_link.h"
#include "protocol/outgoing_frame.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "publish_format.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sdx {

struct PublishSettings {
    MqttSettings mqtt;
    // Topics are PREFIX/in, PREFIX/out, PREFIX/status, PREFIX/names and PREFIX/setpoint.
    QString prefix;
    int qos = 1;
    bool setpoints = false;
    std::optional<InfluxAddress> influx;
    std::size_t keptBound = KeptFrames::kDefaultBound;
    // The line, as PREFIX/status tells it and the database's points are tagged.
    QString portName;
    QString device;
    qint32 baud = 0;
    ChannelNames names;
};

// "sdx/301" for COM301: the topic prefix when none is given.
QString DefaultTopicPrefix(int portNumber);
// Why not when the text cannot be a topic prefix (empty, wildcards, a leading or trailing '/').
Status CheckTopicPrefix(const QString &prefix);

class Publisher : public QObject, public FrameListener, public SentListener {
    Q_OBJECT

public:
    using Sender = std::function<Status(const OutgoingFrame &frame)>;

    static constexpr std::size_t kBatchFrames = 250;
    static constexpr std::size_t kInfluxBatch = 5000;
    static constexpr int kBatchIntervalMs = 20;
    static constexpr std::chrono::milliseconds kFinishTime{2000};

    explicit Publisher(PublishSettings settings, Sender sender = {}, QObject *parent = nullptr);
    ~Publisher() override;

    // Starts connecting to the broker; fails at once for what cannot work (see MqttLink::start).
    Status start(RecordStart at = RecordStart::now());

    struct Undelivered {
        std::uint64_t broker = 0;
        std::uint64_t database = 0;
    };
    // Delivers what it can within the time, says goodbye to the broker and stops; what was kept
    // and not delivered. Runs the event loop meanwhile. Frames that arrive after it are ignored.
    Undelivered finish(std::chrono::milliseconds within = kFinishTime);
    bool running() const { return running_; }

    void framesReceived(const FrameBatch &batch) override;
    void frameSent(const SentFrame &frame) override;
    void lineLost(LineTime at = LineClock::now());
    void lineBack(LineTime at = LineClock::now());

    struct Counters {
        // Frames the broker took (QoS 1: acknowledged; QoS 0: sent), points the database took.
        std::uint64_t delivered = 0;
        std::uint64_t written = 0;
        // Frames dropped from the kept ones beyond the bound, for each.
        std::uint64_t droppedForBroker = 0;
        std::uint64_t droppedForDatabase = 0;
        // QoS 0 frames that were on their way when the broker went away; points the database
        // refused.
        std::uint64_t lost = 0;
        std::uint64_t refusedPoints = 0;
        std::uint64_t setpointsSent = 0;
        std::uint64_t setpointsRefused = 0;
        std::size_t keptBytes = 0;
    };
    Counters counters() const;
    bool brokerConnected() const { return link_.isConnected(); }
    const PublishSettings &settings() const { return settings_; }

    // "MQTT: 1,000 frames/s to broker.lab:1883", "MQTT: broker unreachable, 3.2 MB kept", ...
    QString brokerStatus() const;
    // "InfluxDB: 1,000 points/s to host:8086/lab"; empty without a database.
    QString databaseStatus() const;
    // Whether either is in trouble now.
    bool troubled() const;

Q_SIGNALS:
    void brokerConnectedChanged(bool connected);
    // The broker refused or could not be reached before it ever took a frame (the first try).
    void firstConnectFailed(const QString &reason);
    void brokerTrouble(const QString &reason);
    void databaseTrouble(const QString &reason);
    void databaseRefused(const QString &reason);
    void setpointRefused(const QString &reason);

private:
    struct Pending {
        std::size_t frames = 0;
        int qos = 0;
    };

    void keep(Direction direction, const Frame &values, LineTime at);
    void pump();
    void pumpBroker();
    void pumpDatabase();
    void onConnected();
    void onConnectFailed(const QString &reason);
    void onDisconnected(const QString &reason);
    void onPublished(int id);
    void onMessage(const QByteArray &topic, const QByteArray &payload);
    void tellDroppedSetpoints();
    void refuse(const QString &reason, QByteArrayView setpoint);
    void publishEvent(const std::string &json);
    std::string stampText(LineTime at);
    void sampleRates();

    PublishSettings settings_;
    Sender sender_;
    MqttLink link_;
    std::unique_ptr<InfluxLink> influx_;
    KeptFrames kept_;
    std::optional<RecordStart> start_;
    std::optional<BatchWriter> writer_;
    std::optional<InfluxLines> lines_;
    std::optional<CsvRows> stamps_;
    QByteArray inTopic_, outTopic_, statusTopic_, namesTopic_, setpointTopic_;
    std::map<int, Pending> pending_;
    std::uint64_t nextIn_ = 0;
    std::uint64_t nextOut_ = 0;
    Counters counters_;
    std::uint64_t droppedSetpointsTold_ = 0;
    bool running_ = false;
    bool everConnected_ = false;
    QString brokerTrouble_;
    QString databaseTrouble_;
    bool databaseRefused_ = false;
    QTimer pumpTimer_;
    QTimer rateTimer_;
    std::uint64_t lastDelivered_ = 0;
    std::uint64_t lastWritten_ = 0;
    double brokerRate_ = 0;
    double databaseRate_ = 0;
    std::string payload_;
};

} // namespace sdx
