#pragma once

// The line: one serial line and what it carries. The window and each command without a window
// hold one. It owns the serial control (the window's MSComm1), the connection that opens, closes
// and reopens it, the received stream and the sent frames, and it receives the serial control's
// notifications itself:
//
//   CommControl --onComm (data)--------> ReceivedStream --> its listeners and claimant
//               --onComm (device lost)-> PortConnection: Closed, or Waiting --> lineLost
//   PortConnection --opened------------> what waited on the line dropped --> lineOpened
//                  --reopened----------> what waited on the line dropped --> lineBack
//                  --about to close----> lineClosing
//   mark() ----------------------------------------------------------------------> lineMarked
//   send() --> CommControl --the frame handed to the system--> SentFrames --> its listeners
//
// What waited on the line before it opened (a pseudo-terminal keeps what its device wrote while
// nobody read it, a board buffers) is dropped at every open, the reopen of a lost device
// included, before anything is read: every byte that the stream gets arrived after the port
// opened, at the time it arrived. A frame begun before a Disconnect by hand is completed by what
// comes after the next Connect; one that a loss cut short is dropped.
//
// A frame counts as sent when the serial control hands it to the system: at once when nothing
// waits before it, otherwise when its turn comes. A frame still waiting in the program when the
// port closes (Disconnect, the device lost) was never sent and is never told as sent.
//
// The line's listeners are told on the event loop's thread, one after another in the order they
// were added; none depends on another having been told first. A listener may remove itself
// while it is being told.

#include "core/result.h"
#include "protocol/line_time.h"
#include "protocol/outgoing_frame.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"
#include "serial/comm_control.h"
#include "serial/port_connection.h"
#include "serial/port_table.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <vector>

namespace sdx {

class LineListener {
public:
    // The port was opened: Connect, a command's open, or the reopen of a lost device (which
    // lineBack then follows).
    virtual void lineOpened() {}
    // The device went away; the port is closed by now. Frames received before were delivered.
    virtual void lineLost(LineTime at) { Q_UNUSED(at); }
    // The line is open again after a loss: reopened by the reconnection, or connected again by
    // hand. Nothing from the gap is delivered.
    virtual void lineBack(LineTime at) { Q_UNUSED(at); }
    // The line is about to close on purpose: Disconnect, another port chosen, the end of the
    // wait for a lost device, the program's end.
    virtual void lineClosing() {}
    // A mark was set on the line (View > Mark..., a program through the line service): its text
    // as MarkText keeps it, and the moment it was set. Told whether or not the port is open.
    virtual void lineMarked(const QString &text, LineTime at)
    {
        Q_UNUSED(text);
        Q_UNUSED(at);
    }

protected:
    ~LineListener() = default;
};

class Line : public QObject {
    Q_OBJECT

public:
    explicit Line(PortTable ports, QObject *parent = nullptr);
    // Closes the port, telling the listeners first.
    ~Line() override;

    CommControl &comm() { return *MSComm1; }
    const CommControl &comm() const { return *MSComm1; }
    PortConnection &connection() { return connection_; }
    const PortConnection &connection() const { return connection_; }
    ReceivedStream &received() { return received_; }
    const ReceivedStream &received() const { return received_; }
    SentFrames &sent() { return sent_; }
    const SentFrames &sent() const { return sent_; }

    void addLineListener(LineListener *listener);
    void removeLineListener(LineListener *listener);

    // Sends one frame as the window's Send does, through the serial control's bounded queue;
    // every SentFrames listener hears it, with its values, once it is handed to the system. Fails
    // with the reason: no port open, or the device does not read ("Error: The device is not
    // reading." is the window's word for it).
    Status send(const OutgoingFrame &frame);

    // While one part sends on a timetable of its own (a sequence), every other send() is refused
    // with reason, so that two sources never mix on the wire; the holder sends with sendHeld(),
    // which is send() otherwise.
    void holdSending(const QString &reason);
    void releaseSending();
    bool sendingHeld() const { return !holdReason_.isEmpty(); }
    QString holdReason() const { return holdReason_; }
    Status sendHeld(const OutgoingFrame &frame);

    // Opens the port with this number at baud,n,8,1, as a command without a window does; fails
    // with the serial control's words. While the connection reconnects, a lost device is waited
    // for and reopened as in the window.
    Status open(int number, qint32 baud);
    // Closes the port (telling the listeners first) and ends a wait for a lost device; fails,
    // saying how many frames were not sent, when the device did not read them.
    Status close();

    // Sets a mark: the text made one short safe line (MarkText), told to every listener with the
    // moment (now unless given: a mark heard from the program that holds the line keeps its time).
    // The recordings among the listeners write it as a mark row. Returns the text as kept.
    QString mark(const QString &text, LineTime at = LineClock::now());

    bool portOpen() const { return MSComm1->portOpen(); }
    // The open (or waited-for) port: its entry (number, "COM301", device path); nullptr before a
    // port is chosen.
    const PortEntry *port() const;
    // The baud rate the port opens with.
    qint32 baudRate() const;
    // "COM301 (/dev/pts/3)", as messages name the port.
    QString portName() const;

Q_SIGNALS:
    // The connection's answer to a loss it noticed by itself ("Error: Connection lost."), for
    // the window to show once the serial control's notification has returned.
    void lostReply(const ConnectionReply &reply);

private:
    struct PendingFrame {
        QByteArray bytes;
        Frame values;
    };

    void onComm();
    void connectionChanged();
    void opened();
    void closing();
    void frameHandedOn();
    void framesDropped(qsizetype count);
    template<typename Tell>
    void tell(Tell &&tell);

    CommControl *MSComm1;
    PortConnection connection_;
    ReceivedStream received_;
    SentFrames sent_;
    // Frames given to the serial control and not yet handed to the system, in order.
    std::deque<PendingFrame> pending_;
    std::vector<LineListener *> listeners_;
    QString holdReason_;
    PortConnection::State state_ = PortConnection::State::Closed;
    bool lost_ = false;
    int telling_ = 0;
};

} // namespace sdx
