#pragma once

// The main window. It holds the exchange panel (ten outgoing slots: name, tick, value; ten
// incoming slots: name, display), the port and baud-rate choice, the connect button and the
// File menu, and it wires them to the parts that do the work (all of it in wire()):
//
//   CmdSend      panel --OutgoingFrame--> Line::send --> MSComm1 --> SentFrames (its listeners)
//   Line         MSComm1's data --> ReceivedStream --> the collection run claims what it records,
//                                                  --> IncomingDisplays get the rest,
//                                                  --> every other listener gets everything
//                the line's events --> the collection run (a LineListener), the features
//   comList, cmdConnect --> the line's PortConnection --> showConnectionState, prompts
//   PortWatch    ports come and go, the list's popup opens --> PortConnection --> comList refilled
//   View menu    Reconnect automatically --> PortConnection, kept in QSettings
//   File menu    Save, Load --> SettingsCommands;  Collect Data --> CollectCommand
//   status bar   LineStatus: the port's state, the traffic and its faults, a collection run
//   ShownLine    the line, or a replay while one runs --> IncomingDisplays, the title, the bar
//   features     the plot, the traffic monitor, the recorder (window_features.cpp), through
//                the WindowHost: the line, the View menu, the status bar, the channel names
//
// The commands see the window only through CommandHost: the port's state, the prompts, LastPath,
// locking the window, and the panel, which is read and written in one place (panel(),
// setPanel()); the features only through WindowHost. Every message goes through the prompts
// seam. The window is laid out in twips as it was drawn (form1_layout.cpp) and has a fixed size.
//
// Members that are the window's controls keep the names the window was drawn with (MSComm1,
// comList, Frame1, CmdSend); where an accessor needs such a name, the member has a trailing
// underscore (txtOut_, mnuFileSave_).

#include "channel_names_model.h"
#include "collect_command.h"
#include "command_host.h"
#include "fixed_layout.h"
#include "incoming_displays.h"
#include "line/line.h"
#include "line_status.h"
#include "prompts.h"
#include "serial/port_table.h"
#include "serial/port_watch.h"
#include "settings_commands.h"
#include "shown_line.h"
#include "status_bar.h"
#include "window_feature.h"
#include "window_host.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace sdx {

class NumericEntryFilter;
class PortList;

inline constexpr std::size_t kNameCount = PanelSettings::kLabels;
static_assert(PanelSettings::kOutputs == kSlotCount && kNameCount == 2 * kSlotCount);

class Form1 : public QMainWindow, private CommandHost {
    Q_OBJECT

public:
    static QString programTitle() { return QStringLiteral("Serial Data Exchange - Tavrel"); }
    // What an incoming name box holds until the user names the slot.
    static const QString kIncomingNameText;

    // With every feature of window_features.cpp, each with its own dialogs.
    Form1(PortTable ports, Prompts &prompts, QWidget *parent = nullptr);
    // With the features that features makes (tests: a few, or none, with scripted dialogs).
    Form1(PortTable ports, Prompts &prompts, const FeatureMaker &features,
          QWidget *parent = nullptr);
    ~Form1() override;

    Line &line() { return line_; }
    // What the displays show: the line, or a replay.
    ShownLine &shownLine() { return shown_; }
    CommControl &comm() { return line_.comm(); }
    // Its stateChanged and stateText() say what a status line shows: the wait for a lost device.
    const PortConnection &connection() const { return line_.connection(); }
    // LastPortIndex: the list index of the last entry whose port was accepted; -1 before the
    // first, and once that entry is no longer listed.
    int lastPortIndex() const;
    // From now on the port list shows the ports as they come and go, and a lost line can be
    // reconnected. Without a watch the list stays as the table was at start-up.
    void watchPorts(std::unique_ptr<PortWatch> watch);
    const PortWatch *portWatch() const { return watch_.get(); }
    // View > Add Port..., the simulated device: as WindowHost::offerPort says.
    Result<int> offerPort(const PortCandidate &candidate);
    // Everything received passes here; more listeners may be added (and removed) at any time.
    ReceivedStream &receivedStream() { return line_.received(); }
    SentFrames &sentFrames() { return line_.sent(); }
    // The second menu, after File, made on first use: windows and commands beyond the panel.
    QMenu *viewMenu();
    // The View menu's commands in groups, whoever adds them and in whatever order: the windows
    // first, then the recordings, then the options, with a line between groups. The action stays
    // its owner's.
    using ViewGroup = WindowHost::ViewGroup;
    void addViewCommand(QAction *action, ViewGroup group);
    // The View commands' shortcuts work in that window too (WindowHost::shareViewCommands).
    void shareViewCommands(QWidget *window);
    // Closes as Exit does, when no one may be there to answer (a signal from outside): nothing
    // waits for a click, and what Exit would show goes to the standard error.
    void closeUnattended();
    // The status bar under the panel; any part may add a field of its own.
    StatusBar *statusFields() const { return statusBar_; }
    // What hangs off the window, as WindowHost gives it to the features.
    WindowHost &host();
    // The feature of that type; nullptr when the window has none.
    template<typename T>
    T *feature() const
    {
        for (const std::unique_ptr<WindowFeature> &feature : features_) {
            if (auto *found = dynamic_cast<T *>(feature.get()))
                return found;
        }
        return nullptr;
    }
    const ChannelNamesModel &incomingNames() const { return incomingNames_; }
    const ChannelNamesModel &outgoingNames() const { return outgoingNames_; }

