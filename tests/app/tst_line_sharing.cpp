// The window's line shared with other programs: the real window (offscreen) on a pseudo-terminal
// records while sdx send sends through its socket and sdx stream reads, as processes; the status
// bar counts them, and Disconnect lets them go.

#include "app/line_sharing.h"
#include "app/record_command.h"
#include "app/status_bar.h"
#include "serial/port_discovery.h"
#include "serial/port_registry.h"
#include "service/socket_place.h"
#include "support/csv_reading.h"
#include "support/features.h"
#include "support/frames.h"
#include "support/scripted_prompts.h"
#include "support/sdx_process.h"
#include "support/waiting.h"
#include "support/window_line.h"

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

using namespace sdx;
using namespace sdx::test;

namespace {

// The window numbers its ports as sdx's commands do, so that they find its socket.
PortTable systemTableWith(const PseudoTerminal &pty)
{
    Result<PortRegistry> registry = PortRegistry::create(
        DiscoverPorts(), {PortCandidate{pty.portPath(), QStringLiteral("Test device")}});
    if (!registry)
        qFatal("no port table: %s", qPrintable(registry.reason()));
    return registry->listed();
}

int indexOf(const PortTable &table, const PseudoTerminal &pty)
{
    for (qsizetype i = 0; i < table.entries().size(); ++i)
        if (table.entries()[i].device == pty.portPath())
            return int(i);
    return -1;
}

bool printed(SdxProcess &process, const QByteArray &text)
{
    return RunUntil([&] { return process.out().contains(text) || !process.running(); }, 20'000)
           && process.out().contains(text);
}

} // namespace

class TestLineSharing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void programsReadAndSendBesideTheWindowsRecording();

private:
    QTemporaryDir settings_;
    QTemporaryDir runtime_;
    QTemporaryDir files_;
};

void TestLineSharing::initTestCase()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("sdx-test"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

void TestLineSharing::programsReadAndSendBesideTheWindowsRecording()
{
    QLocale::setDefault(QLocale::c());
    PseudoTerminal pty = MakeTerminal();
    ScriptedPrompts prompts;
    const PortTable table = systemTableWith(pty);
    Form1 form(table, prompts, Only<RecordCommand, LineSharing>(prompts));
    const LineSharing *sharing = form.feature<LineSharing>();
    RecordCommand &recorder = *form.feature<RecordCommand>();
    form.txtLabel(kSlotCount)->setText(QStringLiteral("Flow"));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Connect(form, indexOf(table, pty));
    QVERIFY(form.comm().portOpen());
    const QString socket = service::SocketPath(table.entries()[indexOf(table, pty)].number);
    QCOMPARE(service::ProbeSocket(socket), service::SocketState::Live);

    const QString recording = files_.filePath(QStringLiteral("window.csv"));
    prompts.fileAnswers.append(recording);
    recorder.action()->trigger();
    QVERIFY(recorder.recording());

    const QStringList line{QStringLiteral("--port"), pty.portPath()};
    // The programs share the window's folder of sockets.
    const QStringList environment{QStringLiteral("XDG_RUNTIME_DIR=") + runtime_.path()};
    SdxProcess stream(QStringList{QStringLiteral("stream")} + line, environment);
    // The holder's names head the stream's columns.
    QVERIFY2(printed(stream, "time,seconds,direction,values,Flow (in) / Value 1 (out),"),
             stream.out().constData());
    QVERIFY(RunUntil([&] { return sharing->statusText() == u"1 program connected"; }));
    QVERIFY(RunUntil([&] {
        return form.statusFields()->field(QStringLiteral("programs")).text
               == u"1 program connected";
    }));

    QVERIFY(WriteDevice(pty, FrameBytes({21.5f})));
    QVERIFY(printed(stream, ",in,1,21.5,"));
    SdxProcess send(
        QStringList{QStringLiteral("send")} + line
            + QStringList{QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("4.25")},
        environment);
    QVERIFY(RunUntil([&] { return !send.running(); }));
    QVERIFY2(send.exitCode() == 0, send.err().constData());
    QCOMPARE(ReadDevice(pty, FrameBytes({4.25f}).size()), FrameBytes({4.25f}));
    QVERIFY(printed(stream, ",out,1,4.25,"));

    // Disconnect closes the line for the programs too: the stream ends, the socket goes.
    QTest::mouseClick(Control<QPushButton>(form, "cmdConnect"), Qt::LeftButton);
    QVERIFY(RunUntil([&] { return !stream.running(); }));
    QCOMPARE(stream.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    QVERIFY(RunUntil([&] { return sharing->statusText().isEmpty(); }));

    recorder.action()->trigger();
    QVERIFY(!recorder.recording());
    const auto rows = ReadCsv(ReadAll(recording));
    QVERIFY(rows);
    QVERIFY(std::any_of(rows->begin(), rows->end(), [](const QStringList &row) {
        return row.value(2) == u"out" && row.value(4) == u"4.25";
    }));
}

QTEST_MAIN(TestLineSharing)
#include "tst_line_sharing.moc"
