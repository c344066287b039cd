#include "close_on_signal.h"

#include "signals/exit_signals.h"

#include <QCoreApplication>
#include <QWidget>

namespace sdx {

void CloseOnExitSignals(const ExitSignals &signals, QWidget &window)
{
    QObject::connect(&signals, &ExitSignals::received, &window, [&window] {
        window.close();
        QCoreApplication::exit(0);
    });
}

} // namespace sdx
