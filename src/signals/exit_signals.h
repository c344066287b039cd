#pragma once

#include "core/result.h"

#include <QObject>
#include <QSocketNotifier>

#include <optional>

namespace sdx {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop of the thread that made this
// object. The handler only writes the signal's number into a pipe (the one thing that is safe in
// a handler); a socket notifier on the pipe's other end does the rest. One instance per process.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    explicit ExitSignals(QObject *parent = nullptr);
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

} // namespace sdx
