#pragma once

// Replacing a file that the user names, whole or not at all (a settings file, an exported plot):
// the content goes to a temporary file beside it, which is renamed over the old one only once every
// byte reached it, so a failed save leaves the earlier file as it was. The rename works on the
// name and would put a regular file in the place of a named pipe or a device node, so the target
// is looked at before the first byte and again right before the rename, and anything but a regular
// file (through links) or nothing yet is refused, in RegularFile's words. A link stays a link: the
// file it leads to is replaced.
//
// The writer gets a device that takes every byte it is given or fails with the system's own reason
// ("No space left on device", "File too large"). Qt's file device, given a write that the system
// takes only in part (the last bytes before a full disk or a size limit), reports a failure
// without a reason ("Unknown error").

#include "core/result.h"

#include <QString>

#include <functional>

class QIODevice;

namespace sdx {

using ContentWriter = std::function<Status(QIODevice &out)>;

// The reason of a failure is the system's or the writer's; the caller names the file.
Status SaveReplacing(const QString &path, const ContentWriter &write);

} // namespace sdx
