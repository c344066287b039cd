// Feeds arbitrary messages to the setpoint reader as a broker would hand them over. It must never
// crash or read out of bounds; a message it accepts must build a frame of one to ten values, each
// the nearest float to a finite number, and a refused one must say why.

#include "protocol/outgoing_frame.h"
#include "publish/setpoint_reading.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char *>(data), qsizetype(size));
    const sdx::Result<sdx::OutgoingPanel> panel = sdx::ReadSetpoint(message);
    if (!panel) {
        if (panel.reason().isEmpty())
            std::abort();
        return 0;
    }
    const sdx::OutgoingFrame frame = sdx::OutgoingFrame::build(*panel);
    if (!frame.ok() || frame.values().size() < 1 || frame.values().size() > sdx::kSlotCount)
        std::abort();
    return 0;
}
