// The curve colours against the backgrounds a palette gives the plot: each stands out from the
// background, and each pair stays apart, to normal vision and as the common red-green deficiencies
// see them.

#include "app/plot_colours.h"

#include <QPalette>
#include <QTest>

#include <array>
#include <cmath>

using namespace sdx;

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// Machado, Oliveira and Fernandes (2009), full severity, on linear RGB.
constexpr Matrix kNormal{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// Each row adds up to 1 within rounding, so greys come out unchanged. The negative entries can
// carry a saturated colour outside 0 to 1, which labSeen clamps.
constexpr Matrix kDeuteranopia{{{0.367322, 0.860646, -0.227968},
                                {0.280085, 0.672501, 0.047413},
                                {-0.011820, 0.042940, 0.968881}}};
constexpr Matrix kProtanopia{{{0.152286, 1.052583, -0.204868},
                              {0.114503, 0.786281, 0.099216},
                              {-0.003882, -0.048116, 1.051998}}};

// Undoes the sRGB curve for one channel in 0 to 1. The matrices and the weights in labSeen hold
// for linear light only, so this has to come first. Dark values take the straight part: 0.04 gives
// 0.04 / 12.92, about 0.0031.
double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// CIELAB (D65) of the colour as seen through the matrix.
std::array<double, 3> labSeen(const QColor &colour, const Matrix &seen)
{
    const std::array<double, 3> rgb{toLinear(colour.redF()), toLinear(colour.greenF()),
                                    toLinear(colour.blueF())};
    std::array<double, 3> l{};
    for (std::size_t i = 0; i < 3; ++i)
        l[i]
            = std::clamp(seen[i][0] * rgb[0] + seen[i][1] * rgb[1] + seen[i][2] * rgb[2], 0.0, 1.0);
    // The divisors are the sums of their rows, 0.4124 + 0.3576 + 0.1805 = 0.9505 and likewise
    // 1.089, while the weights for y add up to 1. White therefore gives x = y = z = 1, which is
    // lightness 100 with no colour.
    const double x = (0.4124 * l[0] + 0.3576 * l[1] + 0.1805 * l[2]) / 0.9505;
    const double y = 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    const double z = (0.0193 * l[0] + 0.1192 * l[1] + 0.9505 * l[2]) / 1.089;
    // A cube root with a straight line near zero, where the root would be too steep. At 0 it gives
    // 16/116, so black gets lightness 116 * 16/116 - 16 = 0.
    const auto f = [](double t) {
        return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116;
    };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Straight-line distance in CIELAB, with both colours taken through the same matrix first; 0 means
// they look alike to that vision.
double distance(const QColor &a, const QColor &b, const Matrix &seen)
{
    const auto la = labSeen(a, seen);
    const auto lb = labSeen(b, seen);
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

} // namespace

class TestPlotColours : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contrastIsMeasuredAsWcagDoes();
    void curvesStandOutAndStayApart_data();
    void curvesStandOutAndStayApart();
    void thePlotTakesThePalettesColours();
};

void TestPlotColours::contrastIsMeasuredAsWcagDoes()
{
    // The ratio is (lighter + 0.05) / (darker + 0.05), so black and white give 1.05 / 0.05 = 21,
    // the largest there is, and equal colours give 1.
    QCOMPARE(ContrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(ContrastRatio(Qt::white, Qt::white), 1.0);
    // WCAG's worked value: #777777 on white is 4.48:1.
    QCOMPARE(std::round(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) * 100) / 100, 4.48);
}

void TestPlotColours::curvesStandOutAndStayApart_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("apart");
    // The least distance asked of a pair under each of the two deficiency matrices; "apart" is the
    // one for normal vision. A limit of 0 asks nothing, as a distance is never negative.
    QTest::addColumn<double>("apartDeficient");
    // CIE76 distances: about 2.3 is just noticeable; lines on a plot need far more.
    QTest::newRow("white") << QColor(Qt::white) << 20.0 << 9.0;
    QTest::newRow("light grey") << QColor(0xEF, 0xEF, 0xEF) << 20.0 << 9.0;
    QTest::newRow("near-black") << QColor(0x20, 0x20, 0x20) << 20.0 << 9.0;
    QTest::newRow("dark grey") << QColor(0x35, 0x35, 0x35) << 20.0 << 9.0;
    QTest::newRow("dark blue") << QColor(0x1E, 0x22, 0x3A) << 20.0 << 9.0;
    // No colour stands far out from a middle grey: the curves still reach the contrast.
    QTest::newRow("middle grey") << QColor(0x80, 0x80, 0x80) << 0.0 << 0.0;
}

void TestPlotColours::curvesStandOutAndStayApart()
{
    QFETCH(QColor, background);
    QFETCH(double, apart);
    QFETCH(double, apartDeficient);
    const auto curves = CurveColours(background);
    // The inner loop starts at a + 1, so each pair is compared once and no curve with itself,
    // which would give distance 0 and fail.
    for (std::size_t a = 0; a < kCurveCount; ++a) {
        QVERIFY2(ContrastRatio(curves[a], background) >= kCurveContrast,
                 qPrintable(curves[a].name()));
        for (std::size_t b = a + 1; b < kCurveCount; ++b) {
            // Built before the checks so that a failure names the two colours as well as the
            // background row.
            const QString pair = curves[a].name() + QStringLiteral(" and ") + curves[b].name();
            QVERIFY2(distance(curves[a], curves[b], kNormal) >= apart, qPrintable(pair));
            QVERIFY2(distance(curves[a], curves[b], kDeuteranopia) >= apartDeficient,
                     qPrintable(pair + QStringLiteral(", deuteranopia")));
            QVERIFY2(distance(curves[a], curves[b], kProtanopia) >= apartDeficient,
                     qPrintable(pair + QStringLiteral(", protanopia")));
        }
    }
}

void TestPlotColours::thePlotTakesThePalettesColours()
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    const PlotColours colours = PlotColoursOf(palette);
    QCOMPARE(colours.background, QColor(0x20, 0x20, 0x20));
    QCOMPARE(colours.text, QColor(0xE0, 0xE0, 0xE0));
    QVERIFY(colours.grid != colours.background && colours.grid != colours.text);
    // Ties the plot to the colours checked above: its curves must be the ones CurveColours gives
    // for the palette's Base colour.
    QCOMPARE(colours.curves, CurveColours(colours.background));
}

QTEST_GUILESS_MAIN(TestPlotColours)
#include "tst_plot_colours.moc"
