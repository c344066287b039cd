/*
 * Turns the serial ports Qt reports into candidates and tells listeners when to read them again.
 * SystemDiscovery() picks one source of change news for the platform; the sources differ in how
 * they notice a change, while ports() in each of them calls DiscoverPorts() afresh. Their
 * changed() signal carries no details, so a listener has to call ports() to learn what is there
 * now. The timers and the socket notifier work only while the thread that created the source runs
 * an event loop.
 */
#include "port_discovery.h"

#include <QSerialPortInfo>
#include <QStringList>
#include <QTimer>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#endif

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sdx {

namespace {

// Joins what is known with commas, leaving out empty parts and a manufacturer that equals the
// description: "USB Serial" for both with serial number A1 gives "USB Serial, serial number A1".
QString describe(const QSerialPortInfo &info)
{
    QStringList parts;
    for (const QString &part : {info.description(), info.manufacturer()}) {
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    }
    if (!info.serialNumber().isEmpty())
        parts.append(QStringLiteral("serial number %1").arg(info.serialNumber()));
    return parts.join(QStringLiteral(", "));
}

// The caller passes the device name because it differs by platform: the registry's port name on
// Windows, the system location elsewhere. Identifiers the system does not report keep the
// candidate's defaults.
PortCandidate candidateOf(const QString &device, const QSerialPortInfo &info)
{
    PortCandidate candidate{device, describe(info), info.serialNumber()};
    if (info.hasVendorIdentifier())
        candidate.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        candidate.productId = info.productIdentifier();
    return candidate;
}

#ifndef Q_OS_LINUX

// Reads the whole list again on a timer and says when it differs.
class ListComparingDiscovery : public PortDiscovery {
public:
    // The list is read once here, so ports already present at the start are not reported as a
    // change on the first tick.
    explicit ListComparingDiscovery(int intervalMs) : last_(DiscoverPorts())
    {
        timer_.setInterval(intervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            QList<PortCandidate> now = DiscoverPorts();
            // Only device names and serial numbers count, in list order: a new description alone
            // is no change, but a different order is.
            if (devices(now) == devices(last_))
                return;
            last_ = std::move(now);
            Q_EMIT changed();
        });
        timer_.start();
    }

    QList<PortCandidate> ports() override { return DiscoverPorts(); }
    QString method() const override { return QStringLiteral("a rescan every two seconds"); }

private:
    static QStringList devices(const QList<PortCandidate> &ports)
    {
        QStringList names;
        // The line break keeps the two fields apart: without it, COM1 with serial number 23 and
        // COM12 with serial number 3 would both read COM123.
        for (const PortCandidate &port : ports)
            names.append(port.device + QLatin1Char('\n') + port.serialNumber);
        return names;
    }

    QTimer timer_;
    QList<PortCandidate> last_;
};

#else

// udev's "udev" events come after its rules have run, so the node and its permissions are there.
class UdevDiscovery : public PortDiscovery {
public:
    static std::unique_ptr<PortDiscovery> create()
    {
        // The netlink socket can be opened even when the udev daemon is not running, and would
        // then stay silent; its control socket shows whether there is anyone to send events. A
        // null result makes SystemDiscovery() fall back to watching /dev.
        if (::access("/run/udev/control", F_OK) != 0)
            return nullptr;
        udev *context = udev_new();
        if (!context)
            return nullptr;
        udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
        // The order matters: libudev wants the filter installed before receiving is enabled.
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0
            || udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
            if (monitor)
                udev_monitor_unref(monitor);
            udev_unref(context);
            return nullptr;
        }
        // The constructor is private, so std::make_unique cannot reach it. The new object takes
        // over both references and releases them in its destructor.
        return std::unique_ptr<PortDiscovery>(new UdevDiscovery(context, monitor));
    }

    ~UdevDiscovery() override
    {
        // Dropping the last monitor reference closes its socket, while the notifier member
        // outlives this body; it must stop watching the descriptor first.
        notifier_.setEnabled(false);
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

    QList<PortCandidate> ports() override { return DiscoverPorts(); }
    QString method() const override { return QStringLiteral("udev monitor"); }

private:
    UdevDiscovery(udev *context, udev_monitor *monitor)
        : context_(context), monitor_(monitor),
          notifier_(udev_monitor_get_fd(monitor), QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &UdevDiscovery::receive);
    }

    // The monitor's socket does not block: everything queued is taken, and one change is told.
    void receive()
    {
        bool any = false;
        // Each received device is a reference to give back. Its action is not looked at, since
        // listeners read the whole list again.
        while (udev_device *device = udev_monitor_receive_device(monitor_)) {
            udev_device_unref(device);
            any = true;
        }
        if (any)
            Q_EMIT changed();
    }

    udev *context_;
    udev_monitor *monitor_;
    QSocketNotifier notifier_;
};

