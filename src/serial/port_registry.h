#pragma once

// The port registry: the serial ports of one run of the program, each numbered once and kept.
//
// The first scan is numbered as the port table says (port_table.h), and the paths given with
// --port follow it. After that, as ports come and go:
//   - A device keeps its number for the whole run. A USB device with a serial number is the same
//     device on any path (same serial number, vendor and product id); a device without one is
//     the same device when it comes back on the same path with the same vendor and product id.
//   - No number goes to a second device in one run. A device seen for the first time takes the
//     number of its kind (/dev/ttyUSB3: COM104) if no device of this run has had it. Otherwise,
//     and for every other kind of device, it takes the next number above all numbers given so
//     far: "device-path order" holds among the devices that one scan finds new, and devices
//     that turn up later come after everything seen before them, the --port paths included.
//     So no entry is ever renumbered.
//   - A path given with --port is listed always, marked absent while it leads to no terminal,
//     and is one entry whatever it leads to: it is matched by its path, never by a serial number.
//   - The held entry (the open one) stays listed while held, marked once its device has gone.
//   - A pseudo-terminal does not come back: the system gives a freed number to the next one that
//     any program opens. So a held entry whose path led to a pseudo-terminal counts as back only
//     when its link was made again (a device program restarted with the same link); a raw
//     /dev/pts/N path, or a link left as it was, that another program's new terminal took over
//     is marked gone, and a waiting line never opens it.
// On Windows the system names the ports itself; they keep those names and are listed in the
// order first seen.

#include "core/result.h"
#include "port_table.h"

#include <QList>
#include <QSet>

#include <optional>

namespace sdx {

class PortRegistry {
public:
    // The first scan, and the paths given with --port. A given path that does not exist or is
    // not a terminal is refused with a message naming it.
    static Result<PortRegistry> create(const QList<PortCandidate> &discovered,
                                       const QList<PortCandidate> &given = {});

    // A path given while the program runs, with the same checks and numbering as one given with
    // --port (the description "Given with --port" unless it has one). Its number, or why it is
    // refused; a path listed already keeps its entry.
    Result<int> give(const PortCandidate &candidate);
    // A new scan of the system's ports. True when what listed() shows has changed.
    bool update(const QList<PortCandidate> &discovered);
    // Looks at the given paths again: whether each leads to a terminal now, and to which file.
    // True when what listed() shows has changed.
    bool checkGiven();
    // The entry held open, 0 for none; lost while its device is waited for. True when what
    // listed() shows has changed.
    bool hold(int number, bool lost = false);
    int held() const { return held_; }

    // What the port list shows: the ports present, the given paths and the held entry, in list
    // order.
    PortTable listed() const;
    // Every port of this run, present or gone, in list order.
    PortTable known() const;

private:
    struct Port {
        PortEntry entry;
        QString serialNumber;
        quint16 vendorId = 0;
        quint16 productId = 0;
        bool given = false;
        // Listed by the last scan.
        bool found = false;
    };

    // The link a held path to a pseudo-terminal goes through (0 for a path that is no link).
    struct TerminalLink {
        qint64 link = 0;
        qint64 linkChanged = 0;
    };

    PortRegistry() = default;
    Port *match(const PortCandidate &candidate);
    void number(const QList<PortCandidate> &fresh);
    void add(int number, const PortCandidate &candidate, bool given);
    void refreshPresence();
    bool linkMadeAgain(const Port &port);

    QList<Port> ports_;
    QSet<int> used_;
    int highest_ = 300;
    int held_ = 0;
    // Set while the held entry is a given path that leads to a pseudo-terminal.
    std::optional<TerminalLink> heldTerminal_;
    bool heldLost_ = false;
};

} // namespace sdx