    QLineEdit *txtOut(std::size_t i) const { return txtOut_.at(i); }
    QCheckBox *cbxOut(std::size_t i) const { return cbxOut_.at(i); }
    QLineEdit *txtLabel(std::size_t i) const { return txtLabel_.at(i); }
    QLabel *lblIn(std::size_t i) const { return lblIn_.at(i); }
    QAction *mnuFileSave() const { return mnuFileSave_; }
    QAction *mnuFileLoad() const { return mnuFileLoad_; }
    QAction *mnuFileData() const { return mnuFileData_; }
    QAction *mnuFileExit() const { return mnuFileExit_; }
    QAction *mnuViewReconnect() const { return mnuViewReconnect_; }

    PanelSettings panel() const override;
    void setPanel(const PanelSettings &settings) override;

    // Whether a collection run records: the collection command's own state.
    bool DataCollect() const { return collect_.recording(); }
    // The initial place of every file dialog: the user's home at start-up, afterwards the full
    // path of the file that the last successful Save, Load or Collect Data used.
    QString LastPath;

Q_SIGNALS:
    // The window is going away. The collection run's log and dialog, and the features, are
    // closed before this, and the port right after.
    void shuttingDown();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Host;

    // CommandHost
    bool portOpen() const override { return line_.portOpen(); }
    Prompts &prompts() override { return prompts_; }
    QString lastPath() const override { return LastPath; }
    void rememberPath(const QString &path) override { LastPath = path; }
    void lockWindow(bool locked) override;
    QWidget *dialogOwner() override { return this; }

    void buildWindow();
    void buildMenu();
    void buildOutgoing(QGroupBox *frame);
    void buildIncoming(QGroupBox *frame);
    void buildPortChoice(QWidget *area);
    void buildStatusBar();
    void nameForAccessibility();
    void setFocusOrder();
    void keepTextsWhole(QWidget *client);
    void placeWindow();
    void wire();

    void listComPorts();
    void cmdSendClick();
    void comListClick(int index);
    void cmdConnectClick();
    void mnuViewReconnectToggled(bool on);
    void answer(const ConnectionReply &reply);
    void nameChanged(std::size_t index);
    void showConnectionState();
    void shutDown(bool attended);

    Prompts &prompts_;
    FixedLayout layout_;
    // Before the line, whose connection holds on to it.
    std::unique_ptr<PortWatch> watch_;
    Line line_;
    ShownLine shown_;
    ChannelNamesModel incomingNames_;
    ChannelNamesModel outgoingNames_;
    IncomingDisplays *displays_ = nullptr;
    NumericEntryFilter *entryFilter_ = nullptr;
    CollectCommand collect_;
    SettingsCommands settings_;
    LineStatus lineStatus_;
    StatusBar *statusBar_ = nullptr;
    bool shutDown_ = false;
    bool unattended_ = false;

    std::array<QLineEdit *, kSlotCount> txtOut_{};
    std::array<QCheckBox *, kSlotCount> cbxOut_{};
    std::array<QLineEdit *, kNameCount> txtLabel_{};
    std::array<ValueDisplay *, kSlotCount> lblIn_{};
    QGroupBox *Frame1 = nullptr;
    QGroupBox *Frame2 = nullptr;
    QPushButton *CmdSend = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    PortList *comList = nullptr;
    QPushButton *cmdConnect = nullptr;
    QComboBox *baudList = nullptr;
    QLabel *imgConnect = nullptr;
    QLabel *imgDisconnect = nullptr;
    QAction *mnuFileSave_ = nullptr;
    QAction *mnuFileLoad_ = nullptr;
    QAction *mnuFileData_ = nullptr;
    QAction *mnuFileExit_ = nullptr;
    QMenu *viewMenu_ = nullptr;
    std::vector<std::pair<ViewGroup, QPointer<QAction>>> viewCommands_;
    std::vector<QAction *> viewSeparators_;
    std::vector<QPointer<QWidget>> viewSharers_;
    QAction *mnuViewReconnect_ = nullptr;
    std::unique_ptr<Host> host_;
    // Last, so that they go first: they listen to the line and use the window.
    WindowFeatures features_;
};

} // namespace sdx
