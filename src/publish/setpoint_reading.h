#pragma once

// A setpoint from the broker, read into the panel that Send would send, so that it travels as
// the window's Send makes it: the values packed in slot order, each rounded to the nearest float.
//
//   [21.5, 0.25]          slots 1 and 2, in that order: the device's first and second values
//   {"3": 25, "1": -1}    slots 1 and 3 (the slots named 1 to 10), sent as -1 then 25
//
// Anything else is refused with a reason, and nothing of it is sent: a message of more than
// kMaxSetpointBytes, text that is not JSON, neither an array nor an object, no value, more than
// ten, a value that is not a number or is beyond the float range, a slot that is not 1 to 10.

#include "core/result.h"
#include "protocol/outgoing_frame.h"

#include <QByteArrayView>

namespace sdx {

inline constexpr qsizetype kMaxSetpointBytes = 4096;

Result<OutgoingPanel> ReadSetpoint(QByteArrayView message);

} // namespace sdx
