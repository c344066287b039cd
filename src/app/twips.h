#pragma once

// The window's layout is given in twips (1/1440 inch), as it was drawn. Converting with the
// screen's logical DPI keeps its proportions everywhere: 15 twips make one pixel at 96 dpi.

#include <QRect>

#include <cmath>

namespace sdx {

struct Twips {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class TwipScale {
public:
    // zoom enlarges the whole layout evenly, for a system font larger than the one it was drawn
    // for; 1 keeps it as drawn.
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

private:
    qreal perTwipX_;
    qreal perTwipY_;
};

} // namespace sdx
