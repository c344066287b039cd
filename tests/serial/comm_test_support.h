#pragma once

// What the serial control's tests share: a pseudo-terminal offered as a port and a receiver that
// plays the window. The device side's reads and writes are support/pty_line.h's.

#include "serial/comm_control.h"
#include "support/cpu_time.h"
#include "support/pty_line.h"

#include <QTest>

#include <functional>
#include <memory>

namespace sdx::test {

inline constexpr int kPort = 301;

// A pseudo-terminal offered as the one extra port, COM301, and a control over it.
struct Line {
    Line()
    {
        pty = std::make_unique<PseudoTerminal>(MakeTerminal());
        comm = makeControl(pty->portPath());
    }

    std::unique_ptr<CommControl> makeControl(const QString &device) const
    {
        Result<PortTable> table = PortTable::build({}, {PortCandidate{device, QString()}});
        if (!table)
            qFatal("%s", qPrintable(table.reason()));
        return std::make_unique<CommControl>(table.value());
    }

    bool open()
    {
        const Status chosen = comm->setCommPort(kPort);
        const Status opened = chosen ? comm->setPortOpen(true) : chosen;
        if (!opened)
            qWarning("%s", qPrintable(opened.reason()));
        return opened.ok();
    }

    std::unique_ptr<PseudoTerminal> pty;
    std::unique_ptr<CommControl> comm;
};

// Plays the window: counts notifications, and takes the data of each receive notification.
class Receiver : public QObject {
public:
    explicit Receiver(CommControl &comm) : comm_(comm)
    {
        connect(&comm, &CommControl::onComm, this, [this] { notified(); });
    }

    std::function<void(CommEvent)> onEvent;
    QList<CommEvent> events;
    QByteArray data;
    bool takeData = true;

    int count(CommEvent event) const { return int(events.count(event)); }

private:
    void notified()
    {
        const CommEvent event = comm_.commEvent();
        events.append(event);
        if (event == CommEvent::Receive && takeData)
            data += comm_.input();
        if (onEvent)
            onEvent(event);
    }

    CommControl &comm_;
};

inline QByteArray Hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

inline QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

} // namespace sdx::test
