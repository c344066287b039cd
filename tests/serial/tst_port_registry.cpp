/*
 * Checks that a port's number stays with its device while ports come and go, first on the registry
 * alone and then through the watch that feeds it new scans. A registry starts from one scan plus
 * paths given separately; afterwards update() brings a new scan, checkGiven() looks at the given
 * paths again, and hold() keeps one number listed while its device is away. The tests turn the
 * resulting list into one line of text, so that numbers, paths, order and the gone mark are
 * compared together. Discovered ports are mere names in a short notation, while given paths lead
 * to real pseudo-terminals, often through a link.
 */
#include "serial/port_registry.h"
#include "serial/port_watch.h"
#include "support/pty_line.h"
#include "support/scripted_discovery.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace sdx;
using namespace sdx::test;

namespace {

// "COM101=/dev/ttyUSB0", with " gone" for an entry whose device has gone.
QString listing(const PortTable &table)
{
    // Entries are joined in the table's own order, so a comparison checks the order too. An empty
    // table gives an empty string, which the rows below write as "".
    QStringList names;
    for (const PortEntry &entry : table.entries())
        names.append(entry.name + QLatin1Char('=') + entry.device
                     + (entry.present ? QString() : QStringLiteral(" gone")));
    return names.join(QLatin1Char(' '));
}

QStringList devicesIn(const QString &scan)
{
    // Skipping empty parts makes the scan "" mean no devices; without it the scan would hold one
    // device with an empty name.
    return scan.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

PortRegistry registryOf(const QList<PortCandidate> &discovered,
                        const QList<PortCandidate> &given = {})
{
    Result<PortRegistry> made = PortRegistry::create(discovered, given);
    // QVERIFY returns from the function it stands in without a value, so it cannot be used here; a
    // registry that cannot be made ends the program with the reason instead.
    if (!made)
        qFatal("%s", qPrintable(made.reason()));
    return made.value();
}

} // namespace

class TestPortRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numbersStayWithTheirDevicesWhilePortsComeAndGo_data();
    void numbersStayWithTheirDevicesWhilePortsComeAndGo();
    void theHeldEntryStaysListedMarkedGone();
    void aGivenPathStaysListedAndIsOneEntryWhenItReturns();
    void aGivenPathTheSystemListsLaterIsStillOneEntry();
    void aHeldPseudoTerminalIsBackOnlyThroughItsLinkMadeAgain_data();
    void aHeldPseudoTerminalIsBackOnlyThroughItsLinkMadeAgain();
    void theWatchRescansOnChangeAndTellsOnlyWhatTheListShows();
};

