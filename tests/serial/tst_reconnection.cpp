/*
 * Drives a port connection over pseudo-terminals and checks what becomes of it when the device
 * under it disappears and returns. Board creates and removes the device, and Stage builds the
 * watch, control, connection and receiver around a scripted port list. A loss travels from the
 * control through the receiver's event hook to the connection, whose reply Stage keeps in
 * messages; the connection then waits or closes, depending on whether reconnecting is on. The
 * tests alternate between changing the device and running the event loop, because retries happen
 * only while the loop runs. The last test leaves ports aside and covers how the reconnect
 * preference is stored.
 */
#include "comm_test_support.h"
#include "serial/port_connection.h"
#include "serial/port_watch.h"
#include "serial/reconnect_preference.h"
#include "support/scripted_discovery.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <termios.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;
using State = PortConnection::State;

namespace {

// Long enough for the retry timer to look several times.
constexpr int kSeveralRetriesMs = 4 * PortConnection::kRetryMs;

// A device behind a link that the test makes: unplugging removes the link and the terminal (the
// program sees the line hang up), plugging in makes a new terminal at the same path.
struct Board {
    // The board starts plugged in, so a Stage built right after it finds a device at the path.
    explicit Board(const QString &path) : link(path) { plug(); }

    void plug()
    {
        // The optional is refilled with a new terminal, usually under another /dev/pts name, so
        // only the link's path stays the same across an unplugging. The link must be gone before
        // this runs, since QFile::link does not overwrite an existing name and the failure ends
        // the test program.
        pty.emplace(MakeTerminal());
        if (!QFile::link(pty->portPath(), link))
            qFatal("cannot link %s", qPrintable(link));
    }
    void unplug()
    {
        // The path goes first and the terminal after it, so when the line hangs up there is
        // nothing left at the path to open.
        QFile::remove(link);
        pty.reset();
    }
    // Valid only while plugged in, because unplug() empties the optional; after plug() the
    // descriptor belongs to the new terminal and must be asked for again.
    int fd() const { return pty->deviceFd(); }

    QString link;
    std::optional<PseudoTerminal> pty;
};

// The serial control, the port watch and the connection as the window wires them, over the
// given --port paths and a scripted system list. Loss notifications go to the connection, and the
// messages it answers with are kept.
struct Stage {
    explicit Stage(const QList<PortCandidate> &given, const QList<PortCandidate> &system = {})
    {
        auto source = std::make_unique<ScriptedDiscovery>();
        // The watch takes ownership of the source below, so this plain pointer is kept for the
        // tests to change the list with. It stays usable as long as the watch holds the source.
        discovery = source.get();
        discovery->listed = system;
        Result<PortRegistry> registry = PortRegistry::create(system, given);
        if (!registry)
            qFatal("%s", qPrintable(registry.reason()));
        watch = std::make_unique<PortWatch>(registry.value(), std::move(source));
        comm = std::make_unique<CommControl>(watch->known());
        connection = std::make_unique<PortConnection>(*comm);
        connection->setWatch(watch.get());
        receiver = std::make_unique<Receiver>(*comm);
        // An answer is appended even when its text is empty, so messages counts the losses
        // reported: one silent loss leaves a single empty string, not an empty list.
        receiver->onEvent = [this](CommEvent event) {
            if (event == CommEvent::DeviceLost)
                messages.append(connection->deviceLost().message);
        };
    }

    // Goes the way a user would: choose the port in a row, then toggle it open. Row 0 suits the
    // tests with one given path, and baud index 2 is the 19200 that the first test reads back from
    // the terminal. Toggling is only an opening while the connection is closed; during a wait it
    // ends the wait.
    bool connect(int row = 0, int baudIndex = 2)
    {
        const PortEntry entry = watch->listed().entries().at(row);
        const ConnectionReply chosen = connection->choosePort(entry.number);
        const ConnectionReply opened = connection->toggle(entry.number, baudIndex);
        if (!opened.message.isEmpty())
            qWarning("%s: %s", qPrintable(opened.message), qPrintable(opened.detail));
        return chosen.message.isEmpty() && opened.message.isEmpty() && comm->portOpen();
    }

