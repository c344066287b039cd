// View > Run Sequence... through the real window on a pseudo-terminal: the file chosen and shown,
// the run and its bar, Send refused meanwhile, a recording started with it, Stop, a port closed
// under it, a malformed file.

#include "app/record_command.h"
#include "app/sequence_command.h"
#include "app/sequence_window.h"
#include "support/collect_fixture.h"
#include "support/csv_reading.h"
#include "support/features.h"
#include "support/frames.h"
#include "support/waiting.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

using namespace sdx;
using namespace sdx::test;

// The tests work from both ends: they queue the answer to the file dialog, trigger the menu
// action, click in the sequence window, and read at the pseudo-terminal what the device would
// receive. The base class supplies the terminal, the main window, the scripted prompts and the
// folder; init and cleanup run around every test and every data row.
class TestSequenceCommand : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void theViewMenuChoosesAFileAndShowsWhatItHolds();
    void aRunSendsTheFileWhileSendIsRefused();
    void theBarIsReadByAScreenReader();
    void aRecordingStartedWithTheRunHoldsBothWays();
    void stopAndAClosedPortEndTheRun_data();
    void stopAndAClosedPortEndTheRun();
    void aMalformedFileIsRefusedWithItsLine();

private:
    QString sequenceFile(const QByteArray &content);
    void choose(const QString &path);
    template<typename T>
    T *control(const char *name) const
    {
        // Both the object name and the type must match. A missing control ends the whole program
        // through qFatal, so callers can use the result without a check.
        T *found = command_->window()->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QString text(const char *label) const { return control<QLabel>(label)->text(); }
    bool awaitEnd() const
    {
        // Waits only until the run is no longer active; it does not tell whether the run finished
        // or was stopped.
        return RunUntil([this] { return !command_->run().active(); });
    }

    bool recordingRuns() const { return form_->feature<RecordCommand>()->recording(); }

    // Set by init before a test uses it, and not deleted here.
    SequenceCommand *command_ = nullptr;
};

void TestSequenceCommand::init()
{
    // The features are chosen before setUp, and the command is looked up after it, when form_ can
    // be asked. RecordCommand is included because a run can start a recording.
    features_ = Only<RecordCommand, SequenceCommand>(prompts_);
    setUp();
    command_ = form_->feature<SequenceCommand>();
    QVERIFY(command_);
}

void TestSequenceCommand::cleanup()
{
    // Comes before tearDown, while command_ can still be used.
    command_->window()->close();
    tearDown();
}

