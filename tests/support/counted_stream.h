#pragma once

// A counted stream: full frames of N channels written from a benchmark's or a test's own thread,
// with contents that a receiver can check frame by frame. Frame n carries
//
//   channel 0     n mod 2^24                    (exact in a float)
//   channel 1     floor(n / 2^24)               (so n is exact up to 2^48 with two channels)
//   channel c>1   ((n * c + c) mod 65536) - 32768
//
// With one channel only n mod 2^24 travels, and a receiver checks it modulo 2^24.

#include "protocol/frame_format.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace sdx::test {

float CountedStreamValue(std::uint64_t frame, std::size_t channel);

struct BlockingStreamOptions {
    std::size_t channels = kMaxGroups; // 1 to 10
    std::uint64_t count = 0;           // frames in all; 0 = until stopped
    // Frames per second, paced against a steady clock; 0 = as fast as the line takes them.
    double rate = 0;
    // One frame per write() call. Always so when a rate is given; otherwise frames are written
    // in batches, which is how a fast device fills a line.
    bool oneFramePerWrite = false;
    // The writing thread's timer slack in nanoseconds (prctl PR_SET_TIMERSLACK); 0 leaves the
    // system's default (50 us), which lets the kernel gather the paced wake-ups.
    unsigned long timerSlackNs = 0;
};

// Writes the counted stream to fd until options.count frames are written, stop becomes true, or
// the line is closed (hang-up or an I/O error). Makes fd non-blocking and waits with poll() when
// the line is full, so that stop is seen within a few milliseconds even then. Returns the number
// of frames written completely; after a stop the line may end in a partly written frame.
std::uint64_t StreamBlocking(int fd, const BlockingStreamOptions &options,
                             const std::atomic<bool> &stop);

// The device side of a line, streaming the counted stream from a thread of its own. The thread
// also measures the CPU it used itself, so that a benchmark can tell the program's share apart.
// Going out of scope stops the stream and waits for the thread.
class DeviceThread {
public:
    // afterLast runs on the thread once the stream has ended, however it ended: a device that goes
    // away right after its last write, say.
    DeviceThread(int fd, const BlockingStreamOptions &options,
                 std::function<void()> afterLast = {});
    DeviceThread(const DeviceThread &) = delete;
    DeviceThread &operator=(const DeviceThread &) = delete;
    ~DeviceThread();

    bool finished() const { return finished_.load(); }
    // Stops the stream (when it has not ended by itself) and waits for the thread.
    void stop();
    // Once finished, or after stop(): the frames written completely, and the thread's CPU seconds.
    std::uint64_t sent() const { return sent_; }
    double cpuSeconds() const { return cpu_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::uint64_t sent_ = 0;
    double cpu_ = 0;
    std::thread thread_;
};

// The number that a frame of two channels or more carries in its channels 0 and 1, whatever the
// other channels hold; nothing when those two are not a counter.
std::optional<std::uint64_t> CountedStreamCounter(const Frame &frame);

// The number of the frame of the counted stream of `channels` channels (two or more) that this
// frame is, when it is one exactly: its size and every channel right.
std::optional<std::uint64_t> CountedFrameNumber(const Frame &frame, std::size_t channels);

// The receiving side: checks that frames are the counted stream's, complete and in order.
class CountedStreamCheck {
public:
    // firstFrame: the frame the stream is read from, for a receiver that joins it later.
    explicit CountedStreamCheck(std::size_t channels, std::uint64_t firstFrame = 0);

    // True when the frame is the one expected next, with every channel right. After a wrong one
    // the check follows the counter it carried, so one lost frame counts as one bad frame.
    bool check(const Frame &frame);

    std::uint64_t goodFrames() const { return good_; }
    std::uint64_t badFrames() const { return bad_; }
    // The number of the frame expected next: all frames so far arrived when it equals the count.
    std::uint64_t expected() const { return expected_; }

private:
    std::optional<std::uint64_t> counterOf(const Frame &frame) const;

    std::size_t channels_;
    std::uint64_t expected_ = 0;
    std::uint64_t good_ = 0;
    std::uint64_t bad_ = 0;
};

} // namespace sdx::test
