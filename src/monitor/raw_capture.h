#pragma once

// A raw capture: every received byte, exactly as it arrived, into a file of its own, for sending
// to a colleague or replaying later. Bytes gather in memory and go to the file in large pieces
// (and whenever the owner flushes, on a short timer), so a fast line costs few writes. The first
// write that fails ends the capture: the file is closed and the reason kept.

#include "core/result.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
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
    Status start(const QString &path);
    bool active() const { return file_ != nullptr; }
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

    std::unique_ptr<QFile> file_;
    QString path_;
    std::string pending_;
    std::uint64_t bytes_ = 0;
};

} // namespace sdx