    // The window's LastPortIndex: the row of the accepted port in the list; -1 for none.
    int acceptedRow() const
    {
        // The rows are copied once, so the whole search runs over one state of the list.
        const QList<PortEntry> rows = watch->listed().entries();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            // A number of 0 stands for no accepted port and must not match any row, hence the test
            // before the comparison.
            if (connection->acceptedPort() != 0 && rows[row].number == connection->acceptedPort())
                return int(row);
        }
        return -1;
    }

    // Finds a row by its device path, so that a test need not rely on the order in which the list
    // sorts its entries; -1 when the path is not listed.
    int rowOf(const QString &device) const
    {
        const QList<PortEntry> rows = watch->listed().entries();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows[row].device == device)
                return int(row);
        }
        return -1;
    }

    bool waitForState(State state)
    {
        // qWaitFor runs the event loop, which is what lets hang-ups, retries and timers be
        // handled. It returns at once if the state already holds and gives up after five seconds.
        return QTest::qWaitFor([&] { return connection->state() == state; }, 5000);
    }

    // What the device sends arrives, all of it.
    bool exchange(int fd, const QByteArray &bytes)
    {
        // The size is taken before writing, so earlier data does not count towards the new bytes.
        // Only the amount is checked here; the tests compare the contents themselves.
        const qsizetype before = receiver->data.size();
        return WriteDevice(fd, bytes)
               && QTest::qWaitFor([&] { return receiver->data.size() >= before + bytes.size(); },
                                  5000);
    }

    ScriptedDiscovery *discovery = nullptr;
    // The order of these members matters: they are destroyed from the last to the first, so the
    // receiver and the connection go before the control they refer to, and the control goes before
    // the watch whose known ports it was built with.
    std::unique_ptr<PortWatch> watch;
    std::unique_ptr<CommControl> comm;
    std::unique_ptr<PortConnection> connection;
    std::unique_ptr<Receiver> receiver;
    QStringList messages;
};

// Reads the speed by opening the terminal a second time. The settings belong to the terminal and
// not to a descriptor, so this sees what the control has set on its own one.
speed_t lineSpeed(const QString &path)
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, where a hang-up
    // would signal the process, and O_NONBLOCK keeps the open from waiting for a carrier.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios attributes{};
    ::tcgetattr(fd, &attributes);
    ::close(fd);
    return cfgetospeed(&attributes);
}

} // namespace

class TestReconnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aLinkThatVanishesAndReturnsIsReopenedWithItsSettings();
    void aUsbDeviceBackOnANewPathIsReopenedThere();
    void aDeviceBackButHeldElsewhereIsReopenedOnceFree();
    void withoutReconnectingALostLineIsClosedAndSaidOnce();
    void cancellingTheWaitReopensNothing_data();
    void cancellingTheWaitReopensNothing();
    void theListFollowsTheAcceptedEntryWhenRowsMove();
    void thePreferenceIsOffAtFirstAndKept();

private:
    QTemporaryDir dir_;
};

void TestReconnection::init()
{
    // The folder is shared by all tests of the class, so a link left behind by an earlier one is
    // removed before the next Board makes its own.
    QVERIFY(dir_.isValid());
    QFile::remove(dir_.filePath("board"));
}

