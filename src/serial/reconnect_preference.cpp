/*
 * Reads and writes one QSettings value, with no copy kept between calls.
 */
#include "reconnect_preference.h"

#include <QSettings>

namespace sdx {

namespace {

const char kKey[] = "connection/reconnectAutomatically";

} // namespace

bool ReconnectPreference()
{
    return QSettings().value(QLatin1String(kKey), false).toBool();
}

void SetReconnectPreference(bool on)
{
    QSettings settings;
    settings.setValue(QLatin1String(kKey), on);
    // Writes the value out now, not at a later event loop pass.
    settings.sync();
}

} // namespace sdx
