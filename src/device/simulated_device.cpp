/*
 * Turns read, write and timer events on one file descriptor into echoed, streamed or followed
 * frames. Incoming bytes go from readAvailable() through handleBytes() to the assembler and, in
 * echo mode, on to the output queue. Outgoing frames either join pending_ and leave in flush(), or
 * try the line directly in sendOrDrop(); both write through writeNow(). A hang-up or failure on
 * either path ends in closeLine(), which clears running_, so the loops test that flag on each
 * pass. Work begins with start(), and a closed device cannot be started again.
 */
#include "simulated_device.h"

#include "core/system_reason.h"
#include "protocol/frame_writing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace sdx {

namespace {

// One table serves both directions and the list of names, so a new mode needs its entry here and a
// larger array size.
constexpr std::array<std::pair<DeviceMode, const char *>, 3> kModeNames{{
    {DeviceMode::Echo, "echo"},
    {DeviceMode::Stream, "stream"},
    {DeviceMode::Follow, "follow"},
}};

// Bytes that may wait for the line before the echo and the stream as fast as the line takes
// hold back.
constexpr qsizetype kMaxWaiting = qsizetype{64} * 1024;
// Work done per event, so that one busy line cannot starve the rest of the event loop.
constexpr int kReadsPerEvent = 16;
constexpr std::uint64_t kFramesPerEvent = 1024;
// A paced stream that fell behind its schedule (its event loop was busy elsewhere) sends at most
// this much of what was due at once and lets the rest of its schedule go.
constexpr double kMaxBurstSeconds = 0.2;
constexpr double kMaxRate = 1e6;

QString hangUpReason()
{
    return QStringLiteral("The other side closed the line.");
}

QString errorReason(int error)
{
    // Reading a pseudo-terminal whose other side has closed gives EIO on Linux, so it is told as a
    // hang-up rather than a failure.
    if (error == EIO)
        return hangUpReason();
    return QStringLiteral("The line failed: %1").arg(SystemReason(error));
}

DeviceOptions broughtIntoRange(DeviceOptions options)
{
    // The upper bound keeps the fixed arrays of kMaxGroups values from being overrun, the lower
    // one leaves a channel 0 for the counter.
    options.channels = std::clamp<std::size_t>(options.channels, 1, kMaxGroups);
    // NaN passes every comparison as false, hence the isfinite test. A NaN, infinite or negative
    // rate becomes 0, which means unpaced; 2e6 becomes 1e6.
    if (!std::isfinite(options.rate) || options.rate < 0)
        options.rate = 0;
    options.rate = std::min(options.rate, kMaxRate);
    if (!std::isfinite(options.followLag) || options.followLag <= 0)
        options.followLag = 1.0;
    return options;
}

} // namespace

std::optional<DeviceMode> DeviceModeFromName(const QString &name)
{
    for (const auto &[mode, text] : kModeNames) {
        if (name == QLatin1String(text))
            return mode;
    }
    return std::nullopt;
}

QString DeviceModeName(DeviceMode mode)
{
    for (const auto &[each, text] : kModeNames) {
        if (each == mode)
            return QLatin1String(text);
    }
    return {};
}

QStringList DeviceModeNames()
{
    QStringList names;
    for (const auto &entry : kModeNames)
        names << QLatin1String(entry.second);
    return names;
}

// Refuses what the constructor would silently change, so a caller can report it first. The checks
// stop at the first failure, and apply whatever the mode: a bad lag fails an echo device too.
Status ValidateDeviceOptions(const DeviceOptions &options)
{
    if (options.channels < 1 || options.channels > kMaxGroups)
        return Status::failure(
            QStringLiteral("The number of channels must be 1 to %1.").arg(kMaxGroups));
    if (!std::isfinite(options.rate) || options.rate < 0 || options.rate > kMaxRate)
        return Status::failure(
            QStringLiteral("The rate must be 0 (as fast as the line takes) up to %1 frames per "
                           "second.")
                .arg(kMaxRate, 0, 'f', 0));
    if (!std::isfinite(options.followLag) || options.followLag <= 0)
        return Status::failure(QStringLiteral("The lag must be more than 0 seconds."));
    return {};
}

