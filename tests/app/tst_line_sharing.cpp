// The window's line shared with other programs: the real window (offscreen) on a pseudo-terminal
// records while sdx send sends and sdx mark marks through its socket and sdx stream reads, as
// processes; the status bar counts them, and Disconnect lets them go; a sequence beside the
// window's own is refused.

#include "app/line_sharing.h"
#include "app/record_command.h"
#include "app/sequence_command.h"
#include "app/sequence_window.h"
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
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

using namespace sdx;
using namespace sdx::test;

namespace {

// The window numbers its ports as sdx's commands do, so that they find its socket.
PortTable systemTableWith(const PseudoTerminal &pty)
{
    // The pseudo-terminal is handed in as a candidate of its own, beside whatever ports the system
    // has.
    Result<PortRegistry> registry = PortRegistry::create(
        DiscoverPorts(), {PortCandidate{pty.portPath(), QStringLiteral("Test device")}});
    // QVERIFY returns without a value, which a function returning a table cannot do, so a failure
    // ends the whole test program.
    if (!registry)
        qFatal("no port table: %s", qPrintable(registry.reason()));
    return registry->listed();
}

int indexOf(const PortTable &table, const PseudoTerminal &pty)
{
    // The tests use the result directly as an index, so the table has to come from
    // systemTableWith() for the same terminal; -1 means the device is not in it.
    for (qsizetype i = 0; i < table.entries().size(); ++i)
        if (table.entries()[i].device == pty.portPath())
            return int(i);
    return -1;
}

bool printed(SdxProcess &process, const QByteArray &text)
{
    // The wait also ends when the process exits, so a program that fails early does not cost the
    // full 20 seconds. That is why the text is looked for once more afterwards.
    return RunUntil([&] { return process.out().contains(text) || !process.running(); }, 20'000)
           && process.out().contains(text);
}

} // namespace

class TestLineSharing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void programsReadAndSendBesideTheWindowsRecording();
    void aSequenceBesideTheWindowsOwnIsRefusedAndStops();

private:
    QTemporaryDir settings_;
    QTemporaryDir runtime_;
    QTemporaryDir files_;
};