void TestReconnection::aLinkThatVanishesAndReturnsIsReopenedWithItsSettings()
{
    Board board(dir_.filePath("board"));
    Stage stage({PortCandidate{board.link, QStringLiteral("Test board")}});
    // The spy is set up before connecting, so that the first change to Open is counted too.
    QSignalSpy states(stage.connection.get(), &PortConnection::stateChanged);
    stage.connection->setReconnect(true);
    QVERIFY(stage.connect());
    QCOMPARE(lineSpeed(board.pty->portPath()), speed_t(B19200));
    QVERIFY(stage.exchange(board.fd(), "before"));

    board.unplug();
    QVERIFY(stage.waitForState(State::Waiting));
    // While waiting, the connection still calls itself open although the control's port is closed:
    // the two answers differ on purpose, and the window can go on showing a held port.
    QVERIFY(stage.connection->open());
    QVERIFY(!stage.comm->portOpen());
    QVERIFY2(stage.connection->stateText().contains("COM301"),
             qPrintable(stage.connection->stateText()));
    // The open entry stays listed, marked gone.
    QCOMPARE(stage.watch->listed().entries().size(), 1);
    QVERIFY(!stage.watch->listed().entries().at(0).present);
    // With no device at the path the retries fail one after another, and none of them may end the
    // wait.
    QTest::qWait(kSeveralRetriesMs);
    QCOMPARE(stage.connection->state(), State::Waiting);

    board.plug();
    QVERIFY(stage.waitForState(State::Open));
    QVERIFY(stage.comm->portOpen());
    QVERIFY(stage.connection->stateText().isEmpty());
    // The new terminal began with its own default settings, so 19200 here was set by the reopening
    // and not left over from before.
    QCOMPARE(lineSpeed(board.pty->portPath()), speed_t(B19200));
    QVERIFY(stage.exchange(board.fd(), "after"));
    QVERIFY(stage.comm->output("sent").ok());
    QCOMPARE(ReadDevice(board.fd(), 4), QByteArray("sent"));

    QCOMPARE(stage.receiver->data, QByteArray("beforeafter"));
    // One loss, answered with an empty message: when the connection is going to wait, there is
    // nothing to tell the user at once.
    QCOMPARE(stage.messages, QStringList{QString()});
    QCOMPARE(states.count(), 3); // Open, Waiting, Open
    QVERIFY(stage.watch->listed().entries().at(0).present);

    // And once more: a second loss is waited for as the first.
    board.unplug();
    QVERIFY(stage.waitForState(State::Waiting));
    board.plug();
    QVERIFY(stage.waitForState(State::Open));
    QVERIFY(stage.exchange(board.fd(), "again"));
    QCOMPARE(stage.receiver->data, QByteArray("beforeafteragain"));
}

void TestReconnection::aUsbDeviceBackOnANewPathIsReopenedThere()
{
    std::optional<PseudoTerminal> pty(MakeTerminal());
    const QString first = dir_.filePath("ttyUSB0");
    const QString second = dir_.filePath("ttyUSB1");
    QVERIFY(QFile::link(pty->portPath(), first));
    const PortCandidate other{dir_.filePath("ttyOther"), QString(), QStringLiteral("B7")};
    const PortCandidate board{first, QStringLiteral("Board"), QStringLiteral("A1"), 0x2341, 0x0043};
    Stage stage({}, {board, other});
    stage.connection->setReconnect(true);
    // Index 4 gives 57600, checked after the move. It differs from the helper's default so that a
    // reopening at a fixed speed would show.
    QVERIFY(stage.connect(stage.rowOf(first), 4));
    const int number = stage.comm->commPort();
    QVERIFY(stage.exchange(pty->deviceFd(), "one"));

    QFile::remove(first);
    pty.reset();
    stage.discovery->plug({other});
    QVERIFY(stage.waitForState(State::Waiting));

    // Another device on the old path is not this board.
    pty.emplace(MakeTerminal());
    // A working terminal is put on the old path, so a connection that matched by path alone would
    // open it and leave Waiting. Only the candidate's details, C9 in place of A1, tell it apart.
    QVERIFY(QFile::link(pty->portPath(), first));
    stage.discovery->plug({other, PortCandidate{first, QString(), QStringLiteral("C9")}});
    QTest::qWait(kSeveralRetriesMs);
    QCOMPARE(stage.connection->state(), State::Waiting);

    // The board itself, on a new path.
    PseudoTerminal back = MakeTerminal();
    QVERIFY(QFile::link(back.portPath(), second));
    PortCandidate moved = board;
    moved.device = second;
    stage.discovery->plug({other, PortCandidate{first, QString(), QStringLiteral("C9")}, moved});
    QVERIFY(stage.waitForState(State::Open));
    // The port keeps its number while the device behind that number changes, so whoever holds the
    // number need not learn of the move.
    QCOMPARE(stage.comm->commPort(), number);
    QCOMPARE(stage.comm->ports().find(number)->device, second);
    QCOMPARE(lineSpeed(back.portPath()), speed_t(B57600));
    QVERIFY(stage.exchange(back.deviceFd(), "two"));
    QCOMPARE(stage.receiver->data, QByteArray("onetwo"));
}

