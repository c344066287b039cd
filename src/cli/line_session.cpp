#include "line_session.h"

#include "serial/port_discovery.h"
#include "serial/port_registry.h"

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
    auto session = std::make_unique<LineSession>(std::move(choice.value()));
    if (Status opened = session->open(options.baud); !opened)
        return Result<std::unique_ptr<LineSession>>::failure(opened.reason());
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
    return Status();
}

void LineSession::close()
{
    retryTimer_.stop();
    comm_->setPortOpen(false);
}

void LineSession::onComm()
{
    switch (comm_->commEvent()) {
    case CommEvent::Receive:
        received_.feed(comm_->input());
        break;
    case CommEvent::DeviceLost:
        retryTimer_.start();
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
    Q_EMIT back();
}

} // namespace sdx::cli
