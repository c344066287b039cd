/*
 * Numbers candidates through a temporary registry, finds entries by number and resolves device
 * paths to the files they lead to.
 */
#include "port_table.h"

#include "port_registry.h"

#include <QFileInfo>

#include <algorithm>

namespace sdx {

Result<PortTable> PortTable::build(const QList<PortCandidate> &discovered,
                                   const QList<PortCandidate> &extra)
{
    Result<PortRegistry> registry = PortRegistry::create(discovered, extra);
    if (!registry)
        return Result<PortTable>::failure(registry.reason());
    return registry->listed();
}

const PortEntry *PortTable::find(int number) const
{
    // Numbers start above 0, as 0 stands for no entry.
    if (number <= 0)
        return nullptr;
    const auto found = std::find_if(entries_.cbegin(), entries_.cend(),
                                    [number](const auto &e) { return e.number == number; });
    return found == entries_.cend() ? nullptr : &*found;
}

QString OpenPath(const QString &device)
{
#ifdef Q_OS_WIN
    return device;
#else
    // canonicalFilePath() follows links but returns an empty string for a missing file, hence the
    // fallback to the path as given.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
#endif
}

} // namespace sdx
