#include "close_on_signal.h"

#include "form1.h"
#include "signals/exit_signals.h"

#include <QCoreApplication>

namespace sdx {

void CloseOnExitSignals(const ExitSignals &signals, Form1 &window)
{
    QObject::connect(&signals, &ExitSignals::received, &window, [&window] {
        window.closeUnattended();
        QCoreApplication::exit(0);
    });
}

} // namespace sdx
