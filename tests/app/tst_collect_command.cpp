// File > Collect Data from the user's side, up to the run: the questions and their answers, a
// closed port, a log that cannot be started, where the next file dialog opens, and the window
// locked while the run is on. The run itself is in tst_collect_command_run.cpp.

#include "support/collect_fixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QWindow>

using namespace sdx;
using namespace sdx::test;

namespace {

// Drives the Collect Data command with scripted answers and checks what the user would see: the
// prompts, the messages, the progress dialog and the file on disk. A test queues a path and a
// count, itself or through startRun(), sets off the command and then reads back the requests that
// prompts_ has recorded. The answers must be queued first, because the questions are asked while
// the menu action is still being triggered. Frames written to the pseudo-terminal feed a started
// run; they arrive through the event loop, so their first effect is awaited with a QTRY macro.
// kRefused is the one message shared by the unusable counts.
const QString kRefused = QStringLiteral("Please enter a number of samples from 1 to 32767.");

} // namespace

class TestCollectCommand : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, not just around each function, so
    // no row may count on state left by the one before it.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void aRunOfOneRecordsTheFirstFrameAndIsDone();
    void theCountIsAskedForAndChecked_data();
    void theCountIsAskedForAndChecked();
    void aClosedPortAsksForOneAndAsksNothingElse();
    void aPortLostWhileTheQuestionsWaitStartsNoRun_data();
    void aPortLostWhileTheQuestionsWaitStartsNoRun();
    void aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable_data();
    void aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable();
    void theNextFileDialogOpensAtTheLastLogAndKeepsItsOwnTitle();
    void theMenuAndItsShortcutsDoNothingDuringTheRun();
};

// Follows the smallest possible run through its two ends: the frame that completes it stops the
// recording and closes the log, but only OK gives the main window back.
void TestCollectCommand::aRunOfOneRecordsTheFirstFrameAndIsDone()
{
    // The two times bracket the start of the run, so the time in the log's header can be checked
    // without knowing it exactly.
    const QDateTime before = QDateTime::currentDateTime();
    const QString path = startRun(1);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(dialog());
    QCOMPARE(dialog()->windowTitle(), QString("Data Collection"));
    // A tool window of the main window: kept in front of it, and out of the task bar.
    QVERIFY(dialog()->windowFlags() & Qt::Tool);
    QCOMPARE(dialog()->parentWidget(), form_.get());
    QVERIFY(dialog()->windowHandle());
    QCOMPARE(dialog()->windowHandle()->transientParent(), form_->windowHandle());
    QVERIFY(dialog()->isEnabled());
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->maximum(), 1);
    QVERIFY(!form_->isEnabled());
    QVERIFY(form_->DataCollect());

    send(FrameBytes({1.5f}));
    QTRY_COMPARE(dialogControl<QLabel>("lblProgress")->text(), QString("Done!"));
    QVERIFY(!dialogControl<QPushButton>("CancelButton")->isEnabled());
    QVERIFY(dialogControl<QPushButton>("OKButton")->isEnabled());
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), 1);
    // Recording and locking end separately: DataCollect() is already false here, while the window
    // stays disabled until OK is pressed.
    QVERIFY(!form_->DataCollect());
    QVERIFY(!form_->isEnabled());
    // The log must be closed as soon as the run is done, so that its contents are complete on disk
    // before the user presses OK.
    QVERIFY(!HeldOpen(path));
    const QByteArray log = ReadAll(path);
    QVERIFY2(HeaderIsFromBetween(log, before, after), log.constData());
    // Each value is followed by a space, the last one too, so the single value 1.5 gives "1.5 "
    // and then the line end.
    QCOMPARE(Body(log), QByteArray("1.5 \r\n"));

    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QVERIFY(windowIsUsable());
    QVERIFY(prompts_.messages.isEmpty());
}

