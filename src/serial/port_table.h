#pragma once

// The port table: which serial ports the program offers, each under the name that the port list
// shows and port selection reads ("COM" and a decimal number), mapped to its device.
//
// Numbers stay the same for the same device from run to run:
//   /dev/ttyS<n>    COM<n + 1>        (COM1 ... COM100)
//   /dev/ttyUSB<n>  COM<101 + n>
//   /dev/ttyACM<n>  COM<201 + n>
//   other devices   COM301 upwards, in the order of their device paths
//   --port PATH     after all of those, in the order given
// On Windows the names come from the system (HARDWARE\DEVICEMAP\SERIALCOMM) as they are.
//
// A table is one view of the ports at one moment. The port registry (port_registry.h) numbers
// them and keeps the numbers while ports come and go during a run.

#include "core/result.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <utility>

namespace sdx {

// A port as the system (or the command line) offers it, before it has a number.
struct PortCandidate {
    QString device;      // "/dev/ttyUSB0", or "COM3" on Windows
    QString description; // product name, maker, serial number where known
    // What tells a USB device apart on whatever path it appears: its serial number, with the
    // vendor and product ids (0 when not known). Empty for devices that have none.
    QString serialNumber = {};
    quint16 vendorId = 0;
    quint16 productId = 0;
};

struct PortEntry {
    QString name;        // "COM101": what the port list shows
    int number = 0;      // 101: what CommPort takes
    QString device;      // "/dev/ttyUSB0"
    QString description; // may be empty
    // The file the device path led to when the table was made (OpenPath): entries with the same
    // one are one port.
    QString openPath = {};
    // False once the device has gone: an entry open at the time, or a path given with --port.
    bool present = true;

    friend bool operator==(const PortEntry &, const PortEntry &) = default;
};

class PortTable {
public:
    PortTable() = default;
    explicit PortTable(QList<PortEntry> entries) : entries_(std::move(entries)) {}

    // Numbers the discovered ports and appends the extra ones. An extra path that does not exist
    // or is not a terminal is refused: the whole build fails with a message naming it.
    static Result<PortTable> build(const QList<PortCandidate> &discovered,
                                   const QList<PortCandidate> &extra = {});

    const QList<PortEntry> &entries() const { return entries_; }
    // The entry with this port number, or nullptr.
    const PortEntry *find(int number) const;

    friend bool operator==(const PortTable &, const PortTable &) = default;

private:
    QList<PortEntry> entries_;
};

// The path a port is opened by: the file that the device path leads to. A link and its target
// are one port, so they share one lock file and the second program to open either is told that
// the port is in use. A path that leads nowhere (yet) stays as it is.
QString OpenPath(const QString &device);

} // namespace sdx
