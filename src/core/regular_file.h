#pragma once

// The files a user names (a data log, a settings file) are opened here, and only when they are
// regular files. Anything else is refused before a byte is read or written: opening a named pipe
// waits until a peer opens its other side (for ever, and on the GUI thread), reading a terminal
// or another device reached through a link waits for its data, and merely opening a serial
// device resets many boards. So the path is looked at first, through any links, and no device is
// ever opened; and then, because the path may name something else by the time it is opened, the
// open itself does not wait (O_NONBLOCK) and the opened descriptor is looked at once more.
//
// Every reason is the system's own words ("No such file or directory", "No space left on
// device"), or "not a regular file (a named pipe)"; the caller names the file.

#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace sdx {

class RegularFile {
public:
    enum class Mode {
        Read,   // an existing file, read from its start
        Create, // written anew: created, or an existing file emptied
    };

    static Result<RegularFile> open(const QString &path, Mode mode);

    RegularFile(RegularFile &&other) noexcept;
    RegularFile &operator=(RegularFile &&other) noexcept;
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;
    ~RegularFile();

    // The size the file had when it was opened.
    qint64 size() const { return size_; }

    // Up to count bytes from where the last read ended; fewer only at the end of the file. The
    // caller bounds count: that much is allocated.
    Result<QByteArray> read(qsizetype count);
    // Every byte, or the reason of the write that failed; the file may then hold the first part.
    Status write(QByteArrayView bytes);
    // Cuts the file back to its first size bytes.
    Status truncate(qint64 size);
    // Reports a failure that the system had kept until the close (some file systems do).
    Status close();
    // Hands the descriptor over to a writer that keeps its own buffer; this object is then closed.
    int release();

private:
    explicit RegularFile(int fd, qint64 size) : fd_(fd), size_(size) {}

    int fd_ = -1;
    qint64 size_ = 0;
};

// For a file that is replaced by name (saved to a temporary file that is then renamed over it):
// passes when path names a regular file, through any links, or nothing yet, and refuses anything
// else, as RegularFile::open does. SaveReplacing (core/save_replacing.h) is the one user outside.
Status CheckRegularOrAbsent(const QString &path);

} // namespace sdx
