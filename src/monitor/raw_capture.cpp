#include "raw_capture.h"

namespace sdx {

RawCapture::RawCapture()
{
    pending_.reserve(kFlushThreshold);
}

RawCapture::~RawCapture()
{
    stop();
}

Status RawCapture::start(const QString &path)
{
    stop();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return Status::failure(QStringLiteral("%1: %2").arg(path, file->errorString()));
    file_ = std::move(file);
    path_ = path;
    bytes_ = 0;
    return Status();
}

Status RawCapture::write(QByteArrayView bytes)
{
    if (!file_)
        return Status();
    bytes_ += std::uint64_t(bytes.size());
    if (pending_.size() + std::size_t(bytes.size()) > kFlushThreshold) {
        if (Status flushed = flush(); !flushed)
            return flushed;
    }
    // A chunk larger than the buffer goes straight through.
    if (std::size_t(bytes.size()) >= kFlushThreshold) {
        if (file_->write(bytes.data(), bytes.size()) != bytes.size())
            return fail(file_->errorString());
        return Status();
    }
    pending_.append(bytes.data(), std::size_t(bytes.size()));
    return Status();
}

Status RawCapture::flush()
{
    if (!file_ || pending_.empty())
        return Status();
    const auto size = qint64(pending_.size());
    const qint64 written = file_->write(pending_.data(), size);
    pending_.clear();
    if (written != size)
        return fail(file_->errorString());
    return Status();
}

Status RawCapture::stop()
{
    if (!file_)
        return Status();
    Status flushed = flush();
    if (file_) {
        file_->close();
        file_.reset();
    }
    return flushed;
}

Status RawCapture::fail(const QString &reason)
{
    Status failed = Status::failure(QStringLiteral("%1: %2").arg(path_, reason));
    file_->close();
    file_.reset();
    pending_.clear();
    return failed;
}

} // namespace sdx
