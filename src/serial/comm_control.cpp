#include "comm_control.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <limits>
#include <optional>
#include <utility>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace sdx {

namespace {

struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

Result<LineSettings> settingsFailure(const QString &text, const QString &why)
{
    return Result<LineSettings>::failure(
        QStringLiteral("Invalid line settings \"%1\": %2. Expected baud rate, parity, data bits "
                       "and stop bits, such as \"9600,n,8,1\".")
            .arg(text, why));
}

std::optional<QSerialPort::Parity> parityOf(const QString &letter)
{
    static const QList<std::pair<QString, QSerialPort::Parity>> kParities
        = {{QStringLiteral("n"), QSerialPort::NoParity},
           {QStringLiteral("e"), QSerialPort::EvenParity},
           {QStringLiteral("o"), QSerialPort::OddParity},
           {QStringLiteral("m"), QSerialPort::MarkParity},
           {QStringLiteral("s"), QSerialPort::SpaceParity}};
    for (const auto &[name, parity] : kParities) {
        if (letter.compare(name, Qt::CaseInsensitive) == 0)
            return parity;
    }
    return std::nullopt;
}

Result<LineSettings> parseSettings(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4)
        return settingsFailure(text, QStringLiteral("it needs four parts separated by commas"));
    LineSettings line;
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    const qlonglong baud = fields[0].toLongLong(&ok);
    if (!kDigits.match(fields[0]).hasMatch() || !ok || baud <= 0
        || baud > std::numeric_limits<qint32>::max())
        return settingsFailure(text,
                               QStringLiteral("the baud rate must be a whole number above 0"));
    line.baud = qint32(baud);
    const std::optional<QSerialPort::Parity> parity = parityOf(fields[1]);
    if (!parity)
        return settingsFailure(text, QStringLiteral("the parity must be n, e, o, m or s"));
    line.parity = *parity;
    static const QStringList kDataBits
        = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")};
    if (!kDataBits.contains(fields[2]))
        return settingsFailure(text, QStringLiteral("the data bits must be 5, 6, 7 or 8"));
    line.dataBits = QSerialPort::DataBits(fields[2].toInt());
    if (fields[3] == QLatin1String("1"))
        line.stopBits = QSerialPort::OneStop;
    else if (fields[3] == QLatin1String("1.5"))
        line.stopBits = QSerialPort::OneAndHalfStop;
    else if (fields[3] == QLatin1String("2"))
        line.stopBits = QSerialPort::TwoStop;
    else
        return settingsFailure(text, QStringLiteral("the stop bits must be 1, 1.5 or 2"));
    return line;
}

// QSerialPort also reports ResourceError when the system's output queue is merely full (EAGAIN);
// only a line that is hung up or broken has lost its device.
bool lineGone(const QSerialPort &port)
{
#ifdef Q_OS_WIN
    Q_UNUSED(port);
    return true;
#else
    pollfd state{int(port.handle()), POLLIN | POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#endif
}

} // namespace

CommControl::CommControl(PortTable ports, QObject *parent)
    : QObject(parent), ports_(std::move(ports)), port_(this)
{
    // No limit: what the device sends is kept until input() takes it, however long a handler
    // takes. A limit would stop reading and leave the bytes to overflow in the system.
    port_.setReadBufferSize(0);
    connect(&port_, &QSerialPort::readyRead, this, &CommControl::deliverReceived);
    connect(&port_, &QSerialPort::errorOccurred, this, &CommControl::handleError);
    connect(&port_, &QSerialPort::bytesWritten, this, &CommControl::portWrote);
}

CommControl::~CommControl()
{
    port_.disconnect(this);
    if (port_.isOpen())
        port_.close();
}

Status CommControl::setCommPort(int number)
{
    const PortEntry *entry = ports_.find(number);
    if (!entry)
        return Status::failure(QStringLiteral("There is no port COM%1.").arg(number));
    if (port_.isOpen() && number != commPort_)
        return Status::failure(
            QStringLiteral("Cannot choose %1 while another port is open: close it first.")
                .arg(entry->name));
    commPort_ = number;
    return {};
}

void CommControl::setPorts(PortTable ports)
{
    ports_ = std::move(ports);
}

Status CommControl::setSettings(const QString &settings)
{
    const Result<LineSettings> line = parseSettings(settings);
    if (!line)
        return line.status();
    if (port_.isOpen()) {
        if (Status applied = applySettings(settings); !applied) {
            applySettings(settings_);
            return applied;
        }
    }
    settings_ = settings;
    return {};
}