void TestCollectCommand::theCountIsAskedForAndChecked_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<int>("count"); // 0: no run
    QTest::addColumn<QString>("message");

    QTest::newRow("default") << std::optional<QString>("50") << 50 << QString();
    // 2.5 lies halfway between 2 and 3 and goes to the even one, so the run takes 2 samples;
    // rounding halves up would give 3.
    QTest::newRow("a tie rounds to even") << std::optional<QString>("2.5") << 2 << QString();
    // An optional without a value stands for Cancel and must stay silent, whereas the empty string
    // in the next row is an answer and is refused with a message.
    QTest::newRow("cancel is silent") << std::optional<QString>() << 0 << QString();
    QTest::newRow("empty") << std::optional<QString>("") << 0 << kRefused;
    QTest::newRow("text") << std::optional<QString>("many") << 0 << kRefused;
    QTest::newRow("zero") << std::optional<QString>("0") << 0 << kRefused;
    QTest::newRow("negative") << std::optional<QString>("-3") << 0 << kRefused;
    // 32768 is one more than the largest count accepted, 32767.
    QTest::newRow("beyond 16 bits") << std::optional<QString>("32768") << 0 << kRefused;
}

void TestCollectCommand::theCountIsAskedForAndChecked()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(int, count);
    QFETCH(QString, message);

    const QString path = dir_.filePath(QStringLiteral("count.txt"));
    // A row whose count was accepted may have left this file behind, and the check below that a
    // refused count creates no file would then fail.
    QFile::remove(path);
    prompts_.fileAnswers.append(path);
    prompts_.inputAnswers.append(answer);
    form_->mnuFileData()->trigger();

    // One request, even for a refused answer: the command gives its message and ends instead of
    // asking again.
    QCOMPARE(prompts_.inputs.size(), 1);
    QCOMPARE(prompts_.inputs[0].prompt, QString("Please set the number of samples to collect."));
    QCOMPARE(prompts_.inputs[0].title, QString("Collect Data"));
    QCOMPARE(prompts_.inputs[0].defaultText, QString("50"));
    QCOMPARE(prompts_.messageTexts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (count == 0) {
        QVERIFY(windowIsUsable());
        QVERIFY(!QFile::exists(path));
        // The folder for the next file dialog moves only when a run starts, so a cancelled or
        // refused count leaves it at the home folder although a file had been picked.
        QCOMPARE(form_->LastPath, QDir::homePath());
        return;
    }
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->maximum(), count);
    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
}

void TestCollectCommand::aClosedPortAsksForOneAndAsksNothingElse()
{
    // The button that connected the port also disconnects it, as the next line confirms.
    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QVERIFY(!form_->comm().portOpen());
    startRun(5);
    QCOMPARE(prompts_.messageTexts(), QStringList{"Please open a valid COM port."});
    // The port is checked before the first question, so the answers queued by startRun() are not
    // used.
    QVERIFY(prompts_.files.isEmpty());
    QVERIFY(prompts_.inputs.isEmpty());
    QVERIFY(windowIsUsable());
}

void TestCollectCommand::aPortLostWhileTheQuestionsWaitStartsNoRun_data()
{
    QTest::addColumn<bool>("duringTheFileDialog"); // else during the count box
    QTest::newRow("file dialog") << true;
    QTest::newRow("count box") << false;
}

void TestCollectCommand::aPortLostWhileTheQuestionsWaitStartsNoRun()
{
    QFETCH(bool, duringTheFileDialog);
    // Runs while a question is still open. The QTRY macros keep the event loop going, so the
    // program notices the loss and reports it before the question gets its answer.
    const auto loseTheDevice = [this] {
        pty_->closeDevice();
        QTRY_VERIFY(!form_->comm().portOpen());
        QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    };
    (duringTheFileDialog ? prompts_.onFile : prompts_.onInput) = loseTheDevice;
    const QString path = startRun(5, QString("lost-%1.txt").arg(QTest::currentDataTag()));

    // Both questions are asked even when the device is lost during the first one. The port is
    // checked again only after the last answer, which is why its message comes second.
    QCOMPARE(prompts_.files.size(), 1);
    QCOMPARE(prompts_.inputs.size(), 1);
    QCOMPARE(prompts_.messageTexts(),
             QStringList({"Error: Connection lost.", "Please open a valid COM port."}));
    QVERIFY(!QFile::exists(path));
    QVERIFY(windowIsUsable());
    QCOMPARE(form_->LastPath, QDir::homePath());
}

