// View > Record to CSV through the real window on a pseudo-terminal: the command and its file
// dialog, both directions in one file while the window works, a recording across a Collect Data
// run, a full disk, a lost device and its return, exit.

#include "app/record_command.h"
#include "serial/port_watch.h"
#include "signals/exit_signals.h"
#include "support/collect_fixture.h"
#include "support/csv_reading.h"
#include "support/file_size_limit.h"
#include "support/scripted_discovery.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace sdx;
using namespace sdx::test;

// Plays the user and the device at once: file dialogs and boxes are answered from queues in
// prompts_, bytes go in at the device end of a pseudo-terminal, and the finished CSV is read back
// as short row texts such as "in 2 21.5 0.1" (direction, number of values, values). init() builds
// a fresh window for a test, with the record command as its one feature. The tests then share
// startRecording(), which queues a path and triggers the command; the same command, triggered
// again, ends the recording. An answer has to be queued before the action that asks for it,
// because the dialog is answered inside that call.
class TestRecordCommand : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init()
    {
        // Chosen before setUp(), since the window is built from features_.
        features_ = Only<RecordCommand>(prompts_);
        setUp();
    }
    void cleanup() { tearDown(); }

    void theViewMenuStartsAndEndsARecordingWithItsShortcut();
    void bothDirectionsAreRecordedInOrderWhileTheWindowWorks();
    void theRecordingGoesOnAcrossACollectDataRun();
    void aFullDiskEndsTheRecordingWithItsMessageAndWholeRows();
    void aLostDeviceAndItsReturnAreNotedAndEndNothing_data();
    void aLostDeviceAndItsReturnAreNotedAndEndNothing();
    void aMarkGoesIntoTheRecordingWhileItRuns();
    void exitCompletesTheRecording();
    void noRecordingWithoutAFileThatCanBeWritten_data();
    void noRecordingWithoutAFileThatCanBeWritten();

private:
    QString startRecording(const QString &name = QStringLiteral("rec.csv"));
    // Looked up through form_ at the call, so it stays right when a test replaces the window, as
    // the German one does. The feature is dereferenced unchecked: features_ must contain
    // RecordCommand.
    RecordCommand &recorder() const { return *form_->feature<RecordCommand>(); }
    QAction *command() const { return recorder().action(); }
    // What the status bar's field says now: the bar asks four times a second.
    QString status() const
    {
        // Refreshing by hand gives the present text without waiting up to a quarter of a second
        // for the bar's own turn.
        form_->statusFields()->refresh();
        return form_->statusFields()->field(QStringLiteral("recording")).text;
    }

    // Belongs to the test object, so the folder outlasts the windows of all the tests and is
    // deleted with the object.
    QTemporaryDir settings_;
};

// The reconnection option is remembered in the user's settings: here in a folder of the test's.
void TestRecordCommand::initTestCase()
{
    QVERIFY(settings_.isValid());
    // Has to come before the first window exists. Qt Test runs initTestCase() ahead of the first
    // init(), so no window here reads the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QCoreApplication::setOrganizationName(QStringLiteral("sdx-test"));
}

// Returns the path whether or not the recording began; a caller that depends on it checks
// recording(). The name is relative to the test's temporary folder.
QString TestRecordCommand::startRecording(const QString &name)
{
    const QString path = dir_.filePath(name);
    prompts_.fileAnswers.append(path);
    command()->trigger();
    return path;
}

