/*
 * Checks the serial control's port handling against a pseudo-terminal: choosing a port, opening
 * and closing it, applying settings, and the reasons given when something is refused. Each test
 * builds its own Line, whose control knows a single port, number 301, and reads at the device end
 * what the control wrote. A port has to be chosen before it can be opened, while settings may come
 * before or after opening. After most refusals the tests also check that the earlier state still
 * holds, often by sending bytes through the line.
 */
#include "comm_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace sdx;
using namespace sdx::test;

class TestCommControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensAndClosesTheChosenPort();
    void unknownPortNumberIsRefusedAndThePreviousKept();
    void openingWithoutAChosenPortFails();
    void malformedSettingsAreRefusedAndTheOldOnesKept_data();
    void malformedSettingsAreRefusedAndTheOldOnesKept();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void settingsTheOpenLineRefusesAreReportedAndTheOldOnesKept();
    void outputFailsWhileThePortIsClosed();
    void secondOpenOfTheSamePortSaysItIsInUse_data();
    void secondOpenOfTheSamePortSaysItIsInUse();
    void openingAnAbsentPortSaysSo();
    void openingWithoutPermissionSuggestsTheDialoutGroup();
};

void TestCommControl::opensAndClosesTheChosenPort()
{
    Line line;
    QVERIFY(!line.comm->portOpen());
    QVERIFY(line.open());
    QCOMPARE(line.comm->commPort(), kPort);
    QVERIFY(line.comm->portOpen());
    // Opening an open port and closing a closed one both succeed and change nothing, so callers
    // need not ask for the state first.
    QVERIFY(line.comm->setPortOpen(true).ok());
    QVERIFY(line.comm->portOpen());

    QVERIFY(line.comm->setPortOpen(false).ok());
    QVERIFY(!line.comm->portOpen());
    QVERIFY(line.comm->setPortOpen(false).ok());

    // Closing let go of the port: it opens again, and works.
    QVERIFY(line.comm->setPortOpen(true).ok());
    // Given in hex because the seven bytes include zeros, at which a plain string literal would be
    // cut short.
    QVERIFY(line.comm->output(Hex("FD0000007E03FF")).ok());
    QCOMPARE(ReadDevice(line.pty->deviceFd(), 7), Hex("FD0000007E03FF"));
}

void TestCommControl::unknownPortNumberIsRefusedAndThePreviousKept()
{
    Line line;
    QVERIFY(line.comm->setCommPort(kPort).ok());
    // 300 and 302 are the neighbours of the one port in the table, 32767 is the largest signed
    // 16-bit number, and 40000 lies beyond it.
    for (int number : {0, -1, 1, 300, 302, 32767, 40000}) {
        const Status refused = line.comm->setCommPort(number);
        QVERIFY2(!refused.ok(), qPrintable(QString::number(number)));
        QVERIFY(!refused.reason().isEmpty());
        QCOMPARE(line.comm->commPort(), kPort);
    }
    // Opens without choosing again, which shows that the earlier choice is still in force and not
    // merely reported.
    QVERIFY(line.comm->setPortOpen(true).ok());
}

void TestCommControl::openingWithoutAChosenPortFails()
{
    // Line::open() would choose the port first, so the control is opened directly.
    Line line;
    const Status opened = line.comm->setPortOpen(true);
    QVERIFY(!opened.ok());
    QVERIFY2(opened.reason().contains("choose a port"), qPrintable(opened.reason()));
    QVERIFY(!line.comm->portOpen());
}

