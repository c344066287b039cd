/*
 * Drives the plot window as a user would and checks what it draws, reads out and exports. Frames
 * go in through send(), awaitRedraw() lets the drawing catch up, and the tests compare graph data,
 * axis ranges, legend values, files and messages with the history or with known numbers. File
 * prompts are answered from a queue in plotPrompts_, filled before an export that is to reach a
 * path, and messages are collected there too. To show that nothing is drawn, a test notes the
 * redraw count, waits longer than the slowest live interval and compares again.
 */
#include "plot_helpers.h"

#include "app/plot_colours.h"
#include "signals/exit_signals.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/special_files.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <tuple>

using namespace sdx;
using namespace sdx::test;

namespace {

QAction *actionOf(const PlotWindow &window, const char *name)
{
    // Null would mean a renamed or missing action; the run stops with its name instead of crashing
    // at the first use.
    auto *action = window.findChild<QAction *>(QLatin1String(name));
    if (!action)
        qFatal("no action %s", name);
    return action;
}

// Seconds as an independent reading of the file's time column: nine decimals, no trailing zeros.
QByteArray secondsText(LineClock::duration since)
{
    // 1500000000 ns becomes 1.500000000 and then 1.5. Ten seconds become 10.000000000, then "10."
    // and then 10: the nine decimals guarantee a point at which the stripping of zeros stops, so
    // the zero of 10 stays. The point itself has to go last.
    const auto ns = std::chrono::nanoseconds(since).count();
    QByteArray text = QByteArray::number(double(ns) / 1e9, 'f', 9);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QPoint centreOf(const QRect &rect)
{
    return rect.center();
}

} // namespace

class TestPlotWindow : public PlotStage {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, so the tests can count frames, prompts and messages
    // from zero.
    void init() { setUpOnHost(); }
    void cleanup() { tearDown(); }

