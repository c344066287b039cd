#pragma once

// The statistics of what a plot window shows, one row per channel in view that has a value there:
// its name, the frames, the least, the greatest, the mean, the standard deviation and the peak to
// peak. A screen reader reads it as a table of cells (Qt's own table interface); a note above it,
// read as the table's description too, says what the figures are taken over where they are not
// exact over every frame. text() gives the table as tab-separated lines, the headings first.

#include "review/channel_statistics.h"

#include <QString>
#include <QWidget>

#include <array>
#include <bitset>

class QLabel;
class QTableWidget;

namespace sdx {

struct ShownStatistics {
    RangeStatistics statistics;
    // The mean and the deviation: false where only the extremes are known ("–" then).
    bool spreadKnown = true;
    // Empty when the figures are exact over every frame in view.
    QString note;
};

class RangeStatisticsTable : public QWidget {
    Q_OBJECT

public:
    RangeStatisticsTable(const QString &accessibleName, QWidget *parent = nullptr);

    // Rows for the channels that are not hidden and had a value in the range.
    void show(const ShownStatistics &shown, const std::array<QString, kSlotCount> &names,
              std::bitset<kSlotCount> hidden);
    QString text() const;
    QTableWidget *table() const { return table_; }

private:
    QLabel *note_ = nullptr;
    QTableWidget *table_ = nullptr;
};

} // namespace sdx
