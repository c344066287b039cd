// Choosing a port, connecting and disconnecting through the real window, on pseudo-terminals:
// the states the connect button and the baud list show, and the messages.

#include "app/connect_pictures.h"
#include "app/form1.h"
#include "app/plot_command.h"
#include "app/plot_window.h"
#include "app/record_command.h"
#include "plot/channel_history.h"
#include "support/csv_reading.h"
#include "support/features.h"
#include "support/files.h"
#include "support/frames.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"
#include "support/window_probes.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

// Drives a real main window through its port list, baud list and connect button, with
// pseudo-terminals standing in for serial devices. Each test starts from two new terminals, an
// emptied prompt script and a new window, so nothing carries over between tests. A test picks list
// entries, clicks the button, then compares what the window shows with the state of the serial
// control behind it. Messages land in the shared prompt script instead of dialogs, and comparing
// that whole list also proves that nothing further was said.
class TestForm1Connection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before every test function and again before every data row, so each row of
    // a table gets its own terminals and window.
    void init();
    void cleanup();

    void connectAsksForAPortFirst();
    void connectAsksForABaudRateOnceAPortIsChosen();
    void connectOpensWithTheChosenBaudAndDisconnectCloses();
    void everyBaudRateOfTheListReachesTheLine_data();
    void everyBaudRateOfTheListReachesTheLine();
    void anEntryThatIsNotAPortIsRefused_data();
    void anEntryThatIsNotAPortIsRefused();
    void aPortThatCannotOpenSaysWhyAndStaysClosed_data();
    void aPortThatCannotOpenSaysWhyAndStaysClosed();
    void choosingAnotherPortWhileOpenClosesIt();
    void choosingTheSameEntryAgainDoesNothing();
    void resettingTheListToNoSelectionChoosesNoPort();
    void aLostDeviceClosesAndSaysSoOnce();
    void framesThatWaitedBeforeConnectReachNothing();

private:
    // The order of the terminals matters: the tests take list index 0 to be the first one given
    // and index 1 the second.
    void makeWindow(std::initializer_list<const PseudoTerminal *> terminals);
    void clickConnect() { QTest::mouseClick(cmdConnect_, Qt::LeftButton); }
    bool showsClosed() const;
    bool showsOpen() const;

    // Optional, so that init() can replace the terminals and cleanup() can release them at a
    // chosen moment, after the window.
    std::optional<PseudoTerminal> first_;
    std::optional<PseudoTerminal> second_;
    // Declared before the window that is built with it, so it is also destroyed after that window.
    ScriptedPrompts prompts_;
    std::unique_ptr<Form1> form_;
    // These three point into the current window and dangle once it is replaced. A test that builds
    // its own window must look them up again before using them.
    QComboBox *comList_ = nullptr;
    QComboBox *baudList_ = nullptr;
    QPushButton *cmdConnect_ = nullptr;
};

void TestForm1Connection::init()
{
    first_ = MakeTerminal();
    second_ = MakeTerminal();
    prompts_ = ScriptedPrompts();
    makeWindow({&*first_, &*second_});
}

void TestForm1Connection::cleanup()
{
    // The window goes first. Were a terminal released while its port was still open, the window
    // could see a lost device during teardown.
    form_.reset();
    first_.reset();
    second_.reset();
}

void TestForm1Connection::makeWindow(std::initializer_list<const PseudoTerminal *> terminals)
{
    form_ = std::make_unique<Form1>(TableOf(terminals), prompts_);
    form_->show();
    comList_ = Control<QComboBox>(*form_, "comList");
    baudList_ = Control<QComboBox>(*form_, "baudList");
    cmdConnect_ = Control<QPushButton>(*form_, "cmdConnect");
}

// The Closed state as the user sees it, and the port behind it.
bool TestForm1Connection::showsClosed() const
{
    // Requires the button, the baud list, the serial control and the connection object to agree,
    // so a window that closes the port but keeps the old picture fails too.
    return cmdConnect_->toolTip() == "Connect" && baudList_->isEnabled()
           && SameImage(cmdConnect_->icon().pixmap(QSize(18, 17)), ConnectPicture())
           && !form_->comm().portOpen() && !form_->connection().open();
}

bool TestForm1Connection::showsOpen() const
{
    return cmdConnect_->toolTip() == "Disconnect" && !baudList_->isEnabled()
           && SameImage(cmdConnect_->icon().pixmap(QSize(18, 16)), DisconnectPicture())
           && form_->comm().portOpen() && form_->connection().open();
}

