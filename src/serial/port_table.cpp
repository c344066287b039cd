#include "port_table.h"

#include "core/system_reason.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sdx {

namespace {

constexpr int kHighestNumber = std::numeric_limits<qint16>::max();
constexpr int kFirstOtherNumber = 301;

PortEntry entryFor(int number, const PortCandidate &candidate)
{
    return PortEntry{QStringLiteral("COM%1").arg(number), number, candidate.device,
                     candidate.description};
}

#ifdef Q_OS_WIN

// The system names its ports itself ("COM3"); they are listed as they are, in the order the
// system gives them. A name that is not "COM" and a number gets number 0: it is listed, and
// choosing it is refused as an invalid port.
QList<PortEntry> numberDiscovered(const QList<PortCandidate> &discovered)
{
    QList<PortEntry> entries;
    for (const PortCandidate &candidate : discovered) {
        bool ok = false;
        const int number = candidate.device.mid(3).toShort(&ok);
        const bool named = candidate.device.startsWith(QLatin1String("COM"), Qt::CaseInsensitive);
        entries.append(PortEntry{candidate.device, named && ok && number > 0 ? number : 0,
                                 candidate.device, candidate.description});
    }
    return entries;
}

Status checkExtra(const QString &)
{
    return {};
}

#else

// The number a device has by its kind, or nothing for a device of another kind.
std::optional<int> numberByKind(const QString &device)
{
    static const QRegularExpression kind(QStringLiteral("^/dev/tty(S|USB|ACM)(0|[1-9][0-9]?)$"));
    const QRegularExpressionMatch match = kind.match(device);
    if (!match.hasMatch())
        return std::nullopt;
    const int index = match.captured(2).toInt();
    const QString prefix = match.captured(1);
    if (prefix == QLatin1String("S"))
        return 1 + index;
    if (prefix == QLatin1String("USB"))
        return 101 + index;
    return 201 + index;
}

QList<PortEntry> numberDiscovered(const QList<PortCandidate> &discovered)
{
    QList<PortEntry> entries;
    QList<PortCandidate> others;
    QSet<QString> seen;
    for (const PortCandidate &candidate : discovered) {
        if (seen.contains(candidate.device))
            continue;
        seen.insert(candidate.device);
        if (const std::optional<int> number = numberByKind(candidate.device))
            entries.append(entryFor(*number, candidate));
        else
            others.append(candidate);
    }
    std::sort(others.begin(), others.end(),
              [](const PortCandidate &a, const PortCandidate &b) { return a.device < b.device; });
    for (qsizetype i = 0; i < others.size() && kFirstOtherNumber + i <= kHighestNumber; ++i)
        entries.append(entryFor(int(kFirstOtherNumber + i), others[i]));
    std::sort(entries.begin(), entries.end(),
              [](const PortEntry &a, const PortEntry &b) { return a.number < b.number; });
    return entries;
}

// Opening without O_NOCTTY would make a terminal the controlling one of this process, and without
// O_NONBLOCK it would wait for a modem's carrier.
Status checkExtra(const QString &path)
{
    const QByteArray native = path.toLocal8Bit();
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Status::failure(
                QStringLiteral("Cannot use %1 as a serial port: it does not exist.").arg(path));
        return Status::failure(
            QStringLiteral("Cannot use %1 as a serial port: %2.").arg(path, SystemReason(error)));
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A terminal this user may not open, or one that another program holds exclusively, is
        // still a port: opening it later says why it failed, in words the user can act on.
        if (S_ISCHR(info.st_mode) && (error == EACCES || error == EPERM || error == EBUSY))
            return {};
        return Status::failure(
            QStringLiteral("Cannot use %1 as a serial port: %2.").arg(path, SystemReason(error)));
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal)
        return Status::failure(
            QStringLiteral("Cannot use %1 as a serial port: it is not a terminal.").arg(path));
    return {};
}

#endif

// Two paths name the same port when they lead to the same file (a link and its target).
QString identity(const QString &device)
{
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
}

} // namespace

Result<PortTable> PortTable::build(const QList<PortCandidate> &discovered,
                                   const QList<PortCandidate> &extra)
{
    PortTable table;
    table.entries_ = numberDiscovered(discovered);
    QSet<QString> known;
    int highest = kFirstOtherNumber - 1;
    for (const PortEntry &entry : std::as_const(table.entries_)) {
        known.insert(identity(entry.device));
        highest = std::max(highest, entry.number);
    }
    for (const PortCandidate &candidate : extra) {
        if (const Status checked = checkExtra(candidate.device); !checked)
            return Result<PortTable>::failure(checked.reason());
        // A port given twice, or given and also found, is listed once, under its first number.
        const QString same = identity(candidate.device);
        if (known.contains(same))
            continue;
        if (highest >= kHighestNumber)
            return Result<PortTable>::failure(
                QStringLiteral("Cannot use %1 as a serial port: there are too many ports.")
                    .arg(candidate.device));
        known.insert(same);
        PortCandidate given = candidate;
        if (given.description.isEmpty())
            given.description = QStringLiteral("Given with --port");
        table.entries_.append(entryFor(++highest, given));
    }
    return table;
}

const PortEntry *PortTable::find(int number) const
{
    if (number <= 0)
        return nullptr;
    const auto found = std::find_if(entries_.cbegin(), entries_.cend(),
                                    [number](const auto &e) { return e.number == number; });
    return found == entries_.cend() ? nullptr : &*found;
}

namespace {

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

} // namespace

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
        QString port = QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t)));
        while (port.endsWith(QChar(0)))
            port.chop(1);
        if (port.isEmpty())
            continue;
        PortCandidate candidate{port, {}};
        for (const QSerialPortInfo &info : infos) {
            if (info.portName().compare(port, Qt::CaseInsensitive) == 0)
                candidate.description = describe(info);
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
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append(PortCandidate{info.systemLocation(), describe(info)});
    return ports;
}

#endif

} // namespace sdx
