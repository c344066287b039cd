/*
 * Checks the table that is built in one call from the ports the system found and the paths given
 * besides. Found ports are numbered by kind: 16550 ports from 1, USB adapters from 101, ACM
 * devices from 201, and others from 301 in path order. Given ports follow after those in the order
 * given, and one bad path among them refuses the whole table. Found ports may be made-up names, as
 * building does not need them to exist, while given ones have to be real terminals, so the tests
 * open pseudo-terminals for them.
 */
#include "serial/port_discovery.h"
#include "serial/port_table.h"
#include "support/pty_line.h"
#include "support/scripted_discovery.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <vector>

using namespace sdx;
using sdx::test::Devices;
using sdx::test::MakeTerminal;

namespace {

QStringList namesOf(const PortTable &table)
{
    QStringList names;
    for (const PortEntry &entry : table.entries())
        names.append(entry.name + QLatin1Char('=') + entry.device);
    return names;
}

// The caller has to keep the vector until the table is built: the terminals close with it, and
// their paths then lead to no terminal.
std::vector<PseudoTerminal> terminals(int count)
{
    std::vector<PseudoTerminal> made;
    for (int i = 0; i < count; ++i)
        made.push_back(MakeTerminal());
    return made;
}

} // namespace

class TestPortTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void discoveredPortIsNumberedByItsKind_data();
    void discoveredPortIsNumberedByItsKind();
    void numbersDoNotDependOnTheOrderTheSystemListsPortsIn();
    void extraPortsFollowEverythingInTheOrderGiven_data();
    void extraPortsFollowEverythingInTheOrderGiven();
    void extraPortKeepsThePathGivenAndItsDescription();
    void portGivenTwiceIsListedOnce();
    void badExtraPathIsRefusedWithAMessageNamingIt_data();
    void badExtraPathIsRefusedWithAMessageNamingIt();
    void everyNumberFitsASixteenBitInteger();
    void theSystemsOwnPortsMakeAValidTable();
};

void TestPortTable::discoveredPortIsNumberedByItsKind_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("number");

    QTest::newRow("first 16550 port") << "/dev/ttyS0" << 1;
    QTest::newRow("second 16550 port") << "/dev/ttyS1" << 2;
    // The number is the index plus one, so ttyS99 gets 100, the last before the USB adapters.
    // ttyS100 would get 101, which is ttyUSB0's, and is therefore treated as another kind below.
    QTest::newRow("last 16550 port in range") << "/dev/ttyS99" << 100;
    QTest::newRow("first USB adapter") << "/dev/ttyUSB0" << 101;
    QTest::newRow("eighth USB adapter") << "/dev/ttyUSB7" << 108;
    QTest::newRow("first ACM device") << "/dev/ttyACM0" << 201;
    QTest::newRow("last ACM device in range") << "/dev/ttyACM99" << 300;
    QTest::newRow("board UART is another kind") << "/dev/ttyAMA0" << 301;
    QTest::newRow("16550 port past its range") << "/dev/ttyS100" << 301;
    // Read as a number, 01 would give COM102, the same as /dev/ttyUSB1, so such a name must not
    // count as a USB adapter.
    QTest::newRow("leading zero is another kind") << "/dev/ttyUSB01" << 301;
    QTest::newRow("outside /dev is another kind") << "/tmp/ttyUSB0" << 301;
}

void TestPortTable::discoveredPortIsNumberedByItsKind()
{
    QFETCH(QString, device);
    QFETCH(int, number);

    const Result<PortTable> table = PortTable::build(Devices({device}));
    QVERIFY2(table.ok(), qPrintable(table.reason()));
    QCOMPARE(table->entries().size(), 1);
    const PortEntry &entry = table->entries().first();
    QCOMPARE(entry.number, number);
    QCOMPARE(entry.name, QStringLiteral("COM%1").arg(number));
    QCOMPARE(entry.device, device);
    QCOMPARE(entry.description, QStringLiteral("about ") + device);
    // find() returns the address of the entry in the table itself, not of a copy, so the pointer
    // is good for no longer than the table.
    QCOMPARE(table->find(number), &entry);
}

