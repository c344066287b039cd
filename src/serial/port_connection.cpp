#include "port_connection.h"

namespace sdx {

// The five rates the list has always had, then the standard higher ones that USB boards use.
QStringList BaudRates()
{
    return {QStringLiteral("2400"),   QStringLiteral("9600"),   QStringLiteral("19200"),
            QStringLiteral("28800"),  QStringLiteral("57600"),  QStringLiteral("115200"),
            QStringLiteral("230400"), QStringLiteral("460800"), QStringLiteral("921600")};
}

namespace {

// Closing the port found frames still waiting for the device, and the wait for them is over.
ConnectionReply notReading(const Status &closed)
{
    return {QStringLiteral("Error: The device is not reading."), closed.reason(), std::nullopt};
}

} // namespace

PortConnection::PortConnection(CommControl &comm, QObject *parent) : QObject(parent), comm_(comm)
{
    retryTimer_.setInterval(kRetryMs);
    connect(&retryTimer_, &QTimer::timeout, this, &PortConnection::retry);
}

void PortConnection::setWatch(PortWatch *watch)
{
    if (watch_)
        watch_->disconnect(this);
    watch_ = watch;
    if (!watch_)
        return;
    comm_.setPorts(watch_->known());
    connect(watch_, &PortWatch::portsChanged, this, &PortConnection::followPorts);
}

void PortConnection::setReconnect(bool on)
{
    reconnect_ = on;
    if (!on && state_ == State::Waiting) {
        Q_EMIT closing();
        setState(State::Closed);
    }
}

ConnectionReply PortConnection::choosePort(std::optional<int> number)
{
    // A refused entry puts the list back on the last accepted one.
    const auto invalid = [this] {
        return ConnectionReply{QStringLiteral("Error: Invalid port."), QString(), acceptedPort_};
    };
    if (!number)
        return invalid();
    if (acceptedPort_ != 0 && *number == acceptedPort_)
        return {};
    const Status closed = closeLine();
    if (!comm_.setCommPort(*number))
        return invalid();
    acceptedPort_ = *number;
    return closed ? ConnectionReply{} : notReading(closed);
}

ConnectionReply PortConnection::toggle(int selectedPort, int baudIndex)
{
    if (selectedPort == 0)
        return {QStringLiteral("Please select a COM port."), QString(), std::nullopt};
    if (baudIndex < 0 || baudIndex >= BaudRates().size())
        return {QStringLiteral("Please select a valid baud rate."), QString(), std::nullopt};
    if (open() || comm_.portOpen()) {
        const Status closed = closeLine();
        return closed ? ConnectionReply{} : notReading(closed);
    }
    return openLine(baudIndex);
}

Status PortConnection::open(int number, qint32 baud)
{
    if (Status closed = closeLine(); !closed)
        return closed;
    if (Status chosen = comm_.setCommPort(number); !chosen)
        return chosen;
    if (Status set = comm_.setSettings(QStringLiteral("%1,n,8,1").arg(baud)); !set)
        return set;
    if (watch_)
        watch_->checkGiven();
    if (Status opened = comm_.setPortOpen(true); !opened)
        return opened;
    setState(State::Open);
    return {};
}

Status PortConnection::close()
{
    return closeLine();
}

// Whoever listens hears of it while the port is still open.
Status PortConnection::closeLine()
{
    if (state_ == State::Closed && !comm_.portOpen())
        return {};
    Q_EMIT closing();
    Status closed = comm_.setPortOpen(false);
    setState(State::Closed);
    return closed;
}

ConnectionReply PortConnection::openLine(int baudIndex)
{
    // A link may lead elsewhere by now: the entry's path is looked at again before it opens.
    if (watch_)
        watch_->checkGiven();
    Status done = comm_.setSettings(BaudRates().at(baudIndex) + QStringLiteral(",n,8,1"));
    if (done)
        done = comm_.setPortOpen(true);
    if (!done)
        return {QStringLiteral("Error: Port not available."), done.reason(), std::nullopt};
    setState(State::Open);
    return {};
}

ConnectionReply PortConnection::deviceLost()
{
    if (state_ != State::Open)
        return {};
    if (comm_.portOpen())
        comm_.setPortOpen(false);
    if (reconnect_ && watch_) {
        setState(State::Waiting);
        return {};
    }
    setState(State::Closed);
    return {QStringLiteral("Error: Connection lost."), QString(), std::nullopt};
}

void PortConnection::listed(const PortTable &rows)
{
    if (acceptedPort_ != 0 && !rows.find(acceptedPort_))
        acceptedPort_ = 0;
}

QString PortConnection::stateText() const
{
    if (state_ != State::Waiting)
        return {};
    const PortEntry *entry = comm_.ports().find(comm_.commPort());
    const QString port = entry ? QStringLiteral("%1 (%2)").arg(entry->name, entry->device)
                               : QStringLiteral("COM%1").arg(comm_.commPort());
    return QStringLiteral("Connection lost: waiting for %1 to come back").arg(port);
}

void PortConnection::setState(State state)
{
    if (state == state_)
        return;
    state_ = state;
    if (state_ == State::Waiting)
        retryTimer_.start();
    else
        retryTimer_.stop();
    if (watch_) {
        watch_->hold(state_ == State::Closed ? 0 : comm_.commPort(), state_ == State::Waiting);
        // The list marks the lost entry at once, also when it is a --port path.
        if (state_ == State::Waiting)
            watch_->checkGiven();
    }
    Q_EMIT stateChanged();
}

void PortConnection::followPorts()
{
    comm_.setPorts(watch_->known());
    if (state_ == State::Waiting)
        retry();
    Q_EMIT portsChanged();
}

// The serial control keeps the chosen port and its settings, so opening it again is all there is
// to do; a device that is listed but cannot be opened yet (still starting up, probed by another
// program) is tried again on the next tick.
void PortConnection::retry()
{
    if (state_ != State::Waiting || !watch_)
        return;
    watch_->checkGiven();
    const PortEntry *entry = watch_->find(comm_.commPort());
    if (!entry || !entry->present || state_ != State::Waiting)
        return;
    if (comm_.setPortOpen(true))
        setState(State::Open);
}

} // namespace sdx
