#pragma once

#include "core/result.h"
#include "pseudo_terminal.h"
#include "simulated_device.h"

#include <QString>

#include <memory>

namespace sdx {

// A simulated device on a pseudo-terminal of its own, running in the calling thread's event loop:
// the program opens portPath() as its serial port and talks to the device in-process.
class PseudoTerminalDevice {
public:
    static Result<std::unique_ptr<PseudoTerminalDevice>> create(const DeviceOptions &options);

    QString portPath() const { return terminal_.portPath(); }
    SimulatedDevice &device() { return device_; }

private:
    PseudoTerminalDevice(PseudoTerminal terminal, const DeviceOptions &options);

    // The terminal is made first and goes last: the device works on its fd.
    PseudoTerminal terminal_;
    SimulatedDevice device_;
};

} // namespace sdx
