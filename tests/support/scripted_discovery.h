#pragma once

// A discovery source whose list the test sets: what the system lists (USB devices plugged in and
// pulled out) cannot be produced in a test, so this one source is played.

#include "serial/port_discovery.h"

#include <QStringList>

namespace sdx::test {

class ScriptedDiscovery : public PortDiscovery {
public:
    QList<PortCandidate> ports() override
    {
        ++scans;
        return listed;
    }
    QString method() const override { return QStringLiteral("scripted"); }

    // Lists these ports from now on and says that the list changed, as a udev event does.
    void plug(QList<PortCandidate> now)
    {
        listed = std::move(now);
        Q_EMIT changed();
    }

    QList<PortCandidate> listed;
    int scans = 0;
};

// "/dev/ttyUSB0#A1B2@1a86:7523": a device, its serial number after '#', its vendor and product
// ids (hexadecimal) after '@'; the last two may be left out.
inline PortCandidate Device(const QString &written)
{
    QString rest = written;
    PortCandidate candidate;
    if (const qsizetype at = rest.indexOf(QLatin1Char('@')); at >= 0) {
        const QStringList ids = rest.mid(at + 1).split(QLatin1Char(':'));
        candidate.vendorId = quint16(ids.value(0).toUInt(nullptr, 16));
        candidate.productId = quint16(ids.value(1).toUInt(nullptr, 16));
        rest.truncate(at);
    }
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        candidate.serialNumber = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    candidate.device = rest;
    candidate.description = QStringLiteral("about ") + rest;
    return candidate;
}

inline QList<PortCandidate> Devices(const QStringList &written)
{
    QList<PortCandidate> list;
    for (const QString &device : written)
        list.append(Device(device));
    return list;
}

} // namespace sdx::test
