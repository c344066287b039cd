// A collection run from the user's side: frames from a pseudo-terminal becoming log lines, the
// progress dialog's Cancel and OK however it is closed, a log that fills up mid-run, exit, and a
// lost device.

#include "signals/exit_signals.h"
#include "support/collect_fixture.h"
#include "support/file_size_limit.h"

#include <QLabel>
#include <QProgressBar>

using namespace sdx;
using namespace sdx::test;

// Feeds byte streams to a running collection and compares the log with the exact lines expected,
// as well as where each frame went: to the log while recording, to the displays before and after.
// The tests start a run with startRun(), write frames to the pseudo-terminal and wait for the
// dialog's count or its done state before they read the file, since the frames arrive through the
// event loop. A run ends by reaching its count, by the user closing the dialog, by a failed write
// or by exit; a lost device only suspends it. Each ending must close the log and keep the lines
// already recorded.
class TestCollectCommandRun : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void eachFrameBecomesOneLineAndUnusableFramesEmptyOnes();
    void everyFrameOfAFastStreamBecomesItsLine();
    void whileRecordingFramesGoToTheLogAndNotToTheDisplays();
    void framesAfterTheCompletingOneInTheSameChunkGoToTheDisplays();
    void closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar_data();
    void closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar();
    void closingTheDialogOnceDoneGivesTheWindowBack_data();
    void closingTheDialogOnceDoneGivesTheWindowBack();
    void aLineThatCannotBeWrittenEndsTheRunWithAMessage();
    void exitClosesTheLogAndTheDialog_data();
    void exitClosesTheLogAndTheDialog();
    void aLostDeviceKeepsTheFramesAndTheRunCancellable_data();
    void aLostDeviceKeepsTheFramesAndTheRunCancellable();
};

// A frame counts towards the run whether or not it holds usable values, so a log has as many lines
// as the count asked for, and a bad frame shows as a blank line in its place.
void TestCollectCommandRun::eachFrameBecomesOneLineAndUnusableFramesEmptyOnes()
{
    const QString path = startRun(3);
    send(FrameBytes({1.5f, -2.0f, 0.1f}));
    QByteArray sevenBytes = FrameBytes({5.0f});
    // Two extra bytes inside the frame make its length wrong for a whole number of values, so
    // nothing in it can be used.
    sevenBytes.insert(6, "\x01\x02");
    send(sevenBytes);
    QVERIFY(dialog() && !dialog()->done());
    // These two bytes alone complete a frame without values, the third and last of the run.
    send(QByteArray::fromHex("fdff"));
    QTRY_VERIFY(dialog() && dialog()->done());

    const QByteArray log = ReadAll(path);
    QVERIFY(log.startsWith("Tavrel Serial Data collected on "));
    // One line with three values, then two blank ones for the damaged and the empty frame.
    QCOMPARE(Body(log), QByteArray("1.5 -2 0.1 \r\n\r\n\r\n"));
    // Equal counts mean that no line feed stands without its carriage return.
    QCOMPARE(log.count('\n'), log.count("\r\n"));
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
}

// Sends thousands of frames without a pause, so that many of them arrive in one read, and checks
// that none is lost, merged or written out of order.
void TestCollectCommandRun::everyFrameOfAFastStreamBecomesItsLine()
{
    constexpr int kFrames = 5000;
    QByteArray stream;
    QByteArray expected;
    for (int k = 0; k < kFrames; ++k) {
        stream += FrameBytes({float(k), float(-k)});
        // Frame 7 gives "7 -7 " and the line end. Frame 0 needs the exception for the sign: -k is
        // an integer zero, which has no sign, so the line is "0 0 ".
        expected += QByteArray::number(k) + ' ' + (k ? "-" : "") + QByteArray::number(k) + " \r\n";
    }
    const QString path = startRun(kFrames);
    QVERIFY(WriteDevice(*pty_, stream));
    QTRY_VERIFY(dialog() && dialog()->done());
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), kFrames);
    QCOMPARE(Body(ReadAll(path)), expected);
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
}

