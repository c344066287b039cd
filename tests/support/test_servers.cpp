/*
 * Runs real mosquitto and influxd processes for tests and talks to them as a client. Both servers
 * take the same path: the constructor picks a port, start() writes a configuration naming it into
 * the folder, launches the program and polls the port until a connection succeeds, and the
 * destructor stops the process. A Subscriber instead lives on two threads: libmosquitto's thread
 * runs the callbacks that fill messages_ and subscribed_, and the test's thread reads them as
 * copies, both under mutex_. InfluxDB is asked over HTTP, with a local event loop making each
 * query synchronous.
 */
#include "test_servers.h"

#include "support/waiting.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

#include <mosquitto.h>

#include <csignal>

namespace sdx::test {
namespace {

// Truncates first, so a second start() replaces the configuration of the first instead of adding
// to it.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The pauses add up to 5 seconds (200 times 25 ms); connection attempts that hang lengthen this by
// up to 200 ms each.
bool awaitListening(quint16 port, QProcess &process)
{
    for (int i = 0; i < 200; ++i) {
        if (process.state() == QProcess::NotRunning)
            return false;
        if (Listening(port))
            return true;
        QThread::msleep(25);
    }
    return false;
}

// Does nothing for a process that is not running, so an explicit stop followed by the destructor's
// is harmless. The check must precede kill(): processId() is then 0, and signalling pid 0 reaches
// the test's whole process group.
void stopProcess(QProcess &process, int signal)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signal);
    // A server gets 10 seconds to end in its own way before SIGKILL, which it cannot catch.
    if (!process.waitForFinished(10'000)) {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
    }
}

// The library must be initialised before any other call into it; the flag lets every Subscriber
// ask for that while it happens once per process.
void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

// Binding port 0 makes the kernel choose a free one. The server closes on return, which is what
// lets the real one bind the same number afterwards.
quint16 FreeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool Listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// The port is chosen here and not in start(), so url() holds before the first start and clients
// find the broker at the same place after a restart.
Broker::Broker(const QString &folder, BrokerOptions options)
    : folder_(folder), options_(std::move(options)), port_(FreeLoopbackPort())
{
    // Errors and normal output go to one log, and appending keeps the output of earlier runs when
    // the broker is started again.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_ + QStringLiteral("/mosquitto.log"), QIODevice::Append);
}

Broker::~Broker()
{
    stop(SIGTERM);
}

QString Broker::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(options_.certFile.isEmpty() ? QStringLiteral("mqtt") : QStringLiteral("mqtts"))
        .arg(port_);
}

bool Broker::start()
{
    // Given explicit folders, findExecutable() searches those and not PATH, which for ordinary
    // users often lacks /usr/sbin.
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) {
        why_ = QStringLiteral("mosquitto is missing; it comes with the Debian package mosquitto "
                              "(scripts/bootstrap)");
        return false;
    }
    QByteArray config = QStringLiteral("listener %1 127.0.0.1\n").arg(port_).toUtf8();
    if (options_.users.isEmpty()) {
        config += "allow_anonymous true\n";
    } else {
        // The file is first written as plain user:password lines, then mosquitto_passwd -U
        // replaces the passwords with hashes in place. Each start() writes it afresh, because -U
        // on an already converted file would hash the hashes. A tool that cannot be run gives a
        // negative result and so fails here too.
        QByteArray users;
        for (const auto &[user, password] : options_.users)
            users += (user + u':' + password + u'\n').toUtf8();
        const QString passwords = folder_ + QStringLiteral("/passwords");
        if (!writeFile(passwords, users)
            || QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                 {QStringLiteral("-U"), passwords})
                   != 0) {
            why_ = QStringLiteral("mosquitto_passwd could not make the password file");
            return false;
        }
        config += "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n";
    }
    // These lines apply to the listener declared above, so they must come after it.
    if (!options_.certFile.isEmpty())
        config += "certfile " + options_.certFile.toUtf8() + "\nkeyfile "
                  + options_.keyFile.toUtf8() + "\n";
    // With autosave_interval 0 mosquitto does not save periodically but when it exits in order.
    // Queued messages therefore survive stop(SIGTERM) and a new start(), while SIGKILL loses what
    // was not yet saved.
    if (options_.persistence)
        config += "persistence true\npersistence_location " + folder_.toUtf8()
                  + "/\nautosave_interval 0\n";
    else
        config += "persistence false\n";
    // Beyond this limit the broker drops messages for a client, so it bounds what an absent
    // subscriber can still receive later.
    config += "max_queued_messages 100000\n";
    const QString path = folder_ + QStringLiteral("/mosquitto.conf");
    if (!writeFile(path, config)) {
        why_ = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    process_.start(program, {QStringLiteral("-c"), path});
    if (!process_.waitForStarted() || !awaitListening(port_, process_)) {
        why_ = QStringLiteral("mosquitto did not listen on port %1").arg(port_);
        // The process may be up without listening; it must not outlive the failed start.
        stop(SIGKILL);
        return false;
    }
    return true;
}