Status CommControl::applySettings(const QString &settings)
{
    const Result<LineSettings> line = parseSettings(settings);
    if (!line)
        return line.status();
    const bool applied = port_.setBaudRate(line->baud) && port_.setParity(line->parity)
                         && port_.setDataBits(line->dataBits) && port_.setStopBits(line->stopBits)
                         && port_.setFlowControl(QSerialPort::NoFlowControl);
    if (applied)
        return {};
    const QString why = port_.errorString();
    port_.clearError();
    return Status::failure(QStringLiteral("The port does not support the line settings \"%1\": %2.")
                               .arg(settings, why));
}

bool CommControl::portOpen() const
{
    return port_.isOpen();
}

Status CommControl::setPortOpen(bool open)
{
    if (!open) {
        if (!port_.isOpen()) {
            dropQueue();
            return {};
        }
        // Closing drops what QSerialPort still holds: the waiting frames get a moment to go.
        const Unsent unsent = drainForClosing();
        if (port_.isOpen())
            port_.close();
        port_.clearError();
        dropQueue();
        if (unsent.frames == 0)
            return {};
        QString reason = unsent.frames == 1
                             ? QStringLiteral("1 frame was not sent")
                             : QStringLiteral("%1 frames were not sent").arg(unsent.frames);
        reason += QStringLiteral(": the device did not read them.");
        if (unsent.cut)
            reason += QStringLiteral(" One of them went out in part; the device may take it for a "
                                     "damaged frame.");
        return Status::failure(reason);
    }
    if (port_.isOpen())
        return {};
    dropQueue();
    const PortEntry *entry = ports_.find(commPort_);
    if (!entry)
        return Status::failure(QStringLiteral("No port chosen: choose a port first."));
    pending_.clear();
    // By the file the path leads to at this moment: a link may have been removed or pointed
    // elsewhere since the table was made.
    port_.setPortName(OpenPath(entry->device));
    if (Status applied = applySettings(settings_); !applied)
        return applied;
    if (port_.open(QIODevice::ReadWrite))
        return {};
    const QString reason = openFailure(*entry);
    port_.clearError();
    return Status::failure(reason);
}

QString CommControl::openFailure(const PortEntry &entry) const
{
    const QString port = QStringLiteral("%1 (%2)").arg(entry.name, entry.device);
    QString absent = QStringLiteral("%1 is not there: check that the device is plugged in "
                                    "and switched on, or choose another port.")
                         .arg(port);
    QString inUse = QStringLiteral("%1 is in use by another program: close it there and try again.")
                        .arg(port);
    switch (port_.error()) {
    case QSerialPort::DeviceNotFoundError:
        return absent;
    case QSerialPort::PermissionError: {
#ifdef Q_OS_WIN
        return inUse;
#else
        // QSerialPort reports a held lock and a refused open alike; the device's own access rights,
        // for the user this program runs as, tell them apart.
        const QByteArray path = QFileInfo(entry.device).absoluteFilePath().toLocal8Bit();
        if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0)
            return inUse;
        if (errno == ENOENT)
            return absent;
#ifdef Q_OS_LINUX
        return QStringLiteral("Permission denied for %1: add your user to the dialout group "
                              "(sudo usermod -aG dialout $USER), then log out and in again.")
            .arg(port);
#else
        return QStringLiteral("Permission denied for %1: ask for read and write access to it.")
            .arg(port);
#endif
#endif
    }
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("%1 does not support the line settings \"%2\": %3.")
            .arg(port, settings_, port_.errorString());
    default:
        return QStringLiteral("Cannot open %1: %2.").arg(port, port_.errorString());
    }
}

Status CommControl::output(QByteArrayView bytes)
{
    if (!port_.isOpen())
        return Status::failure(QStringLiteral("No port is open: connect first."));
    if (bytes.isEmpty())
        return {};
    const qint64 queued = queuedBytes();
    if (queued + bytes.size() > kMaxQueuedBytes)
        return Status::failure(
            QStringLiteral("The frame was not sent: %1 bytes are still waiting for the device, "
                           "which does not read them. Check the device, or disconnect.")
                .arg(queued));
    // Behind frames still waiting, the frame waits its turn whole.
    if (queued > 0) {
        waiting_.append(bytes.data(), bytes.size());
        waitingFrames_.push_back(bytes.size());
        return {};
    }
    const qint64 written = port_.write(bytes.data(), bytes.size());
    if (written != bytes.size()) {
        const QString why = port_.errorString();
        port_.clearError();
        return Status::failure(QStringLiteral("Could not send all %1 bytes to the port: %2.")
                                   .arg(bytes.size())
                                   .arg(why));
    }
    portFrame_ = bytes.size();
    Q_EMIT frameHandedOn();
    port_.flush();
    return {};
}