void TestCollectCommandRun::whileRecordingFramesGoToTheLogAndNotToTheDisplays()
{
    const QString path = startRun(2);
    QVERIFY(form_->DataCollect());
    send(FrameBytes({7, 8}));
    // A frame without values still counts, so it completes this run of two and leaves a blank
    // line.
    send(FrameBytes({}));
    QTRY_VERIFY(dialog() && dialog()->done());
    QVERIFY(!form_->DataCollect());
    QCOMPARE(Body(ReadAll(path)), QByteArray("7 8 \r\n\r\n"));
    // Several refresh periods pass, so that a value wrongly passed to the displays would have been
    // painted by now.
    QTest::qWait(3 * IncomingDisplays::kRefreshMs);
    QCOMPARE(form_->lblIn(0)->text(), QString("Value 1"));
    QCOMPARE(form_->lblIn(1)->text(), QString("Value 2"));

    // Done, the run takes no more frames, even before OK.
    send(FrameBytes({9}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("9"));
    QCOMPARE(Body(ReadAll(path)), QByteArray("7 8 \r\n\r\n"));
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
}

// The switch from log to displays has to happen between two frames of one chunk, not at the next
// read: of four frames, the first two fill the log and the other two go to the displays.
void TestCollectCommandRun::framesAfterTheCompletingOneInTheSameChunkGoToTheDisplays()
{
    const QString path = startRun(2);
    QVERIFY(WriteDevice(*pty_, FrameBytes({1.0f}) + FrameBytes({2.0f}) + FrameBytes({3.0f})
                                   + FrameBytes({4.0f, 5.0f})));
    // The assembler counts frames wherever they go, so 4 means that the whole chunk has been taken
    // apart.
    QTRY_COMPARE(form_->receivedStream().assembler().frames(), quint64(4));
    QCOMPARE(Body(ReadAll(path)), QByteArray("1 \r\n2 \r\n"));
    // The fourth frame replaces the third on the displays, so they settle on 4 and 5.
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("4"));
    QTRY_COMPARE(form_->lblIn(1)->text(), QString("5"));
    QVERIFY(dialog() && dialog()->done());
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QVERIFY(windowIsUsable());
}

void TestCollectCommandRun::closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar_data()
{
    AddClosingRows();
}

