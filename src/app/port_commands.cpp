/*
 * Adds two commands to the host's view menu that offer serial ports to the program: one for a path
 * the user types, one for a simulated device run in-process. Both end in the same offer step,
 * which hands the path to the host and shows the reason for a refusal. The simulated device is
 * kept as a member, so its port lasts as long as this object.
 */
#include "port_commands.h"

#include "line/line.h"
#include "prompts.h"
#include "window_host.h"

#include <QAction>

#include <algorithm>

namespace sdx {

namespace {

// Both the description shown for the port and the key by which the constructor recognises a
// running simulated device, so the two uses must stay the same text.
const QString kSimulated = QStringLiteral("Simulated device");

} // namespace

// Uses the caller's prompts, which must outlive this object, or creates its own. ownPrompts_ is
// declared before prompts_, so it is already set when the reference binds to it.
PortCommands::PortCommands(WindowHost &host, Prompts *prompts)
    : host_(host),
      ownPrompts_(prompts ? nullptr
                          : std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_)
{
    if (ownPrompts_)
        ownPrompts_->setOwner(host.mainWindow());
    addPort_ = new QAction(QStringLiteral("&Add Port..."), this);
    addPort_->setObjectName(QStringLiteral("mnuViewAddPort"));
    host_.addViewCommand(addPort_, WindowHost::ViewGroup::Options);
    connect(addPort_, &QAction::triggered, this, &PortCommands::addPort);

    simulated_ = new QAction(QStringLiteral("S&imulated Device"), this);
    simulated_->setObjectName(QStringLiteral("mnuViewSimulated"));
    host_.addViewCommand(simulated_, WindowHost::ViewGroup::Options);
    connect(simulated_, &QAction::triggered, this, &PortCommands::startSimulated);
    // Started with --demo: one runs already.
    const QList<PortEntry> &entries = host_.line().comm().ports().entries();
    simulated_->setEnabled(std::none_of(entries.begin(), entries.end(), [](const PortEntry &e) {
        return e.description == kSimulated;
    }));
}

// Defined here, where prompts.h is included: the header only forward-declares DialogPrompts, and
// unique_ptr needs the full type to delete it.
PortCommands::~PortCommands() = default;

void PortCommands::addPort()
{
    const std::optional<QString> path
        = prompts_.input(QStringLiteral("The path of a serial device to offer as a port (a "
                                        "pseudo-terminal, a link made by socat):"),
                         QStringLiteral("Add Port"), QStringLiteral("/dev/"));
    if (!path || path->trimmed().isEmpty())
        return;
    offer(path->trimmed(), QStringLiteral("Added with View > Add Port"));
}

void PortCommands::startSimulated()
{
    if (device_)
        return;
    DeviceOptions follow;
    follow.mode = DeviceMode::Follow;
    Result<std::unique_ptr<PseudoTerminalDevice>> started = PseudoTerminalDevice::create(follow);
    if (!started) {
        prompts_.message(QStringLiteral("Error: The simulated device cannot start."),
                         started.reason());
        return;
    }
    // The device is stored before its port is offered, so the path exists when the host checks it.
    // If the offer is refused, the device is dropped and the command stays enabled for another
    // try.
    device_ = std::move(started.value());
    if (offer(device_->portPath(), kSimulated))
        simulated_->setEnabled(false);
    else
        device_.reset();
}

bool PortCommands::offer(const QString &path, const QString &description)
{
    const Result<int> number = host_.offerPort(PortCandidate{path, description});
    if (!number) {
        prompts_.message(QStringLiteral("Error: Cannot add the port."), number.reason());
        return false;
    }
    return true;
}

} // namespace sdx