    void pauseFreezesThePictureWhileFramesArriveAndResumeShowsThem();
    void pausedTheMousePansZoomsAndReadsTheFrameUnderTheCursor();
    void aClickInTheLegendHidesAChannelAndItStaysHidden();
    void exportWritesExactlyTheVisibleData();
    void exportPictureWritesTheChosenFormat_data();
    void exportPictureWritesTheChosenFormat();
    void exportsRefuseWhatIsNotARegularFile_data();
    void exportsRefuseWhatIsNotARegularFile();
    void exportsOnAFullDiskSayWhyAndLeaveNothing();
    void spanAndFixedRange();
    void drawsOnlyWhileShownAndNotMinimised();
    void theToolbarIsReachedByTabAndAnswersItsKeys();
    void aScreenReaderReadsTheToolbarAndTheLegendsValues();
    void longNamesAreCutShortOnOneLineAndWholeInTheirTooltip();
    void aDarkPaletteGivesADarkPlotWithCurvesThatStandOut();
    void standsStillOnceFramesStopAndSaysWhenTheLastCame();
};

void TestPlotWindow::pauseFreezesThePictureWhileFramesArriveAndResumeShowsThem()
{
    send({{1, 10}, {2, 20}, {3, 30}});
    awaitRedraw();
    QCOMPARE(valuesOf(graph(0)).last(), 3.0);
    // The legend's values change at most five times a second: the first frame may have been
    // drawn, with its value, within that time.
    QTRY_COMPARE(window().legendItem(1)->valueText(), QStringLiteral("30"));

    actionOf(window(), "pauseAction")->trigger();
    QVERIFY(window().paused());
    // What the pause must hold still: the drawn values, the time range and the number of redraws.
    // They are read after the pause, as the last live redraw may still have changed them.
    const QList<double> frozen = valuesOf(graph(0));
    const QCPRange range = window().plot()->xAxis->range();
    const int redraws = window().redraws();
    send({{4, 40}, {5, 50}});
    QTest::qWait(2 * PlotWindow::kSlowestLiveMs);
    QCOMPARE(valuesOf(graph(0)), frozen);
    QCOMPARE(window().plot()->xAxis->range(), range);
    // Equal values alone could come from drawing the same picture again; the count shows that no
    // drawing took place.
    QCOMPARE(window().redraws(), redraws);
    QCOMPARE(window().legendItem(1)->valueText(), QStringLiteral("30"));
    // A pause holds the picture, not the reception: the two frames sent meanwhile are in the
    // history, three and two making five.
    QCOMPARE(history().frames(), 5u);

    actionOf(window(), "pauseAction")->trigger();
    QVERIFY(!window().paused());
    awaitRedraw();
    // The last two points drawn are the frames that came during the pause, so resuming loses
    // nothing.
    QCOMPARE(valuesOf(graph(0)).mid(valuesOf(graph(0)).size() - 2), (QList<double>{4, 5}));
    QTRY_COMPARE(window().legendItem(1)->valueText(), QStringLiteral("50"));
}

void TestPlotWindow::pausedTheMousePansZoomsAndReadsTheFrameUnderTheCursor()
{
    // Frame n holds n and -n, so its number can be read off either legend value. The gaps of 40 ms
    // set the frames apart on the time axis, and the cursor can pick one.
    for (int n = 0; n < 8; ++n) {
        send({{float(n), float(-n)}});
        QTest::qWait(40);
    }
    awaitRedraw();
    window().setPaused(true);
    QCustomPlot *plot = window().plot();
    const QCPRange before = plot->xAxis->range();
    const QPoint middle = centreOf(plot->axisRect()->rect());

    // One notch forward, without modifiers, zooms the time axis in.
    QWheelEvent wheel(middle, plot->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    QVERIFY(plot->xAxis->range().size() < before.size());
    // Only time moves while the range is automatic.
    const QCPRange zoomed = plot->xAxis->range();
    const QCPRange values = plot->yAxis->range();
    // The drag goes 60 pixels right and 40 down. The second part must have no effect, which the
    // comparison of the value range at the end of the test confirms.
    QTest::mousePress(plot, Qt::LeftButton, {}, middle);
    QTest::mouseMove(plot, middle + QPoint(60, 40));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, middle + QPoint(60, 40));
    QVERIFY(plot->xAxis->range().lower < zoomed.lower);
    // A pan moves both ends by the same amount; a changed size would mean that it also zoomed.
    QCOMPARE(plot->xAxis->range().size(), zoomed.size());

    // The legend reads the frame nearest to the cursor.
    window().setSpan(1);
    awaitRedraw();
    // kept() counts from 0, so index 5 is the frame holding 5 and -5.
    const KeptFrame fifth = history().kept(5);
    // The time axis counts seconds from the window's origin, so a frame's time has to be converted
    // in the same way before it is turned into pixels.
    const double key = std::chrono::duration<double>(fifth.receivedAt - window().origin()).count();
    // QTest moves the mouse without a button by moving the cursor, which this platform does not
    // do: the move is sent as the window system would send it.
    const QPointF over(plot->xAxis->coordToPixel(key), middle.y());
    QMouseEvent move(QEvent::MouseMove, over, plot->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    QTRY_COMPARE(window().legendItem(0)->valueText(), QStringLiteral("5"));
    QCOMPARE(window().legendItem(1)->valueText(), QStringLiteral("-5"));
    QCOMPARE(plot->yAxis->range(), values);
}

void TestPlotWindow::aClickInTheLegendHidesAChannelAndItStaysHidden()
{
    send({{1, 2, 3}});
    awaitRedraw();
    // The rectangle is asked for at the click and not stored, because the legend may be laid out
    // anew between two clicks.
    const auto clickLegend = [this](std::size_t channel) {
        QTest::mouseClick(window().plot(), Qt::LeftButton, {},
                          centreOf(window().legendItem(channel)->rect()));
    };
    clickLegend(1);
    QVERIFY(!window().channelShown(1));
    send({{4, 5, 6}});
    awaitRedraw();
    QVERIFY(!graph(1)->visible());
    // A hidden channel's graph is emptied as well as made invisible.
    QVERIFY(valuesOf(graph(1)).isEmpty());
    QVERIFY(!window().legendItem(1)->shown());
    QVERIFY(window().legendItem(0)->shown() && graph(0)->visible());

    // Clearing removes the frames but not the choice of channels: the second one stays hidden when
    // new frames come.
    actionOf(window(), "clearAction")->trigger();
    QCOMPARE(history().frames(), 0u);
    send({{7, 8, 9}});
    awaitRedraw();
    QVERIFY(!graph(1)->visible() && !window().legendItem(1)->shown());
    // The legend goes on showing values for a hidden channel; only its curve is gone.
    QCOMPARE(window().legendItem(1)->valueText(), QStringLiteral("8"));

    clickLegend(1);
    awaitRedraw();
    QVERIFY(graph(1)->visible() && window().legendItem(1)->shown());
    // A single value, since the frames from before the clearing are gone. It arrived while the
    // channel was hidden and is drawn once the channel is shown again.
    QCOMPARE(valuesOf(graph(1)), QList<double>{8});
}

// Three bursts of frames with quiet between them, the view zoomed to the middle one, a channel
// hidden and one named with a comma: the file holds the middle burst and the channels shown.
void TestPlotWindow::exportWritesExactlyTheVisibleData()
{
    // The bursts become frames 0 and 1, then 2 to 4, then 5. The pauses of 300 ms leave wide gaps
    // in which to place the edges of the view.
    send({{1, 1, 1}, {2, 2, 2}});
    QTest::qWait(300);
    send({{10, 10.5, -10}, {11, 11.5, -11}, {12, 12.5, -12}});
    QTest::qWait(300);
    send({{20, 20, 20}});
    // The comma forces the CSV heading into quotes, as the expected text below has it.
    nameChannel(0, QStringLiteral("Speed, left"));
    window().setChannelShown(1, false);
    // Paused before the range is set by hand, since a live redraw would replace it.
    window().setPaused(true);
    const LineTime origin = window().origin();
    const auto seconds = [origin](LineTime t) {
        return std::chrono::duration<double>(t - origin).count();
    };
    // Either edge lies halfway between two bursts: between frames 1 and 2, and between 4 and 5.
    // About 150 ms on both sides keep rounding from deciding which frames are in.
    window().plot()->xAxis->setRange(
        (seconds(history().kept(1).receivedAt) + seconds(history().kept(2).receivedAt)) / 2,
        (seconds(history().kept(4).receivedAt) + seconds(history().kept(5).receivedAt)) / 2);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("visible.csv"));
    plotPrompts_.fileAnswers.append(path);
    actionOf(window(), "exportDataAction")->trigger();
    QCOMPARE(plotPrompts_.files.size(), 1);
    QCOMPARE(plotPrompts_.files[0].defaultSuffix, QStringLiteral("csv"));
    // The seconds since the history began, the wall clock as a recording tells it, the shown
    // channels, and an empty Mark.
    QByteArray expected = "Time (s),time,\"Speed, left\",Value 3,Mark\r\n";
    // The wall clock column is built with the program's own row writer. The seconds beside it are
    // worked out separately by secondsText().
    CsvRows clock(window().clock());
    for (std::uint64_t i = 2; i < 5; ++i) {
        const KeptFrame frame = history().kept(i);
        std::string time;
        clock.appendTime(time, frame.receivedAt);
        // The second value is left out because its channel is hidden, and the comma before the
        // line end leaves Mark empty. The first row thus ends in 10,-10, and a line break.
        expected += secondsText(frame.receivedAt - origin) + ',' + QByteArray::fromStdString(time)
                    + ',' + QByteArray::number(frame.values[0]) + ','
                    + QByteArray::number(frame.values[2]) + ",\r\n";
    }
    QCOMPARE(ReadAll(path), expected);
    QVERIFY(plotPrompts_.messages.isEmpty());

    // Live, the whole span is visible: every frame.
    window().setPaused(false);
    awaitRedraw();
    plotPrompts_.fileAnswers.append(path);
    actionOf(window(), "exportDataAction")->trigger();
    // The same path is written again. A heading and six frames make 7 lines; added to the earlier
    // 4 they would be 11, so this also shows that the old file was replaced.
    QCOMPARE(ReadAll(path).count('\n'), 1 + 6);

    // The folder does not exist, so the export must fail with a message that gives a reason.
    plotPrompts_.fileAnswers.append(dir.filePath(QStringLiteral("no folder/visible.csv")));
    actionOf(window(), "exportDataAction")->trigger();
    QCOMPARE(plotPrompts_.messages.size(), 1);
    QVERIFY(plotPrompts_.messages[0].text.startsWith(
        QStringLiteral("Error: Cannot export the data to ")));
    QVERIFY(!plotPrompts_.messages[0].detail.isEmpty());
}

void TestPlotWindow::exportPictureWritesTheChosenFormat_data()
{
    QTest::addColumn<QString>("name");
    // The bytes that the file must begin with. An empty value marks a row in which the export has
    // to fail.
    QTest::addColumn<QByteArray>("start");
    // The escape ends after 89, because P is not a hexadecimal digit.
    QTest::newRow("png") << QStringLiteral("plot.png") << QByteArray("\x89PNG");
    QTest::newRow("svg") << QStringLiteral("plot.svg") << QByteArray("<?xml");
    // The suffix is in capitals, so the format must be recognised whatever the case. The check at
    // the end of the test looks for the same capitals.
    QTest::newRow("pdf") << QStringLiteral("plot.PDF") << QByteArray("%PDF");
    QTest::newRow("unknown kind") << QStringLiteral("plot.gif") << QByteArray();
    QTest::newRow("no such folder") << QStringLiteral("missing/plot.png") << QByteArray();
}

void TestPlotWindow::exportPictureWritesTheChosenFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, start);
    send({{1, 2}, {3, 4}});
    awaitRedraw();
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    plotPrompts_.fileAnswers.append(path);
    actionOf(window(), "exportPictureAction")->trigger();
    // The rows that fail: one message naming the path, a reason, and no file. The return keeps
    // them from the checks on contents.
    if (start.isEmpty()) {
        QCOMPARE(plotPrompts_.messages.size(), 1);
        QCOMPARE(plotPrompts_.messages[0].text,
                 QStringLiteral("Error: Cannot export the picture to %1.").arg(path));
        QVERIFY(!plotPrompts_.messages[0].detail.isEmpty());
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY(plotPrompts_.messages.isEmpty());
    const QByteArray written = ReadAll(path);
    QVERIFY(written.startsWith(start));
    if (name.endsWith(QLatin1String(".png"))) {
        const QImage image = QImage::fromData(written);
        // The picture has as many pixels as the widget, so the corner read below is the plot's own
        // corner.
        QCOMPARE(image.size(), window().plot()->size());
        // On the plot's own background, not a transparent one.
        QCOMPARE(image.pixelColor(0, 0), window().plot()->palette().color(QPalette::Base));
    }
    if (name.endsWith(QLatin1String(".svg")))
        QVERIFY(written.contains("Time (s)") && written.trimmed().endsWith("</svg>"));
    // Written whole, through a device that only appends: the PDF's table of contents at its end.
    if (name.endsWith(QLatin1String(".PDF")))
        QVERIFY(written.contains("startxref") && written.trimmed().endsWith("%%EOF"));
}

