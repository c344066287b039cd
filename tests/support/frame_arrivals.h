#pragma once

// The device end of a line, reading on a thread of its own and noting when each frame's last byte
// arrived on the line's clock: for checking what a sequence put on the wire, and when. reading
// can be turned off, so that the device stops reading and the line fills up.

#include "protocol/frame_format.h"
#include "protocol/line_time.h"

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sdx::test {

struct Arrival {
    QByteArray bytes;
    LineTime at;
};

class FrameArrivals {
public:
    explicit FrameArrivals(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~FrameArrivals()
    {
        stop_ = true;
        thread_.join();
    }
    FrameArrivals(const FrameArrivals &) = delete;
    FrameArrivals &operator=(const FrameArrivals &) = delete;

    void setReading(bool reading) { reading_ = reading; }
    std::vector<Arrival> frames() const
    {
        const std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() const
    {
        const std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    void run()
    {
        QByteArray partial;
        while (!stop_) {
            if (!reading_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0 || (ready.revents & POLLIN) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            const LineTime at = LineClock::now();
            if (n <= 0)
                continue;
            const std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                partial += buffer[i];
                if (std::uint8_t(buffer[i]) == kFrameEnd) {
                    frames_.push_back({partial, at});
                    partial.clear();
                }
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    mutable std::mutex mutex_;
    std::vector<Arrival> frames_;
    std::thread thread_;
};

} // namespace sdx::test
