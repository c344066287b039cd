#pragma once

// Port selection and connection: what the port list and the connect button do with the serial
// control. It works on list indices and entry texts, so the window only passes them on and shows
// what comes back.
//
//   Closed --connect succeeds--> Open
//   Open   --disconnect, another port chosen, the device lost--> Closed
//
// Choosing a port only selects it (CommPort); the connect button opens it with the chosen baud
// rate and closes it again. Choosing another port while Open closes the port and does not open
// the new one. Either way of closing says when frames could not be sent to a device that did
// not read them.

#include "comm_control.h"

#include <QString>
#include <QStringList>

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

class PortConnection {
public:
    explicit PortConnection(CommControl &comm) : comm_(comm) {}

    // The user chose entry listIndex, whose text is entryText ("COM12"), in the port list.
    // Index -1 (the list reset to no selection) selects no port and says nothing.
    ConnectionReply choosePort(int listIndex, const QString &entryText);

    // The connect button, with the two lists' selections (-1: none).
    ConnectionReply toggle(int portIndex, int baudIndex);

    // The serial control reports that the device went away. Tells the user once, and only when
    // the port was open.
    ConnectionReply deviceLost();

    bool open() const { return open_; }
    // The list index of the last entry whose port was accepted; -1 before the first.
    int lastPortIndex() const { return LastPortIndex; }

private:
    ConnectionReply connect(int baudIndex);

    CommControl &comm_;
    int LastPortIndex = -1;
    bool open_ = false;
};

} // namespace sdx