void TestForm1Connection::connectAsksForAPortFirst()
{
    // With a baud rate already chosen, the missing port is the only thing left to complain about.
    Choose(baudList_, 1);
    clickConnect();
    QCOMPARE(prompts_.messageTexts(), QStringList{"Please select a COM port."});
    QVERIFY(showsClosed());
}

void TestForm1Connection::connectAsksForABaudRateOnceAPortIsChosen()
{
    // The reverse of the test above: the port is set and the baud rate is missing, so the second
    // check is the one that answers.
    Choose(comList_, 0);
    clickConnect();
    QCOMPARE(prompts_.messageTexts(), QStringList{"Please select a valid baud rate."});
    QVERIFY(showsClosed());
}

void TestForm1Connection::connectOpensWithTheChosenBaudAndDisconnectCloses()
{
    // Read from the table because the number given to a pseudo-terminal is not fixed by the test.
    const int number = form_->comm().ports().entries().at(0).number;
    Choose(comList_, 0);
    // The choice alone hands the number to the serial control; Connect is not needed for that.
    QCOMPARE(form_->comm().commPort(), number);
    // Index 2 is the third rate, 19200, which must come back below as "19200,n,8,1".
    Choose(baudList_, 2);
    clickConnect();
    QVERIFY(showsOpen());
    QCOMPARE(form_->comm().settings(), QString("19200,n,8,1"));
    // A screen reader still hears what each list is for, and the choice as its value.
    for (QComboBox *list : {static_cast<QComboBox *>(comList_), baudList_}) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(accessible->role(), QAccessible::ComboBox);
        QCOMPARE(accessible->text(QAccessible::Name), list->accessibleName());
        QCOMPARE(accessible->text(QAccessible::Value), list->currentText());
        QCOMPARE(accessible->childCount(), 1);
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(baudList_)->text(QAccessible::Name),
             QString("Baud rate"));

    // The same button now disconnects, since the port is open.
    clickConnect();
    QVERIFY(showsClosed());

    // Reconnecting opens the same port with the baud rate chosen now.
    Choose(baudList_, 4);
    clickConnect();
    QVERIFY(showsOpen());
    QCOMPARE(form_->comm().commPort(), number);
    QCOMPARE(form_->comm().settings(), QString("57600,n,8,1"));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1Connection::everyBaudRateOfTheListReachesTheLine_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<uint>("speed"); // 0: a rate with no termios constant, not read back

    // Listed in the order of the baud list, because the position here becomes the index that is
    // chosen. A rate added to or moved in the window's list must change here and in the count
    // checked below.
    const QList<std::pair<QString, uint>> rates{
        {"2400", B2400},     {"9600", B9600},     {"19200", B19200},
        {"28800", 0},        {"57600", B57600},   {"115200", B115200},
        {"230400", B230400}, {"460800", B460800}, {"921600", B921600}};
    for (int i = 0; i < rates.size(); ++i)
        QTest::addRow("%s", qPrintable(rates[i].first)) << i << rates[i].first << rates[i].second;
}

