#pragma once

// The port watch: the live port list. It keeps the port registry of the run up to date from a
// discovery source, and says when what the list shows has changed.
//
//   PortDiscovery --changed--> rescan --> PortRegistry --listed() differs--> portsChanged
//   refresh() (the list's popup opens) --^
//   checkGiven() (a --port path looked at again, a stat each) --^

#include "port_discovery.h"
#include "port_registry.h"

#include <QObject>

#include <memory>

namespace sdx {

class PortWatch : public QObject {
    Q_OBJECT

public:
    PortWatch(PortRegistry registry, std::unique_ptr<PortDiscovery> discovery,
              QObject *parent = nullptr);
    ~PortWatch() override;

    // Scans the system's ports again now.
    void refresh();
    // Looks at the --port paths again, without a scan.
    void checkGiven();
    // A port path given while the program runs (View > Add Port..., the simulated device), as
    // PortRegistry::give takes it.
    Result<int> give(const PortCandidate &candidate);
    // The open entry (0: none) stays listed while held.
    void hold(int number, bool lost = false);

    const PortRegistry &registry() const { return registry_; }
    PortTable listed() const { return registry_.listed(); }
    PortTable known() const { return registry_.known(); }
    // Any port of this run, present or gone; nullptr for an unknown number.
    const PortEntry *find(int number) const;
    QString method() const { return discovery_->method(); }

Q_SIGNALS:
    // What listed() shows has changed: a port came or went, or a mark changed.
    void portsChanged();

private:
    void changedIf(bool changed);

    PortRegistry registry_;
    std::unique_ptr<PortDiscovery> discovery_;
    PortTable known_;
};

} // namespace sdx
