#pragma once

// "Reconnect automatically": the one preference the program keeps between runs, in its QSettings
// (the application's user scope). Off until the user turns it on.

namespace sdx {

bool ReconnectPreference();
void SetReconnectPreference(bool on);

} // namespace sdx
