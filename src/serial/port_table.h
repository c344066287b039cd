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

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sdx {

// A port as the system (or the command line) offers it, before it has a number.
struct PortCandidate {
    QString device;      // "/dev/ttyUSB0", or "COM3" on Windows
    QString description; // product name, maker, serial number where known
};

struct PortEntry {
    QString name;        // "COM101": what the port list shows
    int number = 0;      // 101: what CommPort takes
    QString device;      // "/dev/ttyUSB0"
    QString description; // may be empty
};

class PortTable {
public:
    PortTable() = default;

    // Numbers the discovered ports and appends the extra ones. An extra path that does not exist
    // or is not a terminal is refused: the whole build fails with a message naming it.
    static Result<PortTable> build(const QList<PortCandidate> &discovered,
                                   const QList<PortCandidate> &extra = {});

    const QList<PortEntry> &entries() const { return entries_; }
    // The entry with this port number, or nullptr.
    const PortEntry *find(int number) const;

private:
    QList<PortEntry> entries_;
};

// The serial ports that the system lists (QSerialPortInfo; the registry on Windows).
QList<PortCandidate> DiscoverPorts();

} // namespace sdx
