// The live port list and reconnection through the real window: the system's list played by a
// scripted discovery source, the line a real pseudo-terminal behind a link that the test removes
// and makes again at the same path (unplugging and plugging in the device).

#include "app/collect_dialog.h"
#include "app/form1.h"
#include "protocol/value_text.h"
#include "serial/port_watch.h"
#include "serial/reconnect_preference.h"
#include "support/collect_fixture.h"
#include "support/scripted_discovery.h"
#include "support/window_line.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTest>

using namespace sdx;
using namespace sdx::test;

namespace {

// Frame n of the test stream, and its line in the log.
QList<float> valuesOf(int n)
{
    return {float(n), float(n) * 0.5f, -1.0f};
}

QByteArray framesFrom(int first, int count)
{
    QByteArray bytes;
    for (int n = first; n < first + count; ++n)
        bytes += FrameBytes(valuesOf(n));
    return bytes;
}

QByteArray linesOf(const QList<int> &frames)
{
    QByteArray lines;
    // The line of frame 3 is the texts of 3, 1.5 and -1, each followed by a space, the last one
    // too, then CR LF.
    for (int n : frames) {
        for (float value : valuesOf(n))
            lines += ValueText(value).toUtf8() + ' ';
        lines += "\r\n";
    }
    return lines;
}

QList<int> range(int first, int count)
{
    QList<int> numbers;
    for (int n = first; n < first + count; ++n)
        numbers.append(n);
    return numbers;
}

} // namespace

// The window, terminal, prompts and log directory come from the base, which also starts runs. Each
// test calls start() for a window with a scripted system list, then plug() and unplug() play the
// device at link_: the terminal is a new one each time, the path stays the same, and that path is
// what the window reconnects to.
class TestForm1Ports : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup() { tearDown(); }

    void theListShowsPortsAsTheyComeAndGoAndKeepsTheSelection();
    void openingThePopupLooksAtTheSystemAgain();
    void theOpenEntryStaysListedMarkedGoneWhileWaited();
    void aCaptureCarriesOnAcrossAReconnection();
    void cancellingTheRunWhileWaitingEndsTheRunNotTheWait();
    void disconnectWhileWaitingReopensNothing();
    void withTheOptionOffALostLineIsClosedAsBefore();
    void theOptionIsOffAtFirstAndRemembered();

private:
    void start(const QList<PortCandidate> &system, bool reconnect);
    void plug();
    void unplug();
    QStringList rows() const;
    bool showsDisconnect() const;
    int rowOf(const QString &name) const;

    QTemporaryDir settings_;
    QString link_;
    // Not owned: the source belongs to the watch given to the window, so this pointer is good only
    // while that window lives. start() sets it again, with the two controls below.
    ScriptedDiscovery *system_ = nullptr;
    QComboBox *comList_ = nullptr;
    QPushButton *cmdConnect_ = nullptr;
};

void TestForm1Ports::initTestCase()
{
    QVERIFY(settings_.isValid());
    // Settings go to a temporary directory, so the remembered option neither reads nor changes the
    // settings of the user who runs the tests. The path is set before the first QSettings object
    // is made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("sdx-test"));
    QCoreApplication::setApplicationName(QStringLiteral("sdx"));
}

void TestForm1Ports::init()
{
    // The option is remembered between windows; clearing it lets each test start with it unset.
    QSettings().clear();
    QLocale::setDefault(QLocale::c());
    QVERIFY(dir_.isValid());
    link_ = dir_.filePath(QStringLiteral("board"));
    // QFile::link fails when the name exists, so a link left by the last test must go before
    // plug() makes a new one.
    QFile::remove(link_);
    prompts_ = ScriptedPrompts();
}

