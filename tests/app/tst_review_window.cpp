// View > Review Recording... on the offscreen platform: the command and its file dialog, the
// window on a recording with its statistics of the frames in view as the zoom and the pan change
// them, copied as text, and a file that cannot be reviewed.

#include "app/channel_legend_item.h"
#include "app/plot_canvas.h"
#include "app/plot_colours.h"
#include "app/plot_library.h"
#include "app/plot_preference.h"
#include "app/plot_view_tools.h"
#include "app/prompts.h"
#include "app/range_statistics_table.h"
#include "app/review_command.h"
#include "app/review_window.h"
#include "app/time_axis.h"
#include "collect/log_file.h"
#include "record/csv_format.h"
#include "support/csv_reading.h"
#include "support/fake_host.h"
#include "support/scripted_prompts.h"

#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QSettings>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cmath>
#include <functional>

using namespace sdx;
using namespace sdx::test;

// Drives the real review command and windows against a fake host, with scripted answers in place
// of the dialogs. A test writes a small file with known contents into a temporary folder, opens it
// through the command's action or open(), then sends keys, clicks or direct calls and compares
// plot, table, status and exported files with values worked out from those contents. init() builds
// a new host and command for each test and cleanup() takes them down, while the folder is shared,
// so a recording replaces the one before it. Views are half open: viewFirst() is in view,
// viewEnd() is not.
class TestReviewWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before each test function, so no window, scripted answer or time axis
    // choice carries over from one test to the next.
    void init()
    {
        QVERIFY(dir_.isValid());
        // The time axis's choice in a preference file of the test's own, empty at the start.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        // Only after setPath(), which affects the settings objects made from then on: cleared
        // earlier, this would empty the preferences of the user who runs the test.
        QSettings().clear();
        prompts_ = ScriptedPrompts();
        // Back to no sent frames, since the test of the sent values changes it and all tests share
        // one object.
        sentEvery_ = 0;
        host_ = std::make_unique<FakeHost>(PortTable());
        command_ = std::make_unique<ReviewCommand>(*host_, &prompts_);
    }
    // The command closes its windows when the main window goes away.
    void cleanup()
    {
        // The command goes before the host, because it was built on a reference to it.
        command_.reset();
        host_.reset();
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
    }

    void theCommandOpensAWindowTitledWithTheFile();
    void theStatisticsFollowTheView();
    void aFileThatCannotBeReviewedGetsAMessage();
    void theLegendHidesAChannelAndTheStatisticsFollow();
    void aBoxZoomGoesBackAndResetsToTheWholeFile();
    void aSmallChannelStaysReadableOnTheRightAxis();
    void theSentValuesAreCurvesOfTheirOwnHiddenAtFirst();
    void aDarkPaletteGivesTheLivePlotsDarkPicture();
    void exportDataWritesEveryFrameInViewAsTheFileHasIt();
    void theClockAxisReadsTheRecordingsTimes();
    void aLogHasNoClockAndSaysWhy();

