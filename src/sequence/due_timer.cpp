/*
 * Emits due() once for an armed moment, by a path chosen in the constructor: a timerfd where one
 * can be made, otherwise the QTimer. wakeAt() and cancel() follow the same choice through fd_.
 * Both paths end in fired(), where armed_ decides whether the signal goes out.
 */
#include "due_timer.h"

#include <QSocketNotifier>

#include <chrono>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace sdx {

DueTimer::DueTimer(QObject *parent) : QObject(parent)
{
    static_assert(LineClock::is_steady);
#ifdef Q_OS_LINUX
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // Reading clears the expiry count; otherwise the descriptor would stay readable and
            // the notifier would keep firing. Nothing is read if the timer was set anew in the
            // meantime.
            if (::read(fd_, &expirations, sizeof expirations) == sizeof expirations)
                fired();
        });
        return;
    }
#endif
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, [this] {
        // Also reached when wakeAt() had to cut a long wait short.
        if (LineClock::now() < at_)
            wakeAt(at_);
        else
            fired();
    });
}

DueTimer::~DueTimer()
{
    // The notifier must be gone before its descriptor is closed.
    notifier_.reset();
#ifdef Q_OS_LINUX
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void DueTimer::wakeAt(LineTime at)
{
    at_ = at;
    armed_ = true;
#ifdef Q_OS_LINUX
    if (fd_ >= 0) {
        const auto since = at.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        itimerspec moment{};
        moment.it_value.tv_sec = seconds.count();
        moment.it_value.tv_nsec = long((since - seconds) / std::chrono::nanoseconds(1));
        // A zero moment would disarm the timer: the clock's very start is past anyway.
        if (moment.it_value.tv_sec == 0 && moment.it_value.tv_nsec == 0)
            moment.it_value.tv_nsec = 1;
        ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &moment, nullptr);
        return;
    }
#endif
    // Rounded up so as not to wake early, and capped at 1 << 30 ms, about 12 days, to fit an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - LineClock::now());
    fallback_.start(int(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1 << 30))));
}

void DueTimer::cancel()
{
    armed_ = false;
#ifdef Q_OS_LINUX
    if (fd_ >= 0) {
        const itimerspec off{};
        ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &off, nullptr);
        return;
    }
#endif
    fallback_.stop();
}

void DueTimer::fired()
{
    if (!armed_)
        return;
    // Cleared before the signal, so that a slot can arm the timer again.
    armed_ = false;
    Q_EMIT due();
}

} // namespace sdx