void Broker::stop(int signal)
{
    stopProcess(process_, signal);
}

// Makes a self-signed CA, then a server key with a signing request, then the certificate signed by
// that CA. The name prefixes every file, so different names give independent sets in one folder.
std::optional<TestCertificates> MakeCertificates(const QString &folder, const QString &name)
{
    TestCertificates made{folder + u'/' + name + QStringLiteral("-ca.pem"),
                          folder + u'/' + name + QStringLiteral("-cert.pem"),
                          folder + u'/' + name + QStringLiteral("-key.pem")};
    const QString caKey = folder + u'/' + name + QStringLiteral("-ca-key.pem");
    const QString request = folder + u'/' + name + QStringLiteral("-cert.csr");
    const QString extensions = folder + u'/' + name + QStringLiteral("-ext.cnf");
    // Clients that connect by address check it against an IP entry in subjectAltName. The entry
    // goes in through -extfile at signing, since the request does not carry it.
    if (!writeFile(extensions, "subjectAltName=IP:127.0.0.1\n"))
        return std::nullopt;
    const auto run = [](const QStringList &arguments) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(30'000) && openssl.exitStatus() == QProcess::NormalExit
               && openssl.exitCode() == 0;
    };
    const QString days = QStringLiteral("2");
    // The order matters: the last command reads the files of the first two, and the first failure
    // skips the rest. -nodes leaves the keys unencrypted, so openssl does not stop to ask for a
    // passphrase.
    if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out",
              made.caFile, "-days", days, "-subj", "/CN=sdx test CA " + name})
        || !run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", made.keyFile, "-out", request,
                 "-subj", "/CN=127.0.0.1"})
        || !run({"x509", "-req", "-in", request, "-CA", made.caFile, "-CAkey", caKey,
                 "-CAcreateserial", "-out", made.certFile, "-days", days, "-extfile", extensions}))
        return std::nullopt;
    return made;
}

Subscriber::Subscriber(quint16 port, const QByteArray &topic, const QByteArray &clientId,
                       const QString &caFile)
    : topic_(topic)
{
    initialiseLibrary();
    // An empty clientId makes libmosquitto generate one, which it permits only with a clean
    // session; hence the same test decides both arguments. The last argument comes back to the
    // callbacks as self.
    mosq_ = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), clientId.isEmpty(),
                          this);
    mosquitto_connect_callback_set(mosq_, &Subscriber::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &Subscriber::onSubscribe);
    mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
    // Retries at a steady one second, so a restarted broker is soon found again.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    if (!caFile.isEmpty())
        mosquitto_tls_set(mosq_, caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                          nullptr);
    // Callbacks and TLS are set before this point, as the thread may use them from here on. The
    // connection is only begun below; awaitSubscribed() tells when it is usable.
    mosquitto_loop_start(mosq_);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 20);
}

// Disconnecting lets the network thread finish, and loop_stop() joins it. Only then can the
// members go, since no callback can touch them any more.
Subscriber::~Subscriber()
{
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

// Subscribing here rather than once in the constructor renews the subscription after each
// reconnect. A nonzero code means the broker refused the connection.
void Subscriber::onConnect(mosquitto *mosq, void *self, int code)
{
    if (code == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<Subscriber *>(self)->topic_.constData(), 1);
}

// The flag is never cleared, so it tells of the first acknowledgement and not of a later
// reconnect.
void Subscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *subscriber = static_cast<Subscriber *>(self);
    const std::lock_guard lock(subscriber->mutex_);
    subscriber->subscribed_ = true;
}

// Copies topic and payload, because libmosquitto frees the message after the callback. The
// explicit length keeps payloads with zero bytes whole.
void Subscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *subscriber = static_cast<Subscriber *>(self);
    const std::lock_guard lock(subscriber->mutex_);
    subscriber->messages_.push_back(
        {QByteArray(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
         message->retain});
}

// The flag is set on another thread without posting an event, so RunUntil()'s periodic wake-up is
// what notices it.
bool Subscriber::awaitSubscribed()
{
    return RunUntil([this] {
        const std::lock_guard lock(mutex_);
        return subscribed_;
    });
}

