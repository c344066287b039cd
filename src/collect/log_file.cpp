#include "log_file.h"

namespace sdx {
namespace {

// Large enough that a fast stream costs few system calls, small enough to stay in the cache.
constexpr std::size_t kFlushThreshold = std::size_t{64} * 1024;
// The longest line: the longest text of each value, each with its blank, and CR LF.
constexpr std::size_t kMaxLine = kMaxGroups * (ValueFormatter::kMaxText + 1) + 2;

} // namespace

QString LogHeader(const QDateTime &when, const QLocale &locale)
{
    // The locale's long time format names the time zone on some systems; the header keeps only
    // the clock time, with seconds.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t')).replace(QLatin1String("  "), QLatin1String(" "));
    return QString::fromLatin1(kLogHeadStart) + locale.toString(when.date(), QLocale::ShortFormat)
           + QStringLiteral(" at ") + locale.toString(when.time(), timeFormat.trimmed());
}

LogFile::LogFile(const QLocale &locale) : formatter_(locale)
{
    pending_.reserve(kFlushThreshold + kMaxLine);
}

Status LogFile::open(const QString &path, const QString &header)
{
    close();
    error_ = Status();
    pending_.clear();
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Create);
    if (!file)
        return Status::failure(QStringLiteral("%1: %2").arg(path, file.reason()));
    file_.emplace(std::move(file.value()));
    path_ = path;
    whole_ = 0;
    const QByteArray head = header.toUtf8() + "\r\n\r\n";
    if (Status written = write(head.constData(), static_cast<std::size_t>(head.size())); !written) {
        close();
        return written;
    }
    return Status();
}

Status LogFile::append(const Frame &frame)
{
    if (!error_)
        return error_;
    // The line is written in place behind what is pending, with room for its longest form.
    const std::size_t at = pending_.size();
    pending_.resize(at + kMaxLine);
    char *line = pending_.data() + at;
    std::size_t size = 0;
    for (float value : frame.values()) {
        size += formatter_.format(value, std::span<char, ValueFormatter::kMaxText>(
                                             line + size, ValueFormatter::kMaxText));
        line[size++] = ' ';
    }
    line[size++] = '\r';
    line[size++] = '\n';
    pending_.resize(at + size);
    if (pending_.size() >= kFlushThreshold)
        return flush();
    return Status();
}

Status LogFile::flush()
{
    if (!error_ || pending_.empty())
        return error_;
    Status written = write(pending_.data(), pending_.size());
    pending_.clear();
    return written;
}

Status LogFile::close()
{
    if (!file_)
        return error_;
    flush();
    if (const Status closed = file_->close(); !closed && error_)
        fail(closed.reason());
    file_.reset();
    return error_;
}

Status LogFile::write(const char *data, std::size_t size)
{
    if (!file_)
        return error_;
    const Status written = file_->write(QByteArrayView(data, static_cast<qsizetype>(size)));
    if (!written) {
        if (!file_->truncate(whole_))
            return fail(written.reason() + QStringLiteral("; the last line may be cut short"));
        return fail(written.reason());
    }
    whole_ += static_cast<qint64>(size);
    return Status();
}

Status LogFile::fail(const QString &what)
{
    error_ = Status::failure(QStringLiteral("%1: %2").arg(path_, what));
    return error_;
}

} // namespace sdx
