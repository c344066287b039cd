#pragma once

// What the serial control's tests share: a pseudo-terminal offered as a port, a receiver that
// plays the window, and the device side's reads and writes.

#include "device/pseudo_terminal.h"
#include "serial/comm_control.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sdx::testing {

inline constexpr int kPort = 301;

// A pseudo-terminal offered as the one extra port, COM301, and a control over it.
struct Line {
    Line()
    {
        Result<PseudoTerminal> made = PseudoTerminal::create();
        if (!made)
            qFatal("%s", qPrintable(made.reason()));
        pty = std::make_unique<PseudoTerminal>(std::move(made.value()));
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

inline QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Writes everything to the device side, waiting whenever the terminal's queue is full, until done
// or told to stop.
inline void writeAll(int fd, QByteArrayView bytes, qsizetype chunk,
                     const std::atomic<bool> *stop = nullptr)
{
    qsizetype done = 0;
    while (done < bytes.size() && !(stop && *stop)) {
        const ssize_t n
            = ::write(fd, bytes.data() + done, size_t(std::min(chunk, bytes.size() - done)));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

// Reads from the device side, running the event loop, until `size` bytes came or nothing more
// comes for a while.
inline QByteArray readDevice(int fd, qsizetype size)
{
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
            return got.size() >= size;
        },
        10000);
    return got;
}

inline QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace sdx::testing
