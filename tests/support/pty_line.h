#pragma once

// The far end of a line for tests: a pseudo-terminal whose device side the test plays, with what
// the program wrote read from it and what the device sends written to it.

#include "device/pseudo_terminal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QTest>

#include <unistd.h>

namespace sdx::test {

inline PseudoTerminal MakeTerminal()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    if (!pty)
        qFatal("no pseudo-terminal: %s", qPrintable(pty.reason()));
    return std::move(pty.value());
}

// What the program wrote to the line: waits until at least size bytes have come, or 5 s passed.
inline QByteArray ReadDevice(const PseudoTerminal &pty, qsizetype size)
{
    QByteArray got;
    const QDeadlineTimer deadline(5000);
    while (got.size() < size && !deadline.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else
            QTest::qWait(2);
    }
    return got;
}

// Everything the program wrote that the device side can still read: until nothing more comes for
// 200 ms.
inline QByteArray ReadUntilQuiet(const PseudoTerminal &pty)
{
    QByteArray got;
    QDeadlineTimer quiet(200);
    while (!quiet.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            quiet.setRemainingTime(200);
        } else {
            QTest::qWait(2);
        }
    }
    return got;
}

// Writes every byte to the line, as the device sends it.
inline bool WriteDevice(const PseudoTerminal &pty, QByteArrayView bytes)
{
    const QDeadlineTimer deadline(5000);
    while (!bytes.isEmpty() && !deadline.hasExpired()) {
        const ssize_t n = ::write(pty.deviceFd(), bytes.data(), static_cast<size_t>(bytes.size()));
        if (n > 0)
            bytes = bytes.sliced(n);
        else
            QTest::qWait(2);
    }
    return bytes.isEmpty();
}

} // namespace sdx::test
