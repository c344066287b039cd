/*
 * Keeps a drop-down whose model has one row per port in three columns (name, device, description),
 * with a tree view as the popup to show them. setPorts rebuilds the rows and carries the selection
 * across by port number, kept as item data, because row positions can change between fills.
 * selectedNumber and rowOf go by that stored number, while numberAt parses the visible text.
 */
#include "port_list.h"

#include <QHeaderView>
#include <QPalette>
#include <QStandardItemModel>
#include <QTreeView>

namespace sdx {

namespace {

constexpr int kNumberRole = Qt::UserRole + 1;

} // namespace

PortList::PortList(QWidget *parent)
    : ChoiceList(parent), model_(new QStandardItemModel(0, 3, this)), popup_(new QTreeView(this))
{
    popup_->setHeaderHidden(true);
    popup_->setRootIsDecorated(false);
    popup_->setAllColumnsShowFocus(true);
    setModel(model_);
    setView(popup_);
    setModelColumn(0);
}

void PortList::setPorts(const PortTable &ports)
{
    // Read before the rows go, since selectedNumber looks the number up in the current row.
    const int selected = selectedNumber();
    model_->removeRows(0, model_->rowCount());
    int selectedRow = -1;
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (const PortEntry &entry : ports.entries()) {
        QString description = entry.description;
        if (!entry.present)
            description = description.isEmpty() ? QStringLiteral("(gone)")
                                                : description + QStringLiteral(" (gone)");
        const QString tip = description.isEmpty()
                                ? entry.device
                                : entry.device + QStringLiteral(" - ") + description;
        QList<QStandardItem *> row{new QStandardItem(entry.name), new QStandardItem(entry.device),
                                   new QStandardItem(description)};
        for (QStandardItem *item : row) {
            item->setToolTip(tip);
            item->setEditable(false);
            if (!entry.present) {
                QFont italic = font();
                italic.setItalic(true);
                item->setFont(italic);
                item->setForeground(grey);
            }
        }
        // Only the first column's item carries the number; model_->item(row) returns that one.
        row.first()->setData(entry.number, kNumberRole);
        // The row is not appended yet, so rowCount() is the index it will get.
        if (selected != 0 && entry.number == selected)
            selectedRow = int(model_->rowCount());
        model_->appendRow(row);
    }
    // Set even when it is -1: a combo box can make the first row put into an empty list current by
    // itself.
    setCurrentIndex(selectedRow);
    for (int column = 0; column < model_->columnCount(); ++column)
        popup_->resizeColumnToContents(column);
    popup_->setMinimumWidth(popup_->header()->length() + popup_->frameWidth() * 2);
}

int PortList::selectedNumber() const
{
    if (currentIndex() < 0)
        return 0;
    return model_->item(currentIndex())->data(kNumberRole).toInt();
}

std::optional<int> PortList::numberAt(int row) const
{
    bool ok = false;
    // "COM12" leaves "12" and gives 12; "COM40000" does not fit a short, so ok is false.
    const short number = QStringView(itemText(row)).mid(3).trimmed().toShort(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

int PortList::rowOf(int number) const
{
    if (number == 0)
        return -1;
    for (int row = 0; row < count(); ++row) {
        if (model_->item(row)->data(kNumberRole).toInt() == number)
            return row;
    }
    return -1;
}

void PortList::showPopup()
{
    // Emitted first, so that a directly connected slot can refill the list before the popup opens.
    Q_EMIT popupAboutToShow();
    QComboBox::showPopup();
}

} // namespace sdx
