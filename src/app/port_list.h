#pragma once

// The port list (the window's comList): a drop-down of port names ("COM101": port selection reads
// the number from the text) whose popup adds each port's device and description. It can be
// filled again while the program runs; the entry the user selected stays selected wherever its
// row has moved, and an entry no longer listed leaves nothing selected. An entry whose device
// has gone (the open one, a --port path) is shown in grey and italics and says "(gone)".

#include "accessible_views.h"
#include "serial/port_table.h"

#include <optional>

class QStandardItemModel;
class QTreeView;

namespace sdx {

class PortList : public ChoiceList {
    Q_OBJECT

public:
    explicit PortList(QWidget *parent = nullptr);

    void setPorts(const PortTable &ports);
    // The port number of the selected entry; 0 for none, or for an entry that is no port.
    int selectedNumber() const;
    // The port number that the entry in this row names: its text from the fourth character on,
    // read as a 16-bit number ("COM12" is 12); nothing when it is not one.
    std::optional<int> numberAt(int row) const;
    // The row of the entry of this port; -1 when it is not listed (or for 0).
    int rowOf(int number) const;

Q_SIGNALS:
    // The popup is about to open: the moment to look at the system's ports again.
    void popupAboutToShow();

protected:
    void showPopup() override;

private:
    QStandardItemModel *model_;
    QTreeView *popup_;
};

} // namespace sdx
