#pragma once

// Paths that name something other than a regular file, for tests of what the program refuses to
// open: a named pipe, a link to one, a link to a terminal, a folder, a link to a device node, a
// socket. The pipe and the terminal get a peer on their other side that already holds some bytes,
// so that code which wrongly opens them gets through the open and the test sees what was read or
// written; release() lets go of the peer, which ends a read that waits for more.

#include "device/pseudo_terminal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace sdx::test {

enum class Special { Pipe, LinkToPipe, LinkToTerminal, Folder, LinkToNull, Socket };

class SpecialFile {
public:
    // Makes the kind under dir as name, holding waiting where it has another side.
    SpecialFile(Special kind, const QString &dir, const QByteArray &waiting = {},
                const QString &name = QStringLiteral("special.bag"))
        : path_(QDir(dir).filePath(name))
    {
        const QString pipe = QDir(dir).filePath(QStringLiteral("pipe"));
        switch (kind) {
        case Special::Pipe:
            makePipe(path_, waiting);
            break;
        case Special::LinkToPipe:
            makePipe(pipe, waiting);
            link(pipe);
            break;
        case Special::LinkToTerminal:
            terminal_.emplace(std::move(PseudoTerminal::create().value()));
            if (::write(terminal_->deviceFd(), waiting.constData(), size_t(waiting.size()))
                != waiting.size())
                qFatal("cannot fill the terminal");
            link(terminal_->portPath());
            break;
        case Special::Folder:
            QDir(dir).mkdir(name);
            break;
        case Special::LinkToNull:
            link(QStringLiteral("/dev/null"));
            break;
        case Special::Socket:
            makeSocket();
            break;
        }
    }
    ~SpecialFile()
    {
        if (peer_ >= 0)
            ::close(peer_);
    }
    SpecialFile(const SpecialFile &) = delete;
    SpecialFile &operator=(const SpecialFile &) = delete;

    QString path() const { return path_; }

    // The other side goes away: a read waiting on the pipe or the terminal ends.
    void release()
    {
        if (peer_ >= 0)
            ::close(std::exchange(peer_, -1));
        if (terminal_)
            terminal_->closeDevice();
    }

    // What the pipe still holds: the bytes it was made with when nothing read them, plus what
    // was written to it.
    QByteArray unread() const
    {
        QByteArray bytes;
        char buffer[4096];
        for (ssize_t n; peer_ >= 0 && (n = ::read(peer_, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        return bytes;
    }

    // The file type of what the path names, through links.
    static mode_t typeOf(const QString &path)
    {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT
                                                                         : 0;
    }

private:
    // Opened for reading and writing, the pipe has both a reader and a writer here: an open of
    // either kind elsewhere does not wait.
    void makePipe(const QString &path, const QByteArray &waiting)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            qFatal("mkfifo: %s", std::strerror(errno));
        peer_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (peer_ < 0
            || ::write(peer_, waiting.constData(), size_t(waiting.size())) != waiting.size())
            qFatal("cannot fill the pipe");
    }

    void link(const QString &target)
    {
        if (!QFile::link(target, path_))
            qFatal("cannot link %s", qPrintable(path_));
    }

    void makeSocket()
    {
        peer_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path_);
        if (peer_ < 0 || size_t(name.size()) >= sizeof address.sun_path)
            qFatal("cannot make a socket");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(peer_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            qFatal("bind: %s", std::strerror(errno));
        ::close(peer_);
        peer_ = -1;
    }

    QString path_;
    int peer_ = -1;
    std::optional<PseudoTerminal> terminal_;
};

} // namespace sdx::test

Q_DECLARE_METATYPE(sdx::test::Special)

namespace sdx::test {

// A _data table of the given kinds, by default all: the columns "kind" and "what" (the program's
// word for it, as in "not a regular file (a named pipe)"), one row for each kind.
inline void AddSpecialRows(std::initializer_list<Special> kinds
                           = {Special::Pipe, Special::LinkToPipe, Special::LinkToTerminal,
                              Special::Folder, Special::LinkToNull, Special::Socket})
{
    QTest::addColumn<Special>("kind");
    QTest::addColumn<QString>("what");
    for (const Special kind : kinds) {
        switch (kind) {
        case Special::Pipe:
            QTest::newRow("named pipe") << kind << "a named pipe";
            break;
        case Special::LinkToPipe:
            QTest::newRow("link to a named pipe") << kind << "a named pipe";
            break;
        case Special::LinkToTerminal:
            QTest::newRow("link to a terminal") << kind << "a device";
            break;
        case Special::Folder:
            QTest::newRow("folder") << kind << "a folder";
            break;
        case Special::LinkToNull:
            QTest::newRow("link to /dev/null") << kind << "a device";
            break;
        case Special::Socket:
            QTest::newRow("socket") << kind << "a socket";
            break;
        }
    }
}

} // namespace sdx::test
