#pragma once

// Writing the plot's picture: PNG, SVG or PDF, chosen by the file name's suffix, the picture at
// the size it has on screen. Written through SaveReplacing (core/save_replacing.h), so a file that
// cannot be written is left as it was, and a named pipe or a device node is refused.

#include "core/result.h"

#include <QString>

class QCustomPlot;

namespace sdx {

// The suffixes WritePicture knows, the first one the default.
QStringList PictureSuffixes();

Status WritePicture(QCustomPlot &plot, const QString &path);

} // namespace sdx
