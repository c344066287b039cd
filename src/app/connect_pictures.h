#pragma once

#include <QPixmap>

namespace sdx {

// The connect button's two pictures, drawn on a transparent ground (where the classic pictures
// had white):
//   Connect     18 x 17   two green round nodes joined by a link   (shown while the port is closed)
//   Disconnect  18 x 16   two red round nodes with a broken link   (shown while it is open)
// Drawn for the given device pixel ratio, so that they stay sharp on high-density screens.
QPixmap ConnectPicture(qreal devicePixelRatio = 1.0);
QPixmap DisconnectPicture(qreal devicePixelRatio = 1.0);

} // namespace sdx
