#pragma once

// The plot's colours, taken from the palette so that a dark theme gets a dark plot, and the ten
// curve colours made to stand out on whatever background that is.
//
// The curves start from ten colours picked apart from one another as seen with normal vision and
// with the common red-green deficiencies (deuteranopia, protanopia), on light and dark
// backgrounds alike. Each is then moved towards white on a dark background, or towards black on a
// light one, until it has a contrast ratio of at least kCurveContrast with it (WCAG's ratio, 3:1
// being the least for lines and other graphics).

#include <QColor>

#include <array>
#include <cstddef>

class QPalette;

namespace sdx {

inline constexpr std::size_t kCurveCount = 10;
inline constexpr double kCurveContrast = 3.0;

// WCAG 2 relative luminance, and the contrast ratio of two colours (1 to 21).
double RelativeLuminance(const QColor &colour);
double ContrastRatio(const QColor &a, const QColor &b);

std::array<QColor, kCurveCount> CurveColours(const QColor &background);

struct PlotColours {
    QColor background;
    QColor text;
    QColor grid;
    std::array<QColor, kCurveCount> curves;
};

// The plot on the palette's base colour, its axes and texts in the palette's text colour.
PlotColours PlotColoursOf(const QPalette &palette);

} // namespace sdx