// Each row breaks the form "baud,parity,data bits,stop bits" in one way: the number of parts, the
// separator, or the value of a single part. Number conversions often accept a leading sign or
// space, hence the rows with an otherwise good 9600.
void TestCommControl::malformedSettingsAreRefusedAndTheOldOnesKept_data()
{
    QTest::addColumn<QString>("settings");

    QTest::newRow("empty") << "";
    QTest::newRow("baud alone") << "9600";
    QTest::newRow("three parts") << "9600,n,8";
    QTest::newRow("five parts") << "9600,n,8,1,x";
    QTest::newRow("baud not a number") << "fast,n,8,1";
    QTest::newRow("baud zero") << "0,n,8,1";
    QTest::newRow("baud negative") << "-9600,n,8,1";
    QTest::newRow("baud with a sign") << "+9600,n,8,1";
    QTest::newRow("baud with a space") << " 9600,n,8,1";
    QTest::newRow("baud with a fraction") << "9600.5,n,8,1";
    // This is 2^32 + 1: cut down to 32 bits it would become 1 and pass for a positive rate.
    QTest::newRow("baud past 32 bits") << "4294967297,n,8,1";
    QTest::newRow("unknown parity") << "9600,x,8,1";
    QTest::newRow("parity spelt out") << "9600,none,8,1";
    QTest::newRow("nine data bits") << "9600,n,9,1";
    QTest::newRow("four data bits") << "9600,n,4,1";
    QTest::newRow("no stop bits") << "9600,n,8,0";
    QTest::newRow("three stop bits") << "9600,n,8,3";
    QTest::newRow("semicolons") << "9600;n;8;1";
}

void TestCommControl::malformedSettingsAreRefusedAndTheOldOnesKept()
{
    QFETCH(QString, settings);

    Line line;
    // Differs from the 9600 used in most rows, so settings that were taken over in part would show
    // in the comparison below.
    QVERIFY(line.comm->setSettings("19200,n,8,1").ok());
    // The same line is used for both passes: the string is refused while closed, then the port is
    // opened with the kept settings and the string is refused again while open.
    for (bool open : {false, true}) {
        if (open)
            QVERIFY(line.open());
        const Status refused = line.comm->setSettings(settings);
        QVERIFY(!refused.ok());
        // The reason has to show a well-formed example, so that the user sees the expected form.
        QVERIFY2(refused.reason().contains("9600,n,8,1"), qPrintable(refused.reason()));
        QCOMPARE(line.comm->settings(), QStringLiteral("19200,n,8,1"));
    }
}

// The values must have exactly the column types, as QTest checks them at run time; hence the uint
// casts around the termios constants and 0u for the rate that has none.
void TestCommControl::settingsReachTheLine_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("baud");
    QTest::addColumn<uint>("speed"); // 0: a rate with no termios constant, not read back
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::DataBits>("dataBits");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");

    QTest::newRow("2400 8N1") << "2400,n,8,1" << 2400 << uint(B2400) << QSerialPort::NoParity
                              << QSerialPort::Data8 << QSerialPort::OneStop;
    QTest::newRow("9600 8N1") << "9600,n,8,1" << 9600 << uint(B9600) << QSerialPort::NoParity
                              << QSerialPort::Data8 << QSerialPort::OneStop;
    QTest::newRow("19200 7E2") << "19200,e,7,2" << 19200 << uint(B19200) << QSerialPort::EvenParity
                               << QSerialPort::Data7 << QSerialPort::TwoStop;
    QTest::newRow("28800 without a termios constant")
        << "28800,n,8,1" << 28800 << 0u << QSerialPort::NoParity << QSerialPort::Data8
        << QSerialPort::OneStop;
    // Parity letters are accepted in either case, and settings() gives the string back as it was
    // written, here with the capital N.
    QTest::newRow("57600 upper case parity")
        << "57600,N,8,1" << 57600 << uint(B57600) << QSerialPort::NoParity << QSerialPort::Data8
        << QSerialPort::OneStop;
    QTest::newRow("115200 5O1") << "115200,o,5,1" << 115200 << uint(B115200)
                                << QSerialPort::OddParity << QSerialPort::Data5
                                << QSerialPort::OneStop;
    QTest::newRow("300 6M2") << "300,m,6,2" << 300 << uint(B300) << QSerialPort::MarkParity
                             << QSerialPort::Data6 << QSerialPort::TwoStop;
    QTest::newRow("1200 8S1") << "1200,S,8,1" << 1200 << uint(B1200) << QSerialPort::SpaceParity
                              << QSerialPort::Data8 << QSerialPort::OneStop;
}

