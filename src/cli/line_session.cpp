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
    auto session = std::make_unique<LineSession>(std::move(choice.value()));
    if (Status opened = session->open(options.baud); !opened)
        return Result<std::unique_ptr<LineSession>>::failure(opened.reason());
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

void LineSession::close()
{
    line_.close();
}

void LineSession::lineLost(LineTime)
{
    Q_EMIT lost();
}

void LineSession::lineBack(LineTime)
{
    Q_EMIT back();
}

} // namespace sdx::cli