void TestLineSharing::initTestCase()
{
    // Set before a window is made, so that the tests neither read nor change the user's own
    // settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("sdx-test"));
    // Changed in this process too, not just for the programs started later, so that the window's
    // sockets are kept apart from those of a running sdx.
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
    // This index is the first incoming value's name, as the stream's heading below shows: "Flow
    // (in)" beside the unnamed "Value 1 (out)".
    form.txtLabel(kSlotCount)->setText(QStringLiteral("Flow"));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Connect(form, indexOf(table, pty));
    QVERIFY(form.comm().portOpen());
    const QString socket = service::SocketPath(table.entries()[indexOf(table, pty)].number);
    // The socket answers as soon as the port is open, before a program has asked for it.
    QCOMPARE(service::ProbeSocket(socket), service::SocketState::Live);

    const QString recording = files_.filePath(QStringLiteral("window.csv"));
    // The answer has to be queued before the action is triggered, which asks for the file.
    prompts.fileAnswers.append(recording);
    recorder.action()->trigger();
    QVERIFY(recorder.recording());

    const QStringList line{QStringLiteral("--port"), pty.portPath()};
    // The programs share the window's folder of sockets.
    const QStringList environment{QStringLiteral("XDG_RUNTIME_DIR=") + runtime_.path()};
    // Its heading is awaited before anything is written to the line, so that the stream is surely
    // attached and cannot miss the first row.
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
    // The device's end gets the very frame that send was asked for, and the stream then reports it
    // as going out, although another process sent it.
    QCOMPARE(ReadDevice(pty, FrameBytes({4.25f}).size()), FrameBytes({4.25f}));
    QVERIFY(printed(stream, ",out,1,4.25,"));
    // A mark from a shell is the window's line's: its recording and the stream both have it.
    SdxProcess mark(QStringList{QStringLiteral("mark")} + line + QStringList{"valve, open"},
                    environment);
    QVERIFY(RunUntil([&] { return !mark.running(); }));
    QVERIFY2(mark.exitCode() == 0, mark.err().constData());
    // The mark's text has a comma, so it must be quoted to stay one field.
    QVERIFY(printed(stream, ",mark,,\"valve, open\","));

    // Disconnect closes the line for the programs too: the stream ends, the socket goes.
    QTest::mouseClick(Control<QPushButton>(form, "cmdConnect"), Qt::LeftButton);
    // Waiting runs this process's event loop, which the window needs to let the programs go.
    QVERIFY(RunUntil([&] { return !stream.running(); }));
    QCOMPARE(stream.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    QVERIFY(RunUntil([&] { return sharing->statusText().isEmpty(); }));

    // Recording outlasts the disconnect; this second trigger ends it, before the file is read.
    recorder.action()->trigger();
    QVERIFY(!recorder.recording());
    const auto rows = ReadCsv(ReadAll(recording));
    QVERIFY(rows);
    // Columns as in the stream's heading: 2 is the direction and 4 the first value, which for a
    // mark holds its text. QStringList::value() gives an empty string past the end, so a short row
    // simply does not match.
    QVERIFY(std::any_of(rows->begin(), rows->end(), [](const QStringList &row) {
        return row.value(2) == u"out" && row.value(4) == u"4.25";
    }));
    QVERIFY(std::any_of(rows->begin(), rows->end(), [](const QStringList &row) {
        return row.value(2) == u"mark" && row.value(4) == u"valve, open";
    }));
}

// While the window runs a sequence its line sends alone: sdx sequence beside it has its first
// frame refused in the window's words, and stops.
void TestLineSharing::aSequenceBesideTheWindowsOwnIsRefusedAndStops()
{
    PseudoTerminal pty = MakeTerminal();
    ScriptedPrompts prompts;
    const PortTable table = systemTableWith(pty);
    Form1 form(table, prompts, Only<SequenceCommand, LineSharing>(prompts));
    SequenceCommand &sequence = *form.feature<SequenceCommand>();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Connect(form, indexOf(table, pty));
    QVERIFY(form.comm().portOpen());

    const auto written = [&](const QString &name, const QByteArray &content) {
        QFile file(files_.filePath(name));
        // Checks the length as well, so a file written in part cannot pass for a shorter sequence.
        // The file is closed as the lambda returns, before anyone reads it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(content) != content.size())
            qFatal("cannot write the sequence");
        return file.fileName();
    };
    // Sends 7 at once, then holds at 60 seconds, so the run is still active while the other
    // program starts and is refused.
    prompts.fileAnswers.append(
        written(QStringLiteral("own.csv"), "time,step,Setpoint\n0,,7\n60,hold\n"));
    sequence.action()->trigger();
    auto *run = sequence.window()->findChild<QPushButton *>(QStringLiteral("sequenceRun"));
    QVERIFY(run);
    QTest::mouseClick(run, Qt::LeftButton);
    QVERIFY(sequence.run().active());
    // Taking the window's own frame off the device here means that whatever is read later would
    // have come from the other program.
    QCOMPARE(ReadDevice(pty, FrameBytes({7}).size()), FrameBytes({7}));

    const QStringList environment{QStringLiteral("XDG_RUNTIME_DIR=") + runtime_.path()};
    // Two frames, at 0 and 0.1 seconds: were the refusal of the first not to stop it, the second
    // would follow soon after.
    SdxProcess beside(
        QStringList{QStringLiteral("sequence"), QStringLiteral("--port"), pty.portPath(),
                    QStringLiteral("--baud"), QStringLiteral("9600"),
                    written(QStringLiteral("beside.csv"), "time,Setpoint\n0,1\n0.1,2\n")},
        environment);
    QVERIFY(RunUntil([&] { return !beside.running(); }));
    QCOMPARE(beside.exitCode(), 1);
    QVERIFY2(beside.err().contains("was not sent: Error: A sequence is running."),
             beside.err().constData());
    QVERIFY2(beside.err().contains("runs a sequence of its own"), beside.err().constData());
    // Neither 1 nor 2 reached the device, and the window's own run went on undisturbed.
    QCOMPARE(ReadUntilQuiet(pty), QByteArray());
    QVERIFY(sequence.run().active());
    QTest::mouseClick(sequence.window()->findChild<QPushButton *>(QStringLiteral("sequenceStop")),
                      Qt::LeftButton);
    QVERIFY(!sequence.run().active());
    sequence.window()->close();
}

QTEST_MAIN(TestLineSharing)
#include "tst_line_sharing.moc"
