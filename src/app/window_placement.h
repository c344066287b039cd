#pragma once

// Where the program's windows open. Every window opens inside the screen's available area (the
// screen less the desktop's panels); a window beside the main one opens where there is room next
// to it rather than over its controls, and over no other window of the program where it can.
//
//   PlaceFrame   the frame rectangle for a window: tries the main window's right, below, left and
//                above, each at the main window's edge and on either side of every other window
//                there, and the four corners of the area; it takes the first place that covers the
//                main window least, then the other windows least, then shrinks the window least (a
//                side gives the window at most the room it has, never less than its least size)
//   KeepInside   the same frame moved, no further than needed, into the area
//
// Frames include the window manager's decorations. Before a window is first shown they are not
// known; PlaceBeside takes the main window's as the estimate.

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

namespace sdx {

QRect PlaceFrame(QSize wanted, QSize least, const QRect &available, const QRect &main,
                 const QList<QRect> &others);
QRect KeepInside(const QRect &frame, const QRect &available);

// Sizes and moves window (not yet shown) by PlaceFrame, beside main on main's screen; least is
// the size below which the window would hide what it shows (its toolbar, say), at least its
// minimum size.
void PlaceBeside(QWidget &window, const QWidget &main, QSize least = QSize());
// Moves window (not yet shown) into its screen's available area; frameGuess is what the window
// manager is expected to add around it.
void KeepOnScreen(QWidget &window, QMargins frameGuess);

} // namespace sdx
