#pragma once

// The frames of a sequence, one after the other, each with the time it is due from the start:
//
//   SequenceReader --rows--> SequenceFrames --frames, due times--> the run (sequence_run.h)
//
//   step      the row's values, packed in slot order, at the row's time
//   ramp      at t0 + k / rate for k = 1, 2, ... while before the row's time t1, each slot at
//             v0 + (v1 - v0) * (t - t0) / (t1 - t0), where t0 is the row before's time and v0 the
//             last value the slot was given; then the row's own values at t1
//   hold      with a rate, the frame before again at t0 + k / rate while before t1; else nothing
//
// A repeat runs the file again from its start, every time moved by the length of one pass (the
// last row's time). Due times are counted from the start, never from the frame before, so that
// nothing drifts however long the sequence runs.

#include "core/result.h"
#include "protocol/frame_format.h"
#include "sequence_file.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace sdx {

struct SequenceFrame {
    std::chrono::nanoseconds due{0};
    Frame values;
    std::array<std::uint8_t, kMaxFrameSize> bytes{};
    std::size_t size = 0;
    // From 1: the frame of the whole run, its row (a step) in the file, the pass.
    std::uint64_t number = 0;
    std::uint64_t step = 0;
    std::uint64_t pass = 0;
    qint64 line = 0;
};

// What a sequence holds, known before it runs.
struct SequenceSummary {
    SequenceLayout layout;
    // Rows of one pass.
    std::uint64_t steps = 0;
    // Frames of the whole run, repeats included.
    std::uint64_t frames = 0;
    // One pass, from the start to the last row's time, and the whole run.
    std::chrono::nanoseconds length{0};
    std::chrono::nanoseconds total{0};
};

// Reads the whole file: what it holds, or why it cannot run, naming the line. Nothing of it is
// kept but the summary.
Result<SequenceSummary> CheckSequence(const QString &path);

// How many frames a ramp or a hold sends before its end, over span at rate frames a second.
std::uint64_t FramesBefore(std::chrono::nanoseconds span, double rate);
// The k-th of them, from the row before's time.
std::chrono::nanoseconds OffsetOf(std::uint64_t k, double rate);

class SequenceFrames {
public:
    // Reads path again from its start; the summary that CheckSequence gave for it says how many
    // passes and how long each is.
    static Result<SequenceFrames> open(const QString &path, const SequenceSummary &summary);

    // The next frame into frame: true, or false when the sequence is over; a failure when the
    // file is no longer what it was when it was checked.
    Result<bool> next(SequenceFrame &frame);

private:
    SequenceFrames(QString path, SequenceReader reader, const SequenceSummary &summary);
    void fill(SequenceFrame &frame, std::chrono::nanoseconds at);

    QString path_;
    std::optional<SequenceReader> reader_;
    std::uint64_t passes_ = 1;
    std::chrono::nanoseconds length_{0};
    std::uint64_t pass_ = 1;
    std::uint64_t step_ = 0;
    std::uint64_t number_ = 0;
    SequenceRow row_;
    bool expanding_ = false;
    std::uint64_t k_ = 0;
    std::chrono::nanoseconds from_{0};
    std::chrono::nanoseconds lastTime_{0};
    // Every slot's last value, and where the ramp under way started.
    std::array<std::optional<float>, kSlotCount> current_{};
    std::array<std::optional<float>, kSlotCount> rampFrom_{};
    SequenceFrame last_;
};

} // namespace sdx
