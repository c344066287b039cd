#pragma once

// Debian's real servers for the publishing tests, each started by the test on free loopback
// ports with a configuration and a data folder of its own in a temporary folder, and stopped by
// its process id: the MQTT broker (mosquitto, also with a password file or TLS), and InfluxDB 1.x
// (influxd). A subscriber on libmosquitto's own thread collects what the broker passes on.
//
// A server that is not installed makes start() fail with why; the tests skip with that message.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace sdx::test {

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 FreeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool Listening(quint16 port);

struct BrokerOptions {
    // user:password pairs for a password file; none: anyone may connect.
    QList<QPair<QString, QString>> users;
    // Certificate and key for a TLS listener (PEM files).
    QString certFile;
    QString keyFile;
    // Keeps sessions and their queued messages across a stop and a start.
    bool persistence = false;
};

class Broker {
public:
    Broker(const QString &folder, BrokerOptions options = {});
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Starts (again) on the same port and waits until it listens; false with why() otherwise.
    bool start();
    // Ends it by its process id with the signal and waits for it.
    void stop(int signal = 15);
    QString why() const { return why_; }
    quint16 port() const { return port_; }
    QString url() const;

private:
    QString folder_;
    BrokerOptions options_;
    quint16 port_;
    QProcess process_;
    QString why_;
};

// A CA, and a certificate for 127.0.0.1 that it signed, made by openssl in the folder.
struct TestCertificates {
    QString caFile;
    QString certFile;
    QString keyFile;
};
std::optional<TestCertificates> MakeCertificates(const QString &folder, const QString &name);

struct ReceivedMessage {
    QByteArray topic;
    QByteArray payload;
    bool retained = false;
};

class Subscriber {
public:
    // A persistent session (clientId given, clean session off) keeps what the broker queued for
    // it while it was away, at QoS 1.
    Subscriber(quint16 port, const QByteArray &topic, const QByteArray &clientId = {},
               const QString &caFile = {});
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // Runs the event loop until the subscription is acknowledged.
    bool awaitSubscribed();
    bool publish(const QByteArray &topic, const QByteArray &payload, int qos = 1);
    std::vector<ReceivedMessage> messages() const;
    std::vector<ReceivedMessage> on(const QByteArray &topic) const;
    std::size_t count() const;

private:
    static void onConnect(mosquitto *, void *self, int code);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    mosquitto *mosq_ = nullptr;
    QByteArray topic_;
    mutable std::mutex mutex_;
    std::vector<ReceivedMessage> messages_;
    bool subscribed_ = false;
};

class Influxd {
public:
    explicit Influxd(const QString &folder);
    ~Influxd();
    Influxd(const Influxd &) = delete;
    Influxd &operator=(const Influxd &) = delete;

    bool start();
    void stop();
    QString why() const { return why_; }
    quint16 port() const { return port_; }
    // http://127.0.0.1:PORT/DATABASE
    QString url(const QString &database) const;
    // Runs a statement (CREATE DATABASE x, SELECT ...) and returns InfluxDB's JSON answer.
    std::optional<QByteArray> query(const QString &statement, const QString &database = {});
    // The number of points of the measurement "sdx" with direction "in", by counting a field.
    std::optional<qint64> countPoints(const QString &database, const QString &field);

private:
    QString folder_;
    quint16 port_;
    quint16 rpcPort_;
    QProcess process_;
    QString why_;
};

} // namespace sdx::test
