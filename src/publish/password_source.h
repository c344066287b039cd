#pragma once

// Where the broker's password comes from, when it is not typed into the window: a file that the
// user names (its first line), or the environment variable SDX_MQTT_PASSWORD. The program writes
// it nowhere.

#include "core/result.h"

#include <QString>

namespace sdx {

inline constexpr char kPasswordVariable[] = "SDX_MQTT_PASSWORD";
// A password file is small: a longer one is refused rather than read.
inline constexpr qsizetype kMaxPasswordFile = 4096;

// The first line of the file (without its line end), through RegularFile; without a file, the
// environment variable's value, or nothing.
Result<QString> ReadPassword(const QString &file);

} // namespace sdx
