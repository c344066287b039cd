/*
 * Produces a numbered stream of frames on a file descriptor and checks it again on the receiving
 * side. Both sides compute a channel's value from the same function of frame number and channel,
 * so a receiver needs only the channel count and the starting number. The device thread runs the
 * blocking writer and leaves its results in plain members, which may be read only once finished()
 * is true or stop() has returned. The checker recovers a frame's number from its contents and then
 * compares the remaining channels.
 */
#include "support/counted_stream.h"

#include "protocol/frame_writing.h"
#include "support/cpu_time.h"
#include "support/pty_line.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/prctl.h>
#include <thread>
#include <utility>
#include <vector>

namespace sdx::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait lasts before the stop flag is looked at again.
constexpr auto kStopCheck = std::chrono::milliseconds(20);
// Frames per write() when no rate is given: about 3 KiB of full frames.
constexpr std::size_t kBatchFrames = 64;

// Sleeps until the deadline in short slices; false when stopped first.
bool waitUntil(Clock::time_point deadline, const std::atomic<bool> &stop)
{
    while (!stop.load(std::memory_order_relaxed)) {
        const auto now = Clock::now();
        // A deadline already past returns without sleeping, so a paced writer that fell behind
        // catches up.
        if (now >= deadline)
            return true;
        std::this_thread::sleep_until(std::min(deadline, now + kStopCheck));
    }
    return false;
}

// A counter channel: a whole number from 0 to 2^24 - 1, which a float holds exactly.
bool wholeBelow24Bits(float value)
{
    // NaN fails the first comparison, and the range test keeps the callers' casts to integers
    // defined.
    return value >= 0.0f && value < 16777216.0f && std::floor(value) == value;
}

std::size_t fillFrames(std::vector<std::uint8_t> &buffer, std::uint64_t first, std::size_t frames,
                       std::size_t channels)
{
    std::array<float, kMaxGroups> values{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c)
            values[c] = CountedStreamValue(first + i, c);
        at += WriteFrame(std::span<const float>(values.data(), channels),
                         std::span<std::uint8_t>(buffer).subspan(at));
    }
    return at;
}

} // namespace

float CountedStreamValue(std::uint64_t frame, std::size_t channel)
{
    switch (channel) {
    case 0:
        return static_cast<float>(frame % (std::uint64_t{1} << 24));
    case 1:
        return static_cast<float>(frame >> 24);
    default:
        // The cast to signed comes before the subtraction, which would wrap in unsigned
        // arithmetic: frame 3, channel 2 gives 8 - 32768 = -32760.
        return static_cast<float>(static_cast<std::int64_t>((frame * channel + channel) % 65536)
                                  - 32768);
    }
}

std::uint64_t StreamBlocking(int fd, const BlockingStreamOptions &options,
                             const std::atomic<bool> &stop)
{
    const std::size_t channels = std::clamp<std::size_t>(options.channels, 1, kMaxGroups);
    const std::size_t frameSize = 2 + kGroupSize * channels;
    const bool paced = options.rate > 0;
    const std::size_t perWrite = paced || options.oneFramePerWrite ? 1 : kBatchFrames;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    std::vector<std::uint8_t> buffer(perWrite * frameSize);
    const auto start = Clock::now();
    std::uint64_t sent = 0;
    bool closed = false;
    while (!closed && !stop.load(std::memory_order_relaxed)
           && (options.count == 0 || sent < options.count)) {
        std::size_t frames = perWrite;
        // The last batch is cut to what is left: a count of 100 goes out as 64 and then 36.
        if (options.count != 0)
            frames
                = static_cast<std::size_t>(std::min<std::uint64_t>(frames, options.count - sent));
        if (paced) {
            // Due times count from the start, not from the last wake-up, so delays do not add up:
            // at rate 200, frame 50 is due after 0.25 s.
            const auto due
                = start
                  + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(sent) / options.rate));
            if (!waitUntil(due, stop))
                break;
        }
        const std::size_t size = fillFrames(buffer, sent, frames, channels);
        const WriteEnd end
            = WriteAll(fd, QByteArrayView(buffer.data(), qsizetype(size)), qsizetype(size), &stop);
        closed = end.closed;
        sent += std::size_t(end.written) / frameSize;
        // The unwritten rest of the buffer is dropped, so going on would begin a new frame inside
        // the cut one.
        if (std::size_t(end.written) < size)
            break;
    }
    return sent;
}

