/*
 * Builds a pseudo-terminal and the device that works on it as one heap object, and starts the
 * device before the caller gets it.
 */
#include "pseudo_terminal_device.h"

#include <utility>

namespace sdx {

Result<std::unique_ptr<PseudoTerminalDevice>>
PseudoTerminalDevice::create(const DeviceOptions &options)
{
    Result<PseudoTerminal> terminal = PseudoTerminal::create();
    if (!terminal)
        return Result<std::unique_ptr<PseudoTerminalDevice>>::failure(terminal.reason());
    // The constructor is private, which puts it out of reach of std::make_unique.
    std::unique_ptr<PseudoTerminalDevice> made(
        new PseudoTerminalDevice(std::move(terminal.value()), options));
    made->device_.start();
    return made;
}

PseudoTerminalDevice::PseudoTerminalDevice(PseudoTerminal terminal, const DeviceOptions &options)
    : terminal_(std::move(terminal)), device_(terminal_.deviceFd(), options)
{}

} // namespace sdx
