/*
 * Labels a plot axis in seconds or by the wall clock and lets a list in the status bar switch
 * between the two. The plot's keys stay as they are: ClockTicker adds the Unix time of key 0
 * before the base ticker picks steps and ticks, then takes it off the ticks again. A new choice, a
 * new zero and the loss of the clock all end in apply(), which sets ticker and label together. On
 * the clock the label also follows the axis range, since it names the date at the left edge.
 */
#include "time_axis.h"

#include "accessible_views.h"
#include "plot_preference.h"

#include <QComboBox>
#include <QLabel>
#include <QStatusBar>

#include <cmath>
#include <utility>

namespace sdx {
namespace {

// Integer division cuts toward zero, which for a negative value with a remainder is one too high:
// -1500 by 1000 gives -1, so this returns -2. Instants before 1970 thus stay in the millisecond
// they fall in.
std::int64_t floorDiv(std::int64_t value, std::int64_t by)
{
    const std::int64_t quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

QDateTime atMilliseconds(std::int64_t ms, const std::optional<QTimeZone> &zone)
{
    return zone ? QDateTime::fromMSecsSinceEpoch(ms, *zone) : QDateTime::fromMSecsSinceEpoch(ms);
}

// The sign is written on its own and the digits come from the absolute value: -12600 seconds are
// 210 minutes, so "UTC-03:30".
QString offsetText(int seconds)
{
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void ClockTicker::setZero(std::int64_t unixMicros, std::optional<QTimeZone> zone)
{
    // The zero is kept twice: whole microseconds for dateTimeOf(), which must not lose digits, and
    // seconds as a double for the tick arithmetic.
    zeroMicros_ = unixMicros;
    zeroSeconds_ = double(unixMicros) / 1e6;
    zone_ = std::move(zone);
    if (zone_)
        setTimeZone(*zone_);
    else
        setDateTimeSpec(Qt::LocalTime);
}

// As a recording's time column tells it: the millisecond the instant falls in.
QDateTime ClockTicker::dateTimeOf(double key) const
{
    // Both steps round down, so with the zero at 0 a key of 1.2349996 is 1234999 microseconds and
    // reads .234, not .235.
    const auto micros = zeroMicros_ + std::int64_t(std::floor(key * 1e6));
    return atMilliseconds(floorDiv(micros, 1000), zone_);
}

QCPRange ClockTicker::shifted(const QCPRange &range) const
{
    return {range.lower + zeroSeconds_, range.upper + zeroSeconds_};
}

// Steps of 2.5 seconds or minutes would need labels finer than the unit; 2 do not.
double ClockTicker::getTickStep(const QCPRange &range)
{
    const double step = QCPAxisTickerDateTime::getTickStep(shifted(range));
    // 2.5 seconds become 2, and 150 seconds become 120.
    if (step == 2.5 || step == 150)
        return step / 2.5 * 2;
    return step;
}

// The ticks on whole steps of the wall clock, found where the clock is, and put back on the keys.
QVector<double> ClockTicker::createTickVector(double tickStep, const QCPRange &range)
{
    // Kept for getTickLabel(), which is handed a tick but not the step its format depends on.
    step_ = tickStep;
    QVector<double> ticks = QCPAxisTickerDateTime::createTickVector(tickStep, shifted(range));
    for (double &tick : ticks)
        tick -= zeroSeconds_;
    return ticks;
}

QString ClockTicker::getTickLabel(double tick, const QLocale &, QChar, int)
{
    // Rounded to the nearest millisecond, unlike dateTimeOf(): a tick has had the large zero
    // subtracted and added again, and may land a hair under its whole second, which rounding down
    // would show as .999.
    const QDateTime at = atMilliseconds(std::llround((zeroSeconds_ + tick) * 1000), zone_);
    // The coarsest unit that every step is a whole number of.
    const auto multiple = [this](double unit) {
        // A step of 300 is 5 whole minutes, so hours and minutes are enough; a step of 15 is a
        // quarter of a minute and keeps its seconds. The tolerance absorbs floating-point error in
        // the step.
        return std::abs(step_ / unit - std::round(step_ / unit)) < 1e-9 && step_ >= unit;
    };
    if (!multiple(1))
        return at.toString(QStringLiteral("HH:mm:ss.zzz"));
    if (!multiple(60))
        return at.toString(QStringLiteral("HH:mm:ss"));
    if (!multiple(24 * 3600))
        return at.toString(QStringLiteral("HH:mm"));
    return at.toString(QStringLiteral("yyyy-MM-dd"));
}

TimeAxisChoice::TimeAxisChoice(QStatusBar &bar, QCPAxis &axis, QString secondsLabel)
    : QObject(&bar), axis_(axis), secondsLabel_(std::move(secondsLabel)),
      secondsTicker_(axis.ticker()), clockTicker_(new ClockTicker)
{
    label_ = new QLabel(QStringLiteral("Time a&xis "), &bar);
    list_ = new ChoiceList(&bar);
    list_->setObjectName(QStringLiteral("timeAxisList"));
    list_->setAccessibleName(QStringLiteral("Time axis"));
    list_->addItem(QStringLiteral("Seconds"));
    list_->addItem(QStringLiteral("Clock time"));
    list_->setToolTip(QStringLiteral("Seconds since the start, or the time of day"));
    label_->setBuddy(list_);
    bar.addPermanentWidget(label_);
    bar.addPermanentWidget(list_);
    list_->setCurrentIndex(TimeAxisPreference() == TimeAxis::Clock ? 1 : 0);
    // The list sends activated for the user's choice and not for setCurrentIndex(), so the index
    // set above, or by setUnavailable(), does not overwrite the kept preference.
    connect(list_, &QComboBox::activated, this, [this](int index) {
        const TimeAxis chosen = index == 1 ? TimeAxis::Clock : TimeAxis::Seconds;
        SetTimeAxisPreference(chosen);
        apply();
        Q_EMIT changed();
    });
    connect(&axis_, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &) {
                if (shown() == TimeAxis::Clock)
                    followRange();
            });
    apply();
}

void TimeAxisChoice::setZero(std::int64_t unixMicros, std::optional<QTimeZone> zone)
{
    clockTicker_->setZero(unixMicros, std::move(zone));
    // The label's date and offset depend on the zero, so they are told anew even if the range
    // stays.
    apply();
}

void TimeAxisChoice::setUnavailable(const QString &why)
{
    available_ = false;
    list_->setCurrentIndex(0);
    list_->setEnabled(false);
    list_->setToolTip(why);
    label_->setToolTip(why);
    label_->setEnabled(false);
    apply();
}

TimeAxis TimeAxisChoice::shown() const
{
    return available_ && list_->currentIndex() == 1 ? TimeAxis::Clock : TimeAxis::Seconds;
}

void TimeAxisChoice::choose(TimeAxis axis)
{
    if (!available_)
        return;
    list_->setCurrentIndex(axis == TimeAxis::Clock ? 1 : 0);
    // Sent by hand so that a choice made in code takes the user's path: preference kept, axis
    // told, changed() emitted.
    Q_EMIT list_->activated(list_->currentIndex());
}

QString TimeAxisChoice::textOf(double key) const
{
    if (shown() == TimeAxis::Clock)
        return clockTicker_->dateTimeOf(key).toString(QStringLiteral("HH:mm:ss.zzz"));
    return QLocale().toString(key, 'f', 3) + QStringLiteral(" s");
}

void TimeAxisChoice::apply()
{
    if (shown() == TimeAxis::Clock) {
        axis_.setTicker(clockTicker_);
        followRange();
    } else {
        axis_.setTicker(secondsTicker_);
        axis_.setLabel(secondsLabel_);
    }
}

void TimeAxisChoice::followRange()
{
    const QDateTime left = clockTicker_->dateTimeOf(axis_.range().lower);
    // The offset is the one in force at the left edge, so scrolling across a daylight saving
    // change alters the label.
    const QString label
        = QStringLiteral("Time (%1, %2)")
              .arg(left.toString(QStringLiteral("yyyy-MM-dd")), offsetText(left.offsetFromUtc()));
    if (axis_.label() != label)
        axis_.setLabel(label);
}

} // namespace sdx
