#include "save_replacing.h"

#include "core/regular_file.h"

#include <QByteArray>
#include <QIODevice>
#include <QSaveFile>

namespace sdx {

namespace {

constexpr qsizetype kPiece = qsizetype{64} * 1024;

// Gathers what the writer gives into pieces and hands each to the file until all of it is taken:
// a write that the system takes in part is followed by one more, which takes the rest or fails
// with the system's reason. After the first failure it takes nothing more.
class WholeWrites final : public QIODevice {
public:
    explicit WholeWrites(QSaveFile &file) : file_(file) { open(QIODevice::WriteOnly); }

    bool isSequential() const override { return true; }

    const Status &status() const { return status_; }

    Status drain()
    {
        qsizetype done = 0;
        while (status_ && done < pending_.size()) {
            const qint64 n = file_.write(pending_.constData() + done, pending_.size() - done);
            if (n <= 0) {
                status_ = Status::failure(file_.errorString());
                setErrorString(status_.reason());
            } else {
                done += qsizetype(n);
            }
        }
        pending_.clear();
        return status_;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 size) override
    {
        if (!status_)
            return -1;
        pending_.append(data, qsizetype(size));
        if (pending_.size() >= kPiece && !drain())
            return -1;
        return size;
    }

private:
    QSaveFile &file_;
    QByteArray pending_;
    Status status_;
};

} // namespace

Status SaveReplacing(const QString &path, const ContentWriter &write)
{
    if (Status target = CheckRegularOrAbsent(path); !target)
        return target;
    // Unbuffered: every piece goes to the system at once, and its answer is the one kept.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Status::failure(file.errorString());
    WholeWrites out(file);
    Status written = write(out);
    if (written)
        written = out.drain();
    // A device that failed knows why; the writer may only say that it could not write.
    if (!out.status())
        written = out.status();
    if (written)
        written = CheckRegularOrAbsent(path);
    if (!written) {
        file.cancelWriting();
        return written;
    }
    if (!file.commit())
        return Status::failure(file.errorString());
    return {};
}

} // namespace sdx