// Each scan is what the system lists at that moment; after each, the list shows what is expected.
void TestPortRegistry::numbersStayWithTheirDevicesWhilePortsComeAndGo_data()
{
    // In a scan, "#A" gives the device serial number A and "@0403:6001" its ids. The expected text
    // at an index belongs to the scan at the same index, so both lists must be equally long.
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unplugged and plugged in again on the same path")
        << QStringList{"/dev/ttyUSB0#A", "", "/dev/ttyUSB0#A"}
        << QStringList{"COM101=/dev/ttyUSB0", "", "COM101=/dev/ttyUSB0"};
    // By its path /dev/ttyUSB2 would be COM103, but serial number A is already known as COM101,
    // and the known number wins over the path.
    QTest::newRow("back on a new path with its serial number")
        << QStringList{"/dev/ttyUSB0#A /dev/ttyUSB1#B", "/dev/ttyUSB1#B",
                       "/dev/ttyUSB1#B /dev/ttyUSB2#A"}
        << QStringList{"COM101=/dev/ttyUSB0 COM102=/dev/ttyUSB1", "COM102=/dev/ttyUSB1",
                       "COM101=/dev/ttyUSB2 COM102=/dev/ttyUSB1"};
    QTest::newRow("two devices trading paths")
        << QStringList{"/dev/ttyACM0#A /dev/ttyACM1#B", "", "/dev/ttyACM0#B /dev/ttyACM1#A"}
        << QStringList{"COM201=/dev/ttyACM0 COM202=/dev/ttyACM1", "",
                       "COM201=/dev/ttyACM1 COM202=/dev/ttyACM0"};
    // Device B sits on the path that would make it COM101, but that number belongs to A even while
    // A is away, so B gets 301, the first number after the kinds' ranges. B keeps it on moving to
    // /dev/ttyUSB1, whose own number 102 is free.
    QTest::newRow("a new device does not take the number of one gone")
        << QStringList{"/dev/ttyUSB0#A", "", "/dev/ttyUSB0#B", "/dev/ttyUSB0#A /dev/ttyUSB1#B"}
        << QStringList{"COM101=/dev/ttyUSB0", "", "COM301=/dev/ttyUSB0",
                       "COM101=/dev/ttyUSB0 COM301=/dev/ttyUSB1"};
    QTest::newRow("the same serial number from another maker is another device")
        << QStringList{"/dev/ttyUSB0#A@0403:6001", "", "/dev/ttyUSB0#A@1a86:7523"}
        << QStringList{"COM101=/dev/ttyUSB0", "", "COM301=/dev/ttyUSB0"};
    QTest::newRow("without a serial number the same path and ids are the same device")
        << QStringList{"/dev/ttyS0 /dev/ttyUSB0@1a86:7523", "/dev/ttyS0",
                       "/dev/ttyS0 /dev/ttyUSB0@1a86:7523"}
        << QStringList{"COM1=/dev/ttyS0 COM101=/dev/ttyUSB0", "COM1=/dev/ttyS0",
                       "COM1=/dev/ttyS0 COM101=/dev/ttyUSB0"};
    QTest::newRow("without a serial number other ids on the same path are another device")
        << QStringList{"/dev/ttyUSB0@1a86:7523", "", "/dev/ttyUSB0@10c4:ea60"}
        << QStringList{"COM101=/dev/ttyUSB0", "", "COM301=/dev/ttyUSB0"};
    // /dev/ttyUSB3 gets 101 + 3 = 104, although a port numbered 301 was there before it: numbers
    // by kind do not depend on when the port is found.
    QTest::newRow("a kind's number nobody had yet is taken by kind")
        << QStringList{"/dev/ttyUSB0#A /dev/ttyAMA0", "/dev/ttyUSB0#A /dev/ttyAMA0 /dev/ttyUSB3#B"}
        << QStringList{"COM101=/dev/ttyUSB0 COM301=/dev/ttyAMA0",
                       "COM101=/dev/ttyUSB0 COM104=/dev/ttyUSB3 COM301=/dev/ttyAMA0"};
    // The second scan names ttyAMA1 before rfcomm0, yet rfcomm0 gets 302, as its path sorts first.
    // It does not push ttyAMA0 off 301, which was given in an earlier scan.
    QTest::newRow("other kinds found later come after all, in path order within a scan")
        << QStringList{"/dev/ttyAMA0", "/dev/ttyAMA0 /dev/ttyAMA1 /dev/rfcomm0"}
        << QStringList{"COM301=/dev/ttyAMA0",
                       "COM301=/dev/ttyAMA0 COM302=/dev/rfcomm0 COM303=/dev/ttyAMA1"};
    // A shared serial number cannot tell the two apart, so the path has to. When only /dev/ttyUSB1
    // is left, it must stay COM102 and not be taken for COM101 on a new path.
    QTest::newRow("two adapters with one serial number stay two entries")
        << QStringList{"/dev/ttyUSB0#X /dev/ttyUSB1#X", "/dev/ttyUSB1#X",
                       "/dev/ttyUSB0#X /dev/ttyUSB1#X"}
        << QStringList{"COM101=/dev/ttyUSB0 COM102=/dev/ttyUSB1", "COM102=/dev/ttyUSB1",
                       "COM101=/dev/ttyUSB0 COM102=/dev/ttyUSB1"};
    QTest::newRow("a device listed twice in one scan is one entry")
        << QStringList{"", "/dev/ttyUSB0#A /dev/ttyUSB0#A"}
        << QStringList{"", "COM101=/dev/ttyUSB0"};
}

void TestPortRegistry::numbersStayWithTheirDevicesWhilePortsComeAndGo()
{
    QFETCH(QStringList, scans);
    QFETCH(QStringList, expected);

    // The first scan builds the registry and the later ones go through update(), so both ways of
    // numbering are covered.
    PortRegistry registry = registryOf(Devices(devicesIn(scans.first())));
    QCOMPARE(listing(registry.listed()), expected.first());
    for (qsizetype i = 1; i < scans.size(); ++i) {
        const QString before = listing(registry.listed());
        const bool changed = registry.update(Devices(devicesIn(scans[i])));
        QCOMPARE(listing(registry.listed()), expected[i]);
        // update() has to report a change exactly when the visible list differs. A repeated scan
        // that leaves the list as it was must return false.
        QCOMPARE(changed, before != expected[i]);
    }
}

