#include "outgoing_frame.h"

#include "number_reading.h"
#include "value_codec.h"

namespace sdx {

OutgoingFrame OutgoingFrame::build(const OutgoingPanel &panel)
{
    OutgoingFrame frame;
    frame.bytes_.reserve(static_cast<qsizetype>(kMaxFrameSize));
    frame.bytes_.append(static_cast<char>(kFrameStart));
    ValueGroup group{};
    for (std::size_t slot = 0; slot < panel.size(); ++slot) {
        if (!panel[slot].ticked)
            continue;
        const std::optional<float> value = ToSingle(ReadNumber(panel[slot].text));
        if (!value) {
            frame.bytes_.clear();
            frame.error_ = FrameBuildError{
                slot, QStringLiteral("The value of slot %1 is beyond the range of a single value.")
                          .arg(slot + 1)};
            return frame;
        }
        FloatToBytes(group, *value);
        for (std::uint8_t byte : group)
            frame.bytes_.append(static_cast<char>(byte));
    }
    frame.bytes_.append(static_cast<char>(kFrameEnd));
    return frame;
}

} // namespace sdx
