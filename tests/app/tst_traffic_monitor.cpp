// The traffic monitor with the real window on a pseudo-terminal: opening it, what it shows of a
// malformed stream and why, pause, clear, copy, the raw capture, and when it draws.

#include "app/hex_view.h"
#include "app/traffic_monitor.h"
#include "app/traffic_monitor_window.h"
#include "signals/exit_signals.h"
#include "support/collect_fixture.h"
#include "support/file_size_limit.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>

using namespace sdx;
using namespace sdx::test;

namespace {

// Start and end bytes for building malformed frames by hand; whole frames come from FrameBytes().
// One value makes 7 bytes there: the start byte, a group of 5 and the end byte, and the offsets in
// the tests below rest on that.
const QByteArray kStart("\xFD");
const QByteArray kEnd("\xFF");

} // namespace

// Qt Test calls init() and cleanup() around each test, so each one begins with a new form, an open
// monitor window and counters at zero. Bytes go in two ways: send() and WriteDevice() pass them
// through the pseudo-terminal, while receivedStream().feed() hands them straight to the stream
// when a test needs them to arrive at once.
class TestTrafficMonitor : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opensFromTheViewMenuAndStaysUsableDuringARun();
    void showsWhyTheDevicesFramesAreRefused();
    void aFrameWaitingForItsEndIsToldWhenItEnds();
    void sentFramesAreToldApartFromReceivedOnes();
    void pauseHoldsTheViewWhileCountingGoesOn();
    void copiesTheSelectionAsHexTextAndClearLetsGo();
    void drawsOnlyWhileShownAndAtMostAtScreenRate();
    void restsWhileTheLineIsQuietAndWakesForNewBytes();
    void countersThatKeepTheirWidthLayNothingOutAgain();
    void capturesEveryReceivedByteExactly();
    void aCaptureThatCannotBeWrittenStopsWithAMessage();

private:
    TrafficMonitorWindow *window() const { return monitor_->window(); }
    // Goes through window(), so it can be used once the open action has created the window, which
    // init() checks.
    HexView *view() const { return window()->hexView(); }
    // Clicks the received byte at offset in the hex view.
    void clickReceived(std::uint64_t offset);
    void waitForBytes(std::uint64_t count);

    // Kept apart from the base class's prompts_, so that a test can count the monitor's own
    // messages and file questions.
    ScriptedPrompts monitorPrompts_;
    // Looked up anew from form_ in init(); the test does not delete it.
    TrafficMonitor *monitor_ = nullptr;
};

void TestTrafficMonitor::init()
{
    // Clears the answers and messages of the test before. The same object then goes to the
    // monitor: tests append file answers to it later and read the messages back from it.
    monitorPrompts_ = ScriptedPrompts();
    // Must come before setUp(), as the form is asked for this feature right after it.
    features_ = Only<TrafficMonitor>(monitorPrompts_);
    setUp();
    monitor_ = form_->feature<TrafficMonitor>();
    QVERIFY(monitor_);
    monitor_->openAction()->trigger();
    QVERIFY(window());
    // Clicks and paint counts need a window that is really on the screen, so no test starts before
    // it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

void TestTrafficMonitor::cleanup()
{
    // Closes the window while monitor_ can still be used, ahead of tearDown().
    if (window())
        window()->close();
    tearDown();
}

// Waits in two stages: first until the history has taken in count bytes since the start, then
// until the view has followed so far that its last visible row reaches the end. The second stage
// cannot succeed while the window is paused, because the view then stays where it is.
void TestTrafficMonitor::waitForBytes(std::uint64_t count)
{
    QTRY_COMPARE(monitor_->history().received().end(), count);
    QTRY_COMPARE(view()->topRow() + std::uint64_t(view()->visibleRows())
                     >= monitor_->history().endRow(),
                 true);
}

// Turns a stream offset into a cell and clicks it as a user would. The history names the row that
// holds the offset, and the distance from that row's first byte is the column: offset 18 in a row
// beginning at 16 is column 2.
void TestTrafficMonitor::clickReceived(std::uint64_t offset)
{
    const auto row = monitor_->history().rowOf(Direction::Received, offset);
    QVERIFY(row);
    // The row has to be in view before its cell is asked for, since the click needs a real place
    // in the viewport.
    view()->scrollToRow(*row);
    const auto first = monitor_->history().row(*row)->begin;
    const QRect cell = view()->byteRect({*row, int(offset - first)});
    QVERIFY(!cell.isEmpty());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, cell.center());
}