void TestRecordCommand::theViewMenuStartsAndEndsARecordingWithItsShortcut()
{
    const QList<QAction *> menus = form_->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[1]->text(), QString("&View"));
    QVERIFY(menus[1]->menu()->actions().contains(command()));
    QCOMPARE(command()->text(), QString("&Record to CSV..."));
    QCOMPARE(command()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QVERIFY(command()->isCheckable() && !command()->isChecked());

    const QString path = dir_.filePath("rec.csv");
    prompts_.fileAnswers.append(path);
    QTest::keyClick(form_.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(recorder().recording());
    QVERIFY(command()->isChecked());
    QCOMPARE(prompts_.files.size(), 1);
    // A reference into the list of requests, still used at the end of the test. A second file
    // dialog would append to that list and could leave it dangling; the check that the size is
    // still 1 comes before that last use.
    const FileRequest &request = prompts_.files.first();
    QCOMPARE(request.mode, FileRequest::Mode::Save);
    QCOMPARE(request.title, QString("Record to CSV"));
    QCOMPARE(request.initialPath, form_->LastPath);
    QVERIFY2(QRegularExpression("^sdx-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.csv$")
                 .match(request.fileName)
                 .hasMatch(),
             qPrintable(request.fileName));
    QCOMPARE(request.defaultSuffix, QString("csv"));
    QVERIFY(request.confirmOverwrite);
    const auto says = [](const QString &text, const char *pattern) {
        return QRegularExpression(pattern).match(text).hasMatch();
    };
    QVERIFY2(says(status(), "^Recording to rec.csv: 0 rows, \\d+ bytes$"), qPrintable(status()));
    // One frame takes the field from "0 rows" to "1 row", which also covers the singular.
    send(FrameBytes({1}));
    QTRY_VERIFY2(says(status(), "^Recording to rec.csv: 1 row, \\d+ bytes$"), qPrintable(status()));

    // The second press ends the recording without asking for a file: the count of file requests is
    // still 1 below.
    QTest::keyClick(form_.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!recorder().recording());
    QVERIFY(!command()->isChecked());
    QCOMPARE(status(), QString());
    // The file must be closed by the time the command returns, so that its content can be read as
    // final.
    QVERIFY(!HeldOpen(path));
    QCOMPARE(RowTexts(ReadAll(path)), QStringList({"in 1 1"}));
    QCOMPARE(prompts_.files.size(), 1);
    QVERIFY(prompts_.messages.isEmpty());
    QCOMPARE(form_->LastPath, request.initialPath); // Save, Load and Collect Data keep theirs
}

// The displays follow the locale (a comma in German); the file has the point.
void TestRecordCommand::bothDirectionsAreRecordedInOrderWhileTheWindowWorks()
{
    // The window takes the locale when it is made.
    form_.reset();
    // German writes 22.5 as "22,5". The display is expected to show the comma, while the CSV keeps
    // "22.5", where a comma would split the value into two columns.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    form_ = std::make_unique<Form1>(TableOf({&*pty_}), prompts_, features_);
    form_->show();
    Connect(*form_);
    // Labels 0 and 1 name the first two values sent, 10 and 11 the first two received. Both
    // directions share the value columns, so the header has three cases: different names give
    // "Temperature, °C (in) / Setpoint (out)", quoted for its comma; equal names give a single
    // "Flow"; a column without a name becomes "Value 3".
    form_->txtLabel(0)->setText("Setpoint");
    form_->txtLabel(10)->setText("Temperature, °C");
    form_->txtLabel(11)->setText("Flow");
    form_->txtLabel(1)->setText("Flow");
    const QString path = startRecording();
    send(FrameBytes({21.5f, 0.1f}));
    QTest::keyClicks(form_->txtOut(0), "25.5");
    form_->cbxOut(0)->setChecked(true);
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
    // Waiting for the sent frame at the device before sending the next one fixes the order: the
    // "out 1 25.5" row must stand before "in 1 22.5".
    QCOMPARE(ReadDevice(*pty_, 7), FrameBytes({25.5f}));
    send(FrameBytes({22.5f}));
    // A frame with a single byte between start and end holds no whole float. It still gets a row,
    // "in 0", and leaves the display at 22,5.
    send("\xFD\x01\xFF");
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("22,5"));
    command()->trigger();

    const QByteArray csv = ReadAll(path);
    QVERIFY2(csv.startsWith(QString("time,seconds,direction,values,\"Temperature, °C (in) / "
                                    "Setpoint (out)\",Flow,Value 3,")
                                .toUtf8()),
             csv.left(120).constData());
    QCOMPARE(RowTexts(ReadAll(path)),
             QStringList({"in 2 21.5 0.1", "out 1 25.5", "in 1 22.5", "in 0"}));
    QVERIFY(prompts_.messages.isEmpty());
}

