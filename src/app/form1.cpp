#include "form1.h"

#include "numeric_entry_filter.h"
#include "port_list.h"
#include "protocol/number_reading.h"
#include "serial/reconnect_preference.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTextStream>

#include <algorithm>
#include <optional>

namespace sdx {

Form1::Form1(PortTable ports, Prompts &prompts, QWidget *parent)
    : QMainWindow(parent), prompts_(prompts), layout_(*this),
      MSComm1(new CommControl(std::move(ports), this)), connection_(*MSComm1), collect_(*this),
      settings_(*this), lineStatus_(*MSComm1, connection_, stream_, collect_),
      record_(*this, stream_, sent_)
{
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    entryFilter_ = new NumericEntryFilter(this);
    buildWindow();
    displays_ = new IncomingDisplays(lblIn_, this);
    wire();

    listComPorts();
    showConnectionState();
    LastPath = QDir::homePath();
    txtOut_[0]->setFocus();
}

Form1::~Form1()
{
    shutDown(false);
}

void Form1::closeUnattended()
{
    unattended_ = true;
    close();
}

void Form1::wire()
{
    connect(CmdSend, &QPushButton::clicked, this, &Form1::cmdSendClick);
    connect(MSComm1, &CommControl::onComm, this, &Form1::msComm1OnComm);
    // activated, unlike currentIndexChanged, comes only from the user: putting the selection
    // back after a refused entry does not choose a port again.
    connect(comList, &QComboBox::activated, this, &Form1::comListClick);
    connect(cmdConnect, &QPushButton::clicked, this, &Form1::cmdConnectClick);
    connect(mnuFileSave_, &QAction::triggered, &settings_, &SettingsCommands::save);
    connect(mnuFileLoad_, &QAction::triggered, &settings_, &SettingsCommands::load);
    connect(mnuFileData_, &QAction::triggered, &collect_, &CollectCommand::start);
    connect(mnuFileExit_, &QAction::triggered, this, &Form1::close);
    connect(mnuViewReconnect_, &QAction::toggled, this, &Form1::mnuViewReconnectToggled);
    connect(&connection_, &PortConnection::stateChanged, this, &Form1::connectionStateChanged);
    connection_.setReconnect(mnuViewReconnect_->isChecked());
    connect(&collect_, &CollectCommand::recordingChanged, this,
            [this](bool recording) { DataCollect = recording; });
    for (QLineEdit *name : txtLabel_)
        connect(name, &QLineEdit::textChanged, this, &Form1::nameForAccessibility);
    // A refused paste may come from inside a key press or the context menu: the message follows
    // once that has returned.
    connect(
        entryFilter_, &NumericEntryFilter::pasteRefused, this,
        [this](const QString &message, const QString &detail) {
            prompts_.message(message, detail);
        },
        Qt::QueuedConnection);

    addViewCommand(record_.action(), ViewGroup::Recordings);
    statusBar_->addField(QStringLiteral("recording"), 0, StatusBar::Side::Right,
                         [this] { return StatusField(record_.statusText()); });
    connect(&record_, &RecordCommand::statusChanged, statusBar_, &StatusBar::wake);

    // While the collection run records, it takes the frames; the displays show the others.
    stream_.setClaimant(&collect_);
    stream_.addListener(displays_, ReceivedStream::Frames::Unclaimed);
}

QMenu *Form1::viewMenu()
{
    if (!viewMenu_) {
        viewMenu_ = menuBar()->addMenu(QStringLiteral("&View"));
        viewMenu_->setObjectName(QStringLiteral("mnuView"));
    }
    return viewMenu_;
}

void Form1::addViewCommand(QAction *action, ViewGroup group)
{
    viewCommands_.emplace_back(group, action);
    std::stable_sort(viewCommands_.begin(), viewCommands_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QMenu *view = viewMenu();
    for (QAction *shown : view->actions())
        view->removeAction(shown);
    qDeleteAll(std::exchange(viewSeparators_, {}));
    std::optional<ViewGroup> previous;
    for (const auto &[commandGroup, command] : viewCommands_) {
        if (!command)
            continue;
        if (previous && *previous != commandGroup)
            viewSeparators_.push_back(view->addSeparator());
        view->addAction(command);
        previous = commandGroup;
    }
}

PanelSettings Form1::panel() const
{
    PanelSettings settings;
    for (std::size_t i = 0; i < kNameCount; ++i)
        settings.txtLabel[i] = txtLabel_[i]->text();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        settings.txtOut[i] = txtOut_[i]->text();
        settings.cbxOut[i] = cbxOut_[i]->isChecked();
    }
    return settings;
}

void Form1::setPanel(const PanelSettings &settings)
{
    for (std::size_t i = 0; i < kNameCount; ++i)
        txtLabel_[i]->setText(settings.txtLabel[i]);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        txtOut_[i]->setText(settings.txtOut[i]);
        cbxOut_[i]->setChecked(settings.cbxOut[i]);
    }
}