void TestTrafficMonitor::opensFromTheViewMenuAndStaysUsableDuringARun()
{
    const QList<QAction *> menus = form_->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[1]->text(), QString("&View"));
    QVERIFY(menus[1]->menu()->actions().contains(monitor_->openAction()));
    QCOMPARE(monitor_->openAction()->text(), QString("&Traffic Monitor"));
    QVERIFY(!window()->isModal());
    QVERIFY(window()->isWindow());
    QVERIFY(form_->screen()->availableGeometry().contains(window()->frameGeometry()));
    // A screen reader meets a window, not a filler.
    QCOMPARE(QAccessible::queryAccessibleInterface(window())->role(), QAccessible::Window);
    QCOMPARE(QAccessible::queryAccessibleInterface(window())->text(QAccessible::Name),
             window()->windowTitle());
    // Different minimum and maximum sizes mean that the user can resize the window; the resize
    // below then has to take effect exactly.
    QVERIFY(window()->minimumSize() != window()->maximumSize());
    window()->resize(900, 700);
    QTRY_COMPARE(window()->size(), QSize(900, 700));

    // A run disables the main window, yet the monitor has to go on taking clicks. Pause is pressed
    // twice, so the view is live again before the frames come.
    startRun(3);
    QVERIFY(dialog());
    QVERIFY(!form_->isEnabled());
    QVERIFY(window()->isEnabled());
    auto *pause = window()->findChild<QPushButton *>(QStringLiteral("pause"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(window()->paused());
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!window()->paused());
    // These three frames complete the run of three and are counted by the monitor as well, so its
    // counter shows 3 before the dialog is confirmed.
    send(FrameBytes({1}) + FrameBytes({2}) + FrameBytes({3}));
    QTRY_COMPARE(window()->counterText(QStringLiteral("goodFrames")), QString("3"));
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QTRY_VERIFY(windowIsUsable());

    // Closed, it comes back from the menu as it was.
    window()->close();
    QVERIFY(!window()->isVisible());
    monitor_->openAction()->trigger();
    QVERIFY(window()->isVisible());
    QCOMPARE(window()->counterText(QStringLiteral("goodFrames")), QString("3"));
}

