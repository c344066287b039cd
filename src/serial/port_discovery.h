#pragma once

// Port discovery: the serial ports that the system lists, and word when that list may have
// changed.
//
// The system's source, on Linux, lists ports through QSerialPortInfo and hears of changes from a
// udev monitor on a socket notifier: a device added or removed in the tty subsystem wakes the
// event loop once, and nothing runs in between. Where udev does not run (a container, a minimal
// system) a timer looks once a second at the modification time of /dev, one stat() call, and
// reports a change when device nodes have been added or removed there. On other systems the
// list itself is read again every two seconds and compared.
//
// Tests give the program a source of their own (ports() as they script it, changed() when they
// say so): what the system lists cannot be produced in a test.

#include "port_table.h"

#include <QList>
#include <QObject>

#include <memory>

namespace sdx {

class PortDiscovery : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The ports listed now. May take a few milliseconds; called on changes and on request only.
    virtual QList<PortCandidate> ports() = 0;
    // How changes are heard of, in a few words for a diagnostic line.
    virtual QString method() const = 0;

Q_SIGNALS:
    // The system's list may have changed: read ports() again.
    void changed();
};

// The system's ports and changes, as described above.
std::unique_ptr<PortDiscovery> SystemDiscovery();

// The serial ports that the system lists (QSerialPortInfo; the registry on Windows), at once.
QList<PortCandidate> DiscoverPorts();

} // namespace sdx