// Device nodes are made and removed in /dev itself (ttyUSB0, ttyACM0), which changes the
// directory's modification time; looking at it costs one stat() a second.
class DevDirectoryDiscovery : public PortDiscovery {
public:
    DevDirectoryDiscovery() : last_(stamp())
    {
        timer_.setInterval(1000);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const timespec now = stamp();
            // Nanoseconds are compared too, so that a second change within the same second is
            // still noticed.
            if (now.tv_sec == last_.tv_sec && now.tv_nsec == last_.tv_nsec)
                return;
            last_ = now;
            Q_EMIT changed();
        });
        timer_.start();
    }

    QList<PortCandidate> ports() override { return DiscoverPorts(); }
    QString method() const override
    {
        return QStringLiteral("no udev: a look at /dev once a second");
    }

private:
    static timespec stamp()
    {
        struct stat info {};
        // A failed stat() yields a zero time, so losing sight of /dev counts as one change and
        // repeated failures as none.
        if (::stat("/dev", &info) != 0)
            return {};
        return info.st_mtim;
    }

    QTimer timer_;
    timespec last_;
};

#endif

} // namespace

std::unique_ptr<PortDiscovery> SystemDiscovery()
{
#ifdef Q_OS_LINUX
    if (std::unique_ptr<PortDiscovery> udev = UdevDiscovery::create())
        return udev;
    return std::make_unique<DevDirectoryDiscovery>();
#else
    // The interval is also spelled out in the text of method(), which has to change along with it.
    return std::make_unique<ListComparingDiscovery>(2000);
#endif
}

#ifdef Q_OS_WIN

// The registry value's data is the port name ("COM3"); the value's own name is not used.
QList<PortCandidate> DiscoverPorts()
{
    QList<PortCandidate> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key)
        != ERROR_SUCCESS)
        return ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both sizes are set anew for each value, because RegEnumValueW overwrites them with the
        // lengths it returned.
        DWORD nameSize = 256;
        wchar_t data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // The size is in bytes and may include the terminator: COM3 stored with it is 10 bytes, 5
        // characters, and the loop below cuts it back to 4.
        QString port = QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t)));
        while (port.endsWith(QChar(0)))
            port.chop(1);
        if (port.isEmpty())
            continue;
        // A port that Qt does not list still gets an entry, with its name alone.
        PortCandidate candidate{port, {}};
        for (const QSerialPortInfo &info : infos) {
            if (info.portName().compare(port, Qt::CaseInsensitive) == 0)
                candidate = candidateOf(port, info);
        }
        ports.append(candidate);
    }
    RegCloseKey(key);
    return ports;
}

#else

QList<PortCandidate> DiscoverPorts()
{
    QList<PortCandidate> ports;
    // The full path is needed, not the short port name: the registry derives numbers from it, so
    // /dev/ttyUSB0 becomes 101.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append(candidateOf(info.systemLocation(), info));
    return ports;
}

#endif

} // namespace sdx
