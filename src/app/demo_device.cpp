/*
 * Opens a pseudo-terminal and runs a simulated device on its device end; if the terminal cannot be
 * created, start() returns the reason and no device is made.
 */
#include "demo_device.h"

namespace sdx {

namespace {

DeviceOptions FollowMode()
{
    DeviceOptions options;
    options.mode = DeviceMode::Follow;
    return options;
}

} // namespace

Result<std::unique_ptr<DemoDevice>> DemoDevice::start()
{
    Result<PseudoTerminal> terminal = PseudoTerminal::create();
    if (!terminal)
        return Result<std::unique_ptr<DemoDevice>>::failure(
            QStringLiteral("The simulated device cannot start: %1").arg(terminal.reason()));
    std::unique_ptr<DemoDevice> demo(new DemoDevice(std::move(terminal.value())));
    demo->device_.start();
    return demo;
}

// The descriptor comes from the member terminal_, since the parameter is already moved from; this
// relies on terminal_ being declared before device_.
DemoDevice::DemoDevice(PseudoTerminal terminal)
    : terminal_(std::move(terminal)), device_(terminal_.deviceFd(), FollowMode())
{}

PortCandidate DemoDevice::port() const
{
    return PortCandidate{terminal_.portPath(), QStringLiteral("Simulated device")};
}

} // namespace sdx
