// sdx mark: a mark on the line of the program that holds the port, through its socket, so that
// its recording and every recording beside it get the row. It never opens the port: a mark
// belongs to a run that is going on.

#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "protocol/csv_text.h"
#include "service/line_client.h"
#include "service/socket_place.h"

#include <QFileInfo>

namespace sdx::cli {
namespace {

CommandInfo markInfo()
{
    return {QStringLiteral("mark"),
            QStringLiteral("--port NAME|PATH TEXT..."),
            QStringLiteral(
                "Sets a mark with a short text on the line of the sdx that holds the port (the\n"
                "window, or sdx record, stream or sequence), as the window's View > Mark...\n"
                "does, and ends. Each recording of that line writes a \"mark\" row with the\n"
                "text at that moment: the holder's own, and those of the programs joined to it\n"
                "(sdx record through the holder). The holder takes the mark whether or not\n"
                "anything records, so a mark needs no knowledge of who records; its plot and\n"
                "the programs joined to it are told all the same.\n"
                "\n"
                "The words given are joined by spaces. The text is kept as one line of at most\n"
                "200 characters, blanks around it dropped; a text that is blank is refused.\n"
                "With no program holding the port, nothing is marked (exit status 1):\n"
                "\n"
                "  sdx mark --port COM101 valve open"),
            {PortOption()},
            QStringLiteral("TEXT  the mark's text; several words are joined by spaces")};
}

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// The holder of the port, joined; fails with "no program holds COM301" when there is none.
Result<std::unique_ptr<service::LineClient>> joinHolder(const QString &port,
                                                        ReceivedStream &received, SentFrames &sent)
{
    using Joined = Result<std::unique_ptr<service::LineClient>>;
    Result<PortChoice> choice = ChoosePort(port);
    if (!choice)
        return Joined::failure(choice.reason());
    const int number = choice->number;
    const PortTable known = choice->watch->known();
    const PortEntry *entry = known.find(number);
    const QString name = entry ? entry->name : QStringLiteral("COM%1").arg(number);
    const QString nobody = QStringLiteral("no program holds %1: a mark goes to a program that has "
                                          "the port open")
                               .arg(port.startsWith(u'/') ? port : name);
    const QString socket = service::SocketPath(number);
    if (service::ProbeSocket(socket) != service::SocketState::Live)
        return Joined::failure(nobody);
    Joined client = service::LineClient::connectTo(socket, received, sent);
    if (!client)
        return Joined::failure(client.reason());
    // The number of a path given by hand is this program's own: the holder's port is this one
    // only when its device is.
    if (entry && canonical((*client)->greeting().device) != canonical(entry->device))
        return Joined::failure(nobody);
    return client;
}

} // namespace

int RunMark(const QStringList &arguments)
{
    const CommandInfo info = markInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Arguments &parsed = std::get<Arguments>(read);
    const Result<LineOptions> line = ReadLineOptions(parsed, false);
    if (!line)
        return messages.usage(line.reason());
    const QString text = parsed.operands().join(QLatin1Char(' '));
    if (MarkText(text).isEmpty())
        return messages.usage(QStringLiteral("a mark needs a text that is not blank"));

    ReceivedStream received;
    SentFrames sent;
    Result<std::unique_ptr<service::LineClient>> holder = joinHolder(line->port, received, sent);
    if (!holder)
        return messages.failure(holder.reason());
    const Status marked = (*holder)->markAndWait(text);
    (*holder)->close();
    if (!marked)
        return messages.failure(QStringLiteral("the program holding %1 did not take the mark: %2")
                                    .arg((*holder)->greeting().port, marked.reason()));
    return kExitOk;
}

} // namespace sdx::cli
