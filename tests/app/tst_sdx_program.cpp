// The sdx program's command line, run as a process.

#include "device/pseudo_terminal.h"

#include <QProcess>
#include <QTest>

using namespace sdx;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs sdx without any display, as from a plain terminal.
Run RunSdx(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SDX_PROGRAM), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class TestSdxProgram : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsExtraPortsWithTheirDevices();
    void listsTheDemoDeviceAsSimulated();
    void refusesAPortPathThatIsNoTerminal_data();
    void refusesAPortPathThatIsNoTerminal();
    void printsVersionAndHelp();
    void refusesAnUnknownOption();
};

void TestSdxProgram::listsExtraPortsWithTheirDevices()
{
    Result<PseudoTerminal> a = PseudoTerminal::create();
    Result<PseudoTerminal> b = PseudoTerminal::create();
    QVERIFY(a && b);
    const Run run = RunSdx({"--list-ports", "--port", a->portPath(), "--port", b->portPath()});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QStringList extra;
    for (const QString &line : lines) {
        const QStringList fields = line.split('\t');
        QVERIFY2(fields.size() == 3 && fields[0].startsWith("COM"), qPrintable(line));
        if (fields[1] == a->portPath() || fields[1] == b->portPath())
            extra.append(fields[1]);
    }
    QCOMPARE(extra, QStringList({a->portPath(), b->portPath()}));
}

void TestSdxProgram::listsTheDemoDeviceAsSimulated()
{
    const Run run = RunSdx({"--list-ports", "--demo"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QRegularExpression("^COM\\d+\\t/dev/\\S+\\tSimulated device$",
                                                 QRegularExpression::MultilineOption)),
             qPrintable(run.out));
}

void TestSdxProgram::refusesAPortPathThatIsNoTerminal_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << "/nonexistent/ttyX";
    QTest::newRow("a plain file") << QStringLiteral(SDX_PROGRAM);
}

void TestSdxProgram::refusesAPortPathThatIsNoTerminal()
{
    QFETCH(QString, path);
    // Also without --list-ports: the window never opens (there is no display to open it on).
    for (const QStringList &arguments :
         {QStringList{"--list-ports", "--port", path}, QStringList{"--port", path}}) {
        const Run run = RunSdx(arguments);
        QVERIFY(run.exitCode > 0);
        QVERIFY2(run.err.contains(path), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }
}

void TestSdxProgram::printsVersionAndHelp()
{
    const Run version = RunSdx({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.contains(SDX_VERSION), qPrintable(version.out));

    const Run help = RunSdx({"--help"});
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--port", "--demo", "--list-ports", "--version"})
        QVERIFY2(help.out.contains(option), option);
}

void TestSdxProgram::refusesAnUnknownOption()
{
    const Run run = RunSdx({"--no-such-option"});
    QVERIFY(run.exitCode > 0);
    QVERIFY(run.err.contains("no-such-option"));
}

QTEST_GUILESS_MAIN(TestSdxProgram)
#include "tst_sdx_program.moc"
