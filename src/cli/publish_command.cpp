// sdx publish: every frame of a serial line to an MQTT broker (and InfluxDB), setpoints back from
// it, until a count, a time or a signal.

#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "publish/password_source.h"
#include "publish/publisher.h"
#include "settings/settings_file.h"
#include "signals/exit_signals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace sdx::cli {
namespace {

CommandInfo publishInfo()
{
    return {
        QStringLiteral("publish"),
        QStringLiteral("--port NAME|PATH --baud N --mqtt URL [--topic PREFIX] [--qos 0|1]\n"
                       "                   [--setpoints] [--influx URL] [--count N | --seconds S]\n"
                       "                   [--user NAME] [--password-file FILE] [--ca FILE]\n"
                       "                   [--names FILE]"),
        QStringLiteral(
            "Publishes every frame received and sent on a serial line to an MQTT broker, in\n"
            "batches of JSON on PREFIX/in and PREFIX/out, with a retained PREFIX/status "
            "(\"online\"\n"
            "with the port and baud rate; \"offline\" as the last will) and PREFIX/names; and, "
            "with\n"
            "--influx, as points to InfluxDB. With --setpoints a JSON array of up to ten numbers\n"
            "(or an object of slots \"1\" to \"10\") on PREFIX/setpoint is sent to the device; "
            "one\n"
            "that is not is refused with the reason on PREFIX/status.\n"
            "\n"
            "A broker or a database that goes away ends nothing: the frames are kept (up to 64 "
            "MiB)\n"
            "and delivered in order when it is back; beyond that the oldest are dropped and\n"
            "counted. It ends after --count frames, after --seconds, or with Ctrl+C or SIGTERM,\n"
            "delivering what it can within 2 s and saying what was not delivered. The password\n"
            "comes from --password-file or the environment variable SDX_MQTT_PASSWORD."),
        {PortOption(),
         BaudOption(),
         {QStringLiteral("mqtt"), QStringLiteral("URL"),
          QStringLiteral("The broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883).")},
         {QStringLiteral("topic"), QStringLiteral("PREFIX"),
          QStringLiteral("The topics' prefix; sdx/N for the port COM N without it.")},
         {QStringLiteral("qos"), QStringLiteral("0|1"),
          QStringLiteral("1 (the default): every batch acknowledged; 0: sent once, not kept.")},
         {QStringLiteral("setpoints"), QString(),
          QStringLiteral("Send the setpoints that arrive on PREFIX/setpoint to the device.")},
         {QStringLiteral("influx"), QStringLiteral("URL"),
          QStringLiteral("Also write every frame to InfluxDB: http://HOST[:PORT]/DATABASE.")},
         {QStringLiteral("count"), QStringLiteral("N"), QStringLiteral("End after N frames.")},
         {QStringLiteral("seconds"), QStringLiteral("S"),
          QStringLiteral("End after S seconds (such as 2.5).")},
         {QStringLiteral("user"), QStringLiteral("NAME"),
          QStringLiteral("The user name the broker knows.")},
         {QStringLiteral("password-file"), QStringLiteral("FILE"),
          QStringLiteral("Read the broker's password from the first line of FILE.")},
         {QStringLiteral("ca"), QStringLiteral("FILE"),
          QStringLiteral(
              "Trust the authorities in FILE (PEM) for mqtts; the system's without it.")},
         {QStringLiteral("names"), QStringLiteral("FILE"),
          QStringLiteral("Name the channels as in a panel settings file that the window saved.")}},
        {}};
}

struct PublishOptions {
    LineOptions line;
    PublishSettings publish;
    std::uint64_t count = 0;
    std::optional<double> seconds;
    QString topic;
    QString passwordFile;
    QString names;
};

Result<PublishOptions> readOptions(const Arguments &arguments)
{
    using R = Result<PublishOptions>;
    PublishOptions options;
    Result<LineOptions> line = ReadLineOptions(arguments);
    if (!line)
        return R::failure(line.reason());
    options.line = *line;
    const std::optional<QString> mqtt = arguments.value(QStringLiteral("mqtt"));
    if (!mqtt)
        return R::failure(QStringLiteral("option '--mqtt' is needed: the broker's URL"));
    const Result<BrokerAddress> broker = ReadBrokerUrl(*mqtt);
    if (!broker)
        return R::failure(broker.reason());
    options.publish.mqtt.broker = *broker;
    if (const auto qos = arguments.value(QStringLiteral("qos"))) {
        if (*qos != u"0" && *qos != u"1")
            return R::failure(QStringLiteral("invalid QoS '%1': 0 or 1 is needed").arg(*qos));
        options.publish.qos = qos->toInt();
    }
    if (const auto topic = arguments.value(QStringLiteral("topic"))) {
        if (Status checked = CheckTopicPrefix(*topic); !checked)
            return R::failure(checked.reason());
        options.topic = *topic;
    }
    if (const auto influx = arguments.value(QStringLiteral("influx"))) {
        const Result<InfluxAddress> address = ReadInfluxUrl(*influx);
        if (!address)
            return R::failure(address.reason());
        options.publish.influx = *address;
    }
    options.publish.setpoints = arguments.has(QStringLiteral("setpoints"));
    if (arguments.has(QStringLiteral("count")) && arguments.has(QStringLiteral("seconds")))
        return R::failure(
            QStringLiteral("options '--count' and '--seconds' cannot be given together"));
    if (const auto text = arguments.value(QStringLiteral("count"))) {
        const std::optional<std::uint64_t> count = ReadCount(*text);
        if (!count)
            return R::failure(
                QStringLiteral("invalid count '%1': a whole number above 0 is needed").arg(*text));
        options.count = *count;
    }
    if (const auto text = arguments.value(QStringLiteral("seconds"))) {
        options.seconds = ReadSeconds(*text);
        if (!options.seconds)
            return R::failure(QStringLiteral("invalid number of seconds '%1': a number above 0 is "
                                             "needed, with a point")
                                  .arg(*text));
    }
    options.publish.mqtt.user = arguments.value(QStringLiteral("user")).value_or(QString());
    options.passwordFile = arguments.value(QStringLiteral("password-file")).value_or(QString());
    options.publish.mqtt.caFile = arguments.value(QStringLiteral("ca")).value_or(QString());
    if (!options.publish.mqtt.caFile.isEmpty() && !broker->tls)
        return R::failure(QStringLiteral("option '--ca' is for an mqtts:// broker"));
    options.names = arguments.value(QStringLiteral("names")).value_or(QString());
    return options;
}

// Counts incoming frames and ends the event loop at the count.
class FrameCount : public FrameListener {
public:
    explicit FrameCount(std::uint64_t limit) : limit_(limit) {}
    void framesReceived(const FrameBatch &batch) override
    {
        frames_ += batch.frames.size();
        if (limit_ > 0 && frames_ >= limit_ && !told_) {
            told_ = true;
            QCoreApplication::exit(kExitOk);
        }
    }

private:
    std::uint64_t limit_;
    std::uint64_t frames_ = 0;
    bool told_ = false;
};

// Stops at the count exactly: frames after it in the same batch are not published.
class CountedPublisher : public FrameListener {
public:
    CountedPublisher(Publisher &publisher, std::uint64_t limit)
        : publisher_(publisher), limit_(limit)
    {}
    void framesReceived(const FrameBatch &batch) override
    {
        FrameBatch part = batch;
        if (limit_ > 0) {
            const std::uint64_t left = limit_ - std::min(limit_, frames_);
            part.frames
                = part.frames.first(std::size_t(std::min<std::uint64_t>(left, part.frames.size())));
        }
        frames_ += part.frames.size();
        if (!part.frames.empty())
            publisher_.framesReceived(part);
    }

private:
    Publisher &publisher_;
    std::uint64_t limit_;
    std::uint64_t frames_ = 0;
};

// The line's loss and return, on PREFIX/status and as notes.
class LineEvents : public LineListener {
public:
    LineEvents(LineSession &session, Publisher &publisher, const Messages &messages)
        : session_(session), publisher_(publisher), messages_(messages)
    {
        session_.line().addLineListener(this);
    }
    ~LineEvents() { session_.line().removeLineListener(this); }
    LineEvents(const LineEvents &) = delete;
    LineEvents &operator=(const LineEvents &) = delete;

