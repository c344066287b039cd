#pragma once

// The far end of a line for tests and benchmarks: a pseudo-terminal whose device side the test
// plays. On the GUI thread, reads and writes run the event loop while they wait, so that the
// program on the other side of the line goes on working; WriteAll is for a thread of the test's
// own, and waits in poll().

#include "device/pseudo_terminal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace sdx::test {

inline PseudoTerminal MakeTerminal()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    if (!pty)
        qFatal("no pseudo-terminal: %s", qPrintable(pty.reason()));
    return std::move(pty.value());
}

// What the program wrote to the line: waits until at least size bytes have come, or 10 s passed.
inline QByteArray ReadDevice(int fd, qsizetype size)
{
    QByteArray got;
    const QDeadlineTimer deadline(10'000);
    while (got.size() < size && !deadline.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else
            QTest::qWait(2);
    }
    return got;
}

inline QByteArray ReadDevice(const PseudoTerminal &pty, qsizetype size)
{
    return ReadDevice(pty.deviceFd(), size);
}

// Everything the program wrote that the device side can still read: until nothing more comes for
// 200 ms.
inline QByteArray ReadUntilQuiet(int fd)
{
    QByteArray got;
    QDeadlineTimer quiet(200);
    while (!quiet.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            quiet.setRemainingTime(200);
        } else {
            QTest::qWait(2);
        }
    }
    return got;
}

inline QByteArray ReadUntilQuiet(const PseudoTerminal &pty)
{
    return ReadUntilQuiet(pty.deviceFd());
}

// Writes every byte to the line, as the device sends it, from the GUI thread.
inline bool WriteDevice(int fd, QByteArrayView bytes)
{
    const QDeadlineTimer deadline(5000);
    while (!bytes.isEmpty() && !deadline.hasExpired()) {
        const ssize_t n = ::write(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        if (n > 0)
            bytes = bytes.sliced(n);
        else
            QTest::qWait(2);
    }
    return bytes.isEmpty();
}

inline bool WriteDevice(const PseudoTerminal &pty, QByteArrayView bytes)
{
    return WriteDevice(pty.deviceFd(), bytes);
}

// How WriteAll ended before writing everything: stopped, or the line closed (a hang-up or an I/O
// error).
struct WriteEnd {
    qsizetype written = 0;
    bool closed = false;
};

// Writes every byte to a non-blocking descriptor from a thread of its own, at most chunk bytes a
// write(), waiting in poll() while the line is full. Ends early when stop becomes true, which it
// sees within 20 ms even while it waits, or when the line is closed.
inline WriteEnd WriteAll(int fd, QByteArrayView bytes, qsizetype chunk,
                         const std::atomic<bool> *stop = nullptr)
{
    const auto stopped = [stop] {
        return stop && stop->load(std::memory_order_relaxed);
    };
    WriteEnd end;
    while (end.written < bytes.size() && !stopped()) {
        const qsizetype size = std::min(chunk, bytes.size() - end.written);
        const ssize_t n = ::write(fd, bytes.data() + end.written, static_cast<size_t>(size));
        if (n > 0) {
            end.written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            end.closed = true;
            return end;
        }
        pollfd waiting{fd, POLLOUT, 0};
        while (!stopped()) {
            const int ready = ::poll(&waiting, 1, 20);
            if (ready > 0 && (waiting.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                end.closed = true;
                return end;
            }
            if (ready > 0)
                break;
        }
    }
    return end;
}

} // namespace sdx::test
