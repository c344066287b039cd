#pragma once

#include "core/result.h"

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <optional>

namespace sdx {

// Turns SIGINT, SIGTERM and SIGHUP (the terminal that started the program went away) into a Qt
// signal on the event loop of the thread that made this object, so that the program ends as its
// own Exit ends it: the log flushed and closed, the port closed. The handler only writes the
// signal's number into a pipe (the one thing that is safe in a handler); a socket notifier on the
// pipe's other end does the rest. A signal that was ignored when the program started (nohup) is
// left ignored. One instance per process.
//
// That road needs an event loop that runs. Should the program be stuck, the exit signals still
// end it: the first signal also sets an alarm for the grace, and when the grace is over, or at a
// second exit signal, the handler ends the program at once, by the default action of the signal
// (the first one, or the second). The grace is a deadline for the whole way out, past the event
// loop's end and the destructors; it is cancelled only with this object, once the program is
// through. So a program that was asked to end does end, even if some future code blocks.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kGrace{5};

    explicit ExitSignals(QObject *parent = nullptr, std::chrono::seconds grace = kGrace);
    ~ExitSignals() override;

    // Whether the handlers are in place, or why not.
    Status status() const { return status_; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    Status status_;
    std::optional<QSocketNotifier> notifier_;
};

// A write to a pipe or socket whose reader went away then fails with EPIPE, and a write past the
// file size limit (ulimit -f) with EFBIG, "File too large"; each is reported like any other failed
// write, instead of ending the program by SIGPIPE or SIGXFSZ without a word and with the last row
// cut. Each program calls this first thing.
void IgnoreWriteSignals();

} // namespace sdx