// No link to /dev/null: an export that wrongly went through would replace it.
void TestPlotWindow::exportsRefuseWhatIsNotARegularFile_data()
{
    AddSpecialRows({Special::Pipe, Special::LinkToPipe, Special::LinkToTerminal, Special::Folder,
                    Special::Socket});
}

// Both exports, through the window's commands: a message that names the kind, the node still
// what it was, nothing written into a pipe and nothing left beside it.
void TestPlotWindow::exportsRefuseWhatIsNotARegularFile()
{
    QFETCH(Special, kind);
    QFETCH(QString, what);
    send({{1, 2}, {3, 4}});
    awaitRedraw();
    QTemporaryDir dir;
    // System is needed for pipes and sockets to be listed at all, and Hidden for a temporary file
    // whose name begins with a dot.
    const auto entries = [&dir](const QString &folder) {
        return QDir(dir.filePath(folder))
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    for (const auto &[action, name, text] :
         {std::tuple{"exportDataAction", "data", "data"},
          std::tuple{"exportPictureAction", "picture", "picture"}}) {
        // Each command gets a folder of its own, so the listings before and after belong to one
        // export.
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(name)));
        // The name ends in .png for both commands. The picture export refuses suffixes it does not
        // know, and here the refusal must come from the kind of node.
        const SpecialFile special(kind, dir.filePath(QLatin1String(name)), {},
                                  QLatin1String(name) + QStringLiteral(".png"));
        // Taken before the export and compared afterwards: an export that replaced the node by a
        // regular file would change its type.
        const mode_t type = SpecialFile::typeOf(special.path());
        const bool link = QFileInfo(special.path()).isSymLink();
        const QStringList before = entries(QLatin1String(name));
        plotPrompts_.messages.clear();
        plotPrompts_.fileAnswers.append(special.path());
        actionOf(window(), action)->trigger();
        QCOMPARE(plotPrompts_.messages.size(), 1);
        QCOMPARE(plotPrompts_.messages[0].text, QStringLiteral("Error: Cannot export the %1 to %2.")
                                                    .arg(QLatin1String(text), special.path()));
        QCOMPARE(plotPrompts_.messages[0].detail,
                 QStringLiteral("not a regular file (%1)").arg(what));
        QCOMPARE(SpecialFile::typeOf(special.path()), type);
        QCOMPARE(QFileInfo(special.path()).isSymLink(), link);
        // Nothing waits to be read, so the refusal came before a byte was written.
        QCOMPARE(special.unread(), QByteArray());
        QCOMPARE(entries(QLatin1String(name)), before);
    }
}

