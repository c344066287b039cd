/*
 * Passes exit signals from a handler to the event loop through a pipe, and ends the process itself
 * if that takes too long. The constructor fills the file's globals before it installs the
 * handlers, since a signal may arrive at once. onExitSignal writes the first signal's number to
 * the pipe and starts the alarm; readPipe then emits it as received(). A second signal, or the
 * alarm, leads to endNow instead.
 */
#include "exit_signals.h"

#include "core/system_reason.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sdx {

namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
// -1 means that no object is watching; the constructor relies on this to refuse a second one.
int gPipe[2] = {-1, -1};
// Set up by the constructor, read by the handlers.
unsigned gGraceSeconds = 0;
// Marks, by position in kSignals, the signals that got a handler, so that the destructor leaves
// the ignored ones ignored.
std::array<bool, kSignals.size()> gHandled{};
// The first exit signal received, 0 before one.
volatile sig_atomic_t gFirst = 0;

// Async-signal-safe throughout: sigaction, sigprocmask, raise, _exit.
[[noreturn]] void endNow(int signalNumber)
{
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    ::sigaction(signalNumber, &fallBack, nullptr);
    // The signal may be blocked while a handler runs, and raise() would then merely leave it
    // pending. Should raise() return all the same, _exit gives the shell's usual code, 143 for
    // SIGTERM.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

extern "C" void onExitSignal(int signalNumber)
{
    if (gFirst != 0)
        endNow(signalNumber);
    gFirst = signalNumber;
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    ::alarm(gGraceSeconds);
    errno = saved;
}

extern "C" void onGraceOver(int)
{
    // An alarm that comes without an exit signal before it ends the program as SIGTERM would.
    endNow(gFirst != 0 ? int(gFirst) : SIGTERM);
}

void install(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // No exit handler runs inside another, so "first" and "second" are well defined.
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals)
        sigaddset(&action.sa_mask, other);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

bool ignored(int signalNumber)
{
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

ExitSignals::ExitSignals(QObject *parent, std::chrono::seconds grace) : QObject(parent)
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
    // Stays empty when the constructor fails, which tells the destructor that it has nothing to
    // undo; a refused second object thus leaves the first one's pipe and handlers alone.
    notifier_.emplace(gPipe[0], QSocketNotifier::Read, this);
    connect(&*notifier_, &QSocketNotifier::activated, this, &ExitSignals::readPipe);
    gFirst = 0;
    // alarm(0) would cancel rather than end at once.
    gGraceSeconds = unsigned(std::max<std::chrono::seconds::rep>(grace.count(), 1));
    install(SIGALRM, onGraceOver);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        gHandled[i] = !ignored(kSignals[i]);
        if (gHandled[i])
            install(kSignals[i], onExitSignal);
    }
}

ExitSignals::~ExitSignals()
{
    if (!notifier_)
        return;
    // The handlers go before the pipe is closed, so that none writes to a closed descriptor. The
    // alarm is cancelled before SIGALRM gets its default action back, which would end the program.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (gHandled[i])
            ::signal(kSignals[i], SIG_DFL);
    }
    ::alarm(0);
    ::signal(SIGALRM, SIG_DFL);
    notifier_.reset();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void ExitSignals::readPipe()
{
    unsigned char byte = 0;
    // The pipe does not block, so the loop drains it and ends when it is empty.
    while (::read(gPipe[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}

void IgnoreWriteSignals()
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace sdx