    void lineLost(LineTime at) override
    {
        publisher_.lineLost(at);
        messages_.note(QStringLiteral("%1 went away; publishing goes on and waits for it")
                           .arg(session_.portName()));
    }
    void lineBack(LineTime at) override
    {
        publisher_.lineBack(at);
        messages_.note(QStringLiteral("%1 is back").arg(session_.portName()));
    }

private:
    LineSession &session_;
    Publisher &publisher_;
    const Messages &messages_;
};

void endAfter(double seconds, QObject *context)
{
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const auto deadline
        = std::make_shared<QDeadlineTimer>(std::llround(seconds * 1000.0), Qt::PreciseTimer);
    const auto arm = [timer, deadline] {
        timer->start(int(std::min<qint64>(deadline->remainingTime(), 3'600'000)));
    };
    QObject::connect(timer, &QTimer::timeout, context, [deadline, arm] {
        if (deadline->hasExpired())
            QCoreApplication::exit(kExitOk);
        else
            arm();
    });
    arm();
}

} // namespace

int RunPublish(const QStringList &arguments)
{
    const CommandInfo info = publishInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    Result<PublishOptions> options = readOptions(std::get<Arguments>(read));
    if (!options)
        return messages.usage(options.reason());
    const Result<ChannelNames> names = NamesFromSettings(options->names);
    if (!names)
        return messages.failure(names.reason());
    const Result<QString> password = ReadPassword(options->passwordFile);
    if (!password)
        return messages.failure(password.reason());

    ExitSignals exitSignals;
    Result<std::unique_ptr<LineSession>> line = OpenLine(options->line);
    if (!line)
        return messages.failure(line.reason());
    LineSession &session = **line;
    Line &wire = session.line();
    const PortEntry *port = wire.port();

    PublishSettings settings = options->publish;
    settings.mqtt.password = password.value();
    settings.prefix
        = options->topic.isEmpty() ? DefaultTopicPrefix(port ? port->number : 0) : options->topic;
    settings.portName = port ? port->name : options->line.port;
    settings.device = port ? port->device : options->line.port;
    settings.baud = options->line.baud;
    settings.names = *names;
    settings.mqtt.clientId
        = QStringLiteral("sdx-%1-%2").arg(settings.prefix).arg(::getpid()).toUtf8();

    const auto sender = [&wire](const OutgoingFrame &frame) {
        return wire.send(frame);
    };
    Publisher publisher(settings, sender);
    CountedPublisher counted(publisher, options->count);
    FrameCount frameCount(options->count);
    session.received().addListener(&counted);
    session.received().addListener(&frameCount);
    wire.sent().addListener(&publisher);
    const LineEvents events(session, publisher, messages);

    QObject context;
    int status = kExitOk;
    bool neverConnected = false;
    QObject::connect(&publisher, &Publisher::firstConnectFailed, &context,
                     [&](const QString &reason) {
                         neverConnected = true;
                         status = messages.failure(QStringLiteral("cannot publish to %1: %2")
                                                       .arg(settings.mqtt.broker.shown(), reason));
                         QCoreApplication::exit(status);
                     });
    QObject::connect(&publisher, &Publisher::brokerTrouble, &context, [&](const QString &reason) {
        messages.note(
            QStringLiteral("the broker %1 went away (%2); frames are kept until it is back")
                .arg(settings.mqtt.broker.shown(), reason));
    });
    QObject::connect(&publisher, &Publisher::brokerConnectedChanged, &context, [&](bool up) {
        if (up && ::isatty(STDERR_FILENO) == 1)
            messages.note(QStringLiteral("publishing %1 at %2 baud to %3 under %4; Ctrl+C ends it")
                              .arg(session.portName())
                              .arg(options->line.baud)
                              .arg(settings.mqtt.broker.shown(), settings.prefix));
    });
    QObject::connect(&publisher, &Publisher::databaseTrouble, &context, [&](const QString &reason) {
        messages.note(QStringLiteral("InfluxDB at %1: %2; its points are kept")
                          .arg(settings.influx->shown, reason));
    });
    QObject::connect(&publisher, &Publisher::databaseRefused, &context, [&](const QString &reason) {
        status = messages.failure(reason);
        QCoreApplication::exit(status);
    });
    QObject::connect(&publisher, &Publisher::setpointRefused, &context, [&](const QString &reason) {
        messages.note(QStringLiteral("setpoint refused: %1").arg(reason));
    });
    QObject::connect(&exitSignals, &ExitSignals::received, &context,
                     [] { QCoreApplication::exit(kExitOk); });
    if (Status started = publisher.start(); !started)
        return messages.failure(QStringLiteral("cannot publish to %1: %2")
                                    .arg(settings.mqtt.broker.shown(), started.reason()));
    if (options->seconds)
        endAfter(*options->seconds, &context);

    status = QCoreApplication::exec();
    session.received().removeListener(&counted);
    session.received().removeListener(&frameCount);
    wire.sent().removeListener(&publisher);
    const Publisher::Undelivered undelivered = publisher.finish();
    session.close();
    const Publisher::Counters counters = publisher.counters();
    if (counters.droppedForBroker + counters.lost + counters.droppedForDatabase > 0)
        messages.note(QStringLiteral("%1 frames dropped for the broker (%2 of them lost on the way "
                                     "at QoS 0), %3 for the database")
                          .arg(counters.droppedForBroker + counters.lost)
                          .arg(counters.lost)
                          .arg(counters.droppedForDatabase));
    // A broker that was never reached has been told; the frames kept meanwhile are no news.
    if (!neverConnected && undelivered.broker + undelivered.database > 0) {
        messages.note(
            QStringLiteral("%1 frames not delivered to the broker, %2 not to the database")
                .arg(undelivered.broker)
                .arg(undelivered.database));
        if (status == kExitOk)
            status = kExitFailure;
    }
    return status;
}

} // namespace sdx::cli
