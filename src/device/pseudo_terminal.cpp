/*
 * Creates a raw pseudo-terminal pair and owns both of its descriptors. create opens the pair,
 * looks up the path of the terminal side and hands everything to the object; a move leaves -1
 * behind, so each descriptor has one owner.
 */
#include "pseudo_terminal.h"

#include "core/system_reason.h"

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace sdx {

Result<PseudoTerminal> PseudoTerminal::create()
{
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    // The raw settings are passed in at creation, so there is no moment when the terminal echoes
    // or translates bytes.
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
        return Result<PseudoTerminal>::failure(
            QStringLiteral("Cannot create a pseudo-terminal: %1").arg(SystemReason(errno)));
    // No object owns the two descriptors yet, so a failure here has to close both by hand.
    char name[256] = {};
    if (ttyname_r(slave, name, sizeof name) != 0) {
        const int error = errno;
        ::close(master);
        ::close(slave);
        return Result<PseudoTerminal>::failure(
            QStringLiteral("Cannot name the pseudo-terminal: %1").arg(SystemReason(error)));
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return PseudoTerminal(master, slave, QString::fromLocal8Bit(name));
}

PseudoTerminal::PseudoTerminal(int master, int keeper, QString path)
    : master_(master), keeper_(keeper), path_(std::move(path))
{}

PseudoTerminal::PseudoTerminal(PseudoTerminal &&other) noexcept
    : master_(std::exchange(other.master_, -1)), keeper_(std::exchange(other.keeper_, -1)),
      path_(std::move(other.path_))
{}

PseudoTerminal &PseudoTerminal::operator=(PseudoTerminal &&other) noexcept
{
    if (this != &other) {
        closeDevice();
        master_ = std::exchange(other.master_, -1);
        keeper_ = std::exchange(other.keeper_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

PseudoTerminal::~PseudoTerminal()
{
    closeDevice();
}

// Each member is set to -1 as its descriptor is closed, so a second call, such as the
// destructor's, does nothing.
void PseudoTerminal::closeDevice()
{
    if (keeper_ >= 0)
        ::close(std::exchange(keeper_, -1));
    if (master_ >= 0)
        ::close(std::exchange(master_, -1));
}

} // namespace sdx