SimulatedDevice::SimulatedDevice(int fd, const DeviceOptions &options, QObject *parent)
    : QObject(parent), fd_(fd), options_(broughtIntoRange(options)),
      reader_(fd, QSocketNotifier::Read, this), writer_(fd, QSocketNotifier::Write, this),
      timer_(this), follow_(options_.followLag)
{
    // Qt creates socket notifiers enabled; they stay off until start(), so that no event reaches a
    // device that is not running.
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&reader_, &QSocketNotifier::activated, this, &SimulatedDevice::readAvailable);
    // A writable line means different work by mode: the unpaced stream makes new frames and
    // flushes them itself, the others only write what waits.
    connect(&writer_, &QSocketNotifier::activated, this, [this] {
        if (options_.mode == DeviceMode::Stream && options_.rate == 0)
            sendStream();
        else
            flush();
    });
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (options_.mode == DeviceMode::Follow)
            sendFollow();
        else
            sendStream();
    });
}

SimulatedDevice::~SimulatedDevice()
{
    stop();
}

void SimulatedDevice::start()
{
    if (running_ || closed_)
        return;
    // Set before anything is sent, because sendStream() returns at once when the device is not
    // running.
    running_ = true;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    reader_.setEnabled(true);
    clock_.start();
    if (options_.mode == DeviceMode::Follow) {
        timer_.start(static_cast<int>(1000.0 / kFollowRate));
    } else if (options_.mode == DeviceMode::Stream) {
        // The timer only wakes the stream; the clock decides how many frames are due. 50 frames
        // per second gives 20 ms, 5 gives 50 ms instead of 200, and 5000 gives 1 ms with several
        // frames a tick. Rate 0 needs no timer, as the write notifier drives it.
        if (options_.rate > 0)
            timer_.start(std::clamp(static_cast<int>(1000.0 / options_.rate), 1, 50));
        // The first frame goes out now instead of one timer interval later.
        sendStream();
    }
}

// Also reached through closeLine() from inside the read and write loops, which then end because
// running_ is false.
void SimulatedDevice::stop()
{
    running_ = false;
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    timer_.stop();
}

void SimulatedDevice::readAvailable()
{
    std::array<char, 4096> buffer{};
    // At most 16 reads of 4096 bytes, 64 KiB, per event. What is left makes the notifier fire
    // again. Handling bytes can close the line through an echo, so running_ is tested before each
    // read.
    for (int round = 0; round < kReadsPerEvent && running_; ++round) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) {
            handleBytes(QByteArrayView(buffer.data(), n));
            // With 64 KiB waiting, unread input is left to the system; flush() turns the reader on
            // again once less is waiting.
            if (options_.mode == DeviceMode::Echo && backedUp()) {
                reader_.setEnabled(false);
                return;
            }
            continue;
        }
        if (n == 0) {
            closeLine(hangUpReason());
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            closeLine(errorReason(errno));
        return;
    }
}

void SimulatedDevice::handleBytes(QByteArrayView bytes)
{
    // Fed in every mode, since the received frame counts come from the assembler. Only follow uses
    // the values, and only those of usable frames.
    assembler_.feed(bytes, [this](const Frame &frame) {
        if (options_.mode == DeviceMode::Follow && frame.usable())
            follow_.setSetpoints(frame.values());
    });
    if (options_.mode == DeviceMode::Echo) {
        echoBytes(bytes);
        flush();
    }
}

// Collects the raw bytes of each frame, so that the answer is the very frame received: empty
// frames and groups of any bytes included. A frame cut short by the next start byte, or longer
// than ten groups, is not answered.
void SimulatedDevice::echoBytes(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        // A start byte always begins afresh, even inside a frame: FD 01 02 FD 03 FF is answered
        // with FD 03 FF. The state outlives the call, so a frame may be split over several reads.
        if (byte == kFrameStart) {
            echoFrame_.clear();
            echoFrame_.append(c);
            echoStarted_ = true;
        } else if (!echoStarted_) {
            continue;
        } else if (byte == kFrameEnd) {
            echoFrame_.append(c);
            queueBytes(echoFrame_);
            echoStarted_ = false;
        } else if (echoFrame_.size() > static_cast<qsizetype>(kMaxPayload)) {
            // The buffer holds the start byte too, so a size above kMaxPayload means the payload
            // is already full and this byte is one too many. Bytes are then skipped until the next
            // start byte.
            echoStarted_ = false;
        } else {
            echoFrame_.append(c);
        }
    }
}

