#include "form1.h"

#include "collect_command.h"
#include "numeric_entry_filter.h"
#include "settings_commands.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

namespace sdx {

Form1::Form1(PortTable ports, Prompts &prompts, QWidget *parent)
    : QMainWindow(parent), prompts_(prompts), scale_(LayoutScale(*this)),
      MSComm1(new CommControl(std::move(ports), this)), connection_(*MSComm1)
{
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    entryFilter_ = new NumericEntryFilter(this);
    buildWindow();
    displays_ = new IncomingDisplays(lblIn_, this);
    wire();
    new CollectCommand(*this);
    new SettingsCommands(*this);

    listComPorts();
    showConnectionState();
    LastPath = QDir::homePath();
    DataCollect = false;
    txtOut_[0]->setFocus();
}

Form1::~Form1()
{
    shutDown();
}

void Form1::wire()
{
    connect(CmdSend, &QPushButton::clicked, this, &Form1::cmdSendClick);
    connect(MSComm1, &CommControl::onComm, this, &Form1::msComm1OnComm);
    // activated, unlike currentIndexChanged, comes only from the user: putting the selection
    // back after a refused entry does not choose a port again.
    connect(comList, &QComboBox::activated, this, &Form1::comListClick);
    connect(cmdConnect, &QPushButton::clicked, this, &Form1::cmdConnectClick);
    connect(mnuFileExit_, &QAction::triggered, this, &Form1::close);
}

OutgoingPanel Form1::outgoingPanel() const
{
    OutgoingPanel panel;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        panel[i] = OutgoingSlot{txtOut_[i]->text(), cbxOut_[i]->isChecked()};
    return panel;
}

// The list shows each port's name ("COM3": port selection reads the number from it); its popup
// and the entries' tooltips add the device and what the system says about it.
void Form1::listComPorts()
{
    auto *model = new QStandardItemModel(0, 3, comList);
    for (const PortEntry &entry : MSComm1->ports().entries()) {
        const QString tip = entry.description.isEmpty()
                                ? entry.device
                                : entry.device + QStringLiteral(" - ") + entry.description;
        QList<QStandardItem *> row{new QStandardItem(entry.name), new QStandardItem(entry.device),
                                   new QStandardItem(entry.description)};
        for (QStandardItem *item : row) {
            item->setToolTip(tip);
            item->setEditable(false);
        }
        model->appendRow(row);
    }
    auto *popup = new QTreeView(comList);
    popup->setHeaderHidden(true);
    popup->setRootIsDecorated(false);
    popup->setAllColumnsShowFocus(true);
    comList->setModel(model);
    comList->setView(popup);
    comList->setModelColumn(0);
    comList->setCurrentIndex(-1);
    for (int column = 0; column < model->columnCount(); ++column)
        popup->resizeColumnToContents(column);
    popup->setMinimumWidth(popup->header()->length() + popup->frameWidth() * 2);
}

void Form1::cmdSendClick()
{
    const OutgoingFrame frame = OutgoingFrame::build(outgoingPanel());
    if (!frame.ok()) {
        prompts_.message(QStringLiteral("Error: Value out of range!"), frame.error().reason);
        return;
    }
    const Status sent = MSComm1->output(frame.bytes());
    if (!sent)
        prompts_.message(QStringLiteral("Error: No port open!"), sent.reason());
}

void Form1::msComm1OnComm()
{
    switch (MSComm1->commEvent()) {
    case CommControl::kEventReceive:
        assembler_.feed(MSComm1->input(), [this](const Frame &frame) { deliverFrame(frame); });
        break;
    case CommControl::kEventDeviceLost: {
        const ConnectionReply reply = connection_.deviceLost();
        showConnectionState();
        // The message box waits in its own event loop; it must not do so inside the serial
        // port's notification, so it is shown once that has returned.
        if (!reply.message.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this, reply] { prompts_.message(reply.message, reply.detail); },
                Qt::QueuedConnection);
        }
        break;
    }
    default:
        break;
    }
}

void Form1::deliverFrame(const Frame &frame)
{
    Q_EMIT frameDelivered(frame);
    if (DataCollect) {
        Q_EMIT frameForCollection(frame);
        return;
    }
    displays_->show(frame);
}

void Form1::comListClick(int index)
{
    answer(connection_.choosePort(index, comList->itemText(index)));
}

void Form1::cmdConnectClick()
{
    answer(connection_.toggle(comList->currentIndex(), baudList->currentIndex()));
}

void Form1::answer(const ConnectionReply &reply)
{
    if (reply.restoreSelection)
        comList->setCurrentIndex(*reply.restoreSelection);
    showConnectionState();
    if (!reply.message.isEmpty())
        prompts_.message(reply.message, reply.detail);
}

// The one place that shows whether the port is open.
void Form1::showConnectionState()
{
    const bool open = connection_.open();
    const QString look = open ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    cmdConnect->setIcon(QIcon(open ? imgDisconnect->pixmap() : imgConnect->pixmap()));
    cmdConnect->setToolTip(look);
    cmdConnect->setAccessibleName(look);
    baudList->setEnabled(!open);
}

void Form1::closeEvent(QCloseEvent *event)
{
    shutDown();
    event->accept();
}

// Open files and the program's other windows go first, so that a log is complete before the
// line it records is closed.
void Form1::shutDown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    Q_EMIT shuttingDown();
    MSComm1->setPortOpen(false);
}

} // namespace sdx
