#include "port_registry.h"

#include "core/system_reason.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <optional>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sdx {

namespace {

constexpr int kHighestNumber = std::numeric_limits<qint16>::max();

#ifdef Q_OS_WIN

// The system names its ports itself ("COM3"). A name that is not "COM" and a number gets number
// 0: it is listed, and choosing it is refused as an invalid port.
int systemNumber(const QString &device)
{
    bool ok = false;
    const int number = device.mid(3).toShort(&ok);
    const bool named = device.startsWith(QLatin1String("COM"), Qt::CaseInsensitive);
    return named && ok && number > 0 ? number : 0;
}

Status checkExtra(const QString &)
{
    return {};
}

bool leadsToTerminal(const QString &)
{
    return true;
}

template<typename Link>
std::optional<Link> terminalLink(const QString &)
{
    return std::nullopt;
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

// Checked at every rescan, so only a stat: whether the path leads to a device node now.
bool leadsToTerminal(const QString &path)
{
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

qint64 changedAt(const struct stat &info)
{
    return qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

// The link a path to a pseudo-terminal goes through; nothing for a path that leads to no
// pseudo-terminal. A link made again is a new file: another inode, a new change time.
template<typename Link>
std::optional<Link> terminalLink(const QString &path)
{
    if (!QFileInfo(path).canonicalFilePath().startsWith(QLatin1String("/dev/pts/")))
        return std::nullopt;
    struct stat given {};
    if (::lstat(path.toLocal8Bit().constData(), &given) != 0)
        return std::nullopt;
    Link link;
    if (S_ISLNK(given.st_mode)) {
        link.link = qint64(given.st_ino);
        link.linkChanged = changedAt(given);
    }
    return link;
}

#endif

bool sameUsbDevice(const PortCandidate &candidate, const QString &serialNumber, quint16 vendorId,
                   quint16 productId)
{
    return candidate.serialNumber == serialNumber && candidate.vendorId == vendorId
           && candidate.productId == productId;
}

} // namespace

Result<PortRegistry> PortRegistry::create(const QList<PortCandidate> &discovered,
                                          const QList<PortCandidate> &given)
{
    PortRegistry registry;
    registry.update(discovered);
    for (const PortCandidate &candidate : given) {
        if (const Result<int> number = registry.give(candidate); !number)
            return Result<PortRegistry>::failure(number.reason());
    }
    registry.refreshPresence();
    return registry;
}

Result<int> PortRegistry::give(const PortCandidate &candidate)
{
    if (const Status checked = checkExtra(candidate.device); !checked)
        return Result<int>::failure(checked.reason());
    // A port given twice, or given and also found, is listed once, under its first number.
    const QString path = OpenPath(candidate.device);
    const auto same = std::find_if(ports_.begin(), ports_.end(),
                                   [&path](const Port &p) { return p.entry.openPath == path; });
    if (same != ports_.end()) {
        same->given = true;
        return same->entry.number;
    }
    if (highest_ >= kHighestNumber)
        return Result<int>::failure(
            QStringLiteral("Cannot use %1 as a serial port: there are too many ports.")
                .arg(candidate.device));
    PortCandidate port = candidate;
    if (port.description.isEmpty())
        port.description = QStringLiteral("Given with --port");
    const int number = highest_ + 1;
    add(number, port, true);
    refreshPresence();
    return number;
}

bool PortRegistry::update(const QList<PortCandidate> &discovered)
{
    const PortTable before = listed();
    for (Port &port : ports_)
        port.found = false;
    QList<PortCandidate> fresh;
    QSet<QString> seen;
    for (const PortCandidate &candidate : discovered) {
        if (seen.contains(candidate.device))
            continue;
        seen.insert(candidate.device);
        Port *port = match(candidate);
        if (!port) {
            fresh.append(candidate);
            continue;
        }
        port->found = true;
        if (port->given)
            continue;
        port->entry.device = candidate.device;
        port->entry.description = candidate.description;
        port->entry.openPath = OpenPath(candidate.device);
    }
    number(fresh);
    refreshPresence();
    return !(listed() == before);
}

// In the order of the rules in the header; an entry already matched in this scan is not taken
// twice, so two adapters that report the same serial number still make two entries.
PortRegistry::Port *PortRegistry::match(const PortCandidate &candidate)
{
    if (!candidate.serialNumber.isEmpty()) {
        Port *elsewhere = nullptr;
        for (Port &port : ports_) {
            if (port.found || port.given
                || !sameUsbDevice(candidate, port.serialNumber, port.vendorId, port.productId))
                continue;
            if (port.entry.device == candidate.device)
                return &port;
            if (!elsewhere)
                elsewhere = &port;
        }
        if (elsewhere)
            return elsewhere;
    }
    const QString path = OpenPath(candidate.device);
    for (Port &port : ports_) {
        if (!port.found && port.given && port.entry.openPath == path)
            return &port;
    }
    if (!candidate.serialNumber.isEmpty())
        return nullptr;
    for (Port &port : ports_) {
        if (!port.found && !port.given && port.serialNumber.isEmpty()
            && port.entry.device == candidate.device && port.vendorId == candidate.vendorId
            && port.productId == candidate.productId)
            return &port;
    }
    return nullptr;
}

void PortRegistry::number(const QList<PortCandidate> &fresh)
{
#ifdef Q_OS_WIN
    for (const PortCandidate &candidate : fresh)
        add(systemNumber(candidate.device), candidate, false);
#else
    QList<PortCandidate> rest;
    for (const PortCandidate &candidate : fresh) {
        const std::optional<int> byKind = numberByKind(candidate.device);
        if (byKind && !used_.contains(*byKind))
            add(*byKind, candidate, false);
        else
            rest.append(candidate);
    }
    std::sort(rest.begin(), rest.end(),
              [](const PortCandidate &a, const PortCandidate &b) { return a.device < b.device; });
    for (const PortCandidate &candidate : std::as_const(rest)) {
        if (highest_ >= kHighestNumber)
            break;
        add(highest_ + 1, candidate, false);
    }
    std::stable_sort(ports_.begin(), ports_.end(),
                     [](const Port &a, const Port &b) { return a.entry.number < b.entry.number; });
#endif
}

void PortRegistry::add(int number, const PortCandidate &candidate, bool given)
{
#ifdef Q_OS_WIN
    const QString name = candidate.device;
#else
    const QString name = QStringLiteral("COM%1").arg(number);
#endif
    Port port;
    port.entry = PortEntry{name, number, candidate.device, candidate.description,
                           OpenPath(candidate.device)};
    port.serialNumber = candidate.serialNumber;
    port.vendorId = candidate.vendorId;
    port.productId = candidate.productId;
    port.given = given;
    port.found = !given;
    ports_.append(port);
    used_.insert(number);
    highest_ = std::max(highest_, number);
}

bool PortRegistry::checkGiven()
{
    const PortTable before = listed();
    refreshPresence();
    return !(listed() == before);
}

void PortRegistry::refreshPresence()
{
    for (Port &port : ports_) {
        if (!port.given) {
            port.entry.present = port.found;
            continue;
        }
        port.entry.openPath = OpenPath(port.entry.device);
        port.entry.present = port.found || leadsToTerminal(port.entry.device);
        if (port.entry.present && heldLost_ && heldTerminal_ && port.entry.number == held_)
            port.entry.present = linkMadeAgain(port);
    }
}

// The lost terminal is gone for good; what the path leads to now is the device's only when the
// link to it was made again. Once that is seen, the entry is present until it is lost again.
bool PortRegistry::linkMadeAgain(const Port &port)
{
    const std::optional<TerminalLink> now = terminalLink<TerminalLink>(port.entry.device);
    if (!now)
        return true;
    const bool madeAgain
        = now->link != 0
          && (now->link != heldTerminal_->link || now->linkChanged != heldTerminal_->linkChanged);
    if (madeAgain) {
        heldTerminal_ = now;
        heldLost_ = false;
    }
    return madeAgain;
}

bool PortRegistry::hold(int number, bool lost)
{
    const PortTable before = listed();
    if (number != held_) {
        held_ = number;
        heldTerminal_.reset();
        for (const Port &port : std::as_const(ports_)) {
            if (port.given && port.entry.number == number)
                heldTerminal_ = terminalLink<TerminalLink>(port.entry.device);
        }
    }
    heldLost_ = number != 0 && lost;
    refreshPresence();
    return !(listed() == before);
}

PortTable PortRegistry::listed() const
{
    QList<PortEntry> entries;
    for (const Port &port : ports_) {
        if (port.entry.present || port.given || (held_ != 0 && port.entry.number == held_))
            entries.append(port.entry);
    }
    return PortTable(std::move(entries));
}

PortTable PortRegistry::known() const
{
    QList<PortEntry> entries;
    entries.reserve(ports_.size());
    for (const Port &port : ports_)
        entries.append(port.entry);
    return PortTable(std::move(entries));
}

} // namespace sdx
