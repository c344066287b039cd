#include "regular_file.h"

#include "core/system_reason.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sdx {

namespace {

QString notRegular(mode_t mode)
{
    const char *kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a named pipe"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "of an unknown kind";
    return QStringLiteral("not a regular file (%1)").arg(QLatin1String(kind));
}

// Whether path names a regular file (through links), names nothing (only when absentIsFine), or
// the reason why not.
Status checkPath(const QByteArray &path, bool absentIsFine)
{
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        if (errno == ENOENT && absentIsFine)
            return {};
        return Status::failure(SystemReason(errno));
    }
    if (!S_ISREG(status.st_mode))
        return Status::failure(notRegular(status.st_mode));
    return {};
}

int openFlags(RegularFile::Mode mode)
{
    // O_NOCTTY: should a terminal slip through after all, it does not become this program's.
    const int common = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return mode == RegularFile::Mode::Read ? O_RDONLY | common
                                           : O_WRONLY | O_CREAT | O_TRUNC | common;
}

} // namespace

Result<RegularFile> RegularFile::open(const QString &path, Mode mode)
{
    using R = Result<RegularFile>;
    const QByteArray name = QFile::encodeName(path);
    if (const Status regular = checkPath(name, mode == Mode::Create); !regular)
        return R::failure(regular.reason());
    int fd = -1;
    do {
        fd = ::open(name.constData(), openFlags(mode), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return R::failure(SystemReason(errno));
    RegularFile file(fd, 0);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return R::failure(SystemReason(errno));
    if (!S_ISREG(status.st_mode))
        return R::failure(notRegular(status.st_mode));
    // A regular file never waits anyway, but a file with a mandatory lock would answer EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.size_ = status.st_size;
    return file;
}

RegularFile::RegularFile(RegularFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_)
{}

RegularFile &RegularFile::operator=(RegularFile &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile()
{
    close();
}

Result<QByteArray> RegularFile::read(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd_, bytes.data() + got, std::size_t(count - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result<QByteArray>::failure(SystemReason(errno));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

Status RegularFile::write(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd_, bytes.data(), std::size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write is followed by one more, which fails and says why (a full disk, a file
        // size limit).
        if (n < 0)
            return Status::failure(SystemReason(errno));
        bytes = bytes.sliced(n);
    }
    return {};
}

Status RegularFile::truncate(qint64 size)
{
    int result = 0;
    do {
        result = ::ftruncate(fd_, off_t(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return Status::failure(SystemReason(errno));
    if (::lseek(fd_, off_t(size), SEEK_SET) < 0)
        return Status::failure(SystemReason(errno));
    return {};
}

Status RegularFile::close()
{
    if (fd_ < 0)
        return {};
    // The descriptor is gone whatever close() answers, EINTR included: it is not closed twice.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        return Status::failure(SystemReason(errno));
    return {};
}

int RegularFile::release()
{
    return std::exchange(fd_, -1);
}

Status CheckRegularOrAbsent(const QString &path)
{
    return checkPath(QFile::encodeName(path), true);
}

} // namespace sdx