// The terminal side's settings are shared by every descriptor open on it.
void TestForm1Connection::everyBaudRateOfTheListReachesTheLine()
{
    QFETCH(int, index);
    QFETCH(QString, entry);
    QFETCH(uint, speed);

    QCOMPARE(baudList_->count(), 9);
    QCOMPARE(baudList_->itemText(index), entry);
    Choose(comList_, 0);
    Choose(baudList_, index);
    clickConnect();
    QVERIFY(showsOpen());
    QCOMPARE(form_->comm().settings(), entry + ",n,8,1");
    // Checked on the QSerialPort itself, so that a settings string which never reached the port is
    // noticed. For 28800 this is the last check of the speed.
    QCOMPARE(form_->comm().findChild<QSerialPort *>()->baudRate(), entry.toInt());

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test, and
    // O_NONBLOCK keeps the open from waiting for a carrier.
    const int fd
        = ::open(QFile::encodeName(first_->portPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios attributes{};
    QCOMPARE(::tcgetattr(fd, &attributes), 0);
    ::close(fd);
    if (speed != 0) {
        // termios reports speeds as its B constants, so the comparison is with B9600 and not with
        // the number 9600.
        QCOMPARE(uint(cfgetospeed(&attributes)), speed);
        QCOMPARE(uint(cfgetispeed(&attributes)), speed);
    }
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1Connection::anEntryThatIsNotAPortIsRefused_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("closesThePort");

    // Text that is not a number is refused before anything happens to the open port; a number
    // the serial control does not know is refused after the port was closed for it.
    QTest::newRow("no number") << "COM" << false;
    QTest::newRow("letters") << "COMx1" << false;
    // 40000 is above 32767, the largest signed 16-bit value, while the 30000 of the next row fits
    // and is refused only because the table has no such port.
    QTest::newRow("beyond 16 bits") << "COM40000" << false;
    QTest::newRow("a number that is no port") << "COM30000" << true;
}

void TestForm1Connection::anEntryThatIsNotAPortIsRefused()
{
    QFETCH(QString, entry);
    QFETCH(bool, closesThePort);

    // Starts from an open port at index 1, so that going back to the last good entry differs from
    // falling back to index 0.
    Choose(comList_, 1);
    Choose(baudList_, 0);
    clickConnect();
    QVERIFY(showsOpen());
    const int accepted = form_->comm().commPort();

    auto *model = qobject_cast<QStandardItemModel *>(comList_->model());
    QVERIFY(model);
    // The bad entry is added to the list's own model, which takes ownership of the item, so it is
    // chosen in the same way as a real port.
    model->appendRow(new QStandardItem(entry));
    Choose(comList_, comList_->count() - 1);

    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: Invalid port."});
    QCOMPARE(comList_->currentIndex(), 1);
    QCOMPARE(form_->lastPortIndex(), 1);
    // The accepted number stays in both cases, even where the port behind it was closed.
    QCOMPARE(form_->comm().commPort(), accepted);
    QVERIFY(closesThePort ? showsClosed() : showsOpen());
}

void TestForm1Connection::aPortThatCannotOpenSaysWhyAndStaysClosed_data()
{
    QTest::addColumn<bool>("deviceGone");
    QTest::newRow("the device is gone") << true;
    QTest::newRow("another program holds the port") << false;
}

void TestForm1Connection::aPortThatCannotOpenSaysWhyAndStaysClosed()
{
    QFETCH(bool, deviceGone);

    // A link stands for the device node, which goes when the device is unplugged; a freed
    // pseudo-terminal's own path could be given to another one at once.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString node = dir.filePath("ttyGone");
    // The window is given only the link, so removing the link makes its port vanish while the
    // terminal itself stays alive.
    QVERIFY(QFile::link(first_->portPath(), node));
    Result<PortTable> table = PortTable::build({}, {PortCandidate{node, QString()}});
    QVERIFY(table);
    form_ = std::make_unique<Form1>(table.value(), prompts_);
    comList_ = Control<QComboBox>(*form_, "comList");
    baudList_ = Control<QComboBox>(*form_, "baudList");
    cmdConnect_ = Control<QPushButton>(*form_, "cmdConnect");

    // Declared outside the branch so that it keeps the port open until the test ends; inside the
    // else block it would let go before the click.
    CommControl other(TableOf({&*first_}));
    if (deviceGone) {
        QVERIFY(QFile::remove(node));
    } else {
        QVERIFY(other.setCommPort(other.ports().entries().at(0).number));
        QVERIFY(other.setPortOpen(true));
    }

    Choose(comList_, 0);
    Choose(baudList_, 0);
    clickConnect();
    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: Port not available."});
    QVERIFY2(!prompts_.messages[0].detail.isEmpty(), "the reason is shown as the detail");
    QVERIFY(showsClosed());
    // The settings were applied although the open failed: index 0 gives 2400.
    QCOMPARE(form_->comm().settings(), QString("2400,n,8,1"));
}

void TestForm1Connection::choosingAnotherPortWhileOpenClosesIt()
{
    Choose(comList_, 0);
    Choose(baudList_, 1);
    clickConnect();
    QVERIFY(showsOpen());

    Choose(comList_, 1);
    QVERIFY(showsClosed());
    // Closing the old port and taking over the new number both happen on the choice, before any
    // click.
    QCOMPARE(form_->comm().commPort(), form_->comm().ports().entries().at(1).number);
    QCOMPARE(form_->lastPortIndex(), 1);
    QVERIFY(prompts_.messages.isEmpty());

    // The new port opens only when asked.
    clickConnect();
    QVERIFY(showsOpen());
}

void TestForm1Connection::choosingTheSameEntryAgainDoesNothing()
{
    Choose(comList_, 1);
    Choose(baudList_, 1);
    clickConnect();
    QVERIFY(showsOpen());
    // Unlike a change of index, which closes an open port, repeating index 1 must leave the
    // connection alone.
    Choose(comList_, 1);
    QVERIFY(showsOpen());
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1Connection::resettingTheListToNoSelectionChoosesNoPort()
{
    Choose(comList_, 0);
    const int chosen = form_->comm().commPort();
    // Index -1 is how a combo box says that nothing is selected. It must not be looked up as a
    // port, so the number and the last index keep their values from index 0.
    Choose(comList_, -1);
    QCOMPARE(form_->comm().commPort(), chosen);
    QCOMPARE(form_->lastPortIndex(), 0);
    QVERIFY(prompts_.messages.isEmpty());
    QVERIFY(showsClosed());
}

void TestForm1Connection::aLostDeviceClosesAndSaysSoOnce()
{
    Choose(comList_, 0);
    Choose(baudList_, 1);
    clickConnect();
    QVERIFY(showsOpen());

    first_->closeDevice();
    // The loss is noticed through the event loop, so both the closed state and the message are
    // waited for instead of checked at once.
    QTRY_VERIFY(showsClosed());
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    // Whatever else the line reports afterwards is not told again.
    QTest::qWait(200);
    QCOMPARE(prompts_.messages.size(), 1);

    // The other port can be used as before.
    Choose(comList_, 1);
    // The baud rate chosen before the loss still stands, so a new port and one click are enough.
    clickConnect();
    QVERIFY(showsOpen());
}

// A board that streams while nobody reads it (a pseudo-terminal keeps what its device wrote)
// would otherwise hand every old frame over at once, stamped with the time of Connect.
void TestForm1Connection::framesThatWaitedBeforeConnectReachNothing()
{
    // Replaces the window from init() with one that has the features, since the plot and the
    // recorder are two of the places an old frame could reach.
    form_ = std::make_unique<Form1>(TableOf({&*first_}), prompts_, AllFeatures(prompts_));
    form_->show();
    comList_ = Control<QComboBox>(*form_, "comList");
    baudList_ = Control<QComboBox>(*form_, "baudList");
    cmdConnect_ = Control<QPushButton>(*form_, "cmdConnect");
    auto *plot = form_->feature<PlotCommand>();
    plot->action()->trigger();
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.csv");
    // The answer must be queued before the trigger, which asks for the file to record to.
    prompts_.fileAnswers.append(path);
    form_->feature<RecordCommand>()->action()->trigger();
    QVERIFY(form_->feature<RecordCommand>()->recording());

    // Fifty frames of two values each, from 1, 1 up to 50, 50. They are written before Connect, so
    // they wait in the terminal.
    QByteArray waited;
    for (int k = 1; k <= 50; ++k)
        waited += FrameBytes({float(k), float(k)});
    QVERIFY(WriteDevice(*first_, waited));
    Choose(comList_, 0);
    Choose(baudList_, 1);
    clickConnect();
    QVERIFY(showsOpen());
    // One value only, and outside 1 to 50, so this frame cannot be confused with a waiting one.
    // Bytes arrive in order, so once 99 shows, any older frame would already have been handled.
    QVERIFY(WriteDevice(*first_, FrameBytes({99})));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("99"));

    // The second label still has its caption; a waiting frame would have brought a second value
    // for it.
    QCOMPARE(form_->lblIn(1)->text(), QString("Value 2"));
    const ReceiveCounters counts = form_->receivedStream().counters();
    QCOMPARE(counts.frames, quint64(1));
    // The dropped bytes are not counted either: the total is the length of the single new frame.
    QCOMPARE(counts.bytes, quint64(FrameBytes({99}).size()));
    QCOMPARE(plot->history()->frames(), std::uint64_t(1));
    // The second trigger ends the recording, before the file is read back.
    form_->feature<RecordCommand>()->action()->trigger();
    QCOMPARE(RowTexts(ReadAll(path)), QStringList({"in 1 99"}));
    QVERIFY(prompts_.messages.isEmpty());
    plot->window()->close();
}

QTEST_MAIN(TestForm1Connection)
#include "tst_form1_connection.moc"
