#pragma once

// The main window. It holds the exchange panel (ten outgoing slots: name, tick, value; ten
// incoming slots: name, display), the port and baud-rate choice, the connect button and the
// File menu, and it wires them to the parts that do the work:
//
//   CmdSend      panel --OutgoingFrame--> MSComm1.output
//   MSComm1      onComm (data) --> FrameAssembler --> deliverFrame --> IncomingDisplays
//                                                                  \-> the collection run,
//                                                                      while DataCollect
//   comList, cmdConnect, device lost --> PortConnection --> showConnectionState, prompts
//
// Every message goes through the prompts seam. The window is laid out in twips as it was drawn
// (form1_layout.cpp) and has a fixed size.

#include "incoming_displays.h"
#include "prompts.h"
#include "protocol/frame_assembler.h"
#include "protocol/outgoing_frame.h"
#include "serial/comm_control.h"
#include "serial/port_connection.h"
#include "serial/port_table.h"
#include "twips.h"

#include <QMainWindow>
#include <QPixmap>

#include <array>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sdx {

class NumericEntryFilter;

// The layout's scale on the window's screen (twips.h), as drawn.
TwipScale LayoutScale(const QWidget &window, qreal zoom = 1.0);

inline constexpr std::size_t kNameCount = 2 * kSlotCount;

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    static QString programTitle() { return QStringLiteral("Serial Data Exchange - Tavrel"); }

    Form1(PortTable ports, Prompts &prompts, QWidget *parent = nullptr);
    ~Form1() override;

    // What the commands of the File menu work on.
    CommControl &comm() { return *MSComm1; }
    Prompts &prompts() { return prompts_; }
    OutgoingPanel outgoingPanel() const;
    QLineEdit *txtOut(std::size_t i) const { return txtOut_.at(i); }
    QCheckBox *cbxOut(std::size_t i) const { return cbxOut_.at(i); }
    QLineEdit *txtLabel(std::size_t i) const { return txtLabel_.at(i); }
    QLabel *lblIn(std::size_t i) const { return lblIn_.at(i); }
    QAction *mnuFileSave() const { return mnuFileSave_; }
    QAction *mnuFileLoad() const { return mnuFileLoad_; }
    QAction *mnuFileData() const { return mnuFileData_; }
    QAction *mnuFileExit() const { return mnuFileExit_; }
    const PortConnection &connection() const { return connection_; }
    const FrameAssembler &assembler() const { return assembler_; }

    // Every frame the assembler delivers passes here: to the collection run while DataCollect is
    // true, to the incoming displays otherwise.
    void deliverFrame(const Frame &frame);

    // Set by the collection run while it records.
    bool DataCollect = false;
    // The initial place of every file dialog: the user's home at start-up, afterwards the full
    // path of the file that the last successful Save, Load or Collect Data used.
    QString LastPath;

Q_SIGNALS:
    // Every frame deliverFrame is given, whichever way it then goes: for checking a stream end to
    // end. Unconnected, it costs a test of a flag per frame.
    void frameDelivered(const sdx::Frame &frame);
    // While DataCollect is true, frames arrive here instead of on the displays.
    void frameForCollection(const sdx::Frame &frame);
    // The window is going away: whoever holds an open file or a window of the program (the
    // collection run, its log and dialog) closes it now. The port closes right after.
    void shuttingDown();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void buildMenu();
    void buildOutgoing(QGroupBox *frame);
    void buildIncoming(QGroupBox *frame);
    void buildPortChoice(QWidget *area);
    void setFocusOrder();
    void keepTextsWhole(QWidget *client);
    void placeWindow();
    void wire();

    void listComPorts();
    void cmdSendClick();
    void msComm1OnComm();
    void comListClick(int index);
    void cmdConnectClick();
    void answer(const ConnectionReply &reply);
    void showConnectionState();
    void shutDown();

    void place(QWidget *control, const Twips &where);

    Prompts &prompts_;
    TwipScale scale_;
    std::vector<std::pair<QWidget *, Twips>> placed_;
    CommControl *MSComm1;
    PortConnection connection_;
    FrameAssembler assembler_;
    IncomingDisplays *displays_ = nullptr;
    NumericEntryFilter *entryFilter_ = nullptr;
    bool shutDown_ = false;

    std::array<QLineEdit *, kSlotCount> txtOut_{};
    std::array<QCheckBox *, kSlotCount> cbxOut_{};
    std::array<QLineEdit *, kNameCount> txtLabel_{};
    std::array<QLabel *, kSlotCount> lblIn_{};
    QGroupBox *Frame1 = nullptr;
    QGroupBox *Frame2 = nullptr;
    QPushButton *CmdSend = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *comList = nullptr;
    QPushButton *cmdConnect = nullptr;
    QComboBox *baudList = nullptr;
    QLabel *imgConnect = nullptr;
    QLabel *imgDisconnect = nullptr;
    QAction *mnuFileSave_ = nullptr;
    QAction *mnuFileLoad_ = nullptr;
    QAction *mnuFileData_ = nullptr;
    QAction *mnuFileExit_ = nullptr;
};

} // namespace sdx
