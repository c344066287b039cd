#include "line_session.h"

#include "serial/port_discovery.h"
#include "serial/port_registry.h"
#include "service/socket_place.h"

#include "protocol/frame_writing.h"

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
    if (const QRegularExpressionMatch name = kName.match(nameOrPath); name.hasMatch()) {
        const Result<PortRegistry> registry = PortRegistry::create(DiscoverPorts());
        if (!registry)
            return Result<PortChoice>::failure(registry.reason());
        PortTable table = registry->listed();
        const int number = name.captured(1).toInt();
        if (!table.find(number))
            return Result<PortChoice>::failure(
                QStringLiteral("there is no port COM%1 ('sdx ports' lists the ports)").arg(number));
        return PortChoice{std::move(table), number};
    }
    // In the words the serial control uses for a device that is not there.
    if (!QFileInfo::exists(nameOrPath))
        return Result<PortChoice>::failure(
            QStringLiteral("%1 is not there: check that the device is plugged in and switched on, "
                           "or give another port.")
                .arg(nameOrPath));
    // Given with the system's own ports, so that a port the system lists keeps its number.
    const Result<PortRegistry> registry
        = PortRegistry::create(DiscoverPorts(), {PortCandidate{nameOrPath, {}}});
    if (!registry)
        return Result<PortChoice>::failure(registry.reason());
    PortTable table = registry->listed();
    const QString wanted = canonical(nameOrPath);
    for (const PortEntry &entry : table.entries()) {
        if (canonical(entry.device) == wanted)
            return PortChoice{std::move(table), entry.number};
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
    const QString device = canonical(choice->table.find(number)->device);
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
    : QObject(parent), comm_(std::make_unique<CommControl>(std::move(choice.table), this))
{
    comm_->setCommPort(choice.number);
    if (const PortEntry *entry = comm_->ports().find(choice.number))
        portName_ = QStringLiteral("%1 (%2)").arg(entry->name, entry->device);
    retryTimer_.setInterval(kRetryMs);
    connect(comm_.get(), &CommControl::onComm, this, &LineSession::onComm);
    connect(&retryTimer_, &QTimer::timeout, this, &LineSession::retry);
}

LineSession::~LineSession()
{
    close();
}

Status LineSession::open(qint32 baud)
{
    if (Status set = comm_->setSettings(QStringLiteral("%1,n,8,1").arg(baud)); !set)
        return set;
    if (Status opened = comm_->setPortOpen(true); !opened)
        return opened;
    comm_->discardInput();
    baud_ = baud;
    return Status();
}

Status LineSession::join(const QString &path, qint32 baud, const QString &device)
{
    Result<std::unique_ptr<service::LineClient>> client
        = service::LineClient::connectTo(path, received_, sent_);
    if (!client)
        return Status::failure(client.reason());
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
    baud_ = greeting.baud;
    portName_ = QStringLiteral("%1 (%2)").arg(greeting.port, greeting.device);
    connect(client_.get(), &service::LineClient::lineEvent, this,
            [this](service::LineEventKind kind) { heard(kind); });
    connect(client_.get(), &service::LineClient::ended, this, &LineSession::ended);
    connect(client_.get(), &service::LineClient::missed, this, &LineSession::missed);
    return Status();
}

Status LineSession::serve(const ChannelNames &names)
{
    const PortEntry *entry = comm_->ports().find(comm_->commPort());
    if (!entry)
        return Status::failure(QStringLiteral("the port has no number to serve it under"));
    service_ = std::make_unique<service::LineService>(
        received_, sent_, [this](const OutgoingFrame &frame) {
            if (Status written = comm_->output(frame.bytes()); !written)
                return Status::failure(comm_->portOpen()
                                           ? QStringLiteral("The device is not reading.")
                                           : QStringLiteral("No port open."));
            sent_.sent(frame.bytes(), frame.values());
            return Status();
        });
    return service_->start(service::SocketPath(entry->number),
                           service::Greeting{entry->name, entry->device, baud_, names, {}});
}

void LineSession::setNames(const ChannelNames &names)
{
    names_ = names;
    if (service_)
        service_->setNames(names);
}

Status LineSession::send(std::span<const float> values)
{
    if (client_)
        return client_->sendAndWait(values);
    std::array<std::uint8_t, kMaxFrameSize> bytes{};
    const std::size_t size = WriteFrame(values, bytes);
    const QByteArrayView frame(bytes.data(), qsizetype(size));
    if (Status written = comm_->output(frame); !written)
        return written;
    Frame sentValues;
    for (const float value : values)
        sentValues.append(value);
    sent_.sent(frame, sentValues);
    return Status();
}

void LineSession::close()
{
    retryTimer_.stop();
    if (client_) {
        client_->disconnect(this);
        client_->close();
        return;
    }
    if (service_)
        service_->stop();
    comm_->setPortOpen(false);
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

void LineSession::onComm()
{
    switch (comm_->commEvent()) {
    case CommEvent::Receive:
        received_.feed(comm_->input());
        break;
    case CommEvent::DeviceLost:
        retryTimer_.start();
        if (service_)
            service_->lineLost();
        Q_EMIT lost();
        break;
    default:
        break;
    }
}

void LineSession::retry()
{
    if (!comm_->setPortOpen(true))
        return;
    comm_->discardInput();
    retryTimer_.stop();
    if (service_)
        service_->lineBack();
    Q_EMIT back();
}

} // namespace sdx::cli