void TestReconnection::aDeviceBackButHeldElsewhereIsReopenedOnceFree()
{
    Board board(dir_.filePath("board"));
    Stage stage({PortCandidate{board.link, QString()}});
    stage.connection->setReconnect(true);
    QVERIFY(stage.connect());
    board.unplug();
    QVERIFY(stage.waitForState(State::Waiting));

    // Another program takes the port as soon as it is back.
    board.plug();
    Line elsewhere;
    std::unique_ptr<CommControl> other = elsewhere.makeControl(board.link);
    // The port is taken without waiting after the plugging in, so that the stage's retry timer
    // does not get to it first.
    QVERIFY(other->setCommPort(kPort).ok());
    QVERIFY(other->setPortOpen(true).ok());
    QTest::qWait(kSeveralRetriesMs);
    QCOMPARE(stage.connection->state(), State::Waiting);

    // Nothing is plugged or listed anew at this point, so it is a repeated attempt that has to
    // find the port free.
    QVERIFY(other->setPortOpen(false).ok());
    QVERIFY(stage.waitForState(State::Open));
    QVERIFY(stage.exchange(board.fd(), "free"));
}

void TestReconnection::withoutReconnectingALostLineIsClosedAndSaidOnce()
{
    Board board(dir_.filePath("board"));
    Stage stage({PortCandidate{board.link, QString()}});
    QVERIFY(!stage.connection->reconnect());
    QVERIFY(stage.connect());
    QVERIFY(stage.exchange(board.fd(), "before"));

    board.unplug();
    QVERIFY(stage.waitForState(State::Closed));
    QVERIFY(!stage.connection->open());
    QCOMPARE(stage.messages, QStringList{"Error: Connection lost."});
    QVERIFY(stage.connection->stateText().isEmpty());

    board.plug();
    // The given paths are looked at directly, besides the waiting, so the board's return has every
    // chance to cause a reopening that must not come.
    stage.watch->checkGiven();
    QTest::qWait(kSeveralRetriesMs);
    QCOMPARE(stage.connection->state(), State::Closed);
    QVERIFY(!stage.comm->portOpen());
    QCOMPARE(stage.messages.size(), 1);
    // Connecting by hand works as before.
    QVERIFY(stage.connect());
    QVERIFY(stage.exchange(board.fd(), "after"));
}

void TestReconnection::cancellingTheWaitReopensNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("another port chosen") << "choose";
    QTest::newRow("reconnecting turned off") << "off";
}