// A board's firmware sends: stray bytes, an FF while hunting, a good frame, a frame cut short by
// the next, one of eleven groups, one of seven payload bytes, an empty one.
void TestTrafficMonitor::showsWhyTheDevicesFramesAreRefused()
{
    const QByteArray good = FrameBytes({1.5F, -2});
    // The layout by offset: stray bytes at 0 to 2, the good frame at 3 to 14, the cut one at 15 to
    // 20, a good one at 21 to 27, eleven groups at 28 to 84, seven payload bytes at 85 to 93 and
    // the empty frame at 94 and 95.
    const QByteArray stream = QByteArray("\x41\x42") + kEnd + good + kStart + Group(1)
                              + FrameBytes({3}) + kStart + Group(7).repeated(11) + kEnd + kStart
                              + QByteArray(7, 0x10) + kEnd + kStart + kEnd;
    send(stream);
    waitForBytes(std::uint64_t(stream.size()));
    // Six start bytes open six frames: two good ones and four refused ones (cut short, too long,
    // not whole groups, empty). The three stray bytes belong to no frame and are counted as
    // dropped.
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedFrames")), QString("6"));
    QCOMPARE(window()->counterText(QStringLiteral("receivedBytes")),
             QString("%1 bytes").arg(stream.size()));
    QCOMPARE(window()->counterText(QStringLiteral("goodFrames")), QString("2"));
    QCOMPARE(window()->counterText(QStringLiteral("unusableFrames")), QString("4"));
    QCOMPARE(window()->counterText(QStringLiteral("droppedBytes")), QString("3 bytes"));
    // Counters of trouble turn bold once they are above zero; the count of good frames stays plain
    // at 2, and after the reset below the zero is plain again.
    QVERIFY(window()->counterLabel(QStringLiteral("unusableFrames"))->font().bold());
    QVERIFY(window()->counterLabel(QStringLiteral("droppedBytes"))->font().bold());
    QVERIFY(!window()->counterLabel(QStringLiteral("goodFrames"))->font().bold());
    QCOMPARE(window()->counterText(QStringLiteral("sinceLastFrame")).endsWith(" s ago"), true);

    const auto at = [&](const QByteArray &part, qsizetype from = 0) {
        return std::uint64_t(stream.indexOf(part, from));
    };
    // Offsets are searched for in the stream rather than written out, so they follow if a part
    // before them changes length.
    const std::uint64_t cut = at(kStart + Group(1));
    const std::uint64_t eleven = at(kStart + Group(7));
    const std::uint64_t seven = at(kStart + QByteArray(7, 0x10));
    const std::uint64_t empty = std::uint64_t(stream.size() - 2);
    // Each entry clicks another part of a frame: a payload byte for the good, cut and too long
    // ones, the end byte for the one of seven (its offset 8) and the start byte for the empty one.
    // All bytes of a frame have to tell the same verdict.
    const QList<std::pair<std::uint64_t, QString>> told{
        {0, "dropped while hunting for a start byte"},
        {2, "dropped while hunting for a start byte"},
        {5, "good frame, 2 values: 1.5  -2"},
        {cut + 3, "unusable: cut short by the next start byte after 5 payload bytes"},
        {eleven + 30, "unusable: 55 payload bytes, more than 10 groups"},
        {seven + 8, "unusable: 7 payload bytes are not whole groups of 5"},
        {empty, "unusable: empty frame, no values"},
    };
    for (const auto &[offset, reason] : told) {
        clickReceived(offset);
        // Only the beginning and the end of the text are compared; what stands after "at" is left
        // open.
        QVERIFY2(
            window()->detailText().startsWith(QStringLiteral("Received byte %1 at ").arg(offset)),
            qPrintable(window()->detailText()));
        QVERIFY2(window()->detailText().endsWith(reason), qPrintable(window()->detailText()));
    }

    window()->resetCounters();
    QCOMPARE(window()->counterText(QStringLiteral("unusableFrames")), QString("0"));
    QVERIFY(!window()->counterLabel(QStringLiteral("unusableFrames"))->font().bold());
    send(FrameBytes({4}));
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedFrames")), QString("1"));
}

void TestTrafficMonitor::aFrameWaitingForItsEndIsToldWhenItEnds()
{
    const QByteArray frame = FrameBytes({1});
    // Four bytes are the start byte and three of the five payload bytes, hence the "3 payload
    // bytes so far" below.
    QVERIFY(WriteDevice(*pty_, frame.left(4)));
    waitForBytes(4);
    clickReceived(2);
    QVERIFY2(window()->detailText().endsWith("waiting for the end byte, 3 payload bytes so far"),
             qPrintable(window()->detailText()));
    // The other two payload bytes and the end byte arrive with no new click: the text for the byte
    // already chosen has to change by itself.
    send(frame.mid(4));
    QTRY_VERIFY2(window()->detailText().endsWith("good frame, 1 value: 1"),
                 qPrintable(window()->detailText()));
}

void TestTrafficMonitor::sentFramesAreToldApartFromReceivedOnes()
{
    send(FrameBytes({1}));
    form_->txtOut(0)->setText(QStringLiteral("2.5"));
    form_->cbxOut(0)->setChecked(true);
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
    // Reads the frame back on the device's side, which proves that it went out before the next one
    // is sent in.
    QCOMPARE(ReadDevice(*pty_, 7), FrameBytes({2.5F}));
    send(FrameBytes({3}));
    // Three rows for three short frames: a change of direction starts a new row, so the sent frame
    // is row 1 between two received ones.
    QTRY_COMPARE(monitor_->history().endRow(), 3u);
    QCOMPARE(monitor_->history().row(1)->direction, Direction::Sent);
    QTRY_COMPARE(window()->counterText(QStringLiteral("sentBytes")), QString("7 bytes, 1 frame"));

    // Column 3 of the sent row is told as sent byte 3, although 7 bytes were received before it:
    // each direction counts its offsets by itself.
    view()->setCurrent({1, 3});
    QVERIFY2(window()->detailText().startsWith("Sent byte 3 at "),
             qPrintable(window()->detailText()));
    QVERIFY(window()->detailText().endsWith("good frame, 1 value: 2.5"));
}