// The board is the --port path COM301 (or later, after the system's ports of other kinds).
void TestForm1Ports::start(const QList<PortCandidate> &system, bool reconnect)
{
    plug();
    auto source = std::make_unique<ScriptedDiscovery>();
    // Taken before the move below, after which source is empty; the tests need it to change the
    // system's list.
    system_ = source.get();
    system_->listed = system;
    Result<PortRegistry> registry
        = PortRegistry::create(system, {PortCandidate{link_, QStringLiteral("Test board")}});
    QVERIFY2(registry, qPrintable(registry.reason()));
    form_ = std::make_unique<Form1>(registry->listed(), prompts_);
    form_->watchPorts(std::make_unique<PortWatch>(registry.value(), std::move(source)));
    comList_ = Control<QComboBox>(*form_, "comList");
    cmdConnect_ = Control<QPushButton>(*form_, "cmdConnect");
    form_->mnuViewReconnect()->setChecked(reconnect);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestForm1Ports::plug()
{
    pty_ = MakeTerminal();
    QVERIFY(QFile::link(pty_->portPath(), link_));
}

void TestForm1Ports::unplug()
{
    // The path goes before the line does, so once the window notices the loss, a retry finds
    // nothing at the link.
    QVERIFY(QFile::remove(link_));
    pty_.reset();
}

QStringList TestForm1Ports::rows() const
{
    QStringList names;
    for (int row = 0; row < comList_->count(); ++row)
        names.append(comList_->itemText(row));
    return names;
}

bool TestForm1Ports::showsDisconnect() const
{
    // Matches both looks that offer Disconnect: open, with that word alone, and waiting, where the
    // text goes on with the port waited for. The baud list must be locked as well.
    return cmdConnect_->toolTip().startsWith(QLatin1String("Disconnect"))
           && !Control<QComboBox>(*form_, "baudList")->isEnabled();
}

int TestForm1Ports::rowOf(const QString &name) const
{
    return int(rows().indexOf(name));
}

void TestForm1Ports::theListShowsPortsAsTheyComeAndGoAndKeepsTheSelection()
{
    start(Devices({"/dev/ttyACM0#B"}), false);
    QCOMPARE(rows(), (QStringList{"COM201", "COM301"}));
    Choose(comList_, 0);

    // Plugged in after start-up, before the selected entry in the list.
    system_->plug(Devices({"/dev/ttyUSB0#C", "/dev/ttyACM0#B"}));
    QCOMPARE(rows(), (QStringList{"COM101", "COM201", "COM301"}));
    QCOMPARE(comList_->currentText(), QString("COM201"));
    // The port inserted above moved the selected row from 0 to 1; the remembered index must move
    // with it, or choosing the same port would look like a change.
    QCOMPARE(form_->lastPortIndex(), 1);
    // Choosing it again is the same port again: nothing to say.
    Choose(comList_, 1);
    QVERIFY(prompts_.messages.isEmpty());
    QCOMPARE(form_->comm().commPort(), 201);

    // The selected entry goes while not open: nothing selected, the Connect look.
    system_->plug(Devices({"/dev/ttyUSB0#C"}));
    QCOMPARE(rows(), (QStringList{"COM101", "COM301"}));
    QCOMPARE(comList_->currentIndex(), -1);
    QCOMPARE(form_->lastPortIndex(), -1);
    QCOMPARE(cmdConnect_->toolTip(), QString("Connect"));
    QTest::mouseClick(cmdConnect_, Qt::LeftButton);
    QCOMPARE(prompts_.messageTexts(), QStringList{"Please select a COM port."});

    // Back under its number; a new device never takes a number used before.
    system_->plug(Devices({"/dev/ttyUSB0#D", "/dev/ttyACM0#B"}));
    // The part after # tells devices apart: ttyUSB0 with D is not the ttyUSB0 with C that had
    // COM101, so it gets the unused COM302, while ttyACM0 with B gets COM201 back.
    QCOMPARE(rows(), (QStringList{"COM201", "COM301", "COM302"}));
    QCOMPARE(comList_->currentIndex(), -1);
    Choose(comList_, 0);
    QCOMPARE(form_->comm().commPort(), 201);
}

void TestForm1Ports::openingThePopupLooksAtTheSystemAgain()
{
    start({}, false);
    QCOMPARE(rows(), QStringList{"COM301"});
    // Only the list changes here; the window has to ask for it, and opening the popup makes it do
    // so. ttyUSB3 becomes COM104 as ttyUSB0 becomes COM101.
    system_->listed = Devices({"/dev/ttyUSB3#E"});
    comList_->showPopup();
    QCOMPARE(rows(), (QStringList{"COM104", "COM301"}));
    comList_->hidePopup();
    const auto *model = qobject_cast<const QStandardItemModel *>(comList_->model());
    QVERIFY(model);
    QCOMPARE(model->index(0, 1).data().toString(), QString("/dev/ttyUSB3"));
}

void TestForm1Ports::theOpenEntryStaysListedMarkedGoneWhileWaited()
{
    start(Devices({"/dev/ttyACM0#B"}), true);
    Connect(*form_, rowOf("COM301"));
    QVERIFY(form_->comm().portOpen());

    unplug();
    QTRY_VERIFY(!form_->comm().portOpen());
    QCOMPARE(rows(), (QStringList{"COM201", "COM301"}));
    QCOMPARE(comList_->currentText(), QString("COM301"));
    const auto *model = qobject_cast<const QStandardItemModel *>(comList_->model());
    const QModelIndex entry = model->index(rowOf("COM301"), 2);
    QVERIFY2(entry.data().toString().endsWith("(gone)"), qPrintable(entry.data().toString()));
    QVERIFY(entry.data(Qt::FontRole).value<QFont>().italic());
    QVERIFY(showsDisconnect());
    QVERIFY2(cmdConnect_->toolTip().contains("waiting for COM301"),
             qPrintable(cmdConnect_->toolTip()));
    // Long enough for several failed tries to reopen the path; none of them may bring a message.
    QTest::qWait(4 * PortConnection::kRetryMs);
    QVERIFY(prompts_.messages.isEmpty());

    plug();
    QTRY_VERIFY(form_->comm().portOpen());
    QCOMPARE(cmdConnect_->toolTip(), QString("Disconnect"));
    QVERIFY(!model->index(rowOf("COM301"), 2).data().toString().contains("(gone)"));
    QVERIFY(prompts_.messages.isEmpty());
}

// Frames 0-19 arrive and a frame is cut short by the unplugging; frames 20-29 are sent while
// the device is away (lost with it); frames 30-49 arrive after the return.
void TestForm1Ports::aCaptureCarriesOnAcrossAReconnection()
{
    start({}, true);
    Connect(*form_);
    const QString path = startRun(40);
    QVERIFY(dialog());

    send(framesFrom(0, 20));
    QTRY_COMPARE(dialog()->shownProgress(), 20);
    // A frame here is 17 bytes, so the first 8 are the start byte, the whole first value and two
    // bytes of the second.
    QVERIFY(WriteDevice(*pty_, framesFrom(20, 1).left(8)));
    // Gives the window time to read the piece before the terminal goes; progress cannot show it,
    // as the frame is not complete.
    QTest::qWait(50);
    unplug();
    QTRY_VERIFY(!form_->comm().portOpen());
    QVERIFY(showsDisconnect());
    QVERIFY(dialogControl<QPushButton>("CancelButton")->isEnabled());
    QTest::qWait(4 * PortConnection::kRetryMs);
    QCOMPARE(dialog()->shownProgress(), 20);

    plug();
    QTRY_VERIFY(form_->comm().portOpen());
    send(framesFrom(30, 20));
    QTRY_VERIFY(dialog() && dialog()->done());
    QCOMPARE(dialog()->shownProgress(), 40);
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QTRY_VERIFY(windowIsUsable());

    QCOMPARE(Body(ReadAll(path)), linesOf(range(0, 20) + range(30, 20)));
    QVERIFY(prompts_.messages.isEmpty());
    // The cut frame 20 leaves neither a line in the log nor a count of an unusable frame, though
    // its first bytes were sent.
    QCOMPARE(form_->receivedStream().counters().unusableFrames, 0u);
}

void TestForm1Ports::cancellingTheRunWhileWaitingEndsTheRunNotTheWait()
{
    start({}, true);
    Connect(*form_);
    const QString path = startRun(40);
    send(framesFrom(0, 5));
    unplug();
    QTRY_VERIFY(!form_->comm().portOpen());

    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    QTRY_VERIFY(windowIsUsable());
    // The run is over, so its log must be closed although the window still waits for the port.
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadAll(path)), linesOf(range(0, 5)));
    QVERIFY(showsDisconnect());

    plug();
    QTRY_VERIFY(form_->comm().portOpen());
    // Sent after the return; the cancelled run must not pick up again and add it to its log.
    send(framesFrom(5, 1));
    QCOMPARE(Body(ReadAll(path)), linesOf(range(0, 5)));
}