void TestCollectCommand::aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable_data()
{
    QTest::addColumn<QString>("path");
    // On Linux /dev/full can be opened, but writing to it fails for lack of space. This reaches
    // the failure after a successful open, and the next row the failure of the open itself.
    QTest::newRow("a full device: the header cannot be written") << QString("/dev/full");
    // Qt Test calls a data function before init(), so dir_ must be usable without setUp() having
    // run for this test.
    QTest::newRow("a folder that does not exist") << dir_.filePath("no/such/folder/log.txt");
}

void TestCollectCommand::aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable()
{
    QFETCH(QString, path);
    prompts_.fileAnswers.append(path);
    prompts_.inputAnswers.append(QStringLiteral("5"));
    form_->mnuFileData()->trigger();

    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: Cannot create the data log."});
    QVERIFY2(prompts_.messages[0].detail.startsWith(path + ": "),
             qPrintable(prompts_.messages[0].detail));
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));
    QCOMPARE(form_->LastPath, QDir::homePath());
    // A failed start must not leave the window recording: the next frame has to reach the displays
    // and not a log.
    send(FrameBytes({6.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("6"));
}

void TestCollectCommand::theNextFileDialogOpensAtTheLastLogAndKeepsItsOwnTitle()
{
    const QString first = startRun(1, QStringLiteral("first.txt"));
    QCOMPARE(prompts_.files.size(), 1);
    // Refers to an element of the list of recorded requests, so it is used only before the next
    // startRun(), which adds to that list and may move its elements.
    const FileRequest &asked = prompts_.files[0];
    QCOMPARE(asked.mode, FileRequest::Mode::Save);
    QCOMPARE(asked.title, QString("Please choose a filename for saving data"));
    QCOMPARE(asked.initialPath, QDir::homePath());
    QCOMPARE(asked.fileName, QString("Lab8data.txt"));
    QCOMPARE(asked.defaultSuffix, QString("txt"));
    QCOMPARE(asked.filters, QStringList({"Text Files (*.txt)", "All (*)"}));
    QVERIFY(asked.confirmOverwrite);
    // The path is remembered when the run starts, before any frame has come.
    QCOMPARE(form_->LastPath, first);

    send(FrameBytes({1.0f}));
    QTRY_VERIFY(dialog() && dialog()->done());
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    startRun(1, QStringLiteral("second.txt"));
    QCOMPARE(prompts_.files.size(), 2);
    QCOMPARE(prompts_.files[1].initialPath, first);
    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    // The Save command asks through the same prompts, so a title left over from the log's dialog
    // would show up here.
    form_->mnuFileSave()->trigger();
    QCOMPARE(prompts_.files.size(), 3);
    QCOMPARE(prompts_.files[2].title, QString("Save Properties"));
}

// Tries the shortcuts with each window active in turn, then the mouse, and ends with a key press
// that must work, which shows that the silence before it came from the lock.
void TestCollectCommand::theMenuAndItsShortcutsDoNothingDuringTheRun()
{
    QSignalSpy saves(form_->mnuFileSave(), &QAction::triggered);
    QSignalSpy loads(form_->mnuFileLoad(), &QAction::triggered);
    startRun(10);
    QVERIFY(dialog());
    QVERIFY(QTest::qWaitForWindowActive(dialog()));

    // Whether the dialog or the disabled window has the focus, nothing reaches the File menu.
    for (QWidget *target :
         {static_cast<QWidget *>(dialog()), static_cast<QWidget *>(form_.get())}) {
        target->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_L, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_F, Qt::AltModifier);
    }
    // A point near the left end of the menu bar, where a click would open the first menu if the
    // window were enabled.
    QTest::mouseClick(form_->menuBar(), Qt::LeftButton, {}, QPoint(10, 5));
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(saves.count(), 0);
    QCOMPARE(loads.count(), 0);
    // The one file request is that of startRun(); a second one would mean that Save or Load had
    // got through.
    QVERIFY(prompts_.files.size() == 1 && prompts_.messages.isEmpty());

    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    // Given back, the same key reaches the menu again.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(loads.count(), 1);
}

QTEST_MAIN(TestCollectCommand)
#include "tst_collect_command.moc"