void SimulatedDevice::queueFrame(std::span<const float> values)
{
    std::array<std::uint8_t, kMaxFrameSize> frame{};
    const std::size_t size = WriteFrame(values, frame);
    queueBytes(QByteArrayView(frame.data(), static_cast<qsizetype>(size)));
}

void SimulatedDevice::queueBytes(QByteArrayView bytes)
{
    pending_.append(bytes);
    bytesQueued_ += static_cast<std::uint64_t>(bytes.size());
    // Ends are running totals, not positions in pending_, so they stay right when written bytes
    // are removed from its front.
    frameEnds_.push_back(bytesQueued_);
}

// A frame of a mode that keeps time goes on the line at once or not at all. While the rest of an
// earlier frame waits, the line is full. False when the frame was dropped, or the line closed.
bool SimulatedDevice::sendOrDrop(std::span<const float> values)
{
    // The rest of a cut frame must go out first, or the new frame would land in the middle of it.
    if (pendingAt_ < pending_.size())
        flush();
    if (!running_)
        return false;
    if (pendingAt_ < pending_.size()) {
        ++framesDropped_;
        return false;
    }
    std::array<std::uint8_t, kMaxFrameSize> frame{};
    const QByteArrayView bytes(frame.data(), static_cast<qsizetype>(WriteFrame(values, frame)));
    const std::optional<qsizetype> taken = writeNow(bytes);
    if (!taken)
        return false;
    if (*taken == 0) {
        ++framesDropped_;
        return false;
    }
    bytesQueued_ += static_cast<std::uint64_t>(bytes.size());
    bytesWritten_ += static_cast<std::uint64_t>(*taken);
    // A frame taken whole never enters frameEnds_, so it is counted here; one taken in part is
    // counted by flush() when its rest has gone.
    if (*taken == bytes.size()) {
        ++framesSent_;
        return true;
    }
    // Nothing else can be waiting at this point, so the rest replaces the queue instead of being
    // added to it.
    pending_ = bytes.sliced(*taken).toByteArray();
    pendingAt_ = 0;
    frameEnds_.push_back(bytesQueued_);
    writer_.setEnabled(true);
    return true;
}

// How much of bytes the line takes now: 0 when it is full, nothing when it has closed (which the
// device has then said).
std::optional<qsizetype> SimulatedDevice::writeNow(QByteArrayView bytes)
{
    for (;;) {
        const ssize_t n = ::write(fd_, bytes.data(), static_cast<std::size_t>(bytes.size()));
        if (n > 0)
            return static_cast<qsizetype>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        closeLine(n == 0 ? hangUpReason() : errorReason(errno));
        return std::nullopt;
    }
}

bool SimulatedDevice::backedUp() const
{
    return pending_.size() - pendingAt_ >= kMaxWaiting;
}

void SimulatedDevice::flush()
{
    while (running_ && pendingAt_ < pending_.size()) {
        const std::optional<qsizetype> n = writeNow(QByteArrayView(pending_).sliced(pendingAt_));
        if (!n)
            return;
        if (*n == 0)
            break;
        pendingAt_ += *n;
        bytesWritten_ += static_cast<std::uint64_t>(*n);
    }
    // Two frames of 6 bytes end at 6 and 12; after 8 bytes written the first counts as sent and
    // the second still waits.
    while (!frameEnds_.empty() && frameEnds_.front() <= bytesWritten_) {
        frameEnds_.pop_front();
        ++framesSent_;
    }
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
    } else if (pendingAt_ >= kMaxWaiting) {
        // Written bytes are cut off only once 64 KiB of them have gathered, as each cut moves the
        // remaining bytes.
        pending_.remove(0, pendingAt_);
        pendingAt_ = 0;
    }
    if (!running_)
        return;
    const bool moreToMake = options_.mode == DeviceMode::Stream && options_.rate == 0
                            && (options_.count == 0 || streamMade_ < options_.count);
    // An idle line is nearly always writable, so the notifier would fire without pause if left on
    // with nothing to do. The unpaced stream keeps it on even with an empty queue, since it is
    // what asks for the next frames.
    writer_.setEnabled(pendingAt_ < pending_.size() || moreToMake);
    if (options_.mode == DeviceMode::Echo && !backedUp())
        reader_.setEnabled(true);
    checkStreamDone();
}

