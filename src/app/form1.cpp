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

// What the features get of the window.
class Form1::Host final : public WindowHost {
public:
    explicit Host(Form1 &form) : form_(form) {}

    Line &line() override { return form_.line_; }
    ShownLine &shownLine() override { return form_.shown_; }
    void addViewCommand(QAction *action, ViewGroup group) override
    {
        form_.addViewCommand(action, group);
    }
    void shareViewCommands(QWidget *window) override { form_.shareViewCommands(window); }
    StatusBar &statusFields() override { return *form_.statusBar_; }
    const ChannelNamesModel &incomingNames() const override { return form_.incomingNames_; }
    const ChannelNamesModel &outgoingNames() const override { return form_.outgoingNames_; }
    QString lastPath() const override { return form_.LastPath; }
    QIcon programIcon() const override { return form_.windowIcon(); }
    QWidget *mainWindow() override { return &form_; }
    Result<int> offerPort(const PortCandidate &candidate) override
    {
        return form_.offerPort(candidate);
    }

private:
    Form1 &form_;
};

Form1::Form1(PortTable ports, Prompts &prompts, QWidget *parent)
    : Form1(
        std::move(ports), prompts, [](WindowHost &host) { return MakeWindowFeatures(host); },
        parent)
{}

Form1::Form1(PortTable ports, Prompts &prompts, const FeatureMaker &features, QWidget *parent)
    : QMainWindow(parent), prompts_(prompts), layout_(*this), line_(std::move(ports), this),
      shown_(line_), collect_(*this), settings_(*this),
      lineStatus_(line_.comm(), line_.connection(), line_.received(), line_.sent(), collect_),
      host_(std::make_unique<Host>(*this))
{
    entryFilter_ = new NumericEntryFilter(this);
    buildWindow();
    displays_ = new IncomingDisplays(lblIn_, this);
    wire();

    listComPorts();
    showConnectionState();
    LastPath = QDir::homePath();
    if (features)
        features_ = features(*host_);
    txtOut_[0]->setFocus();
}

Form1::~Form1()
{
    shutDown(false);
    features_.clear();
    line_.removeLineListener(&collect_);
}

WindowHost &Form1::host()
{
    return *host_;
}

int Form1::lastPortIndex() const
{
    return comList->rowOf(line_.connection().acceptedPort());
}

void Form1::closeUnattended()
{
    unattended_ = true;
    close();
}

void Form1::wire()
{
    connect(CmdSend, &QPushButton::clicked, this, &Form1::cmdSendClick);
    // activated, unlike currentIndexChanged, comes only from the user: putting the selection
    // back after a refused entry does not choose a port again.
    connect(comList, &QComboBox::activated, this, &Form1::comListClick);
    connect(cmdConnect, &QPushButton::clicked, this, &Form1::cmdConnectClick);
    connect(mnuFileSave_, &QAction::triggered, &settings_, &SettingsCommands::save);
    connect(mnuFileLoad_, &QAction::triggered, &settings_, &SettingsCommands::load);
    connect(mnuFileData_, &QAction::triggered, &collect_, &CollectCommand::start);
    connect(mnuFileExit_, &QAction::triggered, this, &Form1::close);
    connect(mnuViewReconnect_, &QAction::toggled, this, &Form1::mnuViewReconnectToggled);
    connect(&line_.connection(), &PortConnection::stateChanged, this, &Form1::showConnectionState);
    line_.connection().setReconnect(mnuViewReconnect_->isChecked());
    // The message box waits in its own event loop; as a precaution it never does so inside the
    // serial control's notification, but once that has returned.
    connect(
        &line_, &Line::lostReply, this,
        [this](const ConnectionReply &reply) { prompts_.message(reply.message, reply.detail); },
        Qt::QueuedConnection);
    line_.addLineListener(&collect_);
    for (std::size_t i = 0; i < kNameCount; ++i) {
        nameChanged(i);
        connect(txtLabel_[i], &QLineEdit::textChanged, this, [this, i] { nameChanged(i); });
        connect(txtLabel_[i], &QLineEdit::textChanged, this, &Form1::nameForAccessibility);
    }
    // A refused paste may come from inside a key press or the context menu: the message follows
    // once that has returned.
    connect(
        entryFilter_, &NumericEntryFilter::pasteRefused, this,
        [this](const QString &message, const QString &detail) {
            prompts_.message(message, detail);
        },
        Qt::QueuedConnection);

    // While the collection run records, it takes the frames; the displays show the others.
    line_.received().setClaimant(&collect_);
    // The displays show what is shown: the line, or a replay while one runs.
    shown_.addListener(displays_, ReceivedStream::Frames::Unclaimed);
    AnnounceReplays(shown_, *this, *statusBar_);
    connect(&shown_, &ShownLine::changed, this, [this] {
        if (!shown_.replaying())
            displays_->showCaptionsFrom(shown_.liveSlots());
    });
}