// A pseudo-terminal keeps the speed and the stop bits it is given but always carries eight bits
// without parity: those two are read back from the port object, and only eight bits without
// parity can be set while the port is open.
void TestCommControl::settingsReachTheLine()
{
    QFETCH(QString, settings);
    QFETCH(int, baud);
    QFETCH(uint, speed);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::DataBits, dataBits);
    QFETCH(QSerialPort::StopBits, stopBits);

    // Set while closed and applied on opening, then set while open and applied at once.
    const bool framingKept = parity == QSerialPort::NoParity && dataBits == QSerialPort::Data8;
    for (bool whileOpen : {false, true}) {
        if (whileOpen && !framingKept)
            continue;
        // A new line for each pass, so that the second cannot pass on settings left over from the
        // first.
        Line line;
        if (whileOpen)
            QVERIFY(line.open());
        const Status set = line.comm->setSettings(settings);
        QVERIFY2(set.ok(), qPrintable(set.reason()));
        if (!whileOpen)
            QVERIFY(line.open());
        QCOMPARE(line.comm->settings(), settings);

        // The port object is not part of the control's interface; it is found as its QObject
        // child.
        const auto *port = line.comm->findChild<QSerialPort *>();
        QVERIFY(port);
        QCOMPARE(port->baudRate(), baud);
        QCOMPARE(port->parity(), parity);
        QCOMPARE(port->dataBits(), dataBits);
        QCOMPARE(port->stopBits(), stopBits);
        QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);

        // Every descriptor open on the terminal side shares its settings.
        const int fd = ::open(QFile::encodeName(line.pty->portPath()).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios attributes{};
        QCOMPARE(::tcgetattr(fd, &attributes), 0);
        ::close(fd);
        if (speed != 0)
            QCOMPARE(uint(cfgetospeed(&attributes)), speed);
        // termios has one flag for the stop bits: set means two, clear means one.
        QCOMPARE((attributes.c_cflag & CSTOPB) != 0, stopBits == QSerialPort::TwoStop);
        QVERIFY(!(attributes.c_cflag & CRTSCTS));
    }
}

void TestCommControl::settingsTheOpenLineRefusesAreReportedAndTheOldOnesKept()
{
    Line line;
    QVERIFY(line.comm->setSettings("9600,n,8,1").ok());
    QVERIFY(line.open());
    // The new rate alone would be possible on a pseudo-terminal; seven bits with even parity are
    // what it refuses. The settings therefore have to fail as a whole, and the port must be back
    // at 9600 and not left at 19200.
    const Status refused = line.comm->setSettings("19200,e,7,1");
    QVERIFY(!refused.ok());
    QVERIFY2(refused.reason().contains("19200,e,7,1"), qPrintable(refused.reason()));
    QCOMPARE(line.comm->settings(), QStringLiteral("9600,n,8,1"));

    QVERIFY(line.comm->portOpen());
    const auto *port = line.comm->findChild<QSerialPort *>();
    QVERIFY(port);
    QCOMPARE(port->baudRate(), 9600);
    QCOMPARE(port->parity(), QSerialPort::NoParity);
    // A refused change must leave the port open and usable, not just report the old settings.
    QVERIFY(line.comm->output("still").ok());
    QCOMPARE(ReadDevice(line.pty->deviceFd(), 5), QByteArray("still"));
}

void TestCommControl::outputFailsWhileThePortIsClosed()
{
    Line line;
    QVERIFY(!line.comm->output("\xFD\xFF").ok());
    QVERIFY(line.open());
    QVERIFY(line.comm->output("\xFD\xFF").ok());
    QVERIFY(line.comm->setPortOpen(false).ok());
    const Status refused = line.comm->output("\xFD\xFF");
    QVERIFY(!refused.ok());
    QVERIFY(!refused.reason().isEmpty());
    // The bytes written while the port was open can still be read after it is closed.
    QCOMPARE(ReadDevice(line.pty->deviceFd(), 2), QByteArray("\xFD\xFF"));
}

void TestCommControl::secondOpenOfTheSamePortSaysItIsInUse_data()
{
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("same path") << false;
    QTest::newRow("link to the same terminal") << true;
}