private:
    // Channel 1 counts up from 0, channel 2 is 5 throughout; a mark after frame 500.
    QString recording(int frames)
    {
        // Whole numbers this small are exact in a float, so a frame's value in channel 1 is also
        // its index, and the tests can read the view's ends off the least and greatest values.
        return recording(frames, [](int i) { return std::array<float, 2>{float(i), 5}; });
    }

    // A frame a millisecond.
    QString recording(int frames, const std::function<std::array<float, 2>(int)> &valuesOf)
    {
        // On a whole millisecond, so that the file's times tell its position 0 exactly.
        const RecordStart start{LineTime{},
                                std::chrono::floor<std::chrono::milliseconds>(WallClock::now())};
        CsvRows rows(start);
        std::string out = CsvHeader(ChannelNames{}).toStdString();
        // Rows that share a millisecond go in the order mark, sent, received. At i = 500 the
        // mark's row therefore stands after 500 received frames, 0 to 499, and before the one with
        // value 500; a recording of 500 frames or fewer has no mark.
        for (int i = 0; i < frames; ++i) {
            const LineTime at = start.line + std::chrono::milliseconds(i);
            if (i == 500)
                rows.appendMark(out, QStringLiteral("valve"), at);
            // With sentEvery_ at 100 the setpoint 20 goes out at frame 0, 21 at frame 100 and 29
            // at frame 900. The check for zero comes first, as it also keeps the remainder from
            // dividing by zero.
            if (sentEvery_ > 0 && i % sentEvery_ == 0) {
                const std::array<float, 1> setpoint{float(20 + i / sentEvery_)};
                rows.appendFrame(out, Direction::Sent, setpoint, at);
            }
            const std::array<float, 2> values = valuesOf(i);
            rows.appendFrame(out, Direction::Received, values, at);
        }
        // The name is the same for each recording, so a second call in one test would overwrite
        // the first file. Titles and proposed export names are checked against it.
        const QString path = dir_.filePath(QStringLiteral("run.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), qint64(out.size())) < 0)
            qFatal("cannot write");
        // The file object closes on leaving the function, which flushes the last rows before the
        // caller opens the path.
        return path;
    }

    // The texts of one table row, left to right. A missing cell gives an empty string so that
    // later columns keep their index; a missing table gives an empty list, which fails the
    // comparison instead of crashing.
    QStringList row(const ReviewWindow &window, int r) const
    {
        const auto *table = window.findChild<QTableWidget *>(QStringLiteral("statistics"));
        QStringList cells;
        for (int c = 0; table && c < table->columnCount(); ++c)
            cells.append(table->item(r, c) ? table->item(r, c)->text() : QString());
        return cells;
    }

    // Lives as long as the test object, not one test: files written by earlier tests are still
    // there.
    QTemporaryDir dir_;
    // A recording sends a setpoint every this many frames: 20, 21, ...
    int sentEvery_ = 0;
    ScriptedPrompts prompts_;
    // Declared before the command and so destroyed after it, the same order that cleanup() keeps.
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<ReviewCommand> command_;
};

void TestReviewWindow::theCommandOpensAWindowTitledWithTheFile()
{
    // Constructing the command in init() was enough to enter its action at the host; nothing has
    // been opened yet.
    QCOMPARE(host_->commands.size(), 1u);
    QCOMPARE(host_->commands[0].first->text(), QString("Re&view Recording..."));
    QCOMPARE(host_->commands[0].second, WindowHost::ViewGroup::Recordings);
    // The main window at the screen's bottom right: the review opens beside it, on the screen.
    QWidget &main = *host_->mainWindow();
    // With 300 by 200 pixels, set 320 by 220 in from the corner, about 20 pixels stay free to the
    // right and below. The review window can only fit to the left or above.
    main.resize(300, 200);
    main.move(main.screen()->availableGeometry().bottomRight() - QPoint(320, 220));
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // The answer must be queued before the trigger, since the file dialog is answered from this
    // list while the action runs.
    prompts_.fileAnswers.append(recording(1000));
    command_->action()->trigger();
    QCOMPARE(prompts_.files.size(), 1);
    QCOMPARE(prompts_.files[0].mode, FileRequest::Mode::Open);
    QCOMPARE(prompts_.files[0].title, QString("Review Recording"));
    QCOMPARE(command_->windows().size(), 1u);
    ReviewWindow &window = *command_->windows().front();
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QString("run.csv - Review"));
    const auto *status = window.findChild<QLabel *>(QStringLiteral("reviewStatus"));
    QVERIFY(status);
    // The one mark is the "valve" row that recording() writes at frame 500.
    QCOMPARE(status->text(), QString("1,000 frames, 0 unusable, 0 sent, 1 marks and line events"));
    QCOMPARE(status->accessibleName(), status->text());
    QVERIFY2(window.screen()->availableGeometry().contains(window.frameGeometry()),
             qPrintable(QDebug::toString(window.frameGeometry())));
    QVERIFY(!window.frameGeometry().intersects(main.frameGeometry()));
}