void Form1::nameChanged(std::size_t index)
{
    if (index < kSlotCount)
        outgoingNames_.setText(index, txtLabel_[index]->text());
    else
        incomingNames_.setText(index - kSlotCount, txtLabel_[index]->text());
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
    for (QWidget *window : viewSharers_) {
        if (window)
            window->addAction(action);
    }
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

// A shortcut of the menu works while the main window is active and enabled; added to another
// window as well, it works there too, by that window's own state. Reconnect automatically has no
// shortcut, so it goes along for nothing.
void Form1::shareViewCommands(QWidget *window)
{
    std::erase_if(viewSharers_, [](const QPointer<QWidget> &w) { return w.isNull(); });
    viewSharers_.emplace_back(window);
    for (const auto &[group, command] : viewCommands_) {
        if (command)
            window->addAction(command);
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

// A change of the ports takes one path: the connection first (the serial control's table, and a
// lost device reopened when it is back), then the list here, so that what the list and the
// button's tooltip show is read from the table as it now is.
void Form1::watchPorts(std::unique_ptr<PortWatch> watch)
{
    line_.connection().setWatch(nullptr);
    watch_ = std::move(watch);
    line_.connection().setWatch(watch_.get());
    connect(&line_.connection(), &PortConnection::portsChanged, this, &Form1::listComPorts,
            Qt::UniqueConnection);
    connect(comList, &PortList::popupAboutToShow, watch_.get(), &PortWatch::refresh);
    listComPorts();
}

// A port given while the program runs is listed at once (the watch tells the connection, which
// tells the list) and, into an empty choice, chosen as a click on it would choose it.
Result<int> Form1::offerPort(const PortCandidate &candidate)
{
    if (!watch_)
        return Result<int>::failure(QStringLiteral("This window lists only the ports it was "
                                                   "started with."));
    Result<int> number = watch_->give(candidate);
    if (!number || comList->currentIndex() >= 0)
        return number;
    if (const PortEntry *entry = watch_->find(*number)) {
        if (const int row = comList->findText(entry->name); row >= 0) {
            comList->setCurrentIndex(row);
            comListClick(row);
        }
    }
    return number;
}

// Filling the list again keeps the user's selection on its entry; the last accepted entry keeps
// its port as long as it is listed.
void Form1::listComPorts()
{
    const PortTable rows = watch_ ? watch_->listed() : line_.comm().ports();
    comList->setPorts(rows);
    line_.connection().listed(rows);
    showConnectionState();
}

void Form1::cmdSendClick()
{
    if (line_.sendingHeld()) {
        prompts_.message(line_.holdReason(),
                         QStringLiteral("Send waits until it has ended or is stopped, so that two "
                                        "sources never mix on the line."));
        return;
    }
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
    const Status written = line_.send(frame);
    if (!written) {
        // An open port refuses a frame only when too many wait for a device that does not read.
        prompts_.message(line_.portOpen() ? QStringLiteral("Error: The device is not reading.")
                                          : QStringLiteral("Error: No port open!"),
                         written.reason());
    }
}

// Index -1 (the list reset to no selection) selects no port and says nothing.
void Form1::comListClick(int index)
{
    if (index < 0)
        return;
    answer(line_.connection().choosePort(comList->numberAt(index)));
}

void Form1::cmdConnectClick()
{
    const int row = comList->currentIndex();
    const int selected = row < 0 ? 0 : comList->numberAt(row).value_or(0);
    answer(line_.connection().toggle(selected, baudList->currentIndex()));
}

void Form1::answer(const ConnectionReply &reply)
{
    if (reply.restorePort)
        comList->setCurrentIndex(comList->rowOf(*reply.restorePort));
    showConnectionState();
    if (!reply.message.isEmpty())
        prompts_.message(reply.message, reply.detail);
}

void Form1::mnuViewReconnectToggled(bool on)
{
    line_.connection().setReconnect(on);
    SetReconnectPreference(on);
}

// The one place that shows whether the port is open; it only shows. While a lost line is waited
// for, the button keeps the Disconnect look (pressing it ends the wait) and its tooltip says so.
void Form1::showConnectionState()
{
    const PortConnection &connection = line_.connection();
    const bool open = connection.open();
    const QString look = open ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    cmdConnect->setIcon(QIcon(open ? imgDisconnect->pixmap() : imgConnect->pixmap()));
    const QString state = connection.stateText();
    cmdConnect->setToolTip(state.isEmpty() ? look : look + QLatin1Char('\n') + state);
    cmdConnect->setAccessibleName(look);
    baudList->setEnabled(!open);
}

// Disabling the window disables its menu bar, and with it every shortcut of its menus.
void Form1::lockWindow(bool locked)
{
    setEnabled(!locked);
    // A collection run begins or ends: the status bar tells it.
    statusBar_->wake();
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
    for (const std::unique_ptr<WindowFeature> &feature : features_)
        feature->shutDown();
    Q_EMIT shuttingDown();
    const Status closed = line_.close();
    if (closed)
        return;
    if (attended)
        prompts_.message(QStringLiteral("Error: The device is not reading."), closed.reason());
    else
        QTextStream(stderr) << "sdx: " << closed.reason() << '\n';
}

} // namespace sdx
