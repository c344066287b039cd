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

// The number after "COM"; nothing when the rest is not a 16-bit number.
std::optional<int> portNumber(const QString &entryText)
{
    bool ok = false;
    const short number = QStringView(entryText).mid(3).trimmed().toShort(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

ConnectionReply PortConnection::choosePort(int listIndex, const QString &entryText)
{
    if (listIndex < 0)
        return {};
    // A refused entry puts the list back on the last accepted one.
    const auto invalid = [this] {
        return ConnectionReply{QStringLiteral("Error: Invalid port."), QString(), LastPortIndex};
    };
    const std::optional<int> number = portNumber(entryText);
    if (!number)
        return invalid();
    if (listIndex == LastPortIndex)
        return {};
    const Status closed = comm_.portOpen() ? comm_.setPortOpen(false) : Status();
    open_ = false;
    if (!comm_.setCommPort(*number))
        return invalid();
    LastPortIndex = listIndex;
    return closed ? ConnectionReply{} : notReading(closed);
}

ConnectionReply PortConnection::toggle(int portIndex, int baudIndex)
{
    if (portIndex < 0)
        return {QStringLiteral("Please select a COM port."), QString(), std::nullopt};
    if (baudIndex < 0 || baudIndex >= BaudRates().size())
        return {QStringLiteral("Please select a valid baud rate."), QString(), std::nullopt};
    if (open_ || comm_.portOpen()) {
        const Status closed = comm_.setPortOpen(false);
        open_ = false;
        return closed ? ConnectionReply{} : notReading(closed);
    }
    return connect(baudIndex);
}

ConnectionReply PortConnection::connect(int baudIndex)
{
    Status done = comm_.setSettings(BaudRates().at(baudIndex) + QStringLiteral(",n,8,1"));
    if (done)
        done = comm_.setPortOpen(true);
    if (!done)
        return {QStringLiteral("Error: Port not available."), done.reason(), std::nullopt};
    open_ = true;
    return {};
}

ConnectionReply PortConnection::deviceLost()
{
    if (!open_)
        return {};
    open_ = false;
    if (comm_.portOpen())
        comm_.setPortOpen(false);
    return {QStringLiteral("Error: Connection lost."), QString(), std::nullopt};
}

} // namespace sdx