void TestPortRegistry::theHeldEntryStaysListedMarkedGone()
{
    PortRegistry registry = registryOf(Devices({"/dev/ttyUSB0#A", "/dev/ttyACM0#B"}));
    // hold() too returns whether the list changed. The device is present and listed already, so
    // holding it changes nothing yet.
    QVERIFY(!registry.hold(101));
    QVERIFY(registry.update(Devices({"/dev/ttyACM0#B"})));
    QCOMPARE(listing(registry.listed()), "COM101=/dev/ttyUSB0 gone COM201=/dev/ttyACM0");

    // Back on another path while still held: the same entry, no longer marked.
    QVERIFY(registry.update(Devices({"/dev/ttyUSB4#A", "/dev/ttyACM0#B"})));
    QCOMPARE(listing(registry.listed()), "COM101=/dev/ttyUSB4 COM201=/dev/ttyACM0");
    // The path to open has to follow the device to ttyUSB4; with the old one the next opening
    // would miss it.
    QCOMPARE(registry.listed().find(101)->openPath, OpenPath("/dev/ttyUSB4"));

    QVERIFY(registry.update(Devices({"/dev/ttyACM0#B"})));
    // Holding 0 lets go of the entry. As its device is away it leaves the list at once, hence the
    // true.
    QVERIFY(registry.hold(0));
    QCOMPARE(listing(registry.listed()), "COM201=/dev/ttyACM0");
    // Gone and no longer listed, but still known: its number is not given away.
    QCOMPARE(listing(registry.known()), "COM101=/dev/ttyUSB4 gone COM201=/dev/ttyACM0");
}

void TestPortRegistry::aGivenPathStaysListedAndIsOneEntryWhenItReturns()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("board"));
    // The optional lets the test close the terminal halfway, by reset(), while the registry still
    // knows its path.
    std::optional<PseudoTerminal> first(MakeTerminal());
    QVERIFY(QFile::link(first->portPath(), link));
    PortRegistry registry = registryOf(Devices({"/dev/ttyAMA0"}),
                                       {PortCandidate{link, QStringLiteral("Test board")}});
    QCOMPARE(listing(registry.listed()), "COM301=/dev/ttyAMA0 COM302=" + link);
    // The entry shows the link as it was given, but is opened through the terminal the link leads
    // to.
    QCOMPARE(registry.listed().find(302)->openPath, first->portPath());

    QVERIFY(QFile::remove(link));
    first.reset();
    // Nothing is held here: a given path stays listed because it was given, and checkGiven()
    // notices the loss without a new scan.
    QVERIFY(registry.checkGiven());
    QCOMPARE(listing(registry.listed()), "COM301=/dev/ttyAMA0 COM302=" + link + " gone");

    // A port of another kind found meanwhile comes after the given one.
    QVERIFY(registry.update(Devices({"/dev/ttyAMA0", "/dev/rfcomm0"})));
    QCOMPARE(listing(registry.listed()),
             "COM301=/dev/ttyAMA0 COM302=" + link + " gone COM303=/dev/rfcomm0");

    // Back at the same path, leading to another terminal.
    const PseudoTerminal second = MakeTerminal();
    QVERIFY(QFile::link(second.portPath(), link));
    QVERIFY(registry.checkGiven());
    QCOMPARE(listing(registry.listed()),
             "COM301=/dev/ttyAMA0 COM302=" + link + " COM303=/dev/rfcomm0");
    // The entry is recognised by the link's path, so number and description stay while the path to
    // open is now the second terminal's.
    QCOMPARE(registry.listed().find(302)->openPath, second.portPath());
    QCOMPARE(registry.listed().find(302)->description, QStringLiteral("Test board"));
    QVERIFY(!registry.checkGiven());
}

void TestPortRegistry::aGivenPathTheSystemListsLaterIsStillOneEntry()
{
    const PseudoTerminal pty = MakeTerminal();
    PortRegistry registry = registryOf({}, {PortCandidate{pty.portPath(), QString()}});
    QCOMPARE(listing(registry.listed()), "COM301=" + pty.portPath());

    // The scan names the same path, now with a serial number. The path alone has to match it to
    // the given entry, or the terminal would be listed a second time.
    QVERIFY(!registry.update(Devices({pty.portPath() + "#S1"})));
    QCOMPARE(listing(registry.listed()), "COM301=" + pty.portPath());
    // An empty scan drops discovered ports, but a given path does not depend on being discovered.
    QVERIFY(!registry.update({}));
    QCOMPARE(listing(registry.listed()), "COM301=" + pty.portPath());
}

