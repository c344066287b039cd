/*
 * Chooses where a window opens by listing candidate frames and taking the one with the lowest
 * score. PlaceBeside reads the screen area, the main window's frame and the other open windows
 * from the live widgets and hands them to PlaceFrame, which works on plain rectangles. PlaceFrame
 * has addAlong fill a list from the four strips around the main window, then adds the area's
 * corners. KeepOnScreen takes a simpler path through KeepInside, which moves a frame but never
 * resizes it. Nothing is kept between calls.
 */
#include "window_placement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <tuple>

namespace sdx {

namespace {

// A side that gives less than this share of the wanted width or height counts as shrinking.
constexpr double kShrinkShare = 0.8;

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    // The cast comes before the multiplication so that the area is computed in 64 bits; frames
    // that merely touch count 0.
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

struct Candidate {
    QRect frame;
    bool shrunk = false;
};

// Frames in room at its near edge (the far one with fromEnd), starting at each of the starts along
// it: as large as wanted where there is room, smaller down to least where a start leaves less.
void addAlong(QList<Candidate> &into, QSize wanted, QSize least, const QRect &room,
              Qt::Orientation along, const QList<int> &starts, bool fromEnd)
{
    for (const int start : starts) {
        QSize size = wanted.boundedTo(room.size());
        QRect frame(QPoint(), size);
        if (along == Qt::Vertical) {
            // The clamp gives the last position where the full height fits; a start beyond it is
            // kept and the height is cut instead. In a room from 0 to 999 with a wanted height of
            // 400, start 700 clamps to 600, so the frame stays at 700 and is 300 high, which is
            // below 0.8 * 400 = 320 and counts as shrunk.
            const int top = std::clamp(start, room.top(), room.bottom() - size.height() + 1);
            size.setHeight(std::min(size.height(), room.bottom() - std::max(start, top) + 1));
            frame = QRect(QPoint(fromEnd ? room.right() - size.width() + 1 : room.left(),
                                 std::max(start, top)),
                          size);
        } else {
            const int left = std::clamp(start, room.left(), room.right() - size.width() + 1);
            size.setWidth(std::min(size.width(), room.right() - std::max(start, left) + 1));
            frame = QRect(QPoint(std::max(start, left),
                                 fromEnd ? room.bottom() - size.height() + 1 : room.top()),
                          size);
        }
        // A strip beside a main window that reaches the area's edge has no width or height, so its
        // frames are dropped here.
        if (size.isEmpty() || size.width() < least.width() || size.height() < least.height())
            continue;
        const bool shrunk = size.width() < wanted.width() * kShrinkShare
                            || size.height() < wanted.height() * kShrinkShare;
        into.append({frame, shrunk});
    }
}

} // namespace

QRect PlaceFrame(QSize wanted, QSize least, const QRect &available, const QRect &main,
                 const QList<QRect> &others)
{
    // least is cut to the area first, so that raising wanted to it can't push wanted beyond the
    // area.
    least = least.boundedTo(available.size());
    wanted = wanted.expandedTo(least).boundedTo(available.size());
    // Next to the main window, and next to every other window in the way.
    QList<int> tops{main.top()};
    QList<int> lefts{main.left()};
    for (const QRect &other : others) {
        tops.append(other.bottom() + 1);
        tops.append(other.top() - wanted.height());
        lefts.append(other.right() + 1);
        lefts.append(other.left() - wanted.width());
    }
    tops.append(available.bottom() - wanted.height() + 1);
    lefts.append(available.right() - wanted.width() + 1);

    QList<Candidate> candidates;
    const QRect right(QPoint(main.right() + 1, available.top()), available.bottomRight());
    const QRect below(QPoint(available.left(), main.bottom() + 1), available.bottomRight());
    const QRect left(available.topLeft(), QPoint(main.left() - 1, available.bottom()));
    const QRect above(available.topLeft(), QPoint(available.right(), main.top() - 1));
    addAlong(candidates, wanted, least, right, Qt::Vertical, tops, false);
    addAlong(candidates, wanted, least, below, Qt::Horizontal, lefts, false);
    addAlong(candidates, wanted, least, left, Qt::Vertical, tops, true);
    addAlong(candidates, wanted, least, above, Qt::Horizontal, lefts, true);
    const QSize size = wanted;
    // The corners are added at full size whatever they cover, so the list is never empty and the
    // best candidate below can be dereferenced.
    for (const QPoint &corner :
         {available.topLeft(), QPoint(available.right() - size.width() + 1, available.top()),
          QPoint(available.left(), available.bottom() - size.height() + 1),
          QPoint(available.right() - size.width() + 1, available.bottom() - size.height() + 1)})
        candidates.append({QRect(corner, size), false});

    const auto score = [&](const Candidate &candidate) {
        qint64 onOthers = 0;
        for (const QRect &other : others)
            onOthers += overlap(candidate.frame, other);
        // Tuples compare from left to right, so a single pixel over the main window outweighs any
        // overlap with the others. On a tie min_element keeps the earliest candidate, which makes
        // the order of the addAlong calls a preference: right, below, left, above, corners.
        return std::tuple(overlap(candidate.frame, main), onOthers, candidate.shrunk);
    };
    const auto best = std::min_element(
        candidates.cbegin(), candidates.cend(),
        [&](const Candidate &a, const Candidate &b) { return score(a) < score(b); });
    return best->frame;
}

// Left and top are corrected last, so a frame larger than the area keeps its top left corner
// visible. A frame 1200 wide at 100 in an area from 0 to 999 first moves to -200, then back to 0,
// and sticks out on the right.
QRect KeepInside(const QRect &frame, const QRect &available)
{
    QRect inside = frame;
    if (inside.right() > available.right())
        inside.moveRight(available.right());
    if (inside.bottom() > available.bottom())
        inside.moveBottom(available.bottom());
    if (inside.left() < available.left())
        inside.moveLeft(available.left());
    if (inside.top() < available.top())
        inside.moveTop(available.top());
    return inside;
}

void PlaceBeside(QWidget &window, const QWidget &main, QSize least)
{
    const QScreen *screen = main.screen();
    if (!screen)
        return;
    const QRect mainFrame = main.frameGeometry();
    const QRect inner = main.geometry();
    const QMargins frame(inner.left() - mainFrame.left(), inner.top() - mainFrame.top(),
                         mainFrame.right() - inner.right(), mainFrame.bottom() - inner.bottom());
    const QSize decorations(frame.left() + frame.right(), frame.top() + frame.bottom());
    QList<QRect> others;
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other != &window && other != &main && other->isVisible()
            && (other->windowType() == Qt::Window || other->windowType() == Qt::Dialog))
            others.append(other->frameGeometry());
    }
    // An unset least is -1 by -1, so expandedTo lets the window's own minimum sizes take over.
    least = least.expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
    const QRect placed = PlaceFrame(window.size() + decorations, least + decorations,
                                    screen->availableGeometry(), mainFrame, others);
    // resize() takes the size without decorations while move() takes the frame's corner, so only
    // the size is reduced.
    window.resize(placed.size() - decorations);
    window.move(placed.topLeft());
}

void KeepOnScreen(QWidget &window, QMargins frameGuess)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    const QRect frame = window.geometry().marginsAdded(frameGuess);
    const QRect inside = KeepInside(frame, screen->availableGeometry());
    window.setGeometry(inside.marginsRemoved(frameGuess));
}

} // namespace sdx
