/*
 * Connects an exit signal to the window's closing, then asks the event loops to end, in that
 * order, so that closing comes first.
 */
#include "close_on_signal.h"

#include "signals/exit_signals.h"

#include <QCoreApplication>

namespace sdx {

void CloseOnExitSignals(const ExitSignals &signals, QObject &window,
                        std::function<void()> closeUnattended)
{
    QObject::connect(&signals, &ExitSignals::received, &window,
                     [close = std::move(closeUnattended)] {
                         close();
                         QCoreApplication::exit(0);
                     });
}

} // namespace sdx
