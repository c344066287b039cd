/*
 * Decides where the socket of a port lies and readies that place for a server. The folder must be
 * a real one, owned by the user and closed to others, before a socket in it is probed. Probing
 * tells a socket that someone serves from one left behind, and only the latter is meant for
 * removal. Paths are turned into the file system's bytes before each system call.
 */
#include "socket_place.h"

#include "core/system_reason.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sdx::service {
namespace {

constexpr mode_t kFolderMode = 0700;

bool fillAddress(const QByteArray &path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too, so that at least one zero from the memset stays
    // behind it as its end.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

} // namespace

QString SocketFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A relative value is passed over, since it would name another folder in each working
    // directory. User 1000 then gets /tmp/sdx-1000.
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return QFile::decodeName(runtime) + QStringLiteral("/sdx");
    return QStringLiteral("/tmp/sdx-%1").arg(::getuid());
}

QString SocketPath(int portNumber)
{
    return SocketFolder() + QStringLiteral("/COM%1").arg(portNumber);
}

Status PrepareSocketFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Makes only the last folder of the path; its parent must exist. A folder already there goes
    // on to the same checks as a new one.
    if (::mkdir(path.constData(), kFolderMode) != 0 && errno != EEXIST)
        return Status::failure(
            QStringLiteral("Cannot make %1: %2").arg(folder, SystemReason(errno)));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path is refused as not a folder,
    // wherever it leads.
    if (::lstat(path.constData(), &info) != 0)
        return Status::failure(
            QStringLiteral("Cannot use %1: %2").arg(folder, SystemReason(errno)));
    if (!S_ISDIR(info.st_mode))
        return Status::failure(QStringLiteral("Cannot use %1: not a folder").arg(folder));
    // Anyone can make a name in /tmp, so the folder may have been made by someone else first.
    if (info.st_uid != ::getuid())
        return Status::failure(
            QStringLiteral("Cannot use %1: it belongs to another user").arg(folder));
    // The mask takes in the setuid, setgid and sticky bits, so the mode must match exactly: 0755
    // is changed to 0700.
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(path.constData(), kFolderMode) != 0)
        return Status::failure(
            QStringLiteral("Cannot use %1: %2").arg(folder, SystemReason(errno)));
    return {};
}

// Absent also stands for whatever cannot be probed, such as a path too long or one that is no
// socket; listening there then meets the obstacle itself. A live server sees a connection that
// ends at once.
SocketState ProbeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return SocketState::Absent;
    sockaddr_un address{};
    if (!fillAddress(name, address))
        return SocketState::Absent;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketState::Absent;
    // A Unix socket's connect does not wait: it is taken, or refused when nobody listens.
    const int connected
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // Kept before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    // EAGAIN means that the queue of waiting connections is full, so somebody is listening.
    if (connected == 0 || error == EAGAIN)
        return SocketState::Live;
    return error == ECONNREFUSED ? SocketState::Stale : SocketState::Absent;
}

// A socket already gone counts as removed. The type is looked at again, so that a file put there
// since the probe is not deleted.
Status RemoveStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT
                   ? Status()
                   : Status::failure(
                       QStringLiteral("Cannot use %1: %2").arg(path, SystemReason(errno)));
    if (!S_ISSOCK(info.st_mode))
        return Status::failure(QStringLiteral("Cannot use %1: not a socket").arg(path));
    if (::unlink(name.constData()) != 0)
        return Status::failure(
            QStringLiteral("Cannot remove %1: %2").arg(path, SystemReason(errno)));
    return {};
}

} // namespace sdx::service
