#pragma once

// A wake-up at a moment of the line's clock, on the event loop's thread. On Linux it is a timerfd
// on CLOCK_MONOTONIC (the clock of LineClock) armed with the moment itself, watched by a socket
// notifier: never early, to the nanosecond, and without a sum of intervals that could drift.
// Elsewhere a precise QTimer, armed again whenever it comes early.

#include "protocol/line_time.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace sdx {

class DueTimer : public QObject {
    Q_OBJECT

public:
    explicit DueTimer(QObject *parent = nullptr);
    ~DueTimer() override;

    // Replaces any wake-up armed before; a moment already past wakes at once.
    void wakeAt(LineTime at);
    void cancel();
    bool armed() const { return armed_; }

Q_SIGNALS:
    void due();

private:
    void fired();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer fallback_;
    LineTime at_{};
    bool armed_ = false;
};

} // namespace sdx
