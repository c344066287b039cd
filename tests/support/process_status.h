#pragma once

// What the kernel says about a running process's signals (/proc/PID/status): which it catches with
// a handler and which it ignores.

#include <QFile>
#include <QString>

#include <csignal>

namespace sdx::test {

enum class Disposition { Caught, Ignored };

inline bool SignalIs(qint64 pid, int signalNumber, Disposition disposition)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray field = disposition == Disposition::Caught ? "SigCgt:" : "SigIgn:";
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return (line.mid(field.size()).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1))
                   & 1;
    }
    return false;
}

} // namespace sdx::test