void TestTrafficMonitor::pauseHoldsTheViewWhileCountingGoesOn()
{
    send(FrameBytes({1}));
    waitForBytes(7);
    window()->setPaused(true);
    const std::uint64_t rows = monitor_->history().endRow();
    for (int i = 0; i < 40; ++i)
        send(FrameBytes({float(i)}));
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedFrames")), QString("41"));
    // Two refresh periods give the view time to move if pausing failed to hold it. The 41 frames
    // above are the one before the pause and the 40 during it.
    QTest::qWait(2 * TrafficMonitorWindow::kViewRefreshMs);
    QCOMPARE(view()->topRow(), 0u);
    QVERIFY(monitor_->history().endRow() > rows);
    // The view shows what there was: clicking the first frame still tells of it.
    view()->setCurrent({0, 2});
    QVERIFY(window()->detailText().endsWith("good frame, 1 value: 1"));

    window()->setPaused(false);
    QTRY_VERIFY(view()->topRow() + std::uint64_t(view()->visibleRows())
                >= monitor_->history().endRow());
}

void TestTrafficMonitor::copiesTheSelectionAsHexTextAndClearLetsGo()
{
    send(QByteArray("\x01\x02") + FrameBytes({1}) + QByteArray(20, 0x33));
    waitForBytes(29);
    // From the frame's start byte on the first row to the second byte of the second row.
    view()->select({0, 2}, {1, 1});
    QTest::mouseClick(window()->findChild<QPushButton *>(QStringLiteral("copy")), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(),
             HexText(FrameBytes({1}) + QByteArray(7, 0x33)) + "\n33 33");
    // The shortcuts go to the view, so it needs the focus. Selecting all gives two rows and
    // therefore one line break.
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text().count(u'\n'), 1);

    QTest::mouseClick(window()->findChild<QPushButton *>(QStringLiteral("clear")), Qt::LeftButton);
    QCOMPARE(monitor_->history().beginRow(), monitor_->history().endRow());
    QVERIFY(!view()->hasSelection());
    // Counting goes on from where it was.
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedBytes")), QString("29 bytes"));
    send(FrameBytes({2}));
    // Compares a difference because row numbers need not start again at zero after a clear.
    QTRY_COMPARE(monitor_->history().endRow() - monitor_->history().beginRow(), 1u);
}

void TestTrafficMonitor::drawsOnlyWhileShownAndAtMostAtScreenRate()
{
    // The counter watches the viewport, since a scroll area paints its content there and not on
    // itself.
    PaintCounter counter(view()->viewport());
    send(FrameBytes({1}));
    QTRY_VERIFY(counter.paints > 0);
    // Lets paints still due from the first frame pass, so they are not counted as drawing without
    // cause.
    QTest::qWait(100);
    // Nothing new, nothing drawn.
    counter.paints = 0;
    QTest::qWait(3 * TrafficMonitorWindow::kViewRefreshMs);
    QCOMPARE(counter.paints, 0);

    // A thousand chunks at once are drawn once or twice, not a thousand times.
    for (int i = 0; i < 1000; ++i)
        form_->receivedStream().feed(FrameBytes({float(i)}));
    QTest::qWait(3 * TrafficMonitorWindow::kViewRefreshMs);
    QVERIFY2(counter.paints <= 2, qPrintable(QString::number(counter.paints)));

    window()->hide();
    counter.paints = 0;
    // Hidden, the view must neither paint nor scroll while frames arrive; shown again, it has to
    // catch up past this row.
    const std::uint64_t top = view()->topRow();
    for (int i = 0; i < 10; ++i) {
        form_->receivedStream().feed(FrameBytes({float(i)}));
        QTest::qWait(TrafficMonitorWindow::kViewRefreshMs);
    }
    QCOMPARE(counter.paints, 0);
    QCOMPARE(view()->topRow(), top);
    window()->show();
    QTRY_VERIFY(view()->topRow() > top);
}

