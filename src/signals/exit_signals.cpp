#include "exit_signals.h"

#include "core/system_reason.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sdx {

namespace {

constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};
int gPipe[2] = {-1, -1};

extern "C" void onExitSignal(int signalNumber)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(QObject *parent) : QObject(parent)
{
    if (gPipe[0] >= 0) {
        status_ = Status::failure(QStringLiteral("The exit signals are watched already."));
        return;
    }
    if (::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        status_ = Status::failure(
            QStringLiteral("Cannot watch the exit signals: %1").arg(SystemReason(errno)));
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    notifier_.emplace(gPipe[0], QSocketNotifier::Read, this);
    connect(&*notifier_, &QSocketNotifier::activated, this, &ExitSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

ExitSignals::~ExitSignals()
{
    if (!notifier_)
        return;
    for (const int signalNumber : kSignals)
        ::signal(signalNumber, SIG_DFL);
    notifier_.reset();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void ExitSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}

} // namespace sdx
