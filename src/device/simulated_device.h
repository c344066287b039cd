#pragma once

// The simulated device: plays the far end of a serial line on a file descriptor (the device side
// of a pseudo-terminal, or a serial device opened with SerialLine), speaking the exchange protocol
// with the same codec as the program. It is driven by the event loop of the thread that owns it:
// a socket notifier reads what arrives, a timer paces what it sends.
//
//   echo     answers every complete frame it receives (FD .. FF, at most ten groups) with the
//            same bytes
//   stream   sends frames of N channels of a wave (waveform.h), at a rate or as fast as the line
//            takes them, for a count of frames or forever; channel 0 can carry a frame counter
//   follow   a small lab board (follow_model.h): sends N channels at 20 Hz, each moving towards
//            the last value received for its slot
//
// Writes never block. The modes that keep time (the stream at a rate, follow) send as a board
// does: a frame goes on the line when it is due, or, when the line cannot take it at once (its
// buffer is full because nobody reads the terminal side), it is dropped and counted, never kept
// for later; a reader that comes gets only what the line itself held, then frames as they are
// made. Only the rest of a frame that the line took in part waits, so that no frame is cut. The
// echo and the stream as fast as the line takes keep what the line cannot take now, in order,
// and write it when the fd is writable again; when too much is waiting (the other side stopped
// reading) the echo stops reading and the stream stops making frames until the line drains, so
// nothing is lost and memory stays bounded. When the other side hangs up, or the line fails, the
// device stops all work and says so once.

#include "core/result.h"
#include "follow_model.h"
#include "protocol/frame_assembler.h"
#include "waveform.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <optional>

namespace sdx {

enum class DeviceMode { Echo, Stream, Follow };

std::optional<DeviceMode> DeviceModeFromName(const QString &name);
QString DeviceModeName(DeviceMode mode);
QStringList DeviceModeNames();

struct DeviceOptions {
    DeviceMode mode = DeviceMode::Echo;
    std::size_t channels = kMaxGroups; // stream and follow: values per frame, 1 to 10
    Wave wave = Wave::Sine;            // stream
    double rate = 50;                  // stream: frames per second; 0 = as fast as the line takes
    std::uint64_t count = 0;           // stream: frames in all; 0 = forever
    bool counter = false;              // stream: channel 0 carries the frame number mod 2^24
    double followLag = 1.0;            // follow: the lag's time constant in seconds
};

// Fails with why when a channel count or a rate is out of range.
Status ValidateDeviceOptions(const DeviceOptions &options);

class SimulatedDevice : public QObject {
    Q_OBJECT

public:
    static constexpr double kFollowRate = 20.0;

    // fd stays the caller's: it must outlive the device, which never closes it. The device makes
    // it non-blocking. Options out of range are brought into range.
    SimulatedDevice(int fd, const DeviceOptions &options, QObject *parent = nullptr);
    ~SimulatedDevice() override;

    // Starts reading, and sending in the stream and follow modes. Call from the owning thread.
    void start();
    // Ends all work on the fd; bytes not yet written are dropped.
    void stop();

    const DeviceOptions &options() const { return options_; }
    std::uint64_t framesSent() const { return framesSent_; }
    // Frames of the stream at a rate and of follow that the line could not take when they were
    // due.
    std::uint64_t framesDropped() const { return framesDropped_; }
    std::uint64_t framesReceived() const { return assembler_.frames(); }
    std::uint64_t unusableFramesReceived() const { return assembler_.unusableFrames(); }
    bool lineClosed() const { return closed_; }

Q_SIGNALS:
    // The stream has sent its whole count, every byte written.
    void streamFinished();
    // The other side hung up or the line failed; the device has stopped.
    void closed(const QString &reason);

private:
    void readAvailable();
    void handleBytes(QByteArrayView bytes);
    void echoBytes(QByteArrayView bytes);
    void queueFrame(std::span<const float> values);
    void queueBytes(QByteArrayView bytes);
    bool sendOrDrop(std::span<const float> values);
    std::optional<qsizetype> writeNow(QByteArrayView bytes);
    void flush();
    bool backedUp() const;
    void sendStream();
    void sendStreamFrames(std::uint64_t frames);
    void sendFollow();
    void checkStreamDone();
    void closeLine(const QString &reason);

    int fd_;
    DeviceOptions options_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    QTimer timer_;
    QElapsedTimer clock_;
    FrameAssembler assembler_;
    FollowModel follow_;

    // Bytes waiting for the line, from pendingAt_ on, and where each waiting frame ends, counted
    // in bytes queued since the start.
    QByteArray pending_;
    qsizetype pendingAt_ = 0;
    std::deque<std::uint64_t> frameEnds_;
    std::uint64_t bytesQueued_ = 0;
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t framesSent_ = 0;
    std::uint64_t framesDropped_ = 0;

    // Echo: the raw bytes of the frame being received, when one has started.
    QByteArray echoFrame_;
    bool echoStarted_ = false;

    std::uint64_t streamMade_ = 0;
    std::uint64_t streamSlip_ = 0;
    bool finishedSignalled_ = false;
    bool running_ = false;
    bool closed_ = false;
};

} // namespace sdx