void TestReviewWindow::theStatisticsFollowTheView()
{
    ReviewWindow *window = command_->open(recording(1000));
    QVERIFY(window);
    // For 0 to 999 the mean is 999 / 2 = 499.5. The deviation divides by the number of frames, not
    // by one less: the root of (1000² - 1) / 12 is 288.675, where the other way would give
    // 288.819.
    QCOMPARE(row(*window, 0),
             QStringList({"Value 1", "1,000", "0", "999", "499.5", "288.675", "999"}));
    QCOMPARE(row(*window, 1), QStringList({"Value 2", "1,000", "5", "5", "5", "0", "0"}));

    // Shortcuts and focus work only in the active window, so the keys below have to wait for it.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QWidget *plot = window->findChild<QWidget *>(QStringLiteral("reviewPlot"));
    QVERIFY(plot && plot->hasFocus());
    // Zooming in halves the view about its middle: of 0 to 1000 it leaves 250 to 750, and the last
    // frame counted is 749.
    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(window->viewFirst(), 250u);
    QCOMPARE(window->viewEnd(), 750u);
    QCOMPARE(row(*window, 0).mid(0, 4), QStringList({"Value 1", "500", "250", "749"}));
    // The arrow pans by a quarter of the view, here 500 / 4 = 125 frames, so 250 to 750 becomes
    // 375 to 875.
    QTest::keyClick(plot, Qt::Key_Right);
    QCOMPARE(window->viewFirst(), 375u);
    QCOMPARE(row(*window, 0).mid(2, 2), QStringList({"375", "874"}));

    // The copy holds the frames in view, not the file: (375 + 874) / 2 gives the mean of 624.5.
    // Cells are parted by tabs and rows by line feeds, under a heading row.
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith("Channel\tFrames\tLeast\tGreatest\tMean\tStd. deviation\tPeak to "
                               "peak\nValue 1\t500\t375\t874\t624.5\t"),
             qPrintable(copied));

    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(window->viewFirst(), 0u);
    QCOMPARE(window->viewEnd(), 1000u);
}

void TestReviewWindow::aFileThatCannotBeReviewedGetsAMessage()
{
    const QString path = dir_.filePath(QStringLiteral("pipe"));
    // Opening a named pipe to read waits until something opens it for writing, which nothing does
    // here. The refusal has to come from the kind of file, or this test would hang.
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    prompts_.fileAnswers.append(path);
    command_->action()->trigger();
    QVERIFY(command_->windows().empty());
    QCOMPARE(prompts_.messages.size(), 1);
    QCOMPARE(prompts_.messages[0].text, QString("Error: Cannot review this file."));
    QCOMPARE(prompts_.messages[0].detail, path + ": not a regular file (a named pipe)");
}

void TestReviewWindow::theLegendHidesAChannelAndTheStatisticsFollow()
{
    ReviewWindow *window = command_->open(recording(1000));
    QVERIFY(window);
    QCOMPARE(window->statisticsTable()->table()->rowCount(), 2);
    // Only channels with values in the recording get a legend item, so index 2 has none.
    ChannelLegendItem *second = window->legendItem(1);
    QVERIFY(second && !window->legendItem(2));
    QCOMPARE(second->plottable()->pen().color(), window->plot()->graph(1)->pen().color());

    // Legend items are drawn inside the plot and are no widgets of their own, so the click goes to
    // the plot at the item's centre.
    QTest::mouseClick(window->plot(), Qt::LeftButton, {}, second->outerRect().center());
    QVERIFY(!window->channelShown(1));
    QVERIFY(!second->shown());
    // Hiding takes the curve's points away, and the row of the table with them; the remaining
    // channel keeps row 0.
    QVERIFY(window->plot()->graph(1)->data()->isEmpty());
    QCOMPARE(window->statisticsTable()->table()->rowCount(), 1);
    QCOMPARE(row(*window, 0)[0], QString("Value 1"));

    // The Channels menu does the same from the keyboard.
    auto *menu = window->findChild<QMenu *>(QStringLiteral("channelsMenu"));
    QVERIFY(menu);
    // One entry for each of the two received channels; its check mark has followed the click in
    // the legend.
    QCOMPARE(menu->actions().size(), 2);
    QVERIFY(!menu->actions()[1]->isChecked());
    menu->actions()[1]->trigger();
    QVERIFY(window->channelShown(1) && second->shown());
    QCOMPARE(window->statisticsTable()->table()->rowCount(), 2);
}