void TestReconnection::cancellingTheWaitReopensNothing()
{
    QFETCH(QString, how);

    Board board(dir_.filePath("board"));
    // Kept alive for the whole test, so that port 302, the second given path, names a device that
    // is there.
    const PseudoTerminal spare = MakeTerminal();
    Stage stage({PortCandidate{board.link, QString()}, PortCandidate{spare.portPath(), QString()}});
    stage.connection->setReconnect(true);
    QVERIFY(stage.connect());
    board.unplug();
    QVERIFY(stage.waitForState(State::Waiting));

    // Stays empty in the "off" case, where setReconnect gives no reply, so the check below holds
    // for all three rows.
    ConnectionReply reply;
    if (how == "disconnect")
        reply = stage.connection->toggle(stage.watch->listed().entries().at(0).number, 2);
    else if (how == "choose")
        reply = stage.connection->choosePort(302);
    else
        stage.connection->setReconnect(false);
    QVERIFY(reply.message.isEmpty());
    QCOMPARE(stage.connection->state(), State::Closed);
    // No longer held: the gone link is listed as any given path that is not there.
    QVERIFY(!stage.watch->listed().entries().at(0).present);

    board.plug();
    QTest::qWait(kSeveralRetriesMs);
    QCOMPARE(stage.connection->state(), State::Closed);
    QVERIFY(!stage.comm->portOpen());
    // The one entry is the loss itself, answered silently because reconnecting was still on;
    // cancelling adds no message.
    QCOMPARE(stage.messages, QStringList{QString()});
}

void TestReconnection::theListFollowsTheAcceptedEntryWhenRowsMove()
{
    // Numbers are not rows: ttyACM0 is 201 and stands in row 1, ttyUSB1 is 102. The test tells the
    // two apart by moving the rows while the numbers stay.
    Stage stage({}, sdx::test::Devices({"/dev/ttyUSB1#A", "/dev/ttyACM0#B"}));
    QVERIFY(stage.connection->choosePort(201).message.isEmpty());
    QCOMPARE(stage.acceptedRow(), 1);

    // A port plugged in before it moves the accepted entry one row down.
    stage.discovery->plug(
        sdx::test::Devices({"/dev/ttyUSB0#C", "/dev/ttyUSB1#A", "/dev/ttyACM0#B"}));
    stage.connection->listed(stage.watch->listed());
    QCOMPARE(stage.acceptedRow(), 2);
    // Choosing that row again is the same port chosen again: nothing happens.
    QVERIFY(stage.connection->choosePort(201).message.isEmpty());
    QCOMPARE(stage.comm->commPort(), 201);

    // The accepted entry goes away: nothing is accepted, and the row it had is a new choice.
    stage.discovery->plug(sdx::test::Devices({"/dev/ttyUSB0#C", "/dev/ttyUSB1#A"}));
    stage.connection->listed(stage.watch->listed());
    // Row 1 now holds ttyUSB1. Had the connection remembered a row and not a number, choosing it
    // below could pass for choosing the same port again.
    QCOMPARE(stage.acceptedRow(), -1);
    QVERIFY(stage.connection->choosePort(102).message.isEmpty());
    QCOMPARE(stage.comm->commPort(), 102);
    QCOMPARE(stage.acceptedRow(), 1);
}

void TestReconnection::thePreferenceIsOffAtFirstAndKept()
{
    QTemporaryDir settings;
    // The path and both names must be set before the first QSettings is made, since a default-made
    // one takes its file from them. This keeps the test out of the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QCoreApplication::setOrganizationName(QStringLiteral("sdx-test"));
    QCoreApplication::setApplicationName(QStringLiteral("sdx"));

    QVERIFY(!ReconnectPreference());
    SetReconnectPreference(true);
    QVERIFY(ReconnectPreference());
    // The file being there shows that the preference reached the disk and does not live only in
    // memory.
    QVERIFY2(QFile::exists(QSettings().fileName()), qPrintable(QSettings().fileName()));
    QVERIFY2(QSettings().fileName().startsWith(settings.path()),
             qPrintable(QSettings().fileName()));
    SetReconnectPreference(false);
    QVERIFY(!ReconnectPreference());
}

// Makes a main with a QCoreApplication, whose event loop the timers need, but without a display.
QTEST_GUILESS_MAIN(TestReconnection)
#include "tst_reconnection.moc"
