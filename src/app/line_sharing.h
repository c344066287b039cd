#pragma once

// The window's line shared with other programs: while a port is open, the window serves it at
// the port's socket (service/line_service.h), so that sdx send, sdx stream and a script of the
// user's read and send beside it; the status bar says how many programs are connected.
//
//   PortConnection::stateChanged --Open--> serve (again after a loss: back)
//                                --Waiting--> lost
//                                --Closed--> closing, and the socket goes
//   a program's {"send":...} --> MSComm1.output, as Send --> SentFrames (the recording's out rows)

#include "serial/port_connection.h"
#include "service/line_service.h"

#include <QObject>

namespace sdx {

class Form1;

class LineSharing : public QObject {
    Q_OBJECT

public:
    explicit LineSharing(Form1 &form);
    ~LineSharing() override;

    const service::LineService &service() const { return service_; }
    // "2 programs connected"; empty while none is.
    QString statusText() const;
    // Why the open line is not shared, when it is not.
    const QString &problem() const { return problem_; }

private:
    void connectionChanged();
    void shutDown();
    ChannelNames names() const;

    Form1 *form_;
    service::LineService service_;
    PortConnection::State state_ = PortConnection::State::Closed;
    QString problem_;
};

} // namespace sdx