// At rest no timer of the window runs; bytes wake it, are shown within a tenth of a second, and
// the rates count them as they came.
void TestTrafficMonitor::restsWhileTheLineIsQuietAndWakesForNewBytes()
{
    // Sets the starting point: opening the window counts as activity, so it has to come to rest
    // before waking can be seen.
    QTRY_VERIFY_WITH_TIMEOUT(!window()->awake(), 2 * TrafficMonitorWindow::kStillAfterMs);
    PaintCounter counter(view()->viewport());
    QTest::qWait(3 * TrafficMonitorWindow::kCountersRefreshMs);
    QCOMPARE(counter.paints, 0);
    QCOMPARE(window()->counterText(QStringLiteral("sinceLastFrame")), QString("no frame yet"));

    QElapsedTimer shown;
    shown.start();
    // Forty bytes outside a frame are enough to wake the window, and at once: awake() is checked
    // before the event loop runs again. The clock starts ahead of this, so the polling of
    // QTRY_VERIFY is part of the time measured.
    form_->receivedStream().feed(QByteArray(40, 0x33));
    QVERIFY(window()->awake());
    QTRY_VERIFY(view()->topRow() + std::uint64_t(view()->visibleRows())
                    >= monitor_->history().endRow()
                && counter.paints > 0);
    QVERIFY2(shown.elapsed() < 100, qPrintable(QString::number(shown.elapsed())));
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedBytes")), QString("40 bytes"));
    // Compared without waiting, so the rate has to be up to date together with the total. The 40
    // bytes give 40 bytes/s, then 0 once they are too old to count, and after that the window may
    // rest again.
    QCOMPARE(window()->counterText(QStringLiteral("bytesPerSecond")), QString("40 bytes/s"));
    QTRY_COMPARE(window()->counterText(QStringLiteral("bytesPerSecond")), QString("0 bytes/s"));
    QTRY_VERIFY_WITH_TIMEOUT(!window()->awake(), 2 * TrafficMonitorWindow::kStillAfterMs);
}

// Counts going on in digits of one width are shown without laying out the window again; a text
// that needs more room gets it.
void TestTrafficMonitor::countersThatKeepTheirWidthLayNothingOutAgain()
{
    // Builds the expected text with the default locale, because the label groups digits that way:
    // 1000 is "1,000 bytes" in an English one.
    const auto bytes = [](int count) {
        return QLocale().toString(count) + QStringLiteral(" bytes");
    };
    form_->receivedStream().feed(QByteArray(1000, 0x33));
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedBytes")), bytes(1000));
    QTest::qWait(2 * TrafficMonitorWindow::kCountersRefreshMs);
    QLabel *received = window()->counterLabel(QStringLiteral("receivedBytes"));
    // Layouts are counted on the label's parent, which is the widget that would have to arrange
    // its labels again. It is attached after a pause, so the layout caused by the first 1000 bytes
    // is not counted.
    PaintCounter box(received->parentWidget());
    form_->receivedStream().feed(QByteArray(1, 0x33));
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedBytes")), bytes(1001));
    // Delivers a layout request that may still be queued; without this the zero below could pass
    // too early.
    QCoreApplication::processEvents();
    QCOMPARE(box.layouts, 0);

    form_->receivedStream().feed(QByteArray(1'000'000, 0x33));
    QTRY_COMPARE(window()->counterText(QStringLiteral("receivedBytes")), bytes(1'001'001));
    QVERIFY(box.layouts > 0);
    QCOMPARE(received->width(), received->sizeHint().width());
}

