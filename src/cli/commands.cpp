#include "commands.h"

#include "command_line.h"
#include "core/system_reason.h"
#include "serial/port_discovery.h"
#include "serial/port_registry.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>

namespace sdx::cli {
namespace {

CommandInfo portsInfo()
{
    return {QStringLiteral("ports"),
            QStringLiteral("[--port PATH]..."),
            QStringLiteral("Prints the serial ports that the system lists, one a line: the name "
                           "that --port takes\n(COM101), the device and what the system says "
                           "about it, separated by tabs; as sdx --list-ports does."),
            {{QStringLiteral("port"), QStringLiteral("PATH"),
              QStringLiteral("List the terminal device at PATH as well (a pseudo-terminal, a "
                             "link made by socat), after the system's ports. May be given more "
                             "than once."),
              true}},
            {}};
}

} // namespace

bool IsCommand(const QString &name)
{
    return name == u"ports" || name == u"record" || name == u"send" || name == u"mark"
           || name == u"collect" || name == u"publish" || name == u"sequence" || name == u"stream";
}

int RunCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sdx"));
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString name = arguments.takeFirst();
    if (name == u"ports")
        return RunPorts(arguments);
    if (name == u"record")
        return RunRecord(arguments);
    if (name == u"send")
        return RunSend(arguments);
    if (name == u"mark")
        return RunMark(arguments);
    if (name == u"publish")
        return RunPublish(arguments);
    if (name == u"sequence")
        return RunSequence(arguments);
    if (name == u"stream")
        return RunStream(arguments);
    return RunCollect(arguments);
}

Status PrintPorts(const PortTable &table)
{
    QString text;
    for (const PortEntry &entry : table.entries())
        text += entry.name + '\t' + entry.device + '\t' + entry.description + '\n';
    const QByteArray bytes = text.toLocal8Bit();
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout)
            != std::size_t(bytes.size())
        || std::fflush(stdout) != 0)
        return Status::failure(
            QStringLiteral("Cannot print the port table: %1").arg(SystemReason(errno)));
    return {};
}

int RunPorts(const QStringList &arguments)
{
    const CommandInfo info = portsInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    QList<PortCandidate> given;
    for (const QString &path : std::get<Arguments>(read).values(QStringLiteral("port")))
        given.append(PortCandidate{path, QString()});
    if (const Result<PortTable> checked = PortTable::build({}, given); !checked)
        return messages.usage(checked.reason());
    const Result<PortRegistry> registry = PortRegistry::create(DiscoverPorts(), given);
    if (!registry)
        return messages.failure(registry.reason());
    if (const Status printed = PrintPorts(registry->listed()); !printed)
        return messages.failure(printed.reason());
    return kExitOk;
}

} // namespace sdx::cli
