#pragma once

#include <functional>

class QObject;

namespace sdx {

class ExitSignals;

// An exit signal (Ctrl+C, a kill from outside, the terminal going away) ends the program as Exit
// does: closeUnattended closes the window, which flushes and closes the log and closes the port,
// and then every event loop ends, including that of a modal dialog that is waiting, which would
// otherwise keep the program alive with its window gone. The window closes unattended: no one
// may be there to answer a message. window is the context: nothing happens once it is gone.
void CloseOnExitSignals(const ExitSignals &signals, QObject &window,
                        std::function<void()> closeUnattended);

} // namespace sdx