void TestTrafficMonitor::capturesEveryReceivedByteExactly()
{
    const QString path = dir_.filePath(QStringLiteral("raw.bin"));
    // Answers the file question in advance; the click below would otherwise find no path to save
    // to.
    monitorPrompts_.fileAnswers.append(path);
    auto *capture = window()->findChild<QPushButton *>(QStringLiteral("capture"));
    QTest::mouseClick(capture, Qt::LeftButton);
    QCOMPARE(monitorPrompts_.files.size(), 1);
    QCOMPARE(monitorPrompts_.files[0].mode, FileRequest::Mode::Save);
    QVERIFY(monitor_->capture().active());
    QTRY_VERIFY(
        form_->statusFields()->field(QStringLiteral("capture")).text.startsWith("Capturing"));

    QByteArray sent;
    // Each round adds one loose byte and one frame of 7, 2400 bytes in all. The loose byte runs
    // through all 256 values and then wraps, so start and end bytes turn up outside their places
    // too, and the file has to hold them unchanged.
    for (int i = 0; i < 300; ++i)
        sent += char(i) + FrameBytes({float(i)});
    send(sent);
    waitForBytes(std::uint64_t(sent.size()));
    // Written through within a moment, even while the capture goes on.
    QTRY_COMPARE(ReadAll(path), sent);
    QTest::mouseClick(capture, Qt::LeftButton);
    QVERIFY(!monitor_->capture().active());
    // Sent after the capture has ended, so these bytes must not reach the file.
    send(FrameBytes({1}));
    QCOMPARE(ReadAll(path), sent);
    QTRY_COMPARE(form_->statusFields()->field(QStringLiteral("capture")), StatusField());
    QVERIFY(monitorPrompts_.messages.isEmpty());
}

void TestTrafficMonitor::aCaptureThatCannotBeWrittenStopsWithAMessage()
{
    // The folder does not exist, so the file cannot be opened: the capture does not become active
    // and one message says so.
    monitorPrompts_.fileAnswers.append(dir_.filePath(QStringLiteral("no/folder/raw.bin")));
    auto *capture = window()->findChild<QPushButton *>(QStringLiteral("capture"));
    QTest::mouseClick(capture, Qt::LeftButton);
    QVERIFY(!monitor_->capture().active());
    QCOMPARE(monitorPrompts_.messageTexts(), QStringList{"The capture cannot start."});

    const QString path = dir_.filePath(QStringLiteral("full.bin"));
    monitorPrompts_.fileAnswers.append(path);
    QTest::mouseClick(capture, Qt::LeftButton);
    QVERIFY(monitor_->capture().active());
    {
        // On POSIX systems a write past the file size limit raises SIGXFSZ, which ends the process
        // by default; ignored, it lets the write fail with an error that the capture can report.
        IgnoreWriteSignals(); // as both programs do
        // The 5000 bytes below exceed this limit of 1000, so the capture has to stop by itself.
        // The limit is confined to this block, and the block is left once the capture is inactive.
        const FileSizeLimit limit(1000);
        send(QByteArray(5000, 0x22) + FrameBytes({1}));
        QTRY_VERIFY(!monitor_->capture().active());
    }
    // The second message in this test; the first came from the capture that could not start.
    QTRY_COMPARE(monitorPrompts_.messages.size(), 2);
    QCOMPARE(monitorPrompts_.messages[1].text,
             QString("The capture stopped: the file cannot be written."));
    QVERIFY(monitorPrompts_.messages[1].detail.startsWith(path + ": "));
    QVERIFY(window()->captureText().startsWith("The capture stopped: " + path));
    QTRY_COMPARE(form_->statusFields()->field(QStringLiteral("capture")),
                 (StatusField{"Capture stopped", true}));
    // How much was written is left open: the file is compared with as many 0x22 bytes as it holds,
    // so it must be an unaltered beginning of what was sent.
    QCOMPARE(ReadAll(path), QByteArray(ReadAll(path).size(), 0x22));
    // The line and the counting go on.
    send(FrameBytes({2}));
    // Two good frames: the one behind the 5000 bytes, which the file no longer took, and the one
    // just sent.
    QTRY_COMPARE(window()->counterText(QStringLiteral("goodFrames")), QString("2"));
}

QTEST_MAIN(TestTrafficMonitor)
#include "tst_traffic_monitor.moc"
