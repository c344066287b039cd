/*
 * Shows per-channel figures in a read-only table and gives the same table as text. Each call of
 * show() writes its rows from the top over those of the call before, reusing the cells that are
 * there, and then cuts off the rows left over. text() reads the widgets back instead of the
 * statistics, so it matches what the last show() put on screen.
 */
#include "range_statistics_table.h"

#include "protocol/value_text.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

namespace sdx {

namespace {

const QStringList kHeadings{QStringLiteral("Channel"),     QStringLiteral("Frames"),
                            QStringLiteral("Least"),       QStringLiteral("Greatest"),
                            QStringLiteral("Mean"),        QStringLiteral("Std. deviation"),
                            QStringLiteral("Peak to peak")};
const QString kUnknown = QStringLiteral("\u2013");

// Seven significant digits in the user's locale: 0.123456789 reads 0.1234568 in English.
QString number(double value)
{
    return QLocale().toString(value, 'g', 7);
}

} // namespace

RangeStatisticsTable::RangeStatisticsTable(const QString &accessibleName, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("statisticsNote"));
    note_->setWordWrap(true);
    note_->setVisible(false);
    layout->addWidget(note_);
    table_ = new QTableWidget(0, int(kHeadings.size()), this);
    table_->setObjectName(QStringLiteral("statistics"));
    table_->setAccessibleName(accessibleName);
    table_->setHorizontalHeaderLabels(kHeadings);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next widget instead of going from cell to cell.
    table_->setTabKeyNavigation(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table_);
    note_->setBuddy(table_);
}

void RangeStatisticsTable::show(const ShownStatistics &shown,
                                const std::array<QString, kSlotCount> &names,
                                std::bitset<kSlotCount> hidden)
{
    // Counts the rows written, apart from the slot number k: with only slots 0, 2 and 5 in view,
    // they take rows 0, 1 and 2.
    int row = 0;
    for (std::size_t k = 0; k < kSlotCount; ++k) {
        const ChannelStatistics &channel = shown.statistics.channels[k];
        if (channel.frames == 0 || hidden.test(k))
            continue;
        // One cell per heading, in the order of kHeadings; a column added to one must be added to
        // the other.
        const QStringList cells{names[k],
                                QLocale().toString(qulonglong(channel.frames)),
                                ValueText(channel.least),
                                ValueText(channel.greatest),
                                shown.spreadKnown ? number(channel.mean) : kUnknown,
                                shown.spreadKnown ? number(channel.deviation()) : kUnknown,
                                number(channel.peakToPeak())};
        if (row == table_->rowCount())
            table_->insertRow(row);
        for (int c = 0; c < cells.size(); ++c) {
            // A row just inserted has no items yet, so item() gives null and a new one is made,
            // which the table then owns.
            QTableWidgetItem *item = table_->item(row, c);
            if (!item)
                table_->setItem(row, c, new QTableWidgetItem(cells[c]));
            else if (item->text() != cells[c])
                item->setText(cells[c]);
        }
        ++row;
    }
    // Drops the rows of an earlier, longer list: after five rows, a call that writes three removes
    // rows 3 and 4.
    table_->setRowCount(row);
    // The label starts empty and hidden, so its visibility has to change only when its text does.
    if (note_->text() != shown.note) {
        note_->setText(shown.note);
        note_->setVisible(!shown.note.isEmpty());
        table_->setAccessibleDescription(shown.note);
    }
}

QString RangeStatisticsTable::text() const
{
    QStringList lines{kHeadings.join(u'\t')};
    if (!note_->text().isEmpty())
        lines.prepend(note_->text());
    for (int row = 0; row < table_->rowCount(); ++row) {
        QStringList cells;
        // Each cell has an item to read, because the table starts without rows and show() fills
        // all the columns of a row it adds.
        for (int c = 0; c < table_->columnCount(); ++c)
            cells.append(table_->item(row, c)->text());
        lines.append(cells.join(u'\t'));
    }
    return lines.join(u'\n') + u'\n';
}

} // namespace sdx