// True means libmosquitto accepted the message, not that the broker has acknowledged it.
bool Subscriber::publish(const QByteArray &topic, const QByteArray &payload, int qos)
{
    return mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()),
                             payload.constData(), qos, false)
           == MOSQ_ERR_SUCCESS;
}

std::vector<ReceivedMessage> Subscriber::messages() const
{
    const std::lock_guard lock(mutex_);
    return messages_;
}

// Compares the topic literally, without wildcards, and keeps the order of arrival.
std::vector<ReceivedMessage> Subscriber::on(const QByteArray &topic) const
{
    std::vector<ReceivedMessage> found;
    const std::lock_guard lock(mutex_);
    for (const ReceivedMessage &message : messages_) {
        if (message.topic == topic)
            found.push_back(message);
    }
    return found;
}

std::size_t Subscriber::count() const
{
    const std::lock_guard lock(mutex_);
    return messages_.size();
}

Influxd::Influxd(const QString &folder)
    : folder_(folder), port_(FreeLoopbackPort()), rpcPort_(FreeLoopbackPort())
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_ + QStringLiteral("/influxd.log"), QIODevice::Append);
}

Influxd::~Influxd()
{
    stop();
}

bool Influxd::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("influxd"));
    if (program.isEmpty()) {
        why_ = QStringLiteral("influxd is missing; it comes with the Debian package influxdb "
                              "(scripts/bootstrap)");
        return false;
    }
    const QByteArray dir = folder_.toUtf8();
    // The first bind-address takes rpcPort_ and must stay above [meta], since a TOML key belongs
    // to the table before it. The one under [http] is the port that url() and query() use.
    const QByteArray config = "reporting-disabled = true\n"
                              "bind-address = \"127.0.0.1:"
                              + QByteArray::number(rpcPort_)
                              + "\"\n"
                                "[meta]\n  dir = \""
                              + dir
                              + "/meta\"\n"
                                "[data]\n  dir = \""
                              + dir + "/data\"\n  wal-dir = \"" + dir
                              + "/wal\"\n  query-log-enabled = false\n"
                                "[http]\n  bind-address = \"127.0.0.1:"
                              + QByteArray::number(port_)
                              + "\"\n  log-enabled = false\n"
                                "[monitor]\n  store-enabled = false\n"
                                "[continuous_queries]\n  enabled = false\n"
                                "[subscriber]\n  enabled = false\n";
    const QString path = folder_ + QStringLiteral("/influxdb.conf");
    if (!writeFile(path, config)) {
        why_ = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    process_.start(program, {QStringLiteral("-config"), path});
    if (!process_.waitForStarted() || !awaitListening(port_, process_)) {
        why_ = QStringLiteral("influxd did not listen on port %1").arg(port_);
        // Kills at once, where stop() would first allow up to 10 seconds for an orderly end.
        stopProcess(process_, SIGKILL);
        return false;
    }
    return true;
}

void Influxd::stop()
{
    stopProcess(process_, SIGTERM);
}

QString Influxd::url(const QString &database) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(database);
}

// Blocks the caller in a local event loop until the reply finishes. Gives nothing on a network
// failure or an HTTP error status.
std::optional<QByteArray> Influxd::query(const QString &statement, const QString &database)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/query").arg(port_));
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("q"), statement);
    if (!database.isEmpty())
        items.addQueryItem(QStringLiteral("db"), database);
    QByteArray body = items.query(QUrl::FullyEncoded).toUtf8();
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion waits for a later event loop or for network's destruction, so the reply can still
    // be read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

// count() counts the points that have a value in the field, so name one that every point carries.
std::optional<qint64> Influxd::countPoints(const QString &database, const QString &field)
{
    const std::optional<QByteArray> answer
        = query(QStringLiteral("SELECT count(\"%1\") FROM sdx WHERE direction = 'in'").arg(field),
                database);
    if (!answer)
        return std::nullopt;
    const QJsonArray series = QJsonDocument::fromJson(*answer)
                                  .object()
                                  .value("results")
                                  .toArray()
                                  .at(0)
                                  .toObject()
                                  .value("series")
                                  .toArray();
    // InfluxDB leaves out the series when no point matches, which means zero rather than a
    // failure.
    if (series.isEmpty())
        return 0;
    // Each row is a time followed by the count: values of [[0, 42]] give 42.
    return series.at(0).toObject().value("values").toArray().at(0).toArray().at(1).toInteger();
}

} // namespace sdx::test