void TestReviewWindow::aBoxZoomGoesBackAndResetsToTheWholeFile()
{
    ReviewWindow *window = command_->open(recording(1000));
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCustomPlot *plot = window->plot();
    const QRect area = plot->axisRect()->rect();
    // The box covers the second fifth of the width and the middle half of the height, clear of the
    // edges.
    const QRect box(area.left() + area.width() / 5, area.top() + area.height() / 4,
                    area.width() / 5, area.height() / 2);
    // What the box should select is worked out before the drag, because the zoom changes the axes
    // that turn pixels into positions.
    const Result<std::uint64_t> first
        = window->file().frameAt(plot->xAxis->pixelToCoord(box.left()));
    // The end is exclusive, so it is looked up one representable number past the right edge; a
    // frame lying exactly on the edge then still belongs to the view.
    const Result<std::uint64_t> end
        = window->file().frameAt(std::nextafter(plot->xAxis->pixelToCoord(box.right()), 1e300));
    QVERIFY(first && end);
    // Pixel rows count downwards, so the bottom of the box gives the lower value.
    const QCPRange values(plot->yAxis->pixelToCoord(box.bottom()),
                          plot->yAxis->pixelToCoord(box.top()));

    QTest::mousePress(plot, Qt::LeftButton, Qt::ControlModifier, box.topLeft());
    QTest::mouseMove(plot, box.center());
    QTest::mouseMove(plot, box.bottomRight());
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::ControlModifier, box.bottomRight());
    QCOMPARE(window->viewFirst(), *first);
    QCOMPARE(window->viewEnd(), *end);
    // The tolerance scales with the range, as the conversion between pixels and values leaves
    // rounding errors.
    QVERIFY(std::abs(plot->yAxis->range().lower - values.lower) < 1e-9 * values.size());
    QVERIFY(std::abs(plot->yAxis->range().upper - values.upper) < 1e-9 * values.size());
    QCOMPARE(row(*window, 0).mid(1, 1),
             QStringList({QLocale().toString(qulonglong(*end - *first))}));

    // The values zoom alone; the frames in view stay.
    QTest::keyClick(plot, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(plot->yAxis->range().size(), values.size() * PlotViewTools::kValueZoom);
    QCOMPARE(window->viewFirst(), *first);

    // Back undoes one step at a time: first the zoom of the values, then the box, which had
    // changed frames and values together.
    QTest::keyClick(plot, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(plot->yAxis->range().size(), values.size());
    QTest::keyClick(plot, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(window->viewFirst(), 0u);
    QCOMPARE(window->viewEnd(), 1000u);
    const QCPRange whole = plot->yAxis->range();
    // The fitted range takes in all of 0 to 999 with little margin, under 1100 in size.
    QVERIFY(whole.contains(0) && whole.contains(999) && whole.size() < 1100);

    // Reset Zoom frees the values again; Back undoes it.
    QTest::keyClick(plot, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(plot, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    const QCPRange zoomed = plot->yAxis->range();
    // Reset undoes both zooms at once, and is itself one step: a single Back restores the frames
    // from 250 and the zoomed values together.
    QTest::keyClick(plot, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(window->viewFirst(), 0u);
    QCOMPARE(plot->yAxis->range(), whole);
    QTest::keyClick(plot, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(window->viewFirst(), 250u);
    QCOMPARE(plot->yAxis->range(), zoomed);
}

// A setpoint of 25 beside a channel of ±1: on the left axis together, then the setpoint on the
// right one.
void TestReviewWindow::aSmallChannelStaysReadableOnTheRightAxis()
{
    ReviewWindow *window = command_->open(recording(200, [](int i) {
        return std::array<float, 2>{i % 2 ? 1.0F : -1.0F, 25};
    }));
    QVERIFY(window);
    QCustomPlot *plot = window->plot();
    // The share of the plot's height between -1 and 1 in channel 1. The axis is asked anew on each
    // call, so the same lambda measures before and after the change.
    const auto extent = [plot]() {
        const QCPAxis *axis = plot->graph(0)->valueAxis();
        return std::abs(axis->coordToPixel(1) - axis->coordToPixel(-1))
               / double(plot->axisRect()->height());
    };
    // On one axis that has to reach from -1 to 25, the channel gets at most 2 / 26 of the height,
    // about 0.08.
    QVERIFY(extent() < 0.1);
    window->viewTools()->setOnRightAxis(1, true);
    QCOMPARE(plot->graph(1)->valueAxis(), plot->yAxis2);
    QVERIFY(plot->yAxis2->visible() && plot->yAxis2->range().contains(25));
    // With the 25 on the right, the left axis is fitted to ±1 alone; above 0.8 means its range is
    // smaller than 2.5.
    QVERIFY2(extent() > 0.8, qPrintable(QString::number(extent())));
}

void TestReviewWindow::theSentValuesAreCurvesOfTheirOwnHiddenAtFirst()
{
    // Set before recording() is called, which reads it.
    sentEvery_ = 100;
    ReviewWindow *window = command_->open(recording(1000));
    QVERIFY(window);
    QCustomPlot *plot = window->plot();
    QVERIFY(window->sentLegendItem(0) && !window->sentLegendItem(1));
    // The curves of the sent values follow those of all received slots, so the first sent channel
    // is the graph with index kSlotCount.
    QCOMPARE(plot->graph(int(kSlotCount))->name(), QString("Sent: Value 1"));
    QVERIFY(!window->sentShown(0) && !window->sentLegendItem(0)->shown());
    QVERIFY(plot->graph(int(kSlotCount))->data()->isEmpty());

    auto *menu = window->findChild<QMenu *>(QStringLiteral("channelsMenu"));
    // Two received channels, then the one sent channel as the third entry.
    QCOMPARE(menu->actions().size(), 3);
    menu->actions()[2]->trigger();
    QVERIFY(window->sentShown(0));
    // Each value held until the next: a step at every frame sent, at its time.
    const auto steps = [plot] {
        // Keys are in seconds; rounded to whole milliseconds they compare exactly with the
        // expected times.
        QList<std::pair<double, double>> points;
        for (const QCPGraphData &point : *plot->graph(int(kSlotCount))->data())
            points.append({std::round(point.key * 1000), point.value});
        return points;
    };
    // One point for the first value, then two at each change: at 100 ms first the old 20, then the
    // new 21. Ten values sent make 19 points.
    QList<std::pair<double, double>> expected{{0, 20}};
    for (int i = 1; i < 10; ++i)
        expected.append({{i * 100.0, 19.0 + i}, {i * 100.0, 20.0 + i}});
    QCOMPARE(steps(), expected);

    // Zoomed in, the curve starts with the value sent before the view.
    window->setView(450, 550);
    // The last value sent before frame 450 is the 24 of frame 400, kept at its own time left of
    // the view. In view there is only the step to 25 at frame 500.
    QCOMPARE(steps(), (QList<std::pair<double, double>>{{400, 24}, {500, 24}, {500, 25}}));
}

void TestReviewWindow::aDarkPaletteGivesTheLivePlotsDarkPicture()
{
    ReviewWindow *window = command_->open(recording(100));
    QVERIFY(window);
    QPalette dark = window->palette();
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    // Changed on an open window, so the plot has to take over the new colours without being
    // reopened.
    window->setPalette(dark);
    const PlotColours colours = PlotColoursOf(dark);
    QCOMPARE(window->plot()->backgroundColour(), colours.background);
    QCOMPARE(window->plot()->xAxis->tickLabelColor(), colours.text);
    for (std::size_t k = 0; k < 2; ++k)
        QCOMPARE(window->plot()->graph(int(k))->pen().color(), colours.curves[k]);
    QVERIFY(ContrastRatio(colours.curves[0], colours.background) >= kCurveContrast);
}

// The frames in view read back from the file, not the drawing's columns: their rows as the
// recording has them, and the marks between them; the picture as it is shown.
void TestReviewWindow::exportDataWritesEveryFrameInViewAsTheFileHasIt()
{
    const QString path = recording(1000);
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    window->setView(250, 750);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QString exported = dir_.filePath(QStringLiteral("range.csv"));
    prompts_.fileAnswers.append(exported);
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(prompts_.files.size(), 1);
    QCOMPARE(prompts_.files[0].mode, FileRequest::Mode::Save);
    // The proposed name carries the view's first frame and its exclusive end.
    QCOMPARE(prompts_.files[0].fileName, QStringLiteral("run-frames-250-750.csv"));
    QVERIFY(prompts_.messages.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> recorded = ReadCsv(file.readAll());
    QVERIFY(recorded);
    // The export puts the seconds before the time text, the reverse of the recording, drops the
    // two columns after them and adds one for the marks.
    QList<QStringList> expected{QStringList{"Time (s)", "time"} + recorded->at(0).mid(4)
                                + QStringList{"Mark"}};
    // The number of frames read so far, which is also the index of the next one. Counting every
    // row that is no mark works because this recording has no sent rows.
    std::uint64_t frame = 0;
    for (const QStringList &row : recorded->mid(1)) {
        if (row[2] == QLatin1String("mark")) {
            // Strict at both ends: a mark met at count 250 stands before the first frame in view,
            // and one at 750 after the last. The one here is met at 500.
            if (frame > 250 && frame < 750)
                expected.append(QStringList{row[1], row[0]} + QStringList(10)
                                + QStringList{row[4]});
            continue;
        }
        if (frame >= 250 && frame < 750)
            expected.append(QStringList{row[1], row[0]} + row.mid(4) + QStringList{QString()});
        ++frame;
    }
    // The heading, the 500 frames and the one mark; it guards against a comparison of two lists
    // that are both too short.
    QCOMPARE(expected.size(), 1 + 500 + 1);
    QFile range(exported);
    QVERIFY(range.open(QIODevice::ReadOnly));
    QCOMPARE(ReadCsv(range.readAll()), std::optional(expected));

    const QString picture = dir_.filePath(QStringLiteral("range.png"));
    prompts_.fileAnswers.append(picture);
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(prompts_.messages.isEmpty());
    QVERIFY(!QImage(picture).isNull());

    // What cannot be written leaves a message, and the file as it was.
    prompts_.fileAnswers.append(dir_.filePath(QStringLiteral("no folder/range.csv")));
    // The folder in the path does not exist, so the file cannot be created.
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(prompts_.messages.size(), 1);
    QVERIFY(prompts_.messages[0].text.startsWith("Error: Cannot export the data to "));
    QVERIFY(!prompts_.messages[0].detail.isEmpty());
}

// Each tick reads the time text of the frame at its position, the frames being a millisecond
// apart; the choice is kept for the next window.
void TestReviewWindow::theClockAxisReadsTheRecordingsTimes()
{
    const QString path = recording(1000);
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> recorded = ReadCsv(file.readAll());
    QVERIFY(recorded);
    // The time text of frame i at index i, taken from the received rows only; the mark's row would
    // shift all later ones.
    QStringList times;
    for (const QStringList &row : recorded->mid(1)) {
        if (row[2] == QLatin1String("in"))
            times.append(row[0]);
    }

    auto *list = window->findChild<QComboBox *>(QStringLiteral("timeAxisList"));
    QVERIFY(list && list->isEnabled());
    list->setCurrentIndex(1);
    // QComboBox emits activated() only when the user picks an entry, not on setCurrentIndex(), so
    // the test sends it itself.
    Q_EMIT list->activated(1);
    QCOMPARE(window->timeAxis()->shown(), TimeAxis::Clock);
    window->setView(100, 400);
    auto *plot = window->findChild<QCustomPlot *>(QStringLiteral("reviewPlot"));
    // The tick positions and labels are worked out anew in a replot, so they are read after it.
    plot->replot();
    const QVector<double> ticks = plot->xAxis->tickVector();
    const QVector<QString> labels = plot->xAxis->tickVectorLabels();
    QVERIFY(ticks.size() >= 3);
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        // A position in seconds times 1000 is the frame's index, as in 0.25 for frame 250;
        // rounding absorbs the error of the floating point.
        const QString time = times.at(qsizetype(std::llround(ticks[i] * 1000)));
        // Characters 11 to 22 of the text are the time of day down to the millisecond. The date
        // and the offset from UTC stand in the axis label instead.
        QCOMPARE(labels[i], time.mid(11, 12));
    }
    QCOMPARE(plot->xAxis->label(),
             QStringLiteral("Time (%1, UTC%2)").arg(times[100].left(10), times[100].right(6)));

    ReviewWindow *next = command_->open(path);
    // The second window starts with the clock though nobody chose it there: it comes from the
    // preference kept by the first.
    QCOMPARE(next->timeAxis()->shown(), TimeAxis::Clock);
    next->timeAxis()->choose(TimeAxis::Seconds);
    QCOMPARE(next->findChild<QCustomPlot *>(QStringLiteral("reviewPlot"))->xAxis->label(),
             QStringLiteral("Time (s)"));
}

void TestReviewWindow::aLogHasNoClockAndSaysWhy()
{
    // The clock is preferred beforehand, so that seconds can only result from the log having no
    // times, not from the default.
    SetTimeAxisPreference(TimeAxis::Clock);
    const QString path = dir_.filePath(QStringLiteral("log.txt"));
    LogFile log(QLocale::c());
    QVERIFY(log.open(path, LogHeader(QDateTime::currentDateTime(), QLocale::c())));
    for (int i = 0; i < 20; ++i) {
        Frame frame;
        frame.append(float(i));
        log.append(frame);
    }
    // Closed before it is opened for review, so that all 20 frames are in the file.
    log.close();
    ReviewWindow *window = command_->open(path);
    QVERIFY(window);
    auto *list = window->findChild<QComboBox *>(QStringLiteral("timeAxisList"));
    QVERIFY(!list->isEnabled());
    QCOMPARE(window->timeAxis()->shown(), TimeAxis::Seconds);
    const QString why = QStringLiteral("A data log has no times: the axis counts its frames");
    QCOMPARE(list->toolTip(), why);
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(list);
    QVERIFY(spoken->state().disabled);
    // The reason must reach a screen reader too, not only the tooltip.
    QCOMPARE(spoken->text(QAccessible::Description), why);
    QCOMPARE(window->findChild<QCustomPlot *>(QStringLiteral("reviewPlot"))->xAxis->label(),
             QStringLiteral("Frame"));
    // Its export counts the frames too.
    const QString exported = dir_.filePath(QStringLiteral("log.csv"));
    prompts_.fileAnswers.append(exported);
    window->findChild<QAction *>(QStringLiteral("exportDataAction"))->trigger();
    QFile range(exported);
    QVERIFY(range.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> rows = ReadCsv(range.readAll());
    // A heading and 20 frames. A single column counting from 0 replaces the two time columns, so
    // the last row is frame 19 with the value 19.
    QVERIFY(rows && rows->size() == 21);
    QCOMPARE(rows->at(0).mid(0, 2), QStringList({"Frame", "Value 1"}));
    QCOMPARE(rows->at(20).mid(0, 3), QStringList({"19", "19", ""}));
}

QTEST_MAIN(TestReviewWindow)
#include "tst_review_window.moc"
