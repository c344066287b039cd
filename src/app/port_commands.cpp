#include "port_commands.h"

#include "form1.h"
#include "prompts.h"
#include "serial/port_watch.h"

#include <QAction>
#include <QComboBox>

namespace sdx {

PortCommands::PortCommands(Form1 &form, PortWatch &watch, Prompts &prompts, bool simulatedRunning)
    : QObject(&form), form_(form), watch_(watch), prompts_(prompts)
{
    addPort_ = new QAction(QStringLiteral("&Add Port..."), this);
    addPort_->setObjectName(QStringLiteral("mnuViewAddPort"));
    form_.addViewCommand(addPort_, Form1::ViewGroup::Options);
    connect(addPort_, &QAction::triggered, this, &PortCommands::addPort);

    simulated_ = new QAction(QStringLiteral("&Simulated Device"), this);
    simulated_->setObjectName(QStringLiteral("mnuViewSimulated"));
    simulated_->setEnabled(!simulatedRunning);
    form_.addViewCommand(simulated_, Form1::ViewGroup::Options);
    connect(simulated_, &QAction::triggered, this, &PortCommands::startSimulated);
}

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
    device_ = std::move(started.value());
    offer(device_->portPath(), QStringLiteral("Simulated device"));
}

// The port list follows the watch; the new entry is chosen as a click on it would choose it.
void PortCommands::offer(const QString &path, const QString &description)
{
    const Result<int> number = watch_.give(PortCandidate{path, description});
    if (!number) {
        prompts_.message(QStringLiteral("Error: Cannot add the port."), number.reason());
        return;
    }
    const PortEntry *entry = watch_.find(*number);
    if (device_ && path == device_->portPath()) {
        simulated_->setEnabled(false);
        simulated_->setText(
            QStringLiteral("&Simulated Device (%1)").arg(entry ? entry->name : path));
    }
    // Only into an empty choice: a port the user chose stays chosen.
    auto *list = form_.findChild<QComboBox *>(QStringLiteral("comList"));
    if (!entry || !list || list->currentIndex() >= 0)
        return;
    const int row = list->findText(entry->name);
    if (row >= 0) {
        list->setCurrentIndex(row);
        Q_EMIT list->activated(row);
    }
}

} // namespace sdx
