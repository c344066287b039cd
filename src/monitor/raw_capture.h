#pragma once

// A raw capture: every received byte, exactly as it arrived, into a file of its own, for sending
// to a colleague or replaying later. Bytes gather in memory and go to the file in large pieces
// (and whenever the owner flushes, on a short timer), so a fast line costs few writes. The first
// write that fails ends the capture: the file is closed and the reason kept. The file is opened as
// core/regular_file.h opens what a user names: a named pipe or a device is refused at once.

#include "core/regular_file.h"
#include "core/result.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace sdx {

class RawCapture {
public:
    static constexpr std::size_t kFlushThreshold = std::size_t{64} * 1024;

    RawCapture();
    ~RawCapture();
    RawCapture(const RawCapture &) = delete;
    RawCapture &operator=(const RawCapture &) = delete;

    // Creates the file anew (an existing one is emptied); a capture under way is stopped first.
    // Anything but a regular file or a new one is refused, with the kind named.
    Status start(const QString &path);
    bool active() const { return file_.has_value(); }
    QString path() const { return path_; }
    // Bytes taken since the capture started, written or still pending.
    std::uint64_t bytes() const { return bytes_; }

    // Takes the bytes; fails, and ends the capture, when the file cannot take what is pending.
    Status write(QByteArrayView bytes);
    Status flush();
    // Writes what is pending and closes the file; reports a write that failed.
    Status stop();

private:
    Status fail(const QString &reason);

    std::optional<RegularFile> file_;
    QString path_;
    std::string pending_;
    std::uint64_t bytes_ = 0;
};

} // namespace sdx