void TestForm1Ports::disconnectWhileWaitingReopensNothing()
{
    start({}, true);
    Connect(*form_);
    unplug();
    QTRY_VERIFY(!form_->comm().portOpen());
    QVERIFY(showsDisconnect());

    // The status bar says so too, marked, until Disconnect ends the wait.
    const auto port = [this] {
        return form_->statusFields()->field(QStringLiteral("port"));
    };
    QTRY_VERIFY2(port().text.startsWith("Connection lost: waiting for COM301"),
                 qPrintable(port().text));
    QVERIFY(port().alert);

    QTest::mouseClick(cmdConnect_, Qt::LeftButton);
    QCOMPARE(cmdConnect_->toolTip(), QString("Connect"));
    QTRY_COMPARE(port().text, QString("Closed"));
    plug();
    // The device is back and this lasts four retry intervals, so a wait that had not ended would
    // have reopened the port.
    QTest::qWait(4 * PortConnection::kRetryMs);
    QVERIFY(!form_->comm().portOpen());
    QCOMPARE(cmdConnect_->toolTip(), QString("Connect"));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1Ports::withTheOptionOffALostLineIsClosedAsBefore()
{
    start({}, false);
    Connect(*form_);
    const QString path = startRun(40);
    send(framesFrom(0, 5));
    unplug();
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    QVERIFY(!form_->comm().portOpen());
    QCOMPARE(cmdConnect_->toolTip(), QString("Connect"));

    plug();
    QTest::qWait(4 * PortConnection::kRetryMs);
    QVERIFY(!form_->comm().portOpen());
    QCOMPARE(prompts_.messages.size(), 1);
    // The run outlives the lost port and keeps its count; it stays open until Cancel, which then
    // frees the window.
    QCOMPARE(dialog()->shownProgress(), 5);
    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    QTRY_VERIFY(windowIsUsable());
    QCOMPARE(Body(ReadAll(path)), linesOf(range(0, 5)));
}

void TestForm1Ports::theOptionIsOffAtFirstAndRemembered()
{
    start({}, false);
    QAction *option = form_->mnuViewReconnect();
    const QList<QAction *> menus = form_->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[1]->text(), QString("&View"));
    QVERIFY(menus[1]->menu()->actions().contains(option));
    QCOMPARE(option->text(), QString("Re&connect automatically"));
    QVERIFY(option->isCheckable());
    QVERIFY(!option->isChecked());
    QVERIFY(!form_->connection().reconnect());

    option->trigger();
    QVERIFY(form_->connection().reconnect());
    // The choice is stored as soon as the option is triggered, not when the window closes, which
    // happens only below.
    QVERIFY(ReconnectPreference());
    form_.reset();
    pty_.reset();
    // start() plugs the board in again and needs the name free, so the link goes along with its
    // terminal.
    QFile::remove(link_);

    start({}, ReconnectPreference());
    // start() sets the option itself, so its window proves little about remembering; this second
    // one is left as constructed and can have the option only from the settings.
    Form1 again(TableOf({&*pty_}), prompts_);
    QVERIFY(again.mnuViewReconnect()->isChecked());
    QVERIFY(again.connection().reconnect());
}

QTEST_MAIN(TestForm1Ports)
#include "tst_form1_ports.moc"
