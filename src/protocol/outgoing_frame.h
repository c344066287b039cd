#pragma once

#include "core/result.h"
#include "frame_format.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace sdx {

// One outgoing slot of the panel: the text of its value box and whether it is ticked for sending.
struct OutgoingSlot {
    QString text;
    bool ticked = false;
};

using OutgoingPanel = std::array<OutgoingSlot, kSlotCount>;

// Why a frame could not be built: the slot whose value is beyond the float range.
struct FrameBuildError {
    std::size_t slot = 0;
    QString reason;
};

// The frame that Send writes: the ticked slots' values in ascending slot order, unticked slots
// left out (no gap), each read with ReadNumber (the point, and decimalSeparator, as the decimal
// separator) and rounded to the nearest float. No slot ticked gives FD FF. A value beyond the
// float range fails the whole frame, so nothing partial is sent.
class OutgoingFrame {
public:
    static OutgoingFrame build(const OutgoingPanel &panel, QChar decimalSeparator = u'.');
    // The frame of these values, read already (at most ten: the rest are left out).
    static OutgoingFrame of(std::span<const float> values);

    bool ok() const { return !error_.has_value(); }
    const QByteArray &bytes() const { return bytes_; }
    // The values the frame carries, in the order they travel.
    const Frame &values() const { return values_; }
    const FrameBuildError &error() const { return *error_; }

private:
    void write();

    QByteArray bytes_;
    Frame values_;
    std::optional<FrameBuildError> error_;
};

} // namespace sdx
