#pragma once

class QWidget;

namespace sdx {

class ExitSignals;

// An exit signal (Ctrl+C, a kill from outside, the terminal going away) ends the program as Exit
// does: the window closes, which flushes and closes the log and closes the port, and then every
// event loop ends, including that of a modal dialog that is waiting, which would otherwise keep
// the program alive with its window gone.
void CloseOnExitSignals(const ExitSignals &signals, QWidget &window);

} // namespace sdx
