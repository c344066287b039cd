#pragma once

#include "core/result.h"

#include <QString>

namespace sdx {

// A pseudo-terminal pair made by this process: the device side (master) stays here, and the
// terminal side is a path that the program, or any serial tool, opens as a serial port.
// Both ends are in raw mode, so every byte passes unchanged. The terminal side is also kept open
// here, so that the line does not hang up while the program closes and reopens its port.
class PseudoTerminal {
public:
    static Result<PseudoTerminal> create();

    PseudoTerminal(PseudoTerminal &&other) noexcept;
    PseudoTerminal &operator=(PseudoTerminal &&other) noexcept;
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;
    ~PseudoTerminal();

    // The device side: read what the program sent, write what the device answers. Non-blocking.
    int deviceFd() const { return master_; }
    // The path to open as a serial port, such as /dev/pts/7.
    QString portPath() const { return path_; }

    // Closes the device side: the program sees the device go away.
    void closeDevice();

private:
    PseudoTerminal(int master, int keeper, QString path);

    int master_ = -1;
    int keeper_ = -1;
    QString path_;
};

} // namespace sdx
