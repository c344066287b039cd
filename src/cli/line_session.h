#pragma once

// The line of a command without a window: the port given by its name in the port table
// ("COM101", as 'sdx ports' lists it) or by the path of any terminal device, opened at
// "baud,n,8,1" on a Line (line/line.h), as the window's is:
//
//   Line --received()--> its listeners (the recorder, the log)
//        --lineLost----> lost(); the connection waits for the device and reopens it
//        --lineBack----> back()
//        --lineMarked--> marked()
//
// The port watch of the run keeps the port under its number while it is gone, so the same device
// is reopened when it comes back (the same path, or a USB device with its serial number on any
// path), by the one reconnection the window uses. A lost device ends nothing: the command decides
// what to make of it.
//
// While the session has the port open it serves the line to other programs (line_service.h).
// When another program serves the port already, the session joins it instead of opening the
// port: the line's stream and sent frames are fed from that program's socket, and what it sends
// goes through that program's queue, so that the holder's recording has it too.

#include "command_line.h"
#include "core/result.h"
#include "line/line.h"
#include "serial/port_watch.h"
#include "service/line_client.h"
#include "service/line_service.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>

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
    // Joins the program that serves the port at path; a baud rate other than its own (0: any)
    // is refused. When the holder's device is not device, or the holder cannot be reached,
    // nothing is joined (shared() stays false).
    Status join(const QString &path, qint32 baud, const QString &device = {});
    // Serves the open line at the port's socket; why not, when that fails (the line works on).
    Status serve();
    void close();

    Line &line() { return line_; }
    CommControl &comm() { return line_.comm(); }
    ReceivedStream &received() { return line_.received(); }
    // The frames sent: by this program, and when it serves or joins another, by every program.
    SentFrames &sent() { return line_.sent(); }
    // Whether the line is another program's.
    bool shared() const { return client_ != nullptr; }
    // Sends one frame, through the holder when the line is shared; why not when it was not taken.
    Status send(std::span<const float> values);
    // Sets a mark on the line, through the holder when the line is shared (whose mark then comes
    // back as this line's); why not when it was not taken.
    Status mark(const QString &text);
    // When the line is shared: the holder's lines of frames and events go to sink as written
    // (service::LineClient::relayLines), and true.
    bool relayLines(std::function<void(QByteArrayView)> sink);
    // The channel names that the programs joining from now on are told, and those of the holder
    // when the line is shared.
    void setNames(const ChannelNames &names);
    ChannelNames names() const { return client_ ? client_->greeting().names : names_; }
    // Why the open line is not served to other programs, when it is not.
    QString serviceProblem() const { return serviceProblem_; }
    // "COM301 (/dev/pts/3)", as messages name the port.
    QString portName() const { return client_ ? portName_ : line_.portName(); }

Q_SIGNALS:
    void lost();
    void back();
    // The program that holds the port closed it, or went away.
    void ended();
    // Frames the holder left out because this program read too slowly.
    void missed(quint64 frames);
    // A mark on the line: this program's own, or one the holder told.
    void marked(const QString &text, sdx::LineTime at);

private:
    void lineLost(LineTime at) override;
    void lineBack(LineTime at) override;
    void lineMarked(const QString &text, LineTime at) override;
    void heard(service::LineEventKind kind);

    std::unique_ptr<PortWatch> watch_;
    int number_;
    Line line_;
    std::unique_ptr<service::LineService> service_;
    std::unique_ptr<service::LineClient> client_;
    QString portName_;
    QString serviceProblem_;
    ChannelNames names_;

    friend Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options);
};

// Chooses the port and opens it at the baud rate, or joins the program that holds it (a baud
// rate of 0 takes the holder's, and opens nothing when none holds it); why not when it fails.
Result<std::unique_ptr<LineSession>> OpenLine(const LineOptions &options);

} // namespace sdx::cli
