#pragma once

// The link to the MQTT broker, through libmosquitto.
//
// libmosquitto runs the connection on a thread of its own (mosquitto_loop_start): the name
// lookup, the TCP and TLS handshakes, the keep-alive and the reconnection with back-off all block
// in places, and none of that may hold up the window. Everything else stays on the event loop: the
// thread only turns libmosquitto's callbacks into events in a bounded queue, and the event loop
// takes them from there (one queued call whenever the queue was empty). The bounds:
//
//   messages handed to libmosquitto and not yet confirmed    at most kWindow (the caller asks)
//   setpoints that arrived and wait for the event loop       at most kMaxWaitingMessages; more
//                                                             are dropped and counted
//   connection events                                        one per try, and tries are seconds
//                                                             apart (the back-off)
//
// A password given here goes to the broker and nowhere else: it is not logged and not kept once
// it was handed to libmosquitto.

#include "core/result.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>

struct mosquitto;
struct mosquitto_message;

namespace sdx {

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883), with nothing after the port.
struct BrokerAddress {
    QString host;
    quint16 port = 0;
    bool tls = false;

    // "broker.lab:1883", as messages name the broker.
    QString shown() const;
};

// Why not when the text is no broker URL; a password in it is refused, since a command line and
// a URL are both seen by others.
Result<BrokerAddress> ReadBrokerUrl(const QString &text);

struct MqttSettings {
    BrokerAddress broker;
    QString user;
    QString password;
    // For mqtts: the certificates of the authorities to trust; without one, the system's.
    QString caFile;
    QByteArray clientId;
    // Told by the broker to every subscriber of the topic when the link ends without a goodbye.
    QByteArray willTopic;
    QByteArray willMessage;
    // Seconds between tries to connect again, doubling from the least to the most.
    int leastBackOff = 1;
    int mostBackOff = 8;
};

class MqttLink : public QObject {
    Q_OBJECT

public:
    static constexpr int kWindow = 32;
    static constexpr std::size_t kMaxWaitingMessages = 64;

    explicit MqttLink(QObject *parent = nullptr);
    ~MqttLink() override;

    // Starts connecting; fails at once for what cannot work at all (a CA file that is not one, a
    // host that is not known, TLS that libmosquitto refuses to set up).
    Status start(const MqttSettings &settings);
    // Says goodbye to the broker and ends the thread; the last will is not told.
    void stop();

    bool isConnected() const { return connected_.load(); }
    // Messages handed over and not yet confirmed: sent (QoS 0) or acknowledged (QoS 1).
    int inFlight() const { return inFlight_; }
    // The message's id, or why it was not taken (no connection, most likely).
    Result<int> publish(const QByteArray &topic, std::string_view payload, int qos, bool retain);
    Status subscribe(const QByteArray &topic, int qos);
    // Messages that will never be confirmed: QoS 0 ones that were waiting when the connection
    // broke, which libmosquitto drops.
    void forget(int messages) { inFlight_ = std::max(0, inFlight_ - messages); }
    // Messages that arrived while kMaxWaitingMessages were waiting.
    std::uint64_t droppedMessages() const;

Q_SIGNALS:
    void connected();
    // The broker refused the connection (a wrong password, say), or it could not be made (nothing
    // listening, TLS that failed). libmosquitto tries again after its back-off.
    void connectFailed(const QString &reason);
    void disconnected(const QString &reason);
    // The message with this id is sent (QoS 0) or acknowledged (QoS 1).
    void published(int id);
    void messageArrived(const QByteArray &topic, const QByteArray &payload);

private:
    struct Event {
        enum class Kind { Connected, ConnectFailed, Disconnected, Published, Message } kind;
        int code = 0;
        QByteArray topic;
        QByteArray payload;
        QString reason;
    };

    static void onConnect(mosquitto *mosq, void *self, int code);
    static void onDisconnect(mosquitto *mosq, void *self, int code);
    static void onPublish(mosquitto *mosq, void *self, int id);
    static void onMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    static void onLog(mosquitto *mosq, void *self, int level, const char *text);

    void post(Event event);
    void deliver();
    QString failureReason(int code);

    mosquitto *mosq_ = nullptr;
    bool running_ = false;
    std::atomic<bool> connected_{false};
    int inFlight_ = 0;

    mutable std::mutex mutex_;
    std::deque<Event> events_;
    std::size_t waitingMessages_ = 0;
    std::uint64_t droppedMessages_ = 0;
    QString lastError_;
};

} // namespace sdx
