#include "line.h"

#include "protocol/csv_text.h"

#include <algorithm>

namespace sdx {

Line::Line(PortTable ports, QObject *parent)
    : QObject(parent), MSComm1(new CommControl(std::move(ports), this)), connection_(*MSComm1)
{
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    connect(MSComm1, &CommControl::onComm, this, &Line::onComm);
    connect(MSComm1, &CommControl::frameHandedOn, this, &Line::frameHandedOn);
    connect(MSComm1, &CommControl::framesDropped, this, &Line::framesDropped);
    connect(&connection_, &PortConnection::stateChanged, this, &Line::connectionChanged);
    connect(&connection_, &PortConnection::closing, this, &Line::closing);
}

Line::~Line()
{
    connection_.disconnect(this);
    if (MSComm1->portOpen() || connection_.open())
        closing();
    MSComm1->disconnect(this);
    connection_.setWatch(nullptr);
    MSComm1->setPortOpen(false);
}

void Line::addLineListener(LineListener *listener)
{
    listeners_.push_back(listener);
}

// While listeners are being told, a removed one is only blanked, so that the loop stays valid.
void Line::removeLineListener(LineListener *listener)
{
    std::replace(listeners_.begin(), listeners_.end(), listener,
                 static_cast<LineListener *>(nullptr));
    if (telling_ == 0)
        std::erase(listeners_, nullptr);
}

template<typename Tell>
void Line::tell(Tell &&tell)
{
    ++telling_;
    // By index: a listener may add another, which can move the list.
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) { // NOLINT(modernize-loop-convert)
        if (LineListener *listener = listeners_[i])
            tell(*listener);
    }
    if (--telling_ == 0)
        std::erase(listeners_, nullptr);
}

Status Line::send(const OutgoingFrame &frame)
{
    if (sendingHeld())
        return Status::failure(holdReason_);
    return sendHeld(frame);
}

void Line::holdSending(const QString &reason)
{
    holdReason_ = reason;
}

void Line::releaseSending()
{
    holdReason_.clear();
}

Status Line::sendHeld(const OutgoingFrame &frame)
{
    pending_.push_back(PendingFrame{frame.bytes(), frame.values()});
    Status written = MSComm1->output(frame.bytes());
    if (!written && !pending_.empty())
        pending_.pop_back();
    return written;
}

QString Line::mark(const QString &text, LineTime at)
{
    const QString kept = MarkText(text);
    tell([&kept, at](LineListener &listener) { listener.lineMarked(kept, at); });
    return kept;
}

Status Line::open(int number, qint32 baud)
{
    return connection_.open(number, baud);
}

Status Line::close()
{
    return connection_.close();
}

const PortEntry *Line::port() const
{
    return MSComm1->ports().find(MSComm1->commPort());
}

qint32 Line::baudRate() const
{
    return MSComm1->settings().section(QLatin1Char(','), 0, 0).toInt();
}

QString Line::portName() const
{
    if (const PortEntry *entry = port())
        return QStringLiteral("%1 (%2)").arg(entry->name, entry->device);
    return QStringLiteral("COM%1").arg(MSComm1->commPort());
}

void Line::onComm()
{
    switch (MSComm1->commEvent()) {
    case CommEvent::Receive:
        received_.feed(MSComm1->input());
        break;
    case CommEvent::DeviceLost: {
        if (!connection_.open())
            break;
        const ConnectionReply reply = connection_.deviceLost();
        lost_ = true;
        const LineTime at = LineClock::now();
        tell([at](LineListener &listener) { listener.lineLost(at); });
        if (!reply.message.isEmpty())
            Q_EMIT lostReply(reply);
        break;
    }
    case CommEvent::None:
        break;
    }
}

// Every way into Open goes through here, the reopen of a lost device included.
void Line::connectionChanged()
{
    const PortConnection::State before = std::exchange(state_, connection_.state());
    if (state_ == PortConnection::State::Waiting)
        received_.lineBroken();
    if (state_ == PortConnection::State::Open && before != PortConnection::State::Open)
        opened();
}

// What arrived while nobody read the line belongs to no frame of this connection: it goes before
// anything is read. A frame begun before a Disconnect by hand is kept to be completed; one that a
// loss cut short was dropped when the wait began.
void Line::opened()
{
    MSComm1->discardInput();
    const bool back = std::exchange(lost_, false);
    tell([](LineListener &listener) { listener.lineOpened(); });
    if (back) {
        const LineTime at = LineClock::now();
        tell([at](LineListener &listener) { listener.lineBack(at); });
    }
}

void Line::closing()
{
    tell([](LineListener &listener) { listener.lineClosing(); });
}

void Line::frameHandedOn()
{
    if (pending_.empty())
        return;
    const PendingFrame frame = std::move(pending_.front());
    pending_.pop_front();
    sent_.sent(frame.bytes, frame.values);
}

void Line::framesDropped(qsizetype count)
{
    for (; count > 0 && !pending_.empty(); --count)
        pending_.pop_back();
}

} // namespace sdx
