#pragma once

// How the tests wait: one patience for every wait that only a hang outlasts, and the event loop
// run until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace sdx::test {

// Long enough for any wait of the tests on a loaded machine, under the sanitizers too; only a
// hang ever reaches it.
inline constexpr int kPatience = 60'000;

// Runs the event loop until done() holds; false when timeoutMs passed first. A wake-up now and
// then sees a condition that no event announces (a descriptor read directly, another thread's
// flag).
template<typename Done>
bool RunUntil(Done &&done, int timeoutMs = kPatience)
{
    QTimer wake;
    wake.start(100);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // What the program's own event loop does on its way round; processEvents() alone keeps
        // every deleteLater() for an exec() that never comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace sdx::test
