/*
 * Buffers received bytes and writes them to a file in arrival order. Whether file_ is set is the
 * whole state: start() sets it, and stop() or a failure in fail() clears it, after which write()
 * and flush() succeed without doing anything.
 */
#include "raw_capture.h"

namespace sdx {

RawCapture::RawCapture()
{
    pending_.reserve(kFlushThreshold);
}

RawCapture::~RawCapture()
{
    // The status is lost here; an owner who needs it calls stop() first.
    stop();
}

Status RawCapture::start(const QString &path)
{
    stop();
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Create);
    if (!file)
        return Status::failure(QStringLiteral("%1: %2").arg(path, file.reason()));
    file_.emplace(std::move(file.value()));
    path_ = path;
    bytes_ = 0;
    return Status();
}

Status RawCapture::write(QByteArrayView bytes)
{
    if (!file_)
        return Status();
    bytes_ += std::uint64_t(bytes.size());
    // With 60000 pending, 6000 more would pass 65536, so the 60000 go out first. The buffer never
    // outgrows its reserve.
    if (pending_.size() + std::size_t(bytes.size()) > kFlushThreshold) {
        if (Status flushed = flush(); !flushed)
            return flushed;
    }
    // A chunk larger than the buffer goes straight through.
    if (std::size_t(bytes.size()) >= kFlushThreshold) {
        if (Status written = file_->write(bytes); !written)
            return fail(written.reason());
        return Status();
    }
    pending_.append(bytes.data(), std::size_t(bytes.size()));
    return Status();
}

Status RawCapture::flush()
{
    if (!file_ || pending_.empty())
        return Status();
    const Status written
        = file_->write(QByteArrayView(pending_.data(), qsizetype(pending_.size())));
    pending_.clear();
    if (!written)
        return fail(written.reason());
    return Status();
}

Status RawCapture::stop()
{
    if (!file_)
        return Status();
    Status flushed = flush();
    // A failed flush has already cleared file_.
    if (file_) {
        if (Status closed = file_->close(); flushed && !closed)
            flushed = Status::failure(QStringLiteral("%1: %2").arg(path_, closed.reason()));
        file_.reset();
    }
    return flushed;
}

Status RawCapture::fail(const QString &reason)
{
    Status failed = Status::failure(QStringLiteral("%1: %2").arg(path_, reason));
    file_.reset();
    pending_.clear();
    return failed;
}

} // namespace sdx