void TestPortTable::numbersDoNotDependOnTheOrderTheSystemListsPortsIn()
{
    // Eight names but seven ports: /dev/ttyS3 is there twice, and must end up as one entry
    // wherever the shuffle puts the two.
    QStringList devices = {"/dev/ttyUSB1", "/dev/ttyS3", "/dev/rfcomm0", "/dev/ttyACM0",
                           "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyS3"};
    const QStringList expected = {
        "COM1=/dev/ttyS0",     "COM4=/dev/ttyS3",     "COM101=/dev/ttyUSB0", "COM102=/dev/ttyUSB1",
        "COM201=/dev/ttyACM0", "COM301=/dev/rfcomm0", "COM302=/dev/ttyAMA0"};
    // The fixed seed makes a failing order come up again on the next run.
    std::mt19937 shuffler(20240);
    for (int order = 0; order < 100; ++order) {
        std::shuffle(devices.begin(), devices.end(), shuffler);
        const Result<PortTable> table = PortTable::build(Devices(devices));
        QVERIFY2(table.ok(), qPrintable(table.reason()));
        QCOMPARE(namesOf(*table), expected);
    }
}

void TestPortTable::extraPortsFollowEverythingInTheOrderGiven_data()
{
    QTest::addColumn<QStringList>("discovered");
    QTest::addColumn<int>("firstExtra");

    QTest::newRow("no ports found") << QStringList() << 301;
    // /dev/ttyACM99 has number 300, the last of its range, so the first given port still gets 301.
    QTest::newRow("only numbered kinds found")
        << QStringList{"/dev/ttyS0", "/dev/ttyUSB3", "/dev/ttyACM99"} << 301;
    // The two ports of other kinds take 301 and 302, which moves the first given port to 303.
    QTest::newRow("other kinds found")
        << QStringList{"/dev/ttyS0", "/dev/ttyAMA0", "/dev/rfcomm0"} << 303;
}

void TestPortTable::extraPortsFollowEverythingInTheOrderGiven()
{
    QFETCH(QStringList, discovered);
    QFETCH(int, firstExtra);

    const std::vector<PseudoTerminal> ptys = terminals(3);
    // Given in an order that differs from the order of their paths.
    const QStringList given = {ptys[2].portPath(), ptys[0].portPath(), ptys[1].portPath()};
    const Result<PortTable> table = PortTable::build(Devices(discovered), Devices(given));
    QVERIFY2(table.ok(), qPrintable(table.reason()));

    const QList<PortEntry> &entries = table->entries();
    // The sizes simply add up because no port here is both found and given, nor given twice.
    QCOMPARE(entries.size(), discovered.size() + given.size());
    for (qsizetype i = 0; i < given.size(); ++i) {
        // Found ports come first, so the given port i stands at discovered.size() + i. With three
        // found, the first given one is entry 3.
        const PortEntry &entry = entries[discovered.size() + i];
        QCOMPARE(entry.device, given[i]);
        QCOMPARE(entry.number, firstExtra + i);
        QCOMPARE(entry.name, QStringLiteral("COM%1").arg(firstExtra + i));
    }
}

void TestPortTable::extraPortKeepsThePathGivenAndItsDescription()
{
    std::vector<PseudoTerminal> ptys = terminals(2);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyV0"));
    QVERIFY(QFile::link(ptys[0].portPath(), link));

    const Result<PortTable> table
        = PortTable::build({}, {PortCandidate{link, QStringLiteral("Simulated device")},
                                PortCandidate{ptys[1].portPath(), QString()}});
    QVERIFY2(table.ok(), qPrintable(table.reason()));
    QCOMPARE(table->entries().size(), 2);
    // The link is kept as it was typed and not replaced by the terminal it leads to.
    QCOMPARE(table->entries()[0].device, link);
    QCOMPARE(table->entries()[0].description, QStringLiteral("Simulated device"));
    QCOMPARE(table->entries()[1].device, ptys[1].portPath());
    // An empty description is filled in with a standard text.
    QCOMPARE(table->entries()[1].description, QStringLiteral("Given with --port"));
}

void TestPortTable::portGivenTwiceIsListedOnce()
{
    std::vector<PseudoTerminal> ptys = terminals(2);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyV1"));
    QVERIFY(QFile::link(ptys[1].portPath(), link));

    // ptys[0] is also "found" by the system, ptys[1] is given by its path and by a link to it.
    const Result<PortTable> table = PortTable::build(
        Devices({ptys[0].portPath()}), Devices({ptys[1].portPath(), ptys[0].portPath(), link}));
    QVERIFY2(table.ok(), qPrintable(table.reason()));
    // The first terminal is numbered as found, so giving it again adds nothing. The second is
    // listed under the path given first, and the link, which leads to the same terminal, is
    // dropped without using up COM303.
    QCOMPARE(namesOf(*table),
             QStringList({"COM301=" + ptys[0].portPath(), "COM302=" + ptys[1].portPath()}));
}

