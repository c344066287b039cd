/*
 * Gathers rows in memory and writes them to a descriptor, looping until the whole buffer is out or
 * an error ends the output. The first failure stays in error_: flush() then writes nothing more,
 * and close() still gives the descriptor up and returns that failure. Moving an output hands its
 * descriptor on, so one object at a time answers for closing it.
 */
#include "record_output.h"

#include "core/regular_file.h"
#include "core/system_reason.h"

#include <cerrno>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sdx {

RecordOutput::RecordOutput(int fd, bool owned, QString name)
    : fd_(fd), owned_(owned), name_(std::move(name))
{
    // Rows are appended before written() looks at the size, so the buffer runs past a piece; room
    // for two spares it from growing then.
    pending_.reserve(kPieceSize * 2);
}

// The source is left with -1, which counts as closed, so its destructor neither flushes nor closes
// the descriptor that moved.
RecordOutput::RecordOutput(RecordOutput &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_), name_(std::move(other.name_)),
      pending_(std::move(other.pending_)), bytesOut_(other.bytesOut_),
      error_(std::move(other.error_)), readerGone_(other.readerGone_)
{}

RecordOutput &RecordOutput::operator=(RecordOutput &&other) noexcept
{
    if (this != &other) {
        // The output being replaced still has to put out its own rows and release its descriptor
        // before the members are overwritten.
        close();
        fd_ = std::exchange(other.fd_, -1);
        owned_ = other.owned_;
        name_ = std::move(other.name_);
        pending_ = std::move(other.pending_);
        bytesOut_ = other.bytesOut_;
        error_ = std::move(other.error_);
        readerGone_ = other.readerGone_;
    }
    return *this;
}

RecordOutput::~RecordOutput()
{
    close();
}

Result<RecordOutput> RecordOutput::create(const QString &path)
{
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Create);
    if (!file)
        return Result<RecordOutput>::failure(QStringLiteral("%1: %2").arg(path, file.reason()));
    return RecordOutput(file.value().release(), true, path);
}

RecordOutput RecordOutput::adopt(int fd, const QString &name)
{
    return RecordOutput(fd, false, name);
}

Status RecordOutput::written()
{
    if (pending_.size() < kPieceSize)
        return error_;
    return flush();
}

Status RecordOutput::flush()
{
    if (!error_ || pending_.empty() || fd_ < 0)
        return error_;
    std::size_t done = 0;
    while (done < pending_.size()) {
        // A write may take only part of the buffer; done carries the place from which the next one
        // goes on.
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A descriptor left non-blocking by whoever gave it: wait until it takes more.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd_, POLLOUT, 0};
            // Waits with no time limit. The result is not examined further, since the next write
            // reports whatever became of the descriptor.
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        // A write that returns 0 sets no errno, so it is reported as a full disk rather than
        // repeated for ever.
        return fail(n < 0 ? errno : ENOSPC, done);
    }
    bytesOut_ += done;
    pending_.clear();
    return Status();
}

Status RecordOutput::close()
{
    if (fd_ < 0)
        return error_;
    flush();
    // An adopted descriptor stays open. An error of the close itself is kept only when no earlier
    // failure is there to report.
    if (owned_ && ::close(fd_) != 0 && error_)
        error_ = Status::failure(QStringLiteral("%1: %2").arg(name_, SystemReason(errno)));
    fd_ = -1;
    return error_;
}

// Of what this flush wrote, only whole rows stay: a regular file is cut back to the end of the last
// row that reached it, and the descriptor's position moved there.
Status RecordOutput::fail(int error, std::size_t writtenNow)
{
    const std::string_view wrote(pending_.data(), writtenNow);
    const std::size_t lastEnd = wrote.rfind('\n');
    // If 100 bytes went out and the last newline among them is at index 79, whole is 80 and the
    // file loses 20 bytes. With no newline, all that this flush wrote is cut. This relies on
    // earlier flushes having ended at a row's end.
    const std::size_t whole = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
    struct stat status {};
    if (whole < writtenNow && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        const off_t cut = at - static_cast<off_t>(writtenNow - whole);
        if (at >= 0 && ::ftruncate(fd_, cut) == 0)
            ::lseek(fd_, cut, SEEK_SET);
    }
    bytesOut_ += whole;
    pending_.clear();
    readerGone_ = error == EPIPE;
    error_ = Status::failure(QStringLiteral("%1: %2").arg(name_, SystemReason(error)));
    return error_;
}

} // namespace sdx
