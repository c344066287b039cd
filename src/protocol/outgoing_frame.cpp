/*
 * Builds an outgoing frame from the panel's slots or from given values, and encodes it to bytes
 * once all values are in.
 */
#include "outgoing_frame.h"

#include "frame_writing.h"
#include "number_reading.h"

#include <algorithm>

namespace sdx {

OutgoingFrame OutgoingFrame::build(const OutgoingPanel &panel, QChar decimalSeparator)
{
    OutgoingFrame frame;
    for (std::size_t slot = 0; slot < panel.size(); ++slot) {
        // An unticked slot takes no place: with slots 0 and 2 ticked, slot 2's value travels as
        // group 1.
        if (!panel[slot].ticked)
            continue;
        const std::optional<float> value = ToSingle(ReadNumber(panel[slot].text, decimalSeparator));
        if (!value) {
            // One value out of range voids the frame: earlier values are dropped and no bytes are
            // written.
            frame.values_ = Frame();
            frame.error_ = FrameBuildError{
                slot, QStringLiteral("The value of slot %1 is beyond the range of a single value.")
                          .arg(slot + 1)};
            return frame;
        }
        frame.values_.append(*value);
    }
    frame.write();
    return frame;
}

OutgoingFrame OutgoingFrame::of(std::span<const float> values)
{
    OutgoingFrame frame;
    // Values past the tenth are left out.
    for (const float value : values.first(std::min(values.size(), kMaxGroups)))
        frame.values_.append(value);
    frame.write();
    return frame;
}

void OutgoingFrame::write()
{
    std::array<std::uint8_t, kMaxFrameSize> bytes{};
    const std::size_t size = WriteFrame(values_.values(), bytes);
    bytes_ = QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(size));
}

} // namespace sdx
