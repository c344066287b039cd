#pragma once

namespace sdx {

class ExitSignals;
class Form1;

// An exit signal (Ctrl+C, a kill from outside, the terminal going away) ends the program as Exit
// does: the window closes, which flushes and closes the log and closes the port, and then every
// event loop ends, including that of a modal dialog that is waiting, which would otherwise keep
// the program alive with its window gone. The window closes unattended: no one may be there to
// answer a message.
void CloseOnExitSignals(const ExitSignals &signals, Form1 &window);

} // namespace sdx
