/*
 * Carries messages between an MQTT broker and the Qt event loop. libmosquitto's thread runs the
 * static callbacks, which reach the object through the self pointer and hand events to post;
 * deliver later empties the queue on the object's own thread and emits the signals. The mutex
 * guards the queue, the message counters and the last logged error, while mosq_, running_ and
 * inFlight_ belong to the event loop's thread. start has to come before publish and subscribe.
 */
#include "mqtt_link.h"

#include "core/regular_file.h"

#include <QMetaObject>
#include <QUrl>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sdx {
namespace {

constexpr int kKeepAliveSeconds = 20;

void initialiseLibrary()
{
    // mosquitto_lib_init has to run before other calls to the library and is not thread-safe, so
    // only the first link makes it.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

QString BrokerAddress::shown() const
{
    // QUrl::host gives an IPv6 address without its brackets; they are put back to keep its colons
    // apart from the port, as in [::1]:1883.
    return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                               : QStringLiteral("%1:%2").arg(host).arg(port);
}

Result<BrokerAddress> ReadBrokerUrl(const QString &text)
{
    using R = Result<BrokerAddress>;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"mqtt" && scheme != u"mqtts") || url.host().isEmpty())
        return R::failure(QStringLiteral("'%1' is not a broker URL: mqtt://HOST[:PORT] or "
                                         "mqtts://HOST[:PORT] is needed")
                              .arg(text));
    if (!url.password().isEmpty())
        return R::failure(QStringLiteral("a password does not belong in the broker URL, where "
                                         "others can read it: give it in a file or in "
                                         "SDX_MQTT_PASSWORD"));
    if (!url.path().isEmpty() && url.path() != u"/")
        return R::failure(
            QStringLiteral("'%1' is not a broker URL: nothing may follow the port").arg(text));
    BrokerAddress address;
    address.host = url.host();
    address.tls = scheme == u"mqtts";
    const int port = url.port(address.tls ? 8883 : 1883);
    if (port < 1 || port > 65535)
        return R::failure(
            QStringLiteral("'%1' is not a broker URL: its port is not 1 to 65535").arg(text));
    address.port = quint16(port);
    return address;
}

MqttLink::MqttLink(QObject *parent) : QObject(parent)
{
    initialiseLibrary();
}

MqttLink::~MqttLink()
{
    stop();
}