void TestPortRegistry::aHeldPseudoTerminalIsBackOnlyThroughItsLinkMadeAgain_data()
{
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<bool>("linkMadeAgain");
    QTest::addColumn<bool>("back");
    QTest::newRow("a raw path taken by another terminal") << false << false << false;
    // The link still exists and leads to a terminal again, but to a stranger's that got the same
    // number, so it must not count as the device's return.
    QTest::newRow("a link left as it was") << true << false << false;
    QTest::newRow("a link made again") << true << true << true;
}

// The lost terminal's number goes to the next terminal anyone opens: this test's, here, as it
// opens terminals until one has that number, as another program's would.
void TestPortRegistry::aHeldPseudoTerminalIsBackOnlyThroughItsLinkMadeAgain()
{
    QFETCH(bool, viaLink);
    QFETCH(bool, linkMadeAgain);
    QFETCH(bool, back);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("board"));
    std::optional<PseudoTerminal> first(MakeTerminal());
    const QString number = first->portPath();
    if (viaLink)
        QVERIFY(QFile::link(number, link));
    const QString given = viaLink ? link : number;
    PortRegistry registry = registryOf({}, {PortCandidate{given, QString()}});
    registry.hold(301);
    QCOMPARE(listing(registry.listed()), "COM301=" + given);

    first.reset();
    // With true as its second argument, hold() marks the entry as gone at once, with no scan or
    // check in between.
    registry.hold(301, true);
    QCOMPARE(listing(registry.listed()), "COM301=" + given + " gone");

    std::vector<PseudoTerminal> others;
    // The terminals opened stay open in the vector, so each try gets a different number until the
    // freed one turns up. 64 tries bound the loop in case another program holds it.
    while (others.size() < 64 && (others.empty() || others.back().portPath() != number))
        others.push_back(MakeTerminal());
    if (others.back().portPath() != number)
        QSKIP("another program keeps taking the freed terminal number");
    if (linkMadeAgain) {
        // The new link has the same path and the same target as the old one. That it was made
        // again is the whole difference from the row before.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(number, link));
    }
    registry.checkGiven();
    QCOMPARE(listing(registry.listed()), "COM301=" + given + (back ? "" : " gone"));

    // Let go of, the path is a port like any other again.
    registry.hold(0);
    // The terminals in the vector have to be open still, as the path must lead to a terminal for
    // the entry to lose its mark.
    registry.checkGiven();
    QCOMPARE(listing(registry.listed()), "COM301=" + given);
}

void TestPortRegistry::theWatchRescansOnChangeAndTellsOnlyWhatTheListShows()
{
    auto source = std::make_unique<ScriptedDiscovery>();
    // The watch takes over the object, but the reference goes on pointing to it, which is how the
    // test scripts later scans. It is good for as long as the watch keeps its source.
    ScriptedDiscovery &system = *source;
    system.listed = Devices({"/dev/ttyUSB0#A"});
    // Ports are read through the reference, not through the pointer: the order in which the
    // arguments are evaluated is not fixed, and the pointer may already be empty.
    PortWatch watch(registryOf(system.ports()), std::move(source));
    QSignalSpy changes(&watch, &PortWatch::portsChanged);

    system.plug(Devices({"/dev/ttyUSB0#A", "/dev/ttyACM0#B"}));
    // The count is checked without running an event loop, so the watch has to rescan and signal
    // before plug() returns.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(listing(watch.listed()), "COM101=/dev/ttyUSB0 COM201=/dev/ttyACM0");

    // The same list again, as after an event for a port that is not a serial one.
    system.plug(Devices({"/dev/ttyUSB0#A", "/dev/ttyACM0#B"}));
    QCOMPARE(changes.count(), 1);

    watch.hold(201);
    system.plug(Devices({"/dev/ttyUSB0#A"}));
    // One more than before covers both calls: holding a port that is present signals nothing, and
    // its loss signals once because the entry is now marked gone.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(listing(watch.listed()), "COM101=/dev/ttyUSB0 COM201=/dev/ttyACM0 gone");
    QVERIFY(watch.find(201));
    QVERIFY(!watch.find(201)->present);

    watch.hold(0);
    // Letting go removes the gone entry from the list, and that alone is a change to be told.
    QCOMPARE(changes.count(), 3);
    QCOMPARE(listing(watch.listed()), "COM101=/dev/ttyUSB0");
    QVERIFY2(watch.find(201), "a port gone is still known");

    const int scans = system.scans;
    watch.refresh();
    // refresh() scans once even though no event came, and stays silent because the list is the
    // same.
    QCOMPARE(system.scans, scans + 1);
    QCOMPARE(changes.count(), 3);
}

QTEST_GUILESS_MAIN(TestPortRegistry)
#include "tst_port_registry.moc"