// Writes steps.csv in the test's folder, replacing an earlier one. A short write is fatal, since a
// test on half a file would mislead.
QString TestSequenceCommand::sequenceFile(const QByteArray &content)
{
    const QString path = dir_.filePath(QStringLiteral("steps.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qFatal("cannot write the sequence");
    return path;
}

void TestSequenceCommand::choose(const QString &path)
{
    // The answer must be queued first, because the dialog asks for it while trigger() runs.
    prompts_.fileAnswers.append(path);
    command_->action()->trigger();
}

void TestSequenceCommand::theViewMenuChoosesAFileAndShowsWhatItHolds()
{
    QVERIFY(form_->viewMenu()->actions().contains(command_->action()));
    QCOMPARE(command_->action()->text(), QString("Run &Sequence..."));
    // Two passes of 1.5 s make 3.000 s, and 8 frames in all are 4 a pass. The two steps are
    // counted once, not once for each pass.
    choose(sequenceFile("repeat,2\ntime,step,A\n0,,1\n1.5,ramp 2,4\n"));
    QCOMPARE(prompts_.files.size(), 1);
    QVERIFY(prompts_.files[0].mustExist);
    QVERIFY(command_->window()->isVisible());
    QCOMPARE(text("sequenceFile"), QString("steps.csv"));
    QCOMPARE(text("sequenceSummary"), QString("2 steps, 8 frames, 3.000 s (2 passes of 1.500 s)"));
    // Choosing a file only shows it: nothing runs, and the device receives nothing.
    QVERIFY(!command_->run().active());
    QCOMPARE(ReadUntilQuiet(*pty_), QByteArray());
    // Inside the screen, beside the main window.
    const QRect room = form_->screen()->availableGeometry();
    // Only the top left corner has to be on the screen.
    QVERIFY(room.contains(command_->window()->frameGeometry().topLeft()));
    QVERIFY(!command_->window()->frameGeometry().intersects(form_->frameGeometry()));
}

void TestSequenceCommand::aRunSendsTheFileWhileSendIsRefused()
{
    // An empty cell leaves its column out of the frame: the row at 0.3 s sends just {20} and the
    // row at 0.6 s just {1}.
    choose(sequenceFile("time,Setpoint,Flow\n0,10,0.5\n0.3,20,\n0.6,,1\n"));
    QTest::mouseClick(control<QPushButton>("sequenceRun"), Qt::LeftButton);
    QVERIFY(command_->run().active());
    QVERIFY(control<QPushButton>("sequenceStop")->isVisible());
    QCOMPARE(ReadDevice(*pty_, FrameBytes({10, 0.5f}).size()), FrameBytes({10, 0.5f}));

    // Had Send been accepted, a frame with 99 would stand among the bytes compared after the run.
    form_->cbxOut(0)->setChecked(true);
    form_->txtOut(0)->setText("99");
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
    QCOMPARE(prompts_.messageTexts(), QStringList({"Error: A sequence is running."}));

    QVERIFY(awaitEnd());
    QCOMPARE(ReadUntilQuiet(*pty_), FrameBytes({20}) + FrameBytes({1}));
    QCOMPARE(text("sequenceOutcome"), QString("Done: 3 frames sent."));
    QCOMPARE(control<QProgressBar>("sequenceProgress")->value(), 100);
    // Send is itself again.
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
    // The tick and the 99 entered during the run are still there, so one click sends them. The
    // count of messages stays at 1: this Send was not refused.
    QCOMPARE(ReadDevice(*pty_, FrameBytes({99}).size()), FrameBytes({99}));
    QCOMPARE(prompts_.messages.size(), 1);
}

// The step, the time left and the progress are what the accessible interfaces tell.
void TestSequenceCommand::theBarIsReadByAScreenReader()
{
    // Step 2 comes after 0.05 s and step 3 only at 30 s, so the bar stays on "Step 2 of 3" long
    // enough to be read.
    choose(sequenceFile("time,A\n0,1\n0.05,2\n30,3\n"));
    QTest::mouseClick(control<QPushButton>("sequenceRun"), Qt::LeftButton);
    QVERIFY(RunUntil([this] { return command_->run().step() == 2; }));
    // Two refresh intervals, so that the bar has been redrawn since step 2 began.
    QTest::qWait(2 * SequenceCommand::kBarIntervalMs);
    const auto name = [](QObject *object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    };
    QCOMPARE(name(control<QLabel>("sequenceStep")), QString("Step 2 of 3"));
    // Only the beginning is compared, as the time itself keeps changing.
    QVERIFY2(name(control<QLabel>("sequenceTimeLeft")).startsWith("Time left: "),
             qPrintable(name(control<QLabel>("sequenceTimeLeft"))));
    QAccessibleInterface *progress
        = QAccessible::queryAccessibleInterface(control<QProgressBar>("sequenceProgress"));
    QCOMPARE(progress->text(QAccessible::Name), QString("Sequence progress"));
    // A fraction of a second out of 30 s is far below half.
    QVERIFY(progress->valueInterface()->currentValue().toInt() < 50);
    // The space bar instead of a click: Stop must work from the keyboard too.
    QTest::keyClick(control<QPushButton>("sequenceStop"), Qt::Key_Space);
    QVERIFY(!command_->run().active());
}

void TestSequenceCommand::aRecordingStartedWithTheRunHoldsBothWays()
{
    // The hold at 0.4 s sends no frame but keeps the run, and so the recording, going until then.
    // That leaves two "out" rows.
    choose(sequenceFile("time,step,A\n0,,1\n0.2,,2\n0.4,hold\n"));
    control<QCheckBox>("sequenceRecord")->setChecked(true);
    const QString recording = dir_.filePath("run.csv");
    // The first answer was used up by choose(); this one is for the recording's dialog, which the
    // click on Run brings up.
    prompts_.fileAnswers.append(recording);
    QTest::mouseClick(control<QPushButton>("sequenceRun"), Qt::LeftButton);
    QVERIFY(recordingRuns());
    // Reading the first frame before writing fixes the order of the rows: out 1, in 0.5, then out
    // 2 at 0.2 s.
    QCOMPARE(ReadDevice(*pty_, FrameBytes({1}).size()), FrameBytes({1}));
    QVERIFY(WriteDevice(*pty_, FrameBytes({0.5f})));
    QVERIFY(awaitEnd());
    QVERIFY(!recordingRuns());
    QCOMPARE(RowTexts(ReadAll(recording)), QStringList({"out 1 1", "in 1 0.5", "out 1 2"}));
}

void TestSequenceCommand::stopAndAClosedPortEndTheRun_data()
{
    // Chooses the button that ends the run: cmdConnect in the main window or Stop in the sequence
    // window.
    QTest::addColumn<bool>("disconnect");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Stop") << false << "Stopped at step 1 of 2; 1 frames sent.";
    QTest::newRow("Disconnect") << true << "Stopped: The port was closed; the sequence stopped.";
}

void TestSequenceCommand::stopAndAClosedPortEndTheRun()
{
    QFETCH(bool, disconnect);
    QFETCH(QString, outcome);
    choose(sequenceFile("time,A\n0,1\n1,2\n"));
    QTest::mouseClick(control<QPushButton>("sequenceRun"), Qt::LeftButton);
    // Only after the first frame has arrived is the run ended, which makes "1 frames sent"
    // certain.
    QCOMPARE(ReadDevice(*pty_, FrameBytes({1}).size()), FrameBytes({1}));
    if (disconnect)
        QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    else
        QTest::mouseClick(control<QPushButton>("sequenceStop"), Qt::LeftButton);
    // Checked without waiting: either click must have ended the run by the time it returns.
    QVERIFY(!command_->run().active());
    QCOMPARE(text("sequenceOutcome"), outcome);
    // The second step was due 1 s after the start. Waiting 1.2 s shows that it was dropped and not
    // merely late.
    QTest::qWait(1200);
    QCOMPARE(ReadUntilQuiet(*pty_), QByteArray());
    // The message may come a little after the click, hence the retrying comparison.
    if (disconnect)
        QTRY_COMPARE(prompts_.messageTexts(), QStringList({"The sequence stopped."}));
}

void TestSequenceCommand::aMalformedFileIsRefusedWithItsLine()
{
    const QString path = sequenceFile("time,A\n0,1\n2,1,5\n");
    choose(path);
    QCOMPARE(prompts_.messageLines(),
             QStringList({QStringLiteral("The sequence cannot run. (%1, line 3: cell 3 holds "
                                         "\"5\", but the header names only 2 columns)")
                              .arg(path)}));
    // A refused file must not open the sequence window either.
    QVERIFY(!command_->window()->isVisible());
    QCOMPARE(ReadUntilQuiet(*pty_), QByteArray());
}

QTEST_MAIN(TestSequenceCommand)
#include "tst_sequence_command.moc"