// A file size limit stands in for a full disk (it binds root too): the message gives the
// system's reason, and neither the file nor a temporary one is left.
void TestPlotWindow::exportsOnAFullDiskSayWhyAndLeaveNothing()
{
    // Enough data to pass the limit. A row holds five commas, a line end and at least the three
    // characters of 2.5, so 200 rows need more than 2000 bytes against 1000 allowed.
    QList<QList<float>> frames;
    for (int n = 0; n < 200; ++n)
        frames.append({float(n) / 3, 2.5f, -float(n)});
    send(frames);
    awaitRedraw();
    QTemporaryDir dir;
    for (const auto &[action, name, text] :
         {std::tuple{"exportDataAction", "plot.csv", "data"},
          std::tuple{"exportPictureAction", "plot.png", "picture"}}) {
        const QString path = dir.filePath(QLatin1String(name));
        plotPrompts_.messages.clear();
        plotPrompts_.fileAnswers.append(path);
        {
            // Writing past the limit raises SIGXFSZ, which ends a process by default. Once it is
            // ignored, the write fails with an error instead, and that error's text is the reason
            // checked below.
            IgnoreWriteSignals(); // as both programs do
            // Lives to the end of this block, so it spans the export and not the checks after it.
            const FileSizeLimit limit(1000);
            QVERIFY(limit.inForce());
            actionOf(window(), action)->trigger();
        }
        QCOMPARE(plotPrompts_.messages.size(), 1);
        QCOMPARE(
            plotPrompts_.messages[0].text,
            QStringLiteral("Error: Cannot export the %1 to %2.").arg(QLatin1String(text), path));
        QCOMPARE(plotPrompts_.messages[0].detail, QStringLiteral("File too large"));
        // Hidden entries are listed too, as a leftover temporary file may have a name that begins
        // with a dot.
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

void TestPlotWindow::spanAndFixedRange()
{
    send({{-3}, {5}});
    awaitRedraw();
    QCustomPlot *plot = window().plot();
    QCOMPARE(window().span(), PlotWindow::kFirstSpan);
    QCOMPARE(plot->xAxis->range().size(), 10.0);
    auto *spanBox = window().findChild<QComboBox *>(QStringLiteral("spanBox"));
    spanBox->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it itself.
    Q_EMIT spanBox->activated(2);
    awaitRedraw();
    QCOMPARE(plot->xAxis->range().size(), 60.0);
    const QCPRange fitted = plot->yAxis->range();
    // The automatic range leaves a margin around -3 and 5, yet stays below 16, twice the 8 between
    // them, so the curve fills at least half the height.
    QVERIFY(fitted.lower < -3 && fitted.upper > 5);
    QVERIFY(fitted.size() < 16);

    auto *low = window().findChild<QDoubleSpinBox *>(QStringLiteral("lowBox"));
    auto *high = window().findChild<QDoubleSpinBox *>(QStringLiteral("highBox"));
    QVERIFY(!low->isEnabled());
    actionOf(window(), "autoRangeAction")->trigger();
    QVERIFY(!window().autoRange() && low->isEnabled() && high->isEnabled());
    // Switching the automatic range off starts from the limits last fitted, so the picture does
    // not jump.
    QCOMPARE(low->value(), fitted.lower);
    // The old text is cleared first, or the typed digits would be added to it. Return then commits
    // the value.
    high->clear();
    QTest::keyClicks(high, QStringLiteral("200"));
    QTest::keyClick(high, Qt::Key_Return);
    low->clear();
    QTest::keyClicks(low, QStringLiteral("-100"));
    QTest::keyClick(low, Qt::Key_Return);
    QCOMPARE(plot->yAxis->range(), QCPRange(-100, 200));
    // 1000 lies far outside the limits. A fixed range must not follow it.
    send({{1000}});
    awaitRedraw();
    QCOMPARE(plot->yAxis->range(), QCPRange(-100, 200));

    // A lower limit of 300 would lie above the upper one of 200. It is refused: the axis stays,
    // the box goes back to -100 and the status bar says something.
    low->clear();
    QTest::keyClicks(low, QStringLiteral("300"));
    QTest::keyClick(low, Qt::Key_Return);
    QCOMPARE(plot->yAxis->range(), QCPRange(-100, 200));
    QCOMPARE(low->value(), -100.0);
    QVERIFY(!window().statusBar()->currentMessage().isEmpty());

    // Back to automatic, and the 1000 that the fixed range left out has to fit again.
    actionOf(window(), "autoRangeAction")->trigger();
    awaitRedraw();
    QVERIFY(plot->yAxis->range().upper > 1000);
}

void TestPlotWindow::drawsOnlyWhileShownAndNotMinimised()
{
    send({{1}});
    awaitRedraw();
    window().hide();
    int redraws = window().redraws();
    send({{2}, {3}});
    QTest::qWait(2 * PlotWindow::kSlowestLiveMs);
    QCOMPARE(window().redraws(), redraws);
    // Showing the window again must draw what arrived while it was hidden, without waiting for a
    // further frame.
    window().show();
    awaitRedraw();
    QCOMPARE(valuesOf(graph(0)).last(), 3.0);

    window().showMinimized();
    QTRY_VERIFY(window().isMinimized());
    // Lets a redraw that was already due when the window was minimised run out before the count is
    // taken.
    QTest::qWait(PlotWindow::kSlowestLiveMs);
    redraws = window().redraws();
    send({{4}});
    QTest::qWait(2 * PlotWindow::kSlowestLiveMs);
    QCOMPARE(window().redraws(), redraws);
    window().showNormal();
    awaitRedraw();
    QCOMPARE(valuesOf(graph(0)).last(), 4.0);
}

// Tab goes from the span through every button of the toolbar; Space presses the focused button
// and pauses anywhere else; the mnemonics and shortcuts do what the buttons do.
void TestPlotWindow::theToolbarIsReachedByTabAndAnswersItsKeys()
{
    send({{1}, {2}});
    awaitRedraw();
    auto *bar = window().findChild<QToolBar *>(QStringLiteral("plotToolBar"));
    const auto button = [&](const char *action) {
        return bar->widgetForAction(actionOf(window(), action));
    };
    auto *spanBox = window().findChild<QComboBox *>(QStringLiteral("spanBox"));
    spanBox->setFocus();
    // The list starts with the span box itself, so five Tabs make six entries. The two boxes for
    // the limits are not among them: they are disabled while the range is automatic, and Tab
    // passes over disabled widgets.
    QList<QWidget *> visited{QApplication::focusWidget()};
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    QCOMPARE(visited, (QList<QWidget *>{spanBox, button("pauseAction"), button("clearAction"),
                                        button("autoRangeAction"), button("exportDataAction"),
                                        button("exportPictureAction")}));

    // With the focus on a button, Space must press that button and nothing more: the history is
    // emptied and the plot is not paused.
    button("clearAction")->setFocus();
    QTest::keyClick(button("clearAction"), Qt::Key_Space);
    QCOMPARE(history().frames(), 0u);
    QVERIFY(!window().paused());
    QTest::keyClick(window().plot(), Qt::Key_Space);
    QVERIFY(window().paused());
    QTest::keyClick(window().plot(), Qt::Key_Space);
    QVERIFY(!window().paused());

    QTest::keyClick(window().plot(), Qt::Key_A, Qt::AltModifier);
    // A mnemonic may press its button with a short animation, so the effect is waited for.
    QTRY_VERIFY(!window().autoRange());
    QTest::keyClick(window().plot(), Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), spanBox);
    // Gives Ctrl+Delete something to clear; the history has been empty since the Clear button was
    // pressed.
    send({{3}});
    QTest::keyClick(window().plot(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(history().frames(), 0u);
    // No file answers are queued in this test. The prompts asked for are enough to show which
    // export each key reaches.
    QTest::keyClick(window().plot(), Qt::Key_E, Qt::ControlModifier);
    QTest::keyClick(window().plot(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(plotPrompts_.files.size(), 2);
    QCOMPARE(plotPrompts_.files[0].defaultSuffix, QString("csv"));
    QCOMPARE(plotPrompts_.files[1].defaultSuffix, QString("png"));
}

void TestPlotWindow::aScreenReaderReadsTheToolbarAndTheLegendsValues()
{
    auto *bar = window().findChild<QToolBar *>(QStringLiteral("plotToolBar"));
    // Every button, the one for what does not fit included, and every box.
    int controls = 0;
    for (QWidget *control : bar->findChildren<QWidget *>()) {
        // The toolbar also has helper widgets, such as the line edits inside the boxes. The filter
        // keeps the controls a user works with.
        if (!qobject_cast<QAbstractButton *>(control) && !qobject_cast<QComboBox *>(control)
            && !qobject_cast<QAbstractSpinBox *>(control))
            continue;
        ++controls;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                 control->metaObject()->className());
    }
    // Five buttons, three boxes (the span and the two limits) and the toolbar's own button for
    // what does not fit. A new control has to be counted here.
    QCOMPARE(controls, 9);
    QAccessibleInterface *span = QAccessible::queryAccessibleInterface(
        window().findChild<QComboBox *>(QStringLiteral("spanBox")));
    QCOMPARE(span->text(QAccessible::Name), QString("Span"));
    QCOMPARE(span->text(QAccessible::Value), QString("10 s"));

    send({{1.5F, -2}});
    awaitRedraw();
    QAccessibleInterface *plot = QAccessible::queryAccessibleInterface(window().plot());
    QCOMPARE(plot->role(), QAccessible::Chart);
    QCOMPARE(plot->text(QAccessible::Name), QString("Plot"));
    // The plot's description repeats the legend, whose values change a few times a second at most,
    // hence the waiting comparison.
    QTRY_COMPARE(plot->text(QAccessible::Description), QString("Value 1: 1.5, Value 2: -2"));
    // Hiding a channel adds a word to what is read out but does not drop its value.
    window().setChannelShown(1, false);
    send({{2.5F, 4}});
    QTRY_COMPARE(plot->text(QAccessible::Description),
                 QString("Value 1: 2.5, Value 2 (hidden): 4"));
}

// A name may be as long as an edit box holds and hold line breaks; the legend takes one line of
// modest width for it, and its tooltip the whole.
void TestPlotWindow::longNamesAreCutShortOnOneLineAndWholeInTheirTooltip()
{
    const QString longest(32767, u'm');
    const QString broken = QStringLiteral("Line one\nline two\tand a tab");
    nameChannel(0, longest);
    nameChannel(1, broken);
    // Three values for two names: the third channel keeps its short default name, and its legend
    // entry is the measure for the height of a single line.
    send({{1, 2, 3}});
    awaitRedraw();
    QCustomPlot *plot = window().plot();
    // The longest name must not push the curves aside; more than half the width stays with them.
    QVERIFY(plot->axisRect()->width() > plot->width() / 2);
    QCOMPARE(window().legendItem(1)->rect().height(), window().legendItem(2)->rect().height());
    QVERIFY(!window().shownName(1).contains(u'\n') && !window().shownName(1).contains(u'\t'));
    // U+2026 is the ellipsis that marks the cut.
    QVERIFY(window().shownName(0).endsWith(QChar(0x2026)));

    const QPoint at = window().legendItem(0)->rect().center();
    // The event is sent directly, which spares the test the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, plot->mapToGlobal(at));
    QApplication::sendEvent(plot, &help);
    QCOMPARE(QToolTip::text(), longest);
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    // The label of a tooltip lives on for a moment after it is hidden, and topLevelWidgets() lists
    // hidden windows too, so this waits until the widget itself is gone. It is found by class name
    // because the class is private to Qt.
    const auto tipShown = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [](const QWidget *w) { return w->inherits("QTipLabel"); });
    };
    QTRY_VERIFY(!tipShown());
}

void TestPlotWindow::aDarkPaletteGivesADarkPlotWithCurvesThatStandOut()
{
    QPalette dark = window().palette();
    // Changing the palette is all the test does; background, tick labels, legend and curves have
    // to follow from it.
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    window().setPalette(dark);
    send({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    awaitRedraw();
    QCustomPlot *plot = window().plot();
    QCOMPARE(plot->grab().toImage().pixelColor(2, 2), QColor(0x20, 0x20, 0x20));
    QCOMPARE(plot->xAxis->tickLabelColor(), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(plot->legend->item(0)->textColor(), QColor(0xE0, 0xE0, 0xE0));
    // The contrast is measured against the dark base, so colours that suit a light background
    // alone would fall short here. The message names the colour that failed.
    for (std::size_t k = 0; k < kChannels; ++k)
        QVERIFY2(ContrastRatio(graph(k)->pen().color(), QColor(0x20, 0x20, 0x20)) >= 3,
                 qPrintable(graph(k)->pen().color().name()));
}

// A second after the last frame the picture stops moving and the window says when that frame
// came, on the time axis; the next frame moves the right edge on to now.
void TestPlotWindow::standsStillOnceFramesStopAndSaysWhenTheLastCame()
{
    const auto *state = window().findChild<QLabel *>(QStringLiteral("stateLabel"));
    QVERIFY(state);
    // The 1 s span, so that the right edge is the time of the drawing, not the first span's end.
    window().setSpan(0);
    send({{1}});
    // newest() is dereferenced, which needs the frame sent just above.
    const double first
        = std::chrono::duration<double>(*history().newest() - window().origin()).count();
    // The text cannot change before kStillAfter has passed, so the time allowed is that and two
    // seconds more. The frame's time is shown with three decimals.
    QTRY_COMPARE_WITH_TIMEOUT(state->text(),
                              QStringLiteral("Live, last frame at %1 s").arg(first, 0, 'f', 3),
                              int(PlotWindow::kStillAfter.count()) + 2000);
    const double right = window().plot()->xAxis->range().upper;
    const int redraws = window().redraws();
    // Three of the slowest intervals: a plot still running would have drawn in that time and moved
    // its right edge.
    QTest::qWait(3 * PlotWindow::kSlowestLiveMs);
    QCOMPARE(window().redraws(), redraws);
    QCOMPARE(window().plot()->xAxis->range().upper, right);

    QTest::qWait(200);
    send({{2}});
    QTRY_COMPARE(state->text(), QString("Live"));
    // With 200 ms and more gone by since the picture stopped, a right edge that follows the time
    // of drawing must lie further on.
    QVERIFY(window().plot()->xAxis->range().upper > right);
    QCOMPARE(valuesOf(graph(0)).last(), 2.0);
}

// Supplies main() with an application object for the widgets. The moc output is included after it
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestPlotWindow)
#include "tst_plot_window.moc"
