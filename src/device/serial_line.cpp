/*
 * Opens a serial device and sets it up to carry bytes unchanged. The speed is looked up before the
 * device is touched, then the descriptor is opened, checked to be a terminal and configured. The
 * resulting object owns the descriptor, and moving it leaves -1 behind.
 */
#include "serial_line.h"

#include "core/system_reason.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace sdx {

namespace {

struct Speed {
    int baud;
    speed_t code;
};

constexpr std::array<Speed, 17> kSpeeds{{
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {921600, B921600},
    {1000000, B1000000},
    {2000000, B2000000},
    {4000000, B4000000},
}};

Result<SerialLine> failure(const QString &path, const QString &why)
{
    return Result<SerialLine>::failure(QStringLiteral("Cannot open %1: %2").arg(path, why));
}

} // namespace

Result<SerialLine> SerialLine::open(const QString &path, int baud)
{
    const Speed *speed = nullptr;
    for (const Speed &each : kSpeeds) {
        if (each.baud == baud)
            speed = &each;
    }
    // A baud of 0 keeps the speed the device already has; any other value has to be in the table.
    if (baud != 0 && !speed)
        return failure(path, QStringLiteral("%1 baud is not a speed this system offers").arg(baud));

    const QByteArray name = path.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the device
    // from becoming the controlling terminal.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message could change errno.
        const int error = errno;
        if (error == EACCES)
            return failure(path, QStringLiteral("permission denied (on Linux, serial devices "
                                                "usually need membership of the dialout group)"));
        return failure(path, SystemReason(error));
    }
    // From here the object owns the descriptor, so every failure return below closes it.
    SerialLine line(fd, path);
    termios settings{};
    if (!::isatty(fd) || ::tcgetattr(fd, &settings) != 0)
        return failure(path, QStringLiteral("it is not a serial device"));
    cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
    // With software flow control on, the bytes 0x11 and 0x13 would be taken as start and stop
    // signals instead of data.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (speed
        && (::cfsetispeed(&settings, speed->code) != 0
            || ::cfsetospeed(&settings, speed->code) != 0))
        return failure(path, SystemReason(errno));
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        return failure(path, SystemReason(errno));
    return line;
}

SerialLine::SerialLine(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

SerialLine::SerialLine(SerialLine &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{}

SerialLine &SerialLine::operator=(SerialLine &&other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed first; overwriting it would leak it.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

SerialLine::~SerialLine()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace sdx
