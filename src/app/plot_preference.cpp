/*
 * Reads and writes the plot's view and time axis in QSettings. Reading starts from a default
 * PlotView and takes over a stored value only once it has passed its check, so a missing or
 * damaged entry costs that entry alone; the two limits stand or fall together. Writing ends with a
 * sync, which puts the values into the file at once and not at some later time.
 */
#include "plot_preference.h"

#include <QSettings>

#include <cmath>

namespace sdx {

namespace {

const QString kSpan = QStringLiteral("plot/span");
const QString kAutoRange = QStringLiteral("plot/autoRange");
const QString kLower = QStringLiteral("plot/lower");
const QString kUpper = QStringLiteral("plot/upper");
const QString kHidden = QStringLiteral("plot/hiddenChannels");
const QString kTimeAxis = QStringLiteral("plot/timeAxis");
const QString kClock = QStringLiteral("clock");

} // namespace

PlotView PlotPreference()
{
    const QSettings settings;
    PlotView view;
    bool ok = false;
    // The span is an index into kPlotSpans, so a number outside that table must not get through.
    if (const int span = settings.value(kSpan).toInt(&ok);
        ok && span >= 0 && span < int(kPlotSpans.size()))
        view.span = span;
    view.autoRange = settings.value(kAutoRange, true).toBool();
    const double lower = settings.value(kLower).toDouble(&ok);
    bool okUpper = false;
    const double upper = settings.value(kUpper).toDouble(&okUpper);
    if (ok && okUpper && std::isfinite(lower) && std::isfinite(upper) && lower < upper) {
        view.lower = lower;
        view.upper = upper;
    } else {
        view.autoRange = true;
    }
    // The channels by number, 1 to 10.
    for (const QString &channel : settings.value(kHidden).toString().split(u',')) {
        // "1,3" sets bits 0 and 2. An empty entry splits into one empty piece, which fails toInt
        // and hides nothing.
        const int number = channel.toInt(&ok);
        if (ok && number >= 1 && number <= int(kChannels))
            view.hidden.set(std::size_t(number - 1));
    }
    return view;
}

void SetPlotPreference(const PlotView &view)
{
    QSettings settings;
    settings.setValue(kSpan, view.span);
    settings.setValue(kAutoRange, view.autoRange);
    settings.setValue(kLower, view.lower);
    settings.setValue(kUpper, view.upper);
    QStringList hidden;
    for (std::size_t k = 0; k < kChannels; ++k) {
        if (view.hidden.test(k))
            hidden.append(QString::number(k + 1));
    }
    settings.setValue(kHidden, hidden.join(u','));
    settings.sync();
}

TimeAxis TimeAxisPreference()
{
    // Anything but the exact word for the clock, a missing entry included, means seconds.
    return QSettings().value(kTimeAxis).toString() == kClock ? TimeAxis::Clock : TimeAxis::Seconds;
}

void SetTimeAxisPreference(TimeAxis axis)
{
    QSettings settings;
    settings.setValue(kTimeAxis, axis == TimeAxis::Clock ? kClock : QStringLiteral("seconds"));
    settings.sync();
}

} // namespace sdx