Status MqttLink::start(const MqttSettings &settings)
{
    stop();
    // An empty client id goes as null: libmosquitto then makes up a random one, which needs the
    // clean session asked for here. this comes back as self in the callbacks. A failure further
    // down leaves mosq_ set for the next stop to free.
    mosq_ = mosquitto_new(settings.clientId.isEmpty() ? nullptr : settings.clientId.constData(),
                          true, this);
    if (!mosq_)
        return Status::failure(QStringLiteral("cannot make an MQTT client: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttLink::onDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttLink::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttLink::onMessage);
    mosquitto_log_callback_set(mosq_, &MqttLink::onLog);
    mosquitto_max_inflight_messages_set(mosq_, unsigned(kWindow));
    mosquitto_reconnect_delay_set(mosq_, unsigned(settings.leastBackOff),
                                  unsigned(settings.mostBackOff), true);
    if (!settings.user.isEmpty() || !settings.password.isEmpty()) {
        const QByteArray user = settings.user.toUtf8();
        QByteArray password = settings.password.toUtf8();
        // With only a password set, the user name goes as an empty string, as null would turn
        // authentication off. libmosquitto copies both, so the local password can be overwritten
        // at once.
        const int rc = mosquitto_username_pw_set(
            mosq_, user.constData(), password.isEmpty() ? nullptr : password.constData());
        password.fill('\0');
        if (rc != MOSQ_ERR_SUCCESS)
            return Status::failure(QStringLiteral("the user name or password cannot be used: %1")
                                       .arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    // Credentials, will and TLS have to be set before the connect call. The will is retained, so
    // later subscribers see it too.
    if (!settings.willTopic.isEmpty())
        mosquitto_will_set(mosq_, settings.willTopic.constData(), int(settings.willMessage.size()),
                           settings.willMessage.constData(), 1, true);
    if (settings.broker.tls) {
        QByteArray caFile;
        QByteArray caPath;
        if (!settings.caFile.isEmpty()) {
            // Opened only to give a clear reason early; libmosquitto gets the path and reads the
            // file itself.
            Result<RegularFile> file = RegularFile::open(settings.caFile, RegularFile::Mode::Read);
            if (!file)
                return Status::failure(QStringLiteral("cannot read the CA file %1: %2")
                                           .arg(settings.caFile, file.reason()));
            caFile = settings.caFile.toLocal8Bit();
        } else {
            caPath = "/etc/ssl/certs";
        }
        const int rc = mosquitto_tls_set(mosq_, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caPath.isEmpty() ? nullptr : caPath.constData(), nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return Status::failure(QStringLiteral("TLS cannot be set up with %1: %2")
                                       .arg(settings.caFile.isEmpty()
                                                ? QStringLiteral("the system's certificates")
                                                : settings.caFile,
                                            QString::fromUtf8(mosquitto_strerror(rc))));
    }
    const QByteArray host = settings.broker.host.toUtf8();
    int rc = mosquitto_loop_start(mosq_);
    if (rc != MOSQ_ERR_SUCCESS)
        return Status::failure(QStringLiteral("cannot start the MQTT client: %1")
                                   .arg(QString::fromUtf8(mosquitto_strerror(rc))));
    running_ = true;
    rc = mosquitto_connect_async(mosq_, host.constData(), settings.broker.port, kKeepAliveSeconds);
    if (rc == MOSQ_ERR_EAI)
        return Status::failure(
            QStringLiteral("the broker's host %1 is not known").arg(settings.broker.host));
    // Any other failure here (nothing listening, most often) comes again from the thread's own
    // tries, which go on after the back-off: connectFailed tells it.
    if (rc != MOSQ_ERR_SUCCESS)
        post({Event::Kind::ConnectFailed, rc, {}, {}, failureReason(rc)});
    return Status();
}

void MqttLink::stop()
{
    if (!mosq_)
        return;
    if (running_) {
        // The disconnect comes first: it makes the thread's loop end, which loop_stop without
        // force waits for.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        running_ = false;
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    // The thread is joined, so no callback can interfere. Events still queued are thrown away, the
    // one for this disconnect included, and a deliver call already scheduled finds nothing.
    connected_ = false;
    inFlight_ = 0;
    const std::lock_guard lock(mutex_);
    events_.clear();
    waitingMessages_ = 0;
}

Result<int> MqttLink::publish(const QByteArray &topic, std::string_view payload, int qos,
                              bool retain)
{
    if (!mosq_ || !connected_)
        return Result<int>::failure(QStringLiteral("not connected to the broker"));
    int id = 0;
    const int rc = mosquitto_publish(mosq_, &id, topic.constData(), int(payload.size()),
                                     payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return Result<int>::failure(QString::fromUtf8(mosquitto_strerror(rc)));
    // The confirmation may already be queued by the other thread, but deliver handles it on this
    // one after publish has returned, so the count cannot be lowered first and the caller can
    // still note the id.
    ++inFlight_;
    return id;
}

Status MqttLink::subscribe(const QByteArray &topic, int qos)
{
    if (!mosq_)
        return Status::failure(QStringLiteral("not connected to the broker"));
    // Success means the request was handed over, not that the broker agreed. With a clean session
    // it has to be made again after each new connection.
    const int rc = mosquitto_subscribe(mosq_, nullptr, topic.constData(), qos);
    if (rc != MOSQ_ERR_SUCCESS)
        return Status::failure(QString::fromUtf8(mosquitto_strerror(rc)));
    return Status();
}

std::uint64_t MqttLink::droppedMessages() const
{
    const std::lock_guard lock(mutex_);
    return droppedMessages_;
}

void MqttLink::onConnect(mosquitto *, void *self, int code)
{
    auto *link = static_cast<MqttLink *>(self);
    if (code == 0) {
        link->connected_ = true;
        link->post({Event::Kind::Connected, 0, {}, {}, {}});
    } else {
        link->post({Event::Kind::ConnectFailed,
                    code,
                    {},
                    {},
                    QStringLiteral("the broker refused the connection: %1")
                        .arg(QString::fromUtf8(mosquitto_connack_string(code)))});
    }
}

void MqttLink::onDisconnect(mosquitto *, void *self, int code)
{
    auto *link = static_cast<MqttLink *>(self);
    // Read and cleared in one step: true means a standing connection ended, false that a try never
    // got that far.
    const bool was = link->connected_.exchange(false);
    const QString reason = code == 0 ? QStringLiteral("disconnected") : link->failureReason(code);
    link->post(
        {was ? Event::Kind::Disconnected : Event::Kind::ConnectFailed, code, {}, {}, reason});
}

void MqttLink::onPublish(mosquitto *, void *self, int id)
{
    static_cast<MqttLink *>(self)->post({Event::Kind::Published, id, {}, {}, {}});
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *link = static_cast<MqttLink *>(self);
    {
        // The place is taken under the lock, but post runs after its release, since post locks the
        // same non-recursive mutex. With 64 messages waiting the 65th is dropped, while connection
        // events and confirmations still get through.
        const std::lock_guard lock(link->mutex_);
        if (link->waitingMessages_ >= kMaxWaitingMessages) {
            ++link->droppedMessages_;
            return;
        }
        ++link->waitingMessages_;
    }
    // Topic and payload are copied, as libmosquitto frees the message when the callback returns.
    link->post({Event::Kind::Message,
                0,
                QByteArray(message->topic),
                QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                {}});
}

void MqttLink::onLog(mosquitto *, void *self, int level, const char *text)
{
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0)
        return;
    auto *link = static_cast<MqttLink *>(self);
    const std::lock_guard lock(link->mutex_);
    link->lastError_ = QString::fromUtf8(text);
}

QString MqttLink::failureReason(int code)
{
    // errno is saved before anything else here can overwrite it. The logged text is taken and
    // cleared together, so that it cannot explain a later, unrelated failure.
    const int error = errno;
    QString reason;
    {
        const std::lock_guard lock(mutex_);
        reason = lastError_;
        lastError_.clear();
    }
    // libmosquitto logs what OpenSSL said: "OpenSSL Error[0]: error:...:certificate verify failed".
    if (const qsizetype at = reason.lastIndexOf(QStringLiteral("::")); at >= 0)
        return QStringLiteral("TLS failed: %1").arg(reason.mid(at + 2));
    if (code == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(error));
    if (code == MOSQ_ERR_TLS || code == MOSQ_ERR_TLS_HANDSHAKE)
        return reason.isEmpty() ? QStringLiteral("TLS failed")
                                : QStringLiteral("TLS failed: %1").arg(reason);
    return QString::fromUtf8(mosquitto_strerror(code));
}

void MqttLink::post(Event event)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(mutex_);
        // A non-empty queue means a deliver call is already scheduled and will take this event
        // too; testing and appending under one lock keeps an event from being left behind.
        wasEmpty = events_.empty();
        events_.push_back(std::move(event));
    }
    if (wasEmpty)
        QMetaObject::invokeMethod(this, &MqttLink::deliver, Qt::QueuedConnection);
}

void MqttLink::deliver()
{
    std::deque<Event> events;
    {
        // The lock is released before any signal goes out, since slots call back into the link:
        // droppedMessages, for one, would deadlock on a mutex held here.
        const std::lock_guard lock(mutex_);
        events.swap(events_);
    }
    for (Event &event : events) {
        switch (event.kind) {
        case Event::Kind::Connected:
            Q_EMIT connected();
            break;
        case Event::Kind::ConnectFailed:
            Q_EMIT connectFailed(event.reason);
            break;
        case Event::Kind::Disconnected:
            Q_EMIT disconnected(event.reason);
            break;
        case Event::Kind::Published:
            // Lowered before the signal, so that a slot can publish into the freed place. The
            // floor of zero covers messages that forget has already subtracted.
            inFlight_ = std::max(0, inFlight_ - 1);
            Q_EMIT published(event.code);
            break;
        case Event::Kind::Message: {
            {
                const std::lock_guard lock(mutex_);
                // A message keeps its place until its turn comes here, so those swapped out but
                // not yet emitted still count towards kMaxWaitingMessages.
                --waitingMessages_;
            }
            Q_EMIT messageArrived(event.topic, event.payload);
            break;
        }
        }
    }
}

} // namespace sdx
