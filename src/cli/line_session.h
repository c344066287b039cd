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
//
// While the session has the port open it serves the line to other programs (line_service.h).
// When another program serves the port already, the session joins it instead of opening the
// port: its stream and sent frames are fed from that program's socket, and what it sends goes
// through that program's queue, so that the holder's recording has it too.

#include "command_line.h"
#include "core/result.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "serial/comm_control.h"
#include "serial/port_table.h"
#include "service/line_client.h"
#include "service/line_service.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <span>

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
    // Joins the program that serves the port at path; a baud rate other than its own (0: any)
    // is refused. When the holder's device is not device, nothing is joined (shared() stays
    // false).
    Status join(const QString &path, qint32 baud, const QString &device = {});
    // Serves the open line at the port's socket; why not, when that fails (the line works on).
    Status serve(const ChannelNames &names = {});
    // The channel names the programs that join from now on are told.
    void setNames(const ChannelNames &names);
    // The holder's channel names when the line is shared; else those set.
    ChannelNames names() const { return client_ ? client_->greeting().names : names_; }
    // Why the open line is not served to other programs, when it is not.
    QString serviceProblem() const { return serviceProblem_; }
    void close();

    CommControl &comm() { return *comm_; }
    ReceivedStream &received() { return received_; }
    // The frames this program sent, and when it joined another, every frame that one sent.
    SentFrames &sent() { return sent_; }
    // Whether the line is another program's.
    bool shared() const { return client_ != nullptr; }
    qint32 baud() const { return baud_; }
    // When the line is shared: the holder's lines of frames and events go to sink as written
    // (service::LineClient::relayLines), and true.
    bool relayLines(std::function<void(QByteArrayView)> sink)
    {
        if (client_)
            client_->relayLines(std::move(sink));
        return client_ != nullptr;
    }
    // Sends one frame, through the holder when the line is shared; why not when it was not taken.
    Status send(std::span<const float> values);
    // "COM301 (/dev/pts/3)", as messages name the port.
    QString portName() const { return portName_; }

Q_SIGNALS:
    void lost();
    void back();
    // The program that holds the port closed it, or went away.
    void ended();
    // Frames the holder left out because this program read too slowly.
    void missed(quint64 frames);

private:
    void onComm();
    void retry();
    void heard(service::LineEventKind kind);

    std::unique_ptr<CommControl> comm_;
    ReceivedStream received_;
    SentFrames sent_;
    std::unique_ptr<service::LineService> service_;
    std::unique_ptr<service::LineClient> client_;
    qint32 baud_ = 0;
    QString serviceProblem_;
    ChannelNames names_;

    friend Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options);
    QTimer retryTimer_;
    QString portName_;
};

// Chooses the port and opens it at the baud rate, or joins the program that holds it (a baud
// rate of 0 takes the holder's, and opens nothing when none holds it); why not when it fails.
Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options);

} // namespace sdx::cli
