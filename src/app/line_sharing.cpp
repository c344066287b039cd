#include "line_sharing.h"

#include "form1.h"
#include "service/socket_place.h"
#include "status_bar.h"

#include <QLineEdit>

namespace sdx {
namespace {

qint32 baudOf(const QString &settings)
{
    return settings.section(QLatin1Char(','), 0, 0).toInt();
}

} // namespace

LineSharing::LineSharing(Form1 &form)
    : QObject(&form), form_(&form),
      service_(form.receivedStream(), form.sentFrames(), [this](const OutgoingFrame &frame) {
          CommControl &comm = form_->comm();
          if (Status written = comm.output(frame.bytes()); !written)
              return Status::failure(comm.portOpen() ? QStringLiteral("The device is not reading.")
                                                     : QStringLiteral("No port open."));
          form_->sentFrames().sent(frame.bytes(), frame.values());
          return Status();
      })
{
    connect(&form.connection(), &PortConnection::stateChanged, this,
            &LineSharing::connectionChanged);
    connect(&form, &Form1::shuttingDown, this, &LineSharing::shutDown);
    for (std::size_t i = 0; i < kNameCount; ++i)
        connect(form.txtLabel(i), &QLineEdit::textChanged, this,
                [this] { service_.setNames(names()); });
    form.statusFields()->addField(QStringLiteral("programs"), 1, StatusBar::Side::Right, [this] {
        if (!problem_.isEmpty())
            return StatusField(QStringLiteral("Not shared"), true, problem_);
        return StatusField(
            statusText(), false,
            service_.serving()
                ? QStringLiteral("Other programs reach this line at %1").arg(service_.path())
                : QString());
    });
}

LineSharing::~LineSharing()
{
    shutDown();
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
    ChannelNames names;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        names.outgoing[i] = form_->txtLabel(i)->text();
        names.incoming[i] = form_->txtLabel(kSlotCount + i)->text();
    }
    return names;
}

void LineSharing::connectionChanged()
{
    if (!form_)
        return;
    const PortConnection::State was = std::exchange(state_, form_->connection().state());
    using State = PortConnection::State;
    if (state_ == State::Waiting && was == State::Open) {
        service_.lineLost();
    } else if (state_ == State::Open && was == State::Waiting && service_.serving()) {
        service_.lineBack();
    } else if (state_ == State::Open) {
        const CommControl &comm = form_->comm();
        const PortEntry *entry = comm.ports().find(comm.commPort());
        if (!entry
            || (was == State::Open && service_.serving()
                && service_.path() == service::SocketPath(entry->number)))
            return;
        const Status served = service_.start(
            service::SocketPath(entry->number),
            service::Greeting{entry->name, entry->device, baudOf(comm.settings()), names(), {}});
        problem_ = served ? QString() : served.reason();
    } else if (state_ == State::Closed) {
        service_.stop();
        problem_.clear();
    }
}

void LineSharing::shutDown()
{
    if (!form_)
        return;
    service_.stop();
    form_ = nullptr;
}

} // namespace sdx
