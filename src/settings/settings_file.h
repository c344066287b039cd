#pragma once

// The panel settings file (".bag"). It begins with one record, and nothing after the record is
// read:
//
//   offset  size  field
//   0       4     record length L, u32 little-endian
//   4       L     the panel's property bag, serialized (layout in property_bag.h)
//
// Loading reads and checks the whole record before it returns anything, so a damaged file gives
// a reason and no settings at all. Saving goes through SaveReplacing (core/save_replacing.h): the
// new file replaces the old one only once it is completely written, so a failed save leaves the
// earlier file as it was, a save over a longer file leaves exactly the new record, and a named
// pipe or a device is refused.
//
// Failure reasons are sentences for a message box that names the file.

#include "core/result.h"
#include "settings/panel_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace sdx {

inline constexpr qsizetype kRecordLengthSize = 4;
inline constexpr qsizetype kMaxRecordSize = qsizetype{4} * 1024 * 1024;

// The whole content of a settings file for these settings.
Result<QByteArray> Serialize(const PanelSettings &settings);
// Reads the record at the start of a file's content; bytes after the record are ignored.
Result<PanelSettings> Parse(QByteArrayView file);

Status SaveSettings(const QString &path, const PanelSettings &settings);
Result<PanelSettings> LoadSettings(const QString &path);

} // namespace sdx
