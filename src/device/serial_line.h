#pragma once

#include "core/result.h"

#include <QString>

namespace sdx {

// A serial device opened by path for the simulated device to play on: raw 8-bit bytes, no echo,
// no flow control, the modem lines ignored, non-blocking. Closed when the object goes.
class SerialLine {
public:
    // baud 0 keeps the device's speed. Fails with why: absent, permission denied, not a terminal,
    // or a speed the system does not offer.
    static Result<SerialLine> open(const QString &path, int baud = 0);

    SerialLine(SerialLine &&other) noexcept;
    SerialLine &operator=(SerialLine &&other) noexcept;
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;
    ~SerialLine();

    int fd() const { return fd_; }
    QString path() const { return path_; }

private:
    SerialLine(int fd, QString path);

    int fd_ = -1;
    QString path_;
};

} // namespace sdx
