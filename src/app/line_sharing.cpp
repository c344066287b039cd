/*
 * Serves the window's open line to other programs through a LineService, and is driven by the
 * line's listener callbacks. Opening starts the service, a loss, a return or a mark is passed on
 * to it, and closing stops it; frames and marks from the programs come back through the two
 * lambdas set in the constructor. The status field is built from problem_ and the service's state.
 * host_ is non-null until shutDown.
 */
#include "line_sharing.h"

#include "channel_names_model.h"
#include "service/socket_place.h"
#include "status_bar.h"
#include "window_host.h"

namespace sdx {

LineSharing::LineSharing(WindowHost &host, Prompts *)
    : host_(&host),
      service_(host.line().received(), host.line().sent(), [this](const OutgoingFrame &frame) {
          Line &line = host_->line();
          // A sequence that holds the line says so in its own words.
          if (line.sendingHeld())
              return Status::failure(line.holdReason());
          return service::InWindowWords(line.send(frame), line.portOpen());
      })
{
    service_.setMarker([this](const QString &text) { return host_->line().mark(text); });
    host.line().addLineListener(this);
    // A change in either model sends both lists, since the service takes the names as one value.
    const auto renamed = [this] {
        service_.setNames(names());
    };
    connect(&host.incomingNames(), &ChannelNamesModel::changed, this, renamed);
    connect(&host.outgoingNames(), &ChannelNamesModel::changed, this, renamed);
    host.statusFields().addField(
        QStringLiteral("programs"), 1, StatusBar::Side::Right,
        [this] {
            if (!problem_.isEmpty())
                return StatusField(QStringLiteral("Not shared"), true, problem_);
            return StatusField(
                statusText(), false,
                service_.serving()
                    ? QStringLiteral("Other programs reach this line at %1").arg(service_.path())
                    : QString());
        },
        StatusBar::Asking::WhenWoken);
    // service_ outlives the destructor's body, so this can still be called after shutDown has
    // cleared host_.
    connect(&service_, &service::LineService::programsChanged, this, [this] {
        if (host_)
            host_->statusFields().wake();
    });
    // A port opened before this object began to listen is served here.
    if (host.line().portOpen())
        lineOpened();
}

LineSharing::~LineSharing()
{
    shutDown();
}

// The line is still open: the programs hear that it closes.
void LineSharing::shutDown()
{
    // The destructor calls this again after an explicit shutDown; the second call ends here.
    if (!host_)
        return;
    // Stopped while host_ is still set, because the service's lambdas dereference it unchecked.
    service_.stop();
    host_->line().removeLineListener(this);
    host_ = nullptr;
}

QString LineSharing::statusText() const
{
    const int programs = service_.programs();
    if (programs == 0)
        return {};
    return programs == 1 ? QStringLiteral("1 program connected")
                         : QStringLiteral("%1 programs connected").arg(programs);
}

ChannelNames LineSharing::names() const
{
    return {host_->incomingNames().texts(), host_->outgoingNames().texts()};
}

void LineSharing::lineOpened()
{
    const PortEntry *entry = host_->line().port();
    if (!entry)
        return;
    const QString path = service::SocketPath(entry->number);
    // A reopen after a loss keeps the programs; lineBack tells them.
    if (service_.serving() && service_.path() == path)
        return;
    const Status served = service_.start(
        path, service::Greeting{entry->name, entry->device, host_->line().baudRate(), names(), {}});
    // Success clears the reason of an earlier failure; otherwise the field would go on saying "Not
    // shared".
    problem_ = served ? QString() : served.reason();
    host_->statusFields().wake();
}

void LineSharing::lineLost(LineTime at)
{
    service_.lineLost(at);
}

void LineSharing::lineBack(LineTime at)
{
    service_.lineBack(at);
}

void LineSharing::lineClosing()
{
    service_.stop();
    // The reason belonged to the opening that now ends.
    problem_.clear();
    host_->statusFields().wake();
}

void LineSharing::lineMarked(const QString &text, LineTime at)
{
    service_.lineMarked(text, at);
}

} // namespace sdx
