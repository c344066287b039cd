#pragma once

// The windows are laid out in twips (1/1440 inch), as they were drawn. Converting with the
// screen's logical DPI keeps their proportions everywhere: 15 twips make one pixel at 96 dpi.
// Where the system font is larger than the one a window was drawn for, the whole layout grows
// evenly until every text fits: the window keeps its proportions and no caption is cut.

#include <QRect>
#include <QSize>

#include <cmath>
#include <utility>
#include <vector>

class QWidget;

namespace sdx {

struct Twips {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class TwipScale {
public:
    // zoom enlarges the whole layout evenly; 1 keeps it as drawn.
    TwipScale(qreal dpiX, qreal dpiY, qreal zoom = 1.0)
        : perTwipX_(dpiX * zoom / 1440.0), perTwipY_(dpiY * zoom / 1440.0)
    {}

    int x(int twips) const { return static_cast<int>(std::lround(twips * perTwipX_)); }
    int y(int twips) const { return static_cast<int>(std::lround(twips * perTwipY_)); }

    // Each edge is rounded on its own, so controls that touch in twips touch in pixels too.
    QRect rect(const Twips &t) const
    {
        return QRect(QPoint(x(t.left), y(t.top)),
                     QPoint(x(t.left + t.width) - 1, y(t.top + t.height) - 1));
    }

    QSize size(int widthTwips, int heightTwips) const
    {
        return QSize(x(widthTwips), y(heightTwips));
    }

private:
    qreal perTwipX_;
    qreal perTwipY_;
};

// The scale of a window's layout on its screen, as drawn.
TwipScale ScreenScale(const QWidget &window, qreal zoom = 1.0);

// One window's drawn layout: each control placed at its twips, and the zoom that makes every
// text fit.
class FixedLayout {
public:
    explicit FixedLayout(const QWidget &window);

    // Places the control at its twips (relative to its parent) at the current zoom.
    void place(QWidget *control, const Twips &where);

    // Grows the zoom evenly until the text of every placed control fits in it, places them all
    // again, and returns the size of a client area of the given twips at that zoom.
    QSize fit(int clientWidthTwips, int clientHeightTwips);

    const TwipScale &scale() const { return scale_; }

private:
    const QWidget &window_;
    TwipScale scale_;
    std::vector<std::pair<QWidget *, Twips>> placed_;
};

} // namespace sdx