qint64 CommControl::queuedBytes() const
{
    return waiting_.size() + (port_.isOpen() ? port_.bytesToWrite() : 0);
}

// Once the port has handed its frame to the system, the next waiting frame follows; when none is
// left anywhere, every byte given to output() is on its way.
void CommControl::portWrote()
{
    handOnNextFrame();
    if (queuedBytes() == 0)
        Q_EMIT outputWritten();
}

void CommControl::handOnNextFrame()
{
    if (holdBack_ || !port_.isOpen() || port_.bytesToWrite() > 0 || waitingFrames_.empty())
        return;
    const qsizetype size = waitingFrames_.front();
    waitingFrames_.pop_front();
    port_.write(waiting_.constData(), size);
    waiting_.remove(0, size);
    portFrame_ = size;
    Q_EMIT frameHandedOn();
}

// Waits for the waiting frames for at most kDrainMs; then the frames not begun are dropped, and
// a frame the system has taken only in part gets kFrameTailMs more for its tail, so that the
// device is not left with half a frame where that can be avoided.
CommControl::Unsent CommControl::drainForClosing()
{
    const QDeadlineTimer deadline(kDrainMs);
    while (queuedBytes() > 0 && port_.isOpen() && !deadline.hasExpired()) {
        if (port_.bytesToWrite() == 0)
            handOnNextFrame();
        if (!port_.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    Unsent unsent;
    unsent.frames = qsizetype(waitingFrames_.size());
    holdBack_ = true;
    const QDeadlineTimer tail(kFrameTailMs);
    while (port_.isOpen() && port_.bytesToWrite() > 0 && port_.bytesToWrite() < portFrame_
           && !tail.hasExpired()) {
        if (!port_.waitForBytesWritten(int(tail.remainingTime())))
            break;
    }
    holdBack_ = false;
    if (port_.isOpen() && port_.bytesToWrite() > 0) {
        ++unsent.frames;
        unsent.cut = port_.bytesToWrite() < portFrame_;
    }
    return unsent;
}

void CommControl::dropQueue()
{
    const auto dropped = qsizetype(waitingFrames_.size());
    waiting_.clear();
    waitingFrames_.clear();
    portFrame_ = 0;
    if (dropped > 0)
        Q_EMIT framesDropped(dropped);
}

QByteArray CommControl::input()
{
    ++inputCalls_;
    QByteArray data = std::exchange(pending_, QByteArray());
    if (port_.isOpen()) {
        if (data.isEmpty())
            data = port_.readAll();
        else
            data += port_.readAll();
    }
    return data;
}

void CommControl::discardInput()
{
    pending_.clear();
    if (port_.isOpen()) {
        port_.clear(QSerialPort::Input);
        port_.readAll();
    }
}

qint64 CommControl::waiting() const
{
    return pending_.size() + (port_.isOpen() ? port_.bytesAvailable() : 0);
}

// QSerialPort does not raise readyRead again while a handler of it runs, so bytes that arrive
// while the receiver waits in a nested event loop would sit unnoticed until more came. They are
// notified once the handler returns, for as long as the receiver takes what it is told about.
void CommControl::deliverReceived()
{
    if (delivering_)
        return;
    const QPointer<CommControl> alive(this);
    delivering_ = true;
    for (;;) {
        const quint64 calls = inputCalls_;
        commEvent_ = CommEvent::Receive;
        Q_EMIT onComm();
        if (!alive)
            return;
        if (inputCalls_ == calls || waiting() == 0)
            break;
    }
    delivering_ = false;
}

// Once a pseudo-terminal's far end is gone, every read fails at once and QSerialPort would report
// ReadError for as long as the port stays open, hundreds of thousands of times a second. So the
// first report closes the port.
void CommControl::handleError(QSerialPort::SerialPortError error)
{
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !port_.isOpen())
        return;
    if (error == QSerialPort::ResourceError && !lineGone(port_)) {
        port_.clearError();
        return;
    }
    pending_ += port_.readAll();
    port_.close();
    port_.clearError();
    dropQueue();
    const QPointer<CommControl> alive(this);
    if (!pending_.isEmpty())
        deliverReceived();
    if (!alive)
        return;
    commEvent_ = CommEvent::DeviceLost;
    Q_EMIT onComm();
}

} // namespace sdx
