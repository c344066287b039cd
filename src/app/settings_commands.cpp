#include "settings_commands.h"

#include "form1.h"

namespace sdx {

SettingsCommands::SettingsCommands(Form1 &form) : QObject(&form), form_(form) {}

} // namespace sdx
