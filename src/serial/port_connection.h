#pragma once

// Port selection and connection: what the port list and the connect button do with the serial
// control, and what a command without a window does to open its port. It speaks port numbers
// (the window's port list maps its rows to them), so the window only passes them on and shows
// what comes back, and a command opens its port by number.
//
//   Closed  --connect succeeds--> Open
//   Open    --disconnect, another port chosen--> Closed
//   Open    --the device lost--> Closed, or Waiting when reconnecting automatically
//   Waiting --the same device back and reopened--> Open
//   Waiting --disconnect, another port chosen, reconnecting turned off--> Closed
//
// Choosing a port only selects it (CommPort); the connect button opens it with the chosen baud
// rate and closes it again. Choosing another port while Open closes the port and does not open
// the new one. Either way of closing says when frames could not be sent to a device that did
// not read them.
//
// While Waiting, the port stays chosen with its settings and is reopened as soon as its device is
// back: the same path, or for a USB device with a serial number the same device on a new path
// (the port watch keeps it under its number). Discovery's change events say when a device the
// system lists has come back; a timer every kRetryMs looks at the paths given with --port
// (pseudo-terminals and links, which the system does not report) and retries a device that is
// back but could not be opened yet. Nothing else runs while waiting.

#include "comm_control.h"
#include "port_watch.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace sdx {

// The baud list's entries, in list order.
QStringList BaudRates();

// What the window does after a handler: a message to show (empty: none), its detail, and the
// port whose entry the list selects again (0: no entry).
struct ConnectionReply {
    QString message;
    QString detail;
    std::optional<int> restorePort;
};

class PortConnection : public QObject {
    Q_OBJECT

public:
    enum class State { Closed, Open, Waiting };
    static constexpr int kRetryMs = 250;

    explicit PortConnection(CommControl &comm, QObject *parent = nullptr);

    // The live port list: the serial control gets its changes, and the open entry is held on
    // it. Without one the table stays as it was built and nothing is reconnected.
    void setWatch(PortWatch *watch);
    // Reconnect automatically. Turning it off while Waiting ends the wait: Closed.
    void setReconnect(bool on);
    bool reconnect() const { return reconnect_; }

    // The user chose the port with this number in the port list; nothing for an entry whose
    // text is no port number ("Error: Invalid port."). Choosing the accepted port again does
    // nothing; another one closes an open port first.
    ConnectionReply choosePort(std::optional<int> number);

    // The connect button, with the port selected in the list (0: none) and the baud list's
    // selection (-1: none).
    ConnectionReply toggle(int selectedPort, int baudIndex);

    // A command's own open and close: the port with this number at baud,n,8,1.
    Status open(int number, qint32 baud);
    Status close();

    // The serial control reports that the device went away. Tells the user once, and only when
    // the port was open; when reconnecting, tells nothing and waits.
    ConnectionReply deviceLost();

    // The port list now shows these entries: the accepted port is forgotten when it is no
    // longer listed.
    void listed(const PortTable &rows);

    State state() const { return state_; }
    // Open, or waiting to open again: the connect button disconnects.
    bool open() const { return state_ != State::Closed; }
    // What a status line says about the connection: empty unless Waiting.
    QString stateText() const;
    // The number of the last port accepted from the list (its row is the window's
    // LastPortIndex); 0 before the first, and once its entry is no longer listed.
    int acceptedPort() const { return acceptedPort_; }

Q_SIGNALS:
    // Every change of state(), the ones the connection makes by itself (reopened) included.
    void stateChanged();
    // The ports have changed and the connection has followed: the serial control has the new
    // table, and a lost device that is back has been reopened. What shows the ports listens to
    // this rather than to the watch, so that it reads the table as it now is.
    void portsChanged();
    // The port is about to be closed on purpose, or the wait for a lost device to end: told
    // before the serial control closes it.
    void closing();

private:
    ConnectionReply openLine(int baudIndex);
    Status closeLine();
    void setState(State state);
    void followPorts();
    void retry();

    CommControl &comm_;
    PortWatch *watch_ = nullptr;
    QTimer retryTimer_;
    int acceptedPort_ = 0;
    State state_ = State::Closed;
    bool reconnect_ = false;
};

} // namespace sdx
