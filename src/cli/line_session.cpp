#include "line_session.h"

#include "serial/port_discovery.h"
#include "serial/port_registry.h"
#include "service/socket_place.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace sdx::cli {
namespace {

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

Result<PortChoice> ChoosePort(const QString &nameOrPath)
{
    static const QRegularExpression kName(QStringLiteral("^COM([0-9]{1,9})$"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The system's discovery listens before the first scan, so no change falls in between.
    std::unique_ptr<PortDiscovery> discovery = SystemDiscovery();
    if (const QRegularExpressionMatch name = kName.match(nameOrPath); name.hasMatch()) {
        Result<PortRegistry> registry = PortRegistry::create(discovery->ports());
        if (!registry)
            return Result<PortChoice>::failure(registry.reason());
        const int number = name.captured(1).toInt();
        const PortTable listed = registry->listed();
        if (!listed.find(number))
            return Result<PortChoice>::failure(
                QStringLiteral("there is no port COM%1 ('sdx ports' lists the ports)").arg(number));
        return PortChoice{
            std::make_unique<PortWatch>(std::move(registry.value()), std::move(discovery)), number};
    }
    // In the words the serial control uses for a device that is not there.
    if (!QFileInfo::exists(nameOrPath))
        return Result<PortChoice>::failure(
            QStringLiteral("%1 is not there: check that the device is plugged in and switched on, "
                           "or give another port.")
                .arg(nameOrPath));
    // Given with the system's own ports, so that a port the system lists keeps its number.
    Result<PortRegistry> registry
        = PortRegistry::create(discovery->ports(), {PortCandidate{nameOrPath, {}}});
    if (!registry)
        return Result<PortChoice>::failure(registry.reason());
    const QString wanted = canonical(nameOrPath);
    const PortTable listed = registry->listed();
    for (const PortEntry &entry : listed.entries()) {
        if (canonical(entry.device) == wanted)
            return PortChoice{
                std::make_unique<PortWatch>(std::move(registry.value()), std::move(discovery)),
                entry.number};
    }
    return Result<PortChoice>::failure(
        QStringLiteral("Cannot use %1 as a serial port.").arg(nameOrPath));
}

Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options)
{
    Result<PortChoice> choice = ChoosePort(options.port);
    if (!choice)
        return Result<std::unique_ptr<LineSession>>::failure(choice.reason());
    const int number = choice->number;
    const QString socket = service::SocketPath(number);
    // The watch hands out a copy of its table: the entry lives as long as this one.
    const PortTable known = choice->watch->known();
    const PortEntry *entry = known.find(number);
    const QString device = entry ? canonical(entry->device) : QString();
    auto session = std::make_unique<LineSession>(std::move(choice.value()));
    // Numbers of paths given by hand are each program's own: the holder's port is this one only
    // when its device is.
    if (service::ProbeSocket(socket) == service::SocketState::Live) {
        if (Status joined = session->join(socket, options.baud, device); !joined)
            return Result<std::unique_ptr<LineSession>>::failure(joined.reason());
        if (session->shared())
            return session;
    }
    if (options.baud == 0)
        return Result<std::unique_ptr<LineSession>>::failure(
            QStringLiteral("no program holds COM%1: give --baud to open it").arg(number));
    if (Status opened = session->open(options.baud); !opened)
        return Result<std::unique_ptr<LineSession>>::failure(opened.reason());
    if (Status served = session->serve(); !served)
        session->serviceProblem_ = served.reason();
    return session;
}

LineSession::LineSession(PortChoice choice, QObject *parent)
    : QObject(parent), watch_(std::move(choice.watch)), number_(choice.number),
      line_(watch_->known())
{
    line_.connection().setWatch(watch_.get());
    line_.connection().setReconnect(true);
    line_.addLineListener(this);
}

LineSession::~LineSession()
{
    close();
    line_.removeLineListener(this);
}

Status LineSession::open(qint32 baud)
{
    return line_.open(number_, baud);
}

Status LineSession::join(const QString &path, qint32 baud, const QString &device)
{
    Result<std::unique_ptr<service::LineClient>> client
        = service::LineClient::connectTo(path, line_.received(), line_.sent());
    // A holder that ended meanwhile, or that does not take us in, leaves the port to open: where
    // it still holds it, the open says so.
    if (!client)
        return Status();
    const service::Greeting &greeting = (*client)->greeting();
    if (!device.isEmpty() && canonical(greeting.device) != device)
        return Status();
    if (baud != 0 && greeting.baud != baud)
        return Status::failure(
            QStringLiteral("%1 is open in another program at %2 baud, not at %3: give --baud %2")
                .arg(greeting.port)
                .arg(greeting.baud)
                .arg(baud));
    client_ = std::move(client.value());
    portName_ = QStringLiteral("%1 (%2)").arg(greeting.port, greeting.device);
    connect(client_.get(), &service::LineClient::lineEvent, this,
            [this](service::LineEventKind kind) { heard(kind); });
    connect(client_.get(), &service::LineClient::ended, this, &LineSession::ended);
    connect(client_.get(), &service::LineClient::missed, this, &LineSession::missed);
    // The holder's marks are this line's too, with the holder's time: the recordings made here
    // write them as the holder's do.
    connect(client_.get(), &service::LineClient::marked, this,
            [this](const QString &text, LineTime at) { line_.mark(text, at); });
    return Status();
}

Status LineSession::serve()
{
    const PortEntry *entry = line_.port();
    if (!entry)
        return Status::failure(QStringLiteral("the port has no number to serve it under"));
    service_ = std::make_unique<service::LineService>(
        line_.received(), line_.sent(), [this](const OutgoingFrame &frame) {
            if (line_.sendingHeld())
                return Status::failure(line_.holdReason());
            return service::InWindowWords(line_.send(frame), line_.portOpen());
        });
    service_->setMarker([this](const QString &text) { return line_.mark(text); });
    return service_->start(
        service::SocketPath(entry->number),
        service::Greeting{entry->name, entry->device, line_.baudRate(), names_, {}});
}

void LineSession::setNames(const ChannelNames &names)
{
    names_ = names;
    if (service_)
        service_->setNames(names);
}

bool LineSession::relayLines(std::function<void(QByteArrayView)> sink)
{
    if (client_)
        client_->relayLines(std::move(sink));
    return client_ != nullptr;
}

Status LineSession::send(std::span<const float> values)
{
    if (client_)
        return client_->sendAndWait(values);
    return line_.send(OutgoingFrame::of(values));
}

Status LineSession::mark(const QString &text)
{
    if (client_)
        return client_->markAndWait(text);
    line_.mark(text);
    return Status();
}

void LineSession::close()
{
    if (client_) {
        client_->disconnect(this);
        client_->close();
        return;
    }
    if (service_)
        service_->stop();
    line_.close();
}

void LineSession::lineLost(LineTime at)
{
    if (service_)
        service_->lineLost(at);
    Q_EMIT lost();
}

void LineSession::lineBack(LineTime at)
{
    if (service_)
        service_->lineBack(at);
    Q_EMIT back();
}

void LineSession::lineMarked(const QString &text, LineTime at)
{
    if (service_)
        service_->lineMarked(text, at);
    Q_EMIT marked(text, at);
}

void LineSession::heard(service::LineEventKind kind)
{
    switch (kind) {
    case service::LineEventKind::Lost:
        Q_EMIT lost();
        break;
    case service::LineEventKind::Back:
        Q_EMIT back();
        break;
    case service::LineEventKind::Closing:
        Q_EMIT ended();
        break;
    }
}

} // namespace sdx::cli
