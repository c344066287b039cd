#pragma once

// The program's side of the line in the device tests: a QSerialPort on the pseudo-terminal's path,
// read through the same assembler as the program's.

#include "protocol/frame_assembler.h"
#include "support/frames.h"
#include "support/pty_line.h"
#include "support/waiting.h"

#include <QByteArray>
#include <QSerialPort>
#include <QTest>

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sdx::test {

// Everything that the line holds for a reader on fd now, read without running the event loop, so
// that a device driven by this thread's loop sends nothing meanwhile: until nothing more has come
// for 100 ms (the kernel moves what it holds to the reader's side in steps).
inline QByteArray ReadWhatTheLineHolds(int fd)
{
    QByteArray held;
    pollfd waiting{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return held;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return held;
        held.append(buffer, n);
    }
}

// Writes zero bytes to a non-blocking fd until the line takes no more, also after the kernel has
// had a moment to move them on; returns how many it took.
inline qsizetype FillLine(int fd)
{
    const QByteArray zeros(4096, '\0');
    qsizetype filled = 0;
    for (bool tookMore = true; tookMore;) {
        tookMore = false;
        for (ssize_t n; (n = ::write(fd, zeros.constData(), zeros.size())) > 0;) {
            filled += n;
            tookMore = true;
        }
        ::poll(nullptr, 0, 50);
    }
    return filled;
}

class ProgramSide {
public:
    explicit ProgramSide(const QString &path)
    {
        port_.setPortName(path);
        port_.setBaudRate(QSerialPort::Baud115200);
        opened_ = port_.open(QIODevice::ReadWrite);
    }

    bool opened() const { return opened_; }
    QSerialPort &port() { return port_; }

    bool send(const QByteArray &bytes)
    {
        return port_.write(bytes) == bytes.size()
               && RunUntil([this] { return port_.bytesToWrite() == 0; });
    }

    // Everything received until at least size bytes have arrived.
    QByteArray readBytes(qsizetype size)
    {
        RunUntil([&] {
            received_ += port_.readAll();
            return received_.size() >= size;
        });
        return std::exchange(received_, QByteArray());
    }

    // The frames assembled until count have arrived.
    std::vector<Frame> readFrames(std::size_t count)
    {
        std::vector<Frame> frames;
        RunUntil([&] {
            assembler_.feed(port_.readAll(),
                            [&frames](const Frame &frame) { frames.push_back(frame); });
            return frames.size() >= count;
        });
        return frames;
    }

private:
    QSerialPort port_;
    FrameAssembler assembler_;
    QByteArray received_;
    bool opened_ = false;
};

} // namespace sdx::test
