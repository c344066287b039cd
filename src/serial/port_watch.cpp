/*
 * Passes calls on to the registry and ends each in changedIf(), which renews the cached table
 * before it tells listeners.
 */
#include "port_watch.h"

#include <utility>

namespace sdx {

// known_ must read the registry_ member, as the parameter has been moved from by then.
PortWatch::PortWatch(PortRegistry registry, std::unique_ptr<PortDiscovery> discovery,
                     QObject *parent)
    : QObject(parent), registry_(std::move(registry)), discovery_(std::move(discovery)),
      known_(registry_.known())
{
    connect(discovery_.get(), &PortDiscovery::changed, this, &PortWatch::refresh);
}

PortWatch::~PortWatch() = default;

void PortWatch::refresh()
{
    changedIf(registry_.update(discovery_->ports()));
}

void PortWatch::checkGiven()
{
    changedIf(registry_.checkGiven());
}

Result<int> PortWatch::give(const PortCandidate &candidate)
{
    // The registry returns a number here, not whether the list changed, so the tables are
    // compared.
    const PortTable before = registry_.listed();
    Result<int> number = registry_.give(candidate);
    changedIf(!(registry_.listed() == before));
    return number;
}

void PortWatch::hold(int number, bool lost)
{
    changedIf(registry_.hold(number, lost));
}

// The pointer leads into known_, so it holds only until the next changedIf().
const PortEntry *PortWatch::find(int number) const
{
    return known_.find(number);
}

void PortWatch::changedIf(bool changed)
{
    known_ = registry_.known();
    if (changed)
        Q_EMIT portsChanged();
}

} // namespace sdx
