#pragma once

// The line of a command without a window: the port given by its name in the port table
// ("COM101", as 'sdx ports' lists it) or by the path of any terminal device, opened through the
// serial control at "baud,n,8,1", with what arrives fed to a received stream:
//
//   CommControl --onComm (data)--> ReceivedStream --> its listeners (the recorder, the log)
//               --onComm (device lost)--> lost(), then a try to open the port again every
//                                         kRetryMs until it opens: back()
//
// A lost device ends nothing: the command decides what to make of it.

#include "command_line.h"
#include "core/result.h"
#include "protocol/received_stream.h"
#include "serial/comm_control.h"
#include "serial/port_table.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace sdx::cli {

// The table the port is found in and the port's number there.
struct PortChoice {
    PortTable table;
    int number = 0;
};

// By name when the text is "COM" and a number, by path otherwise. Fails with why: no port of that
// name, or a path that is no terminal.
Result<PortChoice> ChoosePort(const QString &nameOrPath);

class LineSession : public QObject {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 500;

    explicit LineSession(PortChoice choice, QObject *parent = nullptr);
    ~LineSession() override;

    // Opens the port; fails with the serial control's words (absent, busy, permission and the
    // dialout hint, a rate the line refuses). What waited on the line before is dropped, so that
    // every frame the stream gets arrived after the open (a pseudo-terminal keeps what its device
    // wrote while nobody read it).
    Status open(qint32 baud);
    void close();

    CommControl &comm() { return *comm_; }
    ReceivedStream &received() { return received_; }
    // "COM301 (/dev/pts/3)", as messages name the port.
    QString portName() const { return portName_; }

Q_SIGNALS:
    void lost();
    void back();

private:
    void onComm();
    void retry();

    std::unique_ptr<CommControl> comm_;
    ReceivedStream received_;
    QTimer retryTimer_;
    QString portName_;
};

// Chooses the port and opens it at the baud rate; why not when either fails.
Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options);

} // namespace sdx::cli
