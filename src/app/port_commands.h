#pragma once

// View > Add Port... and View > Simulated Device: what --port and --demo do, for a program started
// from the desktop's menu.
//
//   Add Port...        asks for a device path and offers it as a port, with the checks --port
//                      makes (it exists and is a terminal); a refusal says why
//   Simulated Device   starts the simulated lab board (follow mode) on a pseudo-terminal inside
//                      the program and offers its port, described as "Simulated device"; once
//                      it runs, the entry names its port and is greyed
//
// The new port is listed at once and, when no port is chosen, chosen in the port list, ready to
// connect; the simulated device runs until the program ends.

#include "device/pseudo_terminal_device.h"

#include <QObject>

#include <memory>

class QAction;

namespace sdx {

class Form1;
class PortWatch;
class Prompts;

class PortCommands : public QObject {
    Q_OBJECT

public:
    // simulatedRunning: --demo started one already.
    PortCommands(Form1 &form, PortWatch &watch, Prompts &prompts, bool simulatedRunning = false);
    ~PortCommands() override;

    QAction *addPortAction() const { return addPort_; }
    QAction *simulatedAction() const { return simulated_; }

    void addPort();
    void startSimulated();

private:
    void offer(const QString &path, const QString &description);

    Form1 &form_;
    PortWatch &watch_;
    Prompts &prompts_;
    QAction *addPort_ = nullptr;
    QAction *simulated_ = nullptr;
    std::unique_ptr<PseudoTerminalDevice> device_;
};

} // namespace sdx
