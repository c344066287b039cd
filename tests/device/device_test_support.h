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

#include <utility>
#include <vector>

namespace sdx::test {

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
