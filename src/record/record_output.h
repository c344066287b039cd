#pragma once

// Where a recording's rows go: a file the recording creates, or a descriptor it is given (standard
// output, for a pipe into another tool). Rows gather in memory and go out in large pieces; the
// owner flushes on a short timer as well, so that a reader of the file sees them soon.
//
// A write that fails (a full disk, a file grown past its limit, a reader gone from the pipe) ends
// the output for good: the failure is kept and every later call reports it. A file is then cut
// back to its last whole row, so that it stays a well-formed CSV whatever the disk took.

#include "core/result.h"

#include <QString>

#include <cstdint>
#include <string>

namespace sdx {

class RecordOutput {
public:
    // What makes the buffer go out before the next flush: large enough that a fast line costs few
    // system calls, small enough to stay in the cache.
    static constexpr std::size_t kPieceSize = std::size_t{128} * 1024;

    RecordOutput() = default;
    RecordOutput(RecordOutput &&other) noexcept;
    RecordOutput &operator=(RecordOutput &&other) noexcept;
    RecordOutput(const RecordOutput &) = delete;
    RecordOutput &operator=(const RecordOutput &) = delete;
    ~RecordOutput();

    // Creates the file anew (an existing one is emptied) through core/regular_file.h: anything but
    // a regular file (a named pipe, a device, a folder) is refused with its kind named, so that
    // opening it never waits for a reader and never opens a device.
    static Result<RecordOutput> create(const QString &path);
    // Writes to fd, which stays the caller's; name is what messages call it ("standard output").
    static RecordOutput adopt(int fd, const QString &name);

    bool isOpen() const { return fd_ >= 0; }
    const QString &name() const { return name_; }

    // Where rows are appended; call written() after appending.
    std::string &pending() { return pending_; }
    // Sends the pending rows out once they make a piece.
    Status written();
    Status flush();
    // Flushes and, for a file it created, closes it; reports the first failure the output had.
    Status close();

    // Bytes that reached the output, and those still pending.
    std::uint64_t bytesOut() const { return bytesOut_; }
    std::uint64_t bytesPending() const { return pending_.size(); }
    // Whether the output failed because nobody reads it any more (a closed pipe).
    bool readerGone() const { return readerGone_; }

private:
    RecordOutput(int fd, bool owned, QString name);
    Status fail(int error, std::size_t writtenNow);

    int fd_ = -1;
    bool owned_ = false;
    QString name_;
    std::string pending_;
    std::uint64_t bytesOut_ = 0;
    Status error_;
    bool readerGone_ = false;
};

} // namespace sdx