void TestPortTable::badExtraPathIsRefusedWithAMessageNamingIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");

    QTest::newRow("missing path") << "missing"
                                  << "does not exist";
    QTest::newRow("link to nothing") << "dangling"
                                     << "does not exist";
    // The system reports a path through a regular file with another error than a missing name
    // (ENOTDIR, not ENOENT), but the user is to read the same reason.
    QTest::newRow("path through a regular file") << "plain.txt/x"
                                                 << "does not exist";
    QTest::newRow("regular file") << "plain.txt"
                                  << "not a terminal";
    QTest::newRow("directory") << "folder"
                               << "not a terminal";
    QTest::newRow("named pipe") << "fifo"
                                << "not a terminal";
    QTest::newRow("device that is no terminal") << "/dev/null"
                                                << "not a terminal";
}

void TestPortTable::badExtraPathIsRefusedWithAMessageNamingIt()
{
    QFETCH(QString, name);
    QFETCH(QString, why);

    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("9600,n,8,1\n");
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Nothing named "gone" is ever made, so the link exists while its target does not.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath("dangling")));
    // Opening a named pipe for reading normally waits until someone opens it for writing, so a
    // check that did just that would hang here.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);

    const std::vector<PseudoTerminal> good = terminals(1);
    // A name that starts with a slash is a path on the system itself; the others lie in the
    // temporary directory.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name);
    // The bad path comes after a good one, so this also shows that the good port does not save the
    // table.
    const Result<PortTable> table
        = PortTable::build(Devices({"/dev/ttyS0"}), Devices({good[0].portPath(), path}));
    QVERIFY(!table.ok());
    QVERIFY2(table.reason().contains(path), qPrintable(table.reason()));
    QVERIFY2(table.reason().contains(why), qPrintable(table.reason()));
}

void TestPortTable::everyNumberFitsASixteenBitInteger()
{
    // The index is padded to five digits so that path order is also counting order; without that,
    // ttyX10 would sort before ttyX2.
    QStringList devices;
    for (int i = 0; i < 33000; ++i)
        devices.append(QStringLiteral("/dev/ttyX%1").arg(i, 5, 10, QLatin1Char('0')));
    const Result<PortTable> table = PortTable::build(Devices(devices));
    QVERIFY2(table.ok(), qPrintable(table.reason()));
    // Numbers 301 to 32767 are enough for 32,467 ports of other kinds. The remaining 533 of the
    // 33,000 are left out, and the table is still valid.
    QCOMPARE(table->entries().last().number, 32767);
    QCOMPARE(table->entries().last().name, QStringLiteral("COM32767"));

    const std::vector<PseudoTerminal> ptys = terminals(1);
    // With the last number taken, a given port cannot get one. Unlike a found port it is not left
    // out silently: the table is refused and the reason names the path.
    const Result<PortTable> full
        = PortTable::build(Devices(devices), Devices({ptys[0].portPath()}));
    QVERIFY(!full.ok());
    QVERIFY2(full.reason().contains(ptys[0].portPath()), qPrintable(full.reason()));
}

void TestPortTable::theSystemsOwnPortsMakeAValidTable()
{
    const Result<PortTable> table = PortTable::build(DiscoverPorts());
    QVERIFY2(table.ok(), qPrintable(table.reason()));
    // What the system lists differs between machines and may be nothing, so just the rules that
    // hold for any list are checked: a device path, a number from 1 to 32767, the matching name,
    // and no number twice.
    QSet<int> numbers;
    for (const PortEntry &entry : table->entries()) {
        QVERIFY(!entry.device.isEmpty());
        QVERIFY2(entry.number > 0 && entry.number <= 32767, qPrintable(entry.device));
        QCOMPARE(entry.name, QStringLiteral("COM%1").arg(entry.number));
        QVERIFY2(!numbers.contains(entry.number), qPrintable(entry.name));
        numbers.insert(entry.number);
    }
}

QTEST_GUILESS_MAIN(TestPortTable)
#include "tst_port_table.moc"
