#pragma once

// A child process that a test starts and waits for: until it says something, and until it ends.
// A child that outlives the test's patience is killed, so that no failure leaves it behind.

#include "support/waiting.h"

#include <QByteArray>
#include <QProcess>
#include <QTest>

namespace sdx::test {

// Waits for a child that should end by itself; one that does not is killed.
inline bool Finished(QProcess &child, int patience = kPatience)
{
    if (child.waitForFinished(patience))
        return true;
    child.kill();
    child.waitForFinished();
    return false;
}

// Waits until the child has printed text, or has ended; what it printed meanwhile is added to
// said.
inline bool AwaitSaid(QProcess &child, const QByteArray &text, QByteArray &said)
{
    return QTest::qWaitFor(
               [&] {
                   said += child.readAllStandardOutput();
                   return said.contains(text) || child.state() == QProcess::NotRunning;
               },
               kPatience)
           && said.contains(text);
}

inline bool AwaitSaid(QProcess &child, const QByteArray &text)
{
    QByteArray said;
    return AwaitSaid(child, text, said);
}

} // namespace sdx::test