// Root is not held back by the terminal's exclusive mode; what refuses the second open is the
// lock file that QSerialPort keeps while a port is open, and the control opens a link by its
// target so that both paths meet at one lock.
void TestCommControl::secondOpenOfTheSamePortSaysItIsInUse()
{
    QFETCH(bool, throughLink);

    Line line;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyV0"));
    QVERIFY(QFile::link(line.pty->portPath(), link));
    // A second control with a port table of its own, standing in for another program; in both
    // tables the terminal has the number 301.
    std::unique_ptr<CommControl> other
        = line.makeControl(throughLink ? link : line.pty->portPath());
    QVERIFY(line.open());

    QVERIFY(other->setCommPort(kPort).ok());
    const Status refused = other->setPortOpen(true);
    QVERIFY(!refused.ok());
    QVERIFY2(refused.reason().contains("in use by another program"), qPrintable(refused.reason()));
    QVERIFY(!other->portOpen());

    // The refused attempt must not disturb the control that holds the port.
    QVERIFY(line.comm->output("ok").ok());
    QCOMPARE(ReadDevice(line.pty->deviceFd(), 2), QByteArray("ok"));

    // Closing releases the lock, so the other control can open the port with the choice it made
    // before it was refused.
    QVERIFY(line.comm->setPortOpen(false).ok());
    const Status opened = other->setPortOpen(true);
    QVERIFY2(opened.ok(), qPrintable(opened.reason()));
}

void TestCommControl::openingAnAbsentPortSaysSo()
{
    // A link stands for the device node, which goes when its device is unplugged. (A freed
    // pseudo-terminal's own path may at once be taken again by another process.)
    Line line;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyUSB9"));
    QVERIFY(QFile::link(line.pty->portPath(), path));
    std::unique_ptr<CommControl> comm = line.makeControl(path);
    QVERIFY(comm->setCommPort(kPort).ok());
    // Removed only after the port was chosen: choosing succeeds while the device is there, and its
    // absence comes to light on opening.
    QVERIFY(QFile::remove(path));

    const Status opened = comm->setPortOpen(true);
    QVERIFY(!opened.ok());
    QVERIFY2(opened.reason().contains("is not there"), qPrintable(opened.reason()));
    // The reason names the path that was offered, the link, and not the terminal it pointed to.
    QVERIFY2(opened.reason().contains(path), qPrintable(opened.reason()));
    QVERIFY(!comm->portOpen());
}

void TestCommControl::openingWithoutPermissionSuggestsTheDialoutGroup()
{
    Line line;
    const QByteArray path = QFile::encodeName(line.pty->portPath());
    // With mode 0600 only the owner may open the terminal. An ordinary user running the test
    // usually owns it and is let in, which leads to the skip below.
    QCOMPARE(::chmod(path.constData(), 0600), 0);
    QVERIFY(line.comm->setCommPort(kPort).ok());
    // Root may open anything, so the open runs as an unprivileged user for a moment.
    const bool root = ::geteuid() == 0;
    // Only the effective user changes; the real one stays root, which is what allows the switch
    // back afterwards.
    if (root && ::seteuid(65534) != 0)
        QSKIP("cannot switch to an unprivileged user");
    // AT_EACCESS checks with the effective user. Without it the real user would count, which is
    // still root here, and the terminal would seem open to writing.
    const bool allowed = ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0;
    // Nothing may leave the function before the user is switched back, so the result is only
    // stored here; QSKIP and the QVERIFY checks return at once and therefore come later.
    const Status opened = allowed ? Status() : line.comm->setPortOpen(true);
    // Going on would run whatever follows as the unprivileged user, so the program ends instead of
    // failing one test.
    if (root && ::seteuid(0) != 0)
        qFatal("cannot switch back to root");
    if (allowed)
        QSKIP("this user may open the terminal");

    QVERIFY(!opened.ok());
    QVERIFY2(opened.reason().contains("Permission denied"), qPrintable(opened.reason()));
    QVERIFY2(opened.reason().contains("dialout"), qPrintable(opened.reason()));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCommControl)
#include "tst_comm_control.moc"
