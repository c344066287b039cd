#include "plot_colours.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace sdx {

namespace {

// Picked one after another from a grid of colours, each as far as could be from those before it
// on white, light grey, near-black, dark grey and dark blue, seen normally and with either
// deficiency, so that the first channels are the most distinct; the last, a pale blue (greyish
// once darkened on a light background), in place of a second blue-violet that looked too much
// like the fourth.
constexpr std::array<QRgb, kCurveCount> kCurveStarts{0x3377BB, 0xFF0000, 0x00BB99, 0x5533FF,
                                                     0xBB3333, 0x33DDFF, 0x005555, 0x99BB77,
                                                     0x99FF33, 0xCCEEFF};
constexpr double kStep = 0.05;
// A little above the least, so that rounding to the screen's 8 bits never takes a curve below it.
constexpr double kTargetContrast = kCurveContrast + 0.1;

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const auto mix = [share](double a, double b) {
        return a + (b - a) * share;
    };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())),
                            float(mix(from.greenF(), to.greenF())),
                            float(mix(from.blueF(), to.blueF())));
}

} // namespace

double RelativeLuminance(const QColor &colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
           + 0.0722 * linear(colour.blueF());
}

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::array<QColor, kCurveCount> CurveColours(const QColor &background)
{
    // Below this luminance white stands out more than black does.
    const bool dark = RelativeLuminance(background) < 0.18;
    const QColor towards = dark ? QColor(Qt::white) : QColor(Qt::black);
    std::array<QColor, kCurveCount> curves;
    for (std::size_t k = 0; k < kCurveCount; ++k) {
        const QColor start(kCurveStarts[k]);
        QColor colour = start;
        for (double share = kStep;
             ContrastRatio(colour, background) < kTargetContrast && share <= 1; share += kStep)
            colour = mixed(start, towards, share);
        curves[k] = colour;
    }
    return curves;
}

PlotColours PlotColoursOf(const QPalette &palette)
{
    PlotColours colours;
    colours.background = palette.color(QPalette::Active, QPalette::Base);
    colours.text = palette.color(QPalette::Active, QPalette::Text);
    colours.grid = mixed(colours.background, colours.text, 0.25);
    colours.curves = CurveColours(colours.background);
    return colours;
}

} // namespace sdx