CountedStreamCheck::CountedStreamCheck(std::size_t channels, std::uint64_t firstFrame)
    : channels_(std::clamp<std::size_t>(channels, 1, kMaxGroups)), expected_(firstFrame)
{}

// The thread uses the other members at once, so thread_ must stay the last one declared.
DeviceThread::DeviceThread(int fd, const BlockingStreamOptions &options,
                           std::function<void()> afterLast)
    : thread_([this, fd, options, afterLast = std::move(afterLast)] {
          if (options.timerSlackNs > 0)
              ::prctl(PR_SET_TIMERSLACK, options.timerSlackNs, 0, 0, 0);
          sent_ = StreamBlocking(fd, options, stop_);
          // Read on this thread, since it measures the caller, and before afterLast, whose cost is
          // left out.
          cpu_ = ThreadCpuSeconds();
          if (afterLast)
              afterLast();
          // Set last: this atomic store makes sent_ and cpu_ visible to whoever sees finished()
          // true.
          finished_ = true;
      })
{}

DeviceThread::~DeviceThread()
{
    stop();
}

void DeviceThread::stop()
{
    // Must not run from afterLast, because a thread cannot join itself. A repeated call, as from
    // the destructor, finds nothing to join.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::optional<std::uint64_t> CountedStreamCounter(const Frame &frame)
{
    const auto values = frame.values();
    if (values.size() < 2 || !wholeBelow24Bits(values[0]) || !wholeBelow24Bits(values[1]))
        return std::nullopt;
    return static_cast<std::uint64_t>(values[0]) + (static_cast<std::uint64_t>(values[1]) << 24);
}

std::optional<std::uint64_t> CountedFrameNumber(const Frame &frame, std::size_t channels)
{
    const std::optional<std::uint64_t> counter = CountedStreamCounter(frame);
    if (!counter || frame.size() != channels)
        return std::nullopt;
    for (std::size_t c = 2; c < channels; ++c) {
        if (frame.values()[c] != CountedStreamValue(*counter, c))
            return std::nullopt;
    }
    return counter;
}

std::optional<std::uint64_t> CountedStreamCheck::counterOf(const Frame &frame) const
{
    const auto values = frame.values();
    if (values.size() != channels_)
        return std::nullopt;
    if (channels_ > 1)
        return CountedStreamCounter(frame);
    if (!wholeBelow24Bits(values[0]))
        return std::nullopt;
    // Only the low 24 bits travel: take the frame number nearest to the expected one.
    const auto low = static_cast<std::uint64_t>(values[0]);
    constexpr std::int64_t kHalf = std::int64_t{1} << 23;
    // Distance forward modulo 2^24; the upper half means backward. With 16777215 expected, low 0
    // is 1 ahead and gives 16777216.
    const auto ahead = static_cast<std::int64_t>((low - expected_) & 0xFFFFFF);
    const std::int64_t step = ahead >= kHalf ? ahead - 2 * kHalf : ahead;
    // A step back past frame 0 has no number: with 2 expected, low 16777215 is step -3, so low
    // itself is returned.
    if (step < 0 && static_cast<std::uint64_t>(-step) > expected_)
        return low;
    return expected_ + static_cast<std::uint64_t>(step);
}

bool CountedStreamCheck::check(const Frame &frame)
{
    const std::optional<std::uint64_t> counter = counterOf(frame);
    bool right = counter && *counter == expected_;
    for (std::size_t c = 2; right && c < channels_; ++c)
        right = frame.values()[c] == CountedStreamValue(expected_, c);
    if (right) {
        ++good_;
        ++expected_;
        return true;
    }
    ++bad_;
    // A frame without a readable counter leaves expected_ alone, so its successor counts as bad
    // too.
    if (counter)
        expected_ = *counter + 1;
    return false;
}

} // namespace sdx::test