void SimulatedDevice::sendStream()
{
    if (!running_)
        return;
    std::uint64_t frames = kFramesPerEvent;
    if (options_.rate > 0) {
        const double elapsed = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        // The added 1 makes frame 0 due at time zero. At 50 per second, 1 s in, 51 frames are
        // scheduled; with 10 made and none slipped, 41 are due. The burst limit is 10, so 10 are
        // made and 31 go to streamSlip_, leaving nothing due until the next frame's time.
        const auto scheduled = static_cast<std::uint64_t>(std::floor(elapsed * options_.rate)) + 1;
        const std::uint64_t due
            = scheduled > streamSlip_ + streamMade_ ? scheduled - streamSlip_ - streamMade_ : 0;
        const auto burst = static_cast<std::uint64_t>(
            std::max(1.0, std::ceil(options_.rate * kMaxBurstSeconds)));
        frames = std::min(due, burst);
        streamSlip_ += due - frames;
    }
    sendStreamFrames(frames);
    flush();
}

void SimulatedDevice::sendStreamFrames(std::uint64_t frames)
{
    // Cannot wrap below zero: this limit keeps streamMade_ from passing the count.
    if (options_.count != 0)
        frames = std::min(frames, options_.count - streamMade_);
    std::array<float, kMaxGroups> values{};
    const std::size_t channels = options_.channels;
    const bool paced = options_.rate > 0;
    // Once the line has refused a frame, the rest of those due now are dropped without asking it
    // again.
    bool full = false;
    for (std::uint64_t i = 0; i < frames && running_ && (paced || !backedUp()); ++i) {
        for (std::size_t c = 0; c < channels; ++c)
            values[c] = WaveValue(options_.wave, streamMade_, c);
        if (options_.counter)
            values[0] = CounterValue(streamMade_);
        const std::span<const float> frame(values.data(), channels);
        if (!paced)
            queueFrame(frame);
        else if (full)
            ++framesDropped_;
        else
            full = !sendOrDrop(frame);
        // A dropped frame uses up its number too, so the wave keeps its place in time and the
        // counter shows the receiver a gap.
        ++streamMade_;
    }
}

void SimulatedDevice::sendFollow()
{
    // The model moves by a fixed 0.05 s per tick, whether or not the frame then finds room on the
    // line.
    follow_.step(1.0 / kFollowRate);
    std::array<float, kMaxGroups> values{};
    for (std::size_t c = 0; c < options_.channels; ++c)
        values[c] = follow_.reading(c);
    sendOrDrop(std::span<const float>(values.data(), options_.channels));
}

void SimulatedDevice::checkStreamDone()
{
    if (options_.mode != DeviceMode::Stream || options_.count == 0 || finishedSignalled_
        || streamMade_ < options_.count || pendingAt_ < pending_.size())
        return;
    // Set before the signal, so that later flushes do not announce the end again. The reader stays
    // on, and a hang-up is still noticed.
    finishedSignalled_ = true;
    timer_.stop();
    writer_.setEnabled(false);
    Q_EMIT streamFinished();
}

void SimulatedDevice::closeLine(const QString &reason)
{
    if (closed_)
        return;
    // Set first, so that a second failure, or a slot calling back in, cannot emit the signal
    // twice.
    closed_ = true;
    stop();
    Q_EMIT closed(reason);
}

} // namespace sdx
