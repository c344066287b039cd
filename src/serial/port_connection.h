#pragma once

// Port selection and connection: what the port list and the connect button do with the serial
// control. It works on list indices and entry texts, so the window only passes them on and shows
// what comes back.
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
// port list selection to put back (-1 for none).
struct ConnectionReply {
    QString message;
    QString detail;
    std::optional<int> restoreSelection;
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

    // The user chose entry listIndex, whose text is entryText ("COM12"), in the port list.
    // Index -1 (the list reset to no selection) selects no port and says nothing.
    ConnectionReply choosePort(int listIndex, const QString &entryText);

    // The connect button, with the two lists' selections (-1: none).
    ConnectionReply toggle(int portIndex, int baudIndex);

    // The serial control reports that the device went away. Tells the user once, and only when
    // the port was open; when reconnecting, tells nothing and waits.
    ConnectionReply deviceLost();

    // The port list now shows these entries, in this order: the last accepted index follows its
    // entry to its new row, or becomes -1 when the entry is no longer listed.
    void listed(const PortTable &rows);

    State state() const { return state_; }
    // Open, or waiting to open again: the connect button disconnects.
    bool open() const { return state_ != State::Closed; }
    // What a status line says about the connection: empty unless Waiting.
    QString stateText() const;
    // The list index of the last entry whose port was accepted; -1 before the first.
    int lastPortIndex() const { return LastPortIndex; }

Q_SIGNALS:
    // Every change of state(), the ones the connection makes by itself (reopened) included.
    void stateChanged();

private:
    ConnectionReply openLine(int baudIndex);
    void setState(State state);
    void portsChanged();
    void retry();

    CommControl &comm_;
    PortWatch *watch_ = nullptr;
    QTimer retryTimer_;
    int LastPortIndex = -1;
    State state_ = State::Closed;
    bool reconnect_ = false;
};

} // namespace sdx
