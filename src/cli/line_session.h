#pragma once

// The line of a command without a window: the port given by its name in the port table
// ("COM101", as 'sdx ports' lists it) or by the path of any terminal device, opened at
// "baud,n,8,1" on a Line (line/line.h), as the window's is:
//
//   Line --received()--> its listeners (the recorder, the log)
//        --lineLost----> lost(); the connection waits for the device and reopens it
//        --lineBack----> back()
//
// The port watch of the run keeps the port under its number while it is gone, so the same device
// is reopened when it comes back (the same path, or a USB device with its serial number on any
// path), by the one reconnection the window uses. A lost device ends nothing: the command decides
// what to make of it.

#include "command_line.h"
#include "core/result.h"
#include "line/line.h"
#include "serial/port_watch.h"

#include <QObject>
#include <QString>

#include <memory>

namespace sdx::cli {

// The ports of this run, kept up to date, and the chosen port's number among them.
struct PortChoice {
    std::unique_ptr<PortWatch> watch;
    int number = 0;
};

// By name when the text is "COM" and a number, by path otherwise. Fails with why: no port of that
// name, or a path that is no terminal.
Result<PortChoice> ChoosePort(const QString &nameOrPath);

class LineSession : public QObject, private LineListener {
    Q_OBJECT

public:
    explicit LineSession(PortChoice choice, QObject *parent = nullptr);
    ~LineSession() override;

    // Opens the port; fails with the serial control's words (absent, busy, permission and the
    // dialout hint, a rate the line refuses). What waited on the line before is dropped, so that
    // every frame the stream gets arrived after the open.
    Status open(qint32 baud);
    void close();

    Line &line() { return line_; }
    CommControl &comm() { return line_.comm(); }
    ReceivedStream &received() { return line_.received(); }
    // "COM301 (/dev/pts/3)", as messages name the port.
    QString portName() const { return line_.portName(); }

Q_SIGNALS:
    void lost();
    void back();

private:
    void lineLost(LineTime at) override;
    void lineBack(LineTime at) override;

    std::unique_ptr<PortWatch> watch_;
    int number_;
    Line line_;
};

// Chooses the port and opens it at the baud rate; why not when either fails.
Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options);

} // namespace sdx::cli
