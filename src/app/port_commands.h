#pragma once

// View > Add Port... and View > Simulated Device: what --port and --demo do, for a program started
// from the desktop's menu.
//
//   Add Port...        asks for a device path and offers it as a port, with the checks --port
//                      makes (it exists and is a terminal); a refusal says why
//   Simulated Device   starts the simulated lab board (follow mode) on a pseudo-terminal inside
//                      the program and offers its port, described as "Simulated device"; once
//                      one runs (or --demo started one), the entry is greyed
//
// The new port is listed at once and, when no port is chosen, chosen in the port list, ready to
// connect (WindowHost::offerPort); the simulated device runs until the program ends.

#include "device/pseudo_terminal_device.h"
#include "window_feature.h"

#include <QObject>

#include <memory>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class WindowHost;

class PortCommands : public QObject, public WindowFeature {
    Q_OBJECT

public:
    // prompts: the dialogs of both commands; without, the command makes its own, owned by the
    // main window.
    explicit PortCommands(WindowHost &host, Prompts *prompts = nullptr);
    ~PortCommands() override;

    QAction *addPortAction() const { return addPort_; }
    QAction *simulatedAction() const { return simulated_; }

    void addPort();
    void startSimulated();

private:
    bool offer(const QString &path, const QString &description);

    WindowHost &host_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    QAction *addPort_ = nullptr;
    QAction *simulated_ = nullptr;
    std::unique_ptr<PseudoTerminalDevice> device_;
};

} // namespace sdx