void Form1::watchPorts(std::unique_ptr<PortWatch> watch)
{
    if (watch_)
        watch_->disconnect(this);
    watch_ = std::move(watch);
    connection_.setWatch(watch_.get());
    connect(watch_.get(), &PortWatch::portsChanged, this, &Form1::listComPorts);
    connect(comList, &PortList::popupAboutToShow, watch_.get(), &PortWatch::refresh);
    listComPorts();
}

// Filling the list again keeps the user's selection on its entry; the connection's last accepted
// index follows that entry to its row, or is dropped with it.
void Form1::listComPorts()
{
    const PortTable rows = watch_ ? watch_->listed() : MSComm1->ports();
    comList->setPorts(rows);
    connection_.listed(rows);
    showConnectionState();
}

void Form1::cmdSendClick()
{
    const PanelSettings settings = panel();
    OutgoingPanel outgoing;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        outgoing[i] = OutgoingSlot{settings.txtOut[i], settings.cbxOut[i]};
    // The boxes take the locale's decimal separator as the point, so sending reads it as one.
    const OutgoingFrame frame = OutgoingFrame::build(outgoing, DecimalSeparator());
    if (!frame.ok()) {
        prompts_.message(QStringLiteral("Error: Value out of range!"), frame.error().reason);
        return;
    }
    const Status written = MSComm1->output(frame.bytes());
    if (!written) {
        // An open port refuses a frame only when too many wait for a device that does not read.
        prompts_.message(MSComm1->portOpen() ? QStringLiteral("Error: The device is not reading.")
                                             : QStringLiteral("Error: No port open!"),
                         written.reason());
        return;
    }
    sent_.sent(frame.bytes(), frame.values());
}

void Form1::msComm1OnComm()
{
    switch (MSComm1->commEvent()) {
    case CommEvent::Receive:
        stream_.feed(MSComm1->input());
        break;
    case CommEvent::DeviceLost: {
        record_.lineLost();
        const ConnectionReply reply = connection_.deviceLost();
        showConnectionState();
        collect_.connectionLost();
        // The message box waits in its own event loop; as a precaution it never does so inside
        // the serial control's notification, but once that has returned.
        if (!reply.message.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this, reply] { prompts_.message(reply.message, reply.detail); },
                Qt::QueuedConnection);
        }
        break;
    }
    case CommEvent::None:
        break;
    }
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

void Form1::mnuViewReconnectToggled(bool on)
{
    connection_.setReconnect(on);
    SetReconnectPreference(on);
}

// A line that is waited for breaks off whatever frame it was carrying.
void Form1::connectionStateChanged()
{
    if (connection_.state() == PortConnection::State::Waiting)
        stream_.lineBroken();
    showConnectionState();
}

// The one place that shows whether the port is open. While a lost line is waited for, the
// button keeps the Disconnect look (pressing it ends the wait) and its tooltip says so.
void Form1::showConnectionState()
{
    const bool open = connection_.open();
    const QString look = open ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    cmdConnect->setIcon(QIcon(open ? imgDisconnect->pixmap() : imgConnect->pixmap()));
    const QString state = connection_.stateText();
    cmdConnect->setToolTip(state.isEmpty() ? look : look + QLatin1Char('\n') + state);
    cmdConnect->setAccessibleName(look);
    baudList->setEnabled(!open);
    record_.portStateChanged(MSComm1->portOpen());
}

// Disabling the window disables its menu bar, and with it every shortcut of its menus.
void Form1::lockWindow(bool locked)
{
    setEnabled(!locked);
    if (locked)
        return;
    show();
    raise();
    activateWindow();
}

// Locked, the window passes the keys on to the dialog in front of it, wherever the user clicks.
void Form1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    if (QWidget *front = WindowInFront(this); front != this)
        front->activateWindow();
}

void Form1::closeEvent(QCloseEvent *event)
{
    shutDown(!unattended_);
    event->accept();
}

// Open files and the program's other windows go first, so that a log is complete before the
// line it records is closed. Frames that a device did not read are told of: in a message box when
// someone is there to close it, otherwise on the standard error.
void Form1::shutDown(bool attended)
{
    if (shutDown_)
        return;
    shutDown_ = true;
    collect_.shutDown();
    record_.shutDown();
    Q_EMIT shuttingDown();
    const Status closed = MSComm1->setPortOpen(false);
    if (closed)
        return;
    if (attended)
        prompts_.message(QStringLiteral("Error: The device is not reading."), closed.reason());
    else
        QTextStream(stderr) << "sdx: " << closed.reason() << '\n';
}

} // namespace sdx
