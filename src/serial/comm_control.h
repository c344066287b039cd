#pragma once

// The serial control: the one object through which the program uses the serial port. It offers
// what the window needs and nothing more:
//
//   CommPort    which port the next open uses (a number from the port table)
//   Settings    line settings as text, "9600,n,8,1": baud, parity (n/e/o/m/s), data bits (5-8),
//               stop bits (1, 1.5, 2)
//   PortOpen    read: is the port open; write true: open it; write false: close it
//   Output      write every byte of a frame, or none of it
//   Input       everything received and waiting
//   CommEvent   what the last OnComm notification was about
//   OnComm      raised on the GUI thread for each event (QSerialPort's readyRead, and the loss of
//               the device)
//
// Errors come back as a Status with a reason a user can act on; nothing throws.
//
// Frames that the system cannot take at once (a device that does not read, flow control) wait in
// the program, whole, up to kMaxQueuedBytes; a frame that would not fit is refused whole. At most
// one frame at a time is handed on to the system, so that frames not yet begun can be dropped
// whole. Closing waits a short, bounded time for the waiting frames to go, then drops those not
// begun and says how many frames were not sent.
//
// Data that arrives while a receiver is still inside its OnComm handler (waiting in a modal
// dialog, say) is notified again once the handler returns, as long as each notification is
// answered with input(). When the device goes away, what had arrived but was not yet taken is
// first notified as received data, then the loss is notified once; input() still returns it
// after the port has closed, until the port opens again.

#include "core/result.h"
#include "port_table.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <deque>

namespace sdx {

// What an OnComm notification is about. Receive keeps the code that received data has always had;
// the others are numbered well away from the small codes of line and modem events, so that none
// can be taken for another.
enum class CommEvent : int {
    None = 0,
    // Received data is waiting.
    Receive = 2,
    // The device went away while the port was open (a USB adapter unplugged, the far end of a
    // pseudo-terminal closed). The control has closed the port already.
    DeviceLost = 1100,
};

class CommControl : public QObject {
    Q_OBJECT

public:
    // What may wait in the program for the system to take it: 78 full frames, a few seconds of
    // sending at the lowest baud rate. The system's own buffer (some kilobytes) comes before it.
    static constexpr qsizetype kMaxQueuedBytes = 4096;
    // How long closing waits for the waiting frames, and then for the tail of a frame that the
    // system has taken only in part: the event loop stops for at most the sum.
    static constexpr int kDrainMs = 200;
    static constexpr int kFrameTailMs = 200;

    explicit CommControl(PortTable ports, QObject *parent = nullptr);
    ~CommControl() override;

    const PortTable &ports() const { return ports_; }
    // The ports as they are now (the port list has been refreshed). The chosen number and an
    // open port are kept; the next open takes the device and path of the new entry.
    void setPorts(PortTable ports);

    // An unknown number is refused and the previous port is kept.
    Status setCommPort(int number);
    int commPort() const { return commPort_; }

    // A malformed text is refused and the previous settings are kept. Applied at the next open,
    // and at once when the port is open.
    Status setSettings(const QString &settings);
    QString settings() const { return settings_; }

    bool portOpen() const;
    // Opening: fails with why (no port chosen, absent, permission denied with the dialout hint,
    // in use by another program). Closing always closes; it fails, saying how many frames were not
    // sent, when frames were still waiting once the bounded wait was over.
    Status setPortOpen(bool open);

    // One frame. Fails, sending none of it, when the port is closed or when the frame would not
    // fit among the frames still waiting (the device does not read). The bytes go to the system
    // at once, as far as it takes them without waiting; the rest follows from the event loop.
    Status output(QByteArrayView bytes);
    // Bytes of frames not yet taken by the system.
    qint64 queuedBytes() const;
    // Everything received and waiting, taken off the receive queue.
    QByteArray input();
    // Drops whatever is waiting, here and in the system, unread.
    void discardInput();

    CommEvent commEvent() const { return commEvent_; }

Q_SIGNALS:
    void onComm();
    // The system has taken every byte that output() was given.
    void outputWritten();
    // A frame given to output() was handed to the system, in the order they were given: at once
    // from output() when nothing waited before it, later when its turn came.
    void frameHandedOn();
    // Frames given to output() and not yet handed to the system were dropped (the port closed):
    // the last count of them.
    void framesDropped(qsizetype count);

private:
    void handleError(QSerialPort::SerialPortError error);
    // Frames not sent when the port closed, and whether one of them went out in part.
    struct Unsent {
        qsizetype frames = 0;
        bool cut = false;
    };

    void portWrote();
    void handOnNextFrame();
    Unsent drainForClosing();
    void dropQueue();
    void deliverReceived();
    qint64 waiting() const;
    Status applySettings(const QString &settings);
    QString openFailure(const PortEntry &entry) const;

    PortTable ports_;
    QSerialPort port_;
    int commPort_ = 0;
    QString settings_ = QStringLiteral("9600,n,8,1");
    CommEvent commEvent_ = CommEvent::None;
    // Received before the device was lost and not yet taken.
    QByteArray pending_;
    quint64 inputCalls_ = 0;
    bool delivering_ = false;
    // Frames waiting to be handed on to the port, one after the other, and each one's size.
    QByteArray waiting_;
    std::deque<qsizetype> waitingFrames_;
    bool holdBack_ = false;
    // The size of the frame last handed on to the port.
    qsizetype portFrame_ = 0;
};

} // namespace sdx
