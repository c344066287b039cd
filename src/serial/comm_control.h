#pragma once

// The serial control: the one object through which the program uses the serial port. It offers
// what the window needs and nothing more:
//
//   CommPort    which port the next open uses (a number from the port table)
//   Settings    line settings as text, "9600,n,8,1": baud, parity (n/e/o/m/s), data bits (5-8),
//               stop bits (1, 1.5, 2)
//   PortOpen    read: is the port open; write true: open it; write false: close it
//   Output      write every byte of a frame
//   Input       everything received and waiting
//   CommEvent   what the last OnComm notification was about
//   OnComm      raised on the GUI thread for each event (QSerialPort's readyRead, and the loss of
//               the device)
//
// Errors come back as a Status with a reason a user can act on; nothing throws.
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
    // in use by another program). Closing always succeeds.
    Status setPortOpen(bool open);

    // Fails when the port is closed or cannot take every byte. The bytes go to the system at
    // once, as far as it takes them without waiting; the rest follows from the event loop.
    Status output(QByteArrayView bytes);
    // Everything received and waiting, taken off the receive queue.
    QByteArray input();
    // Drops whatever is waiting, here and in the system, unread.
    void discardInput();
    // Bytes that output() took and the system has not taken yet; 0 once all are on their way.
    qint64 bytesToWrite() const;

    CommEvent commEvent() const { return commEvent_; }

Q_SIGNALS:
    void onComm();
    // The system has taken every byte that output() was given.
    void outputWritten();

private:
    void handleError(QSerialPort::SerialPortError error);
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
};

} // namespace sdx