void TestCollectCommandRun::closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar()
{
    QFETCH(Closing, closing);
    const QString path = startRun(50);
    send(FrameBytes({1.0f}));
    send(FrameBytes({2.0f, 3.0f}));
    // Both frames must be recorded before the dialog closes, or the cancel could overtake them and
    // the log would end early.
    QTRY_COMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), 2);
    QVERIFY(HeldOpen(path));

    Close(dialog(), closing, "CancelButton");
    QVERIFY(windowIsUsable());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadAll(path)), QByteArray("1 \r\n2 3 \r\n"));

    // After the cancel the frame belongs to the displays, and the log, already closed, must not
    // grow.
    send(FrameBytes({9.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("9"));
    QCOMPARE(Body(ReadAll(path)), QByteArray("1 \r\n2 3 \r\n"));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestCollectCommandRun::closingTheDialogOnceDoneGivesTheWindowBack_data()
{
    AddClosingRows(true);
}

void TestCollectCommandRun::closingTheDialogOnceDoneGivesTheWindowBack()
{
    QFETCH(Closing, closing);
    const QString path = startRun(1);
    send(FrameBytes({7.0f}));
    QTRY_VERIFY(dialog() && dialog()->done());
    // While Done, frames go to the displays although the window is still disabled.
    send(FrameBytes({8.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("8"));
    QVERIFY(!form_->isEnabled());

    Close(dialog(), closing, "OKButton");
    QVERIFY(windowIsUsable());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(Body(ReadAll(path)), QByteArray("7 \r\n"));
}

void TestCollectCommandRun::aLineThatCannotBeWrittenEndsTheRunWithAMessage()
{
    // Room for the header and a few lines; a burst of long lines then fills the "disk" while the
    // frames are being delivered.
    constexpr int kCount = 1000;
    // On POSIX systems a write beyond the file size limit raises a signal that by default ends the
    // process; when it is ignored, the write fails with an error that the program can report.
    IgnoreWriteSignals(); // as both programs do
    const FileSizeLimit limit(4096);
    const QString path = startRun(kCount);
    QVERIFY(dialog());

    // The message must come once the delivery has returned: a box shown inside it would wait with
    // the port's notification still running, and no further frame could arrive.
    bool usableWhileShown = false;
    bool framesArriveWhileShown = false;
    prompts_.onMessage = [&](const ScriptedPrompts::Message &) {
        // Read while the message is showing: the dialog must be gone and the window enabled before
        // the user is told.
        usableWhileShown = windowIsUsable();
        WriteDevice(*pty_, FrameBytes({42.0f}));
        framesArriveWhileShown = QTest::qWaitFor([&] { return form_->lblIn(0)->text() == "42"; });
    };
    QByteArray burst;
    // Ten values of about 14 characters make lines of some 140 bytes, so fewer than 30 fit in 4096
    // bytes. The 600 frames therefore hit the limit early, and being fewer than kCount they cannot
    // complete the run.
    for (int k = 0; k < 600; ++k)
        burst += FrameBytes(QList<float>(10, -1.234567e-30f));
    QVERIFY(WriteDevice(*pty_, burst));

    // Exactly one message, although many more frames follow the one that could not be written.
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Cannot write the data log."});
    QVERIFY2(prompts_.messages[0].detail.startsWith(path + ": "),
             qPrintable(prompts_.messages[0].detail));
    QVERIFY(usableWhileShown);
    QVERIFY(framesArriveWhileShown);
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));
    const QByteArray log = ReadAll(path);
    QVERIFY(log.size() <= 4096);
    QVERIFY(Body(log).count("\r\n") < kCount);
}

void TestCollectCommandRun::exitClosesTheLogAndTheDialog_data()
{
    QTest::addColumn<bool>("done");
    QTest::newRow("while recording") << false;
    QTest::newRow("once done") << true;
}

void TestCollectCommandRun::exitClosesTheLogAndTheDialog()
{
    QFETCH(bool, done);
    // The same two frames complete a run of 2 but leave a run of 50 recording, so one sequence
    // covers both rows.
    const QString path = startRun(done ? 2 : 50);
    send(FrameBytes({1.0f}));
    send(FrameBytes({2.0f}));
    QTRY_COMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), 2);
    QCOMPARE(dialog()->done(), done);

    // Closing the main window has to end the run by itself, without the user first dealing with
    // the dialog.
    form_->close();
    QVERIFY(!dialog());
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadAll(path)), QByteArray("1 \r\n2 \r\n"));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestCollectCommandRun::aLostDeviceKeepsTheFramesAndTheRunCancellable_data()
{
    AddClosingRows(true);
}

// The frames that came before the loss are in the log, the dialog says how many they were, and
// Cancel, which has the focus, closes the run with them.
void TestCollectCommandRun::aLostDeviceKeepsTheFramesAndTheRunCancellable()
{
    QFETCH(Closing, closing);
    const QString path = startRun(50);
    QByteArray frames;
    QByteArray lines;
    for (int k = 1; k <= 12; ++k) {
        frames += FrameBytes({float(k)});
        lines += QByteArray::number(k) + " \r\n";
    }
    QVERIFY(WriteDevice(*pty_, frames));
    // All twelve frames must be through the assembler before the device goes, because bytes still
    // on the line could be lost with it.
    QTRY_COMPARE(form_->receivedStream().assembler().frames(), quint64(12));
    pty_->closeDevice();
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    QVERIFY(!form_->comm().portOpen());
    // The loss does not end the run: the dialog stays, not done, and the log stays open until the
    // user closes the dialog.
    QVERIFY(dialog() && !dialog()->done());
    QCOMPARE(dialogControl<QLabel>("lblProgress")->text(),
             QString("Connection lost after 12 of 50 samples."));
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->text(), QString("12 of 50"));
    QVERIFY(dialogControl<QPushButton>("CancelButton")->isEnabled());
    QVERIFY(HeldOpen(path));

    Close(dialog(), closing, "CancelButton");
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadAll(path)), lines);
}

QTEST_MAIN(TestCollectCommandRun)
#include "tst_collect_command_run.moc"