// Collect Data locks the window, not the recording: the run's frames are in both files.
void TestRecordCommand::theRecordingGoesOnAcrossACollectDataRun()
{
    const QString csv = startRecording();
    const QString log = startRun(3);
    QVERIFY(dialog() && !form_->isEnabled());
    for (int n = 1; n <= 3; ++n)
        send(FrameBytes({float(n)}));
    QTRY_VERIFY(dialog() && dialog()->done());
    QVERIFY(recorder().recording());
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QVERIFY(windowIsUsable());
    // Sent after the run's three frames, so it belongs in the CSV and not in the log: four rows
    // there, three lines here.
    send(FrameBytes({4}));
    command()->trigger();

    QCOMPARE(Body(ReadAll(log)), QByteArray("1 \r\n2 \r\n3 \r\n"));
    QCOMPARE(RowTexts(ReadAll(csv)), QStringList({"in 1 1", "in 1 2", "in 1 3", "in 1 4"}));
}

void TestRecordCommand::aFullDiskEndsTheRecordingWithItsMessageAndWholeRows()
{
    const QString path = startRecording();
    {
        // Writing past a file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored the write fails with an error instead, and the recording can report
        // it.
        IgnoreWriteSignals(); // as both programs do
        // Stands in for the full disk. The inner block lifts the limit again before the file is
        // read and the window is used further.
        const FileSizeLimit limit(20'000);
        // Sends batches of 200 frames until the error message appears. The bound of 20,000 frames
        // keeps the loop finite if it does not; at one byte a row they would already reach the
        // limit.
        for (int n = 0; prompts_.messages.isEmpty() && n < 20'000; n += 200) {
            QByteArray frames;
            for (int k = n; k < n + 200; ++k)
                frames += FrameBytes({float(k), 0.5f});
            send(frames);
        }
        QTRY_VERIFY(!prompts_.messages.isEmpty());
    }
    QCOMPARE(prompts_.messageTexts(), QStringList({"Error: The recording has stopped."}));
    const QString detail = prompts_.messages.first().detail;
    QVERIFY2(detail.startsWith(path + ": ") && detail.contains("too large"), qPrintable(detail));
    QVERIFY(!recorder().recording());
    QVERIFY(!command()->isChecked());
    QVERIFY(!HeldOpen(path));

    const QByteArray csv = ReadAll(path);
    // The write that hits the limit can stop in the middle of a row. The file must nevertheless
    // end with a line break, so a partial row may not remain.
    QVERIFY(csv.size() > 10'000 && csv.endsWith("\r\n"));
    const QStringList rows = RowTexts(ReadAll(path));
    // The first value of a frame is its number, so row n must read "in 2 n 0.5". A missing,
    // doubled or damaged row shows up as a mismatch at its place.
    for (qsizetype n = 0; n < rows.size(); ++n)
        QCOMPARE(rows[n], QString("in 2 %1 0.5").arg(n));

    // The window goes on as before.
    QVERIFY(windowIsUsable());
    // No value is ticked in this test, so the frame sent is just its start and end bytes.
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
    QCOMPARE(ReadDevice(*pty_, 2), QByteArray("\xFD\xFF"));
}

void TestRecordCommand::aLostDeviceAndItsReturnAreNotedAndEndNothing_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("connected again by hand") << false;
    QTest::newRow("reconnected automatically") << true;
}

// The port is a link, as a device node that goes when it is unplugged and comes back at the
// same path.
void TestRecordCommand::aLostDeviceAndItsReturnAreNotedAndEndNothing()
{
    QFETCH(bool, automatic);
    std::optional<PseudoTerminal> device = MakeTerminal();
    const QString link = dir_.filePath(automatic ? "ttyUSB8" : "ttyUSB7");
    QVERIFY(QFile::link(device->portPath(), link));
    // The registry knows the link's path, not the terminal behind it. The second terminal may get
    // another name and is still found as the same port.
    Result<PortRegistry> registry = PortRegistry::create({}, {PortCandidate{link, "Test board"}});
    QVERIFY2(registry, qPrintable(registry.reason()));
    ScriptedPrompts prompts;
    // A window of the test's own, with its own prompts, because the fixture's window is not set up
    // on this link.
    Form1 form(registry->listed(), prompts, Only<RecordCommand>(prompts));
    form.watchPorts(
        std::make_unique<PortWatch>(registry.value(), std::make_unique<ScriptedDiscovery>()));
    form.mnuViewReconnect()->setChecked(automatic);
    form.show();
    Connect(form);
    QVERIFY(form.comm().portOpen());
    const QString path = dir_.filePath("lost.csv");
    prompts.fileAnswers.append(path);
    form.feature<RecordCommand>()->action()->trigger();

    QVERIFY(WriteDevice(*device, FrameBytes({1})));
    // The frame must have arrived before the device goes, or the "in 1 1" row could be lost with
    // it.
    QTRY_COMPARE(form.receivedStream().counters().frames, quint64(1));
    // The link goes first, so the path is already gone when the terminal closes and reconnecting
    // cannot find it until the link is made again.
    QVERIFY(QFile::remove(link));
    device.reset();
    QTRY_VERIFY(!form.comm().portOpen());
    // Read while the recording still runs: the "lost" row has to reach the file without waiting
    // for the end.
    QTRY_COMPARE(RowTexts(ReadAll(path)), QStringList({"in 1 1", "lost"}));
    QVERIFY(form.feature<RecordCommand>()->recording());
    device = MakeTerminal();
    QVERIFY(QFile::link(device->portPath(), link));
    if (!automatic)
        QTest::mouseClick(Control<QPushButton>(form, "cmdConnect"), Qt::LeftButton);
    QTRY_VERIFY(form.comm().portOpen());
    QVERIFY(WriteDevice(*device, FrameBytes({2})));
    QTRY_COMPARE(form.receivedStream().counters().frames, quint64(2));
    form.feature<RecordCommand>()->action()->trigger();

    QCOMPARE(RowTexts(ReadAll(path)), QStringList({"in 1 1", "lost", "back", "in 1 2"}));
    // Losing the device brings up an error box when the user must connect again, and none when the
    // window reconnects by itself.
    QTRY_COMPARE(prompts.messageTexts(),
                 automatic ? QStringList() : QStringList({"Error: Connection lost."}));
    form.close();
}

// The mark is written when its text is confirmed, after the frames that came while its box was
// open, so that the rows stay in time order.
void TestRecordCommand::aMarkGoesIntoTheRecordingWhileItRuns()
{
    QAction *mark = recorder().markAction();
    QVERIFY(form_->menuBar()->actions()[1]->menu()->actions().contains(mark));
    QCOMPARE(mark->text(), QString("&Mark..."));
    QCOMPARE(mark->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    QVERIFY(!mark->isEnabled());
    // A disabled action ignores its shortcut, so no box may open while nothing is recorded.
    QTest::keyClick(form_.get(), Qt::Key_M, Qt::ControlModifier);
    QVERIFY(prompts_.inputs.isEmpty());

    const QString path = startRecording();
    QVERIFY(mark->isEnabled());
    send(FrameBytes({1}));
    QTRY_COMPARE(recorder().recorder().rows(), 1u);
    // The three answers are a text with quotes, a comma and a line break, then Cancel, then a text
    // that looks like a formula. The line break is dropped, and "=2+2" is written with an
    // apostrophe in front, so that a spreadsheet takes it as text.
    prompts_.inputAnswers = {QString("Valve \"A\", opened\n"), std::nullopt, QString("=2+2")};
    // Runs while the box is open. In the first box a frame arrives and is waited for, so it
    // becomes row 2 and the mark comes after it.
    prompts_.onInput = [this] {
        if (prompts_.inputs.size() == 1) {
            send(FrameBytes({2}));
            QTRY_COMPARE(recorder().recorder().rows(), 2u);
        }
    };
    QTest::keyClick(form_.get(), Qt::Key_M, Qt::ControlModifier);
    QTest::keyClick(form_.get(), Qt::Key_M, Qt::ControlModifier); // cancelled: no row
    mark->trigger();
    QCOMPARE(prompts_.inputs.size(), 3);
    QCOMPARE(prompts_.inputs[0].title, QString("Mark"));
    QCOMPARE(prompts_.inputs[0].prompt, QString("Text of the mark:"));
    QCOMPARE(prompts_.inputs[0].defaultText, QString("Mark 1"));
    // The suggested number follows the marks written, not the boxes opened: the cancelled second
    // box used up no number, so the third one offers "Mark 2" again.
    QCOMPARE(prompts_.inputs[2].defaultText, QString("Mark 2"));
    // On the disk at once.
    QCOMPARE(RowTexts(ReadAll(path)),
             QStringList({"in 1 1", "in 1 2", "mark  Valve \"A\", opened", "mark  '=2+2"}));
    prompts_.onInput = nullptr;

    // A mark set on the line by another part (a program through the line service) is a row too,
    // in its place among the frames.
    form_->line().mark(QStringLiteral("from a script"));
    send(FrameBytes({3}));
    // Six rows: three frames, two marks from the box and one set on the line.
    QTRY_COMPARE(recorder().recorder().rows(), 6u);
    mark->trigger();
    // The mark set on the line counts too: three marks are written, so "Mark 4" is offered. No
    // answer is queued for this box, and it adds no row.
    QCOMPARE(prompts_.inputs.last().defaultText, QString("Mark 4"));
    command()->trigger();
    QVERIFY(!mark->isEnabled());
    // The recording has ended, so this mark must not appear in the file.
    form_->line().mark(QStringLiteral("after the end"));
    QCOMPARE(RowTexts(ReadAll(path)),
             QStringList({"in 1 1", "in 1 2", "mark  Valve \"A\", opened", "mark  '=2+2",
                          "mark  from a script", "in 1 3"}));
}

void TestRecordCommand::exitCompletesTheRecording()
{
    const QString path = startRecording();
    send(FrameBytes({1}) + FrameBytes({2}));
    // Exit is chosen with the recording still on; it must write both rows and close the file by
    // itself.
    form_->mnuFileExit()->trigger();
    QVERIFY(!HeldOpen(path));
    QCOMPARE(RowTexts(ReadAll(path)), QStringList({"in 1 1", "in 1 2"}));
}

void TestRecordCommand::noRecordingWithoutAFileThatCanBeWritten_data()
{
    QTest::addColumn<QString>("answer"); // empty: Cancel
    QTest::addColumn<QString>("detail");
    QTest::newRow("cancelled") << ""
                               << "";
    QTest::newRow("a folder") << "folder"
                              << "not a regular file (a folder)";
    QTest::newRow("a FIFO") << "fifo"
                            << "not a regular file";
}

void TestRecordCommand::noRecordingWithoutAFileThatCanBeWritten()
{
    QFETCH(QString, answer);
    QFETCH(QString, detail);
    // With an empty answer this path goes unused: the dialog is then answered with nullopt, which
    // stands for Cancel.
    const QString path = dir_.filePath(answer);
    if (answer == "folder")
        QVERIFY(QDir(dir_.path()).mkdir(answer));
    // Opening a FIFO for writing normally blocks until somebody reads from it, which would freeze
    // the window, so it has to be refused with a message.
    if (answer == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    prompts_.fileAnswers.append(answer.isEmpty() ? std::nullopt : std::optional<QString>(path));
    command()->trigger();
    QVERIFY(!recorder().recording());
    QVERIFY(!command()->isChecked());
    // Cancel is no error: nothing is recorded and no message appears.
    if (answer.isEmpty()) {
        QVERIFY(prompts_.messages.isEmpty());
        return;
    }
    QCOMPARE(prompts_.messageTexts(), QStringList({"Error: Cannot record to this file."}));
    QVERIFY2(prompts_.messages.first().detail.contains(detail),
             qPrintable(prompts_.messages.first().detail));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestRecordCommand)
#include "tst_record_command.moc"
