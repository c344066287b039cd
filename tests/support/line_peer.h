#pragma once

// A program on the other side of the line service, for tests and benchmarks: a plain Unix socket
// to the holder's, written and read without Qt, so that it also works in a forked child (another
// user) and on a thread of its own. On the GUI thread, awaitLine runs the event loop while it
// waits, so that a holder in the same process goes on working.

#include "support/waiting.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sdx::test {

// A connected Unix socket to path, or -1 with errno set.
inline int ConnectUnix(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

class LinePeer {
public:
    explicit LinePeer(const QString &path) : fd_(ConnectUnix(path)) {}
    ~LinePeer() { close(); }
    LinePeer(const LinePeer &) = delete;
    LinePeer &operator=(const LinePeer &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

    bool write(QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::send(fd_, bytes.data() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // A whole line that has come, without its line feed, or nothing now; never waits.
    std::optional<QByteArray> takeLine()
    {
        for (;;) {
            const qsizetype end = pending_.indexOf('\n', start_);
            if (end >= 0) {
                QByteArray line = pending_.mid(start_, end - start_);
                start_ = end + 1;
                if (start_ > 1 << 20) {
                    pending_.remove(0, start_);
                    start_ = 0;
                }
                return line;
            }
            if (!readSome(0))
                return std::nullopt;
        }
    }

    // The next line, running the event loop meanwhile; nothing after timeoutMs or at the end.
    std::optional<QByteArray> awaitLine(int timeoutMs = kPatience)
    {
        std::optional<QByteArray> line;
        RunUntil([&] { return (line = takeLine()).has_value() || ended_; }, timeoutMs);
        return line;
    }

    // The next line, waiting in poll() only: for a thread or a child, beside no event loop.
    std::optional<QByteArray> waitLine(int timeoutMs = kPatience)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (std::optional<QByteArray> line = takeLine())
                return line;
            if (ended_ || deadline.hasExpired() || !readSome(int(deadline.remainingTime())))
                return std::nullopt;
        }
    }

    bool ended() const { return ended_; }

private:
    // Reads what is there, waiting at most timeoutMs for it; false when nothing came.
    bool readSome(int timeoutMs)
    {
        if (fd_ < 0 || ended_)
            return false;
        pollfd poller{fd_, POLLIN, 0};
        if (::poll(&poller, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            ended_ = n == 0 || errno != EAGAIN;
            return false;
        }
        pending_.append(buffer, n);
        return true;
    }

    int fd_;
    QByteArray pending_;
    qsizetype start_ = 0;
    bool ended_ = false;
};

} // namespace sdx::test
