#pragma once

#include "device/pseudo_terminal.h"
#include "device/simulated_device.h"
#include "protocol/result.h"
#include "serial/port_table.h"

#include <memory>

namespace sdx {

// The simulated lab board that --demo runs inside the program: the device in follow mode on the
// device side of a pseudo-terminal, whose terminal side the port list offers as a port.
class DemoDevice {
public:
    static Result<std::unique_ptr<DemoDevice>> start();

    // The port to offer: the terminal side, described as "Simulated device".
    PortCandidate port() const;

private:
    explicit DemoDevice(PseudoTerminal terminal);

    PseudoTerminal terminal_;
    SimulatedDevice device_;
};

} // namespace sdx
