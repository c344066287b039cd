#pragma once

// The time axis of both plot windows, in seconds or on the wall clock, as the user chooses in the
// status bar ("Time axis": Seconds or Clock time, Alt+X), where it takes no room from the
// toolbar; the choice is kept between runs (plot_preference.h).
//
// The plot's keys stay seconds after a zero whose wall-clock time the window gives (the live
// plot: its history's start, on the recording's clocks; the review: the recording's position 0).
// On the clock the ticks fall on whole wall-clock steps (1, 2, 5 or 10 of a unit, 15 and 30
// seconds and minutes, hours) and read as a recording's time column does, in the time of day:
// "14:30:05" and, once the ticks are less than a second apart, "14:30:05.120"; the axis label
// gives the date and the offset from UTC of the left edge: "Time (2026-12-22, UTC+01:00)".
//
// Where there is no clock (a data log, a capture), the list is greyed, its tooltip says why, and
// the axis keeps what the window gives it.

#include "plot_library.h"

#include <QObject>
#include <QTimeZone>

#include <cstdint>
#include <optional>

class QComboBox;
class QLabel;
class QStatusBar;

namespace sdx {

enum class TimeAxis { Seconds, Clock };

// Keys are seconds after the zero; the labels are its wall clock.
class ClockTicker : public QCPAxisTickerDateTime {
public:
    // zone: none for the system's local time.
    void setZero(std::int64_t unixMicros, std::optional<QTimeZone> zone);
    QDateTime dateTimeOf(double key) const;

protected:
    double getTickStep(const QCPRange &range) override;
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                         int precision) override;
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override;

private:
    QCPRange shifted(const QCPRange &range) const;

    double zeroSeconds_ = 0;
    std::int64_t zeroMicros_ = 0;
    std::optional<QTimeZone> zone_;
    double step_ = 1;
};

class TimeAxisChoice : public QObject {
    Q_OBJECT

public:
    // Puts its label and list into the window's status bar, at its right, and tells the axis by
    // the kept choice; secondsLabel is the axis label in seconds.
    TimeAxisChoice(QStatusBar &bar, QCPAxis &axis, QString secondsLabel);

    // The wall clock at key 0.
    void setZero(std::int64_t unixMicros, std::optional<QTimeZone> zone = std::nullopt);
    // No clock to tell: greyed, the tooltip says why, the axis in seconds (or what the window
    // labels it).
    void setUnavailable(const QString &why);

    TimeAxis shown() const;
    void choose(TimeAxis axis);
    // A key as the axis tells it: "12.345 s" in seconds, "14:30:05.123" on the clock.
    QString textOf(double key) const;
    QComboBox *list() const { return list_; }

Q_SIGNALS:
    // The user chose; the axis is told already, the picture not drawn yet.
    void changed();

private:
    void apply();
    void followRange();

    QCPAxis &axis_;
    QString secondsLabel_;
    QSharedPointer<QCPAxisTicker> secondsTicker_;
    QSharedPointer<ClockTicker> clockTicker_;
    QLabel *label_ = nullptr;
    QComboBox *list_ = nullptr;
    bool available_ = true;
};

} // namespace sdx
