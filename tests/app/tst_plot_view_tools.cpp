// The live plot's view tools on the real window and canvas, fed through a pseudo-terminal: the box
// zoom by Ctrl+drag and by the tool, Back and Reset Zoom, the vertical zoom, the right value axis,
// the statistics of the view against the frames themselves, and what keyboard and screen reader
// users get of them.

#include "plot_helpers.h"

#include "app/plot_view_tools.h"
#include "app/range_statistics_table.h"
#include "app/view_statistics.h"
#include "protocol/value_text.h"

#include <QAccessible>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QMenu>
#include <QSet>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>

using namespace sdx;
using namespace sdx::test;

namespace {

// Finds an action by its object name at whatever depth below the window. A wrong name ends the
// whole run through qFatal, so callers can use the result without a null check, even in lambdas
// that return a value, where QVERIFY's bare return would not compile.
QAction *actionOf(const QWidget &window, const char *name)
{
    auto *action = window.findChild<QAction *>(QLatin1String(name));
    if (!action)
        qFatal("no action %s", name);
    return action;
}

bool near(const QCPRange &a, const QCPRange &b)
{
    // The tolerance grows with the expected range: a size of 100 allows 1e-7 at either end, a size
    // of 1 or less allows 1e-9.
    const double tolerance = 1e-9 * std::max(1.0, b.size());
    return std::abs(a.lower - b.lower) <= tolerance && std::abs(a.upper - b.upper) <= tolerance;
}

QString toText(const QCPRange &range)
{
    // Twelve significant digits, because the usual six could print two ranges alike that near()
    // has just told apart.
    return QStringLiteral("[%1, %2]").arg(range.lower, 0, 'g', 12).arg(range.upper, 0, 'g', 12);
}

// A macro and not a function, so that a failure returns from the test itself and is reported at
// the line that used it. The arguments may be evaluated more than once; pass expressions without
// side effects.
#define COMPARE_RANGE(actual, expected)                                                            \
    QVERIFY2(near(actual, expected),                                                               \
             qPrintable(toText(actual) + QStringLiteral(" != ") + toText(expected)))

// The box from `from` to `to` on the plot, with the modifiers held.
void dragBox(QWidget *plot, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers)
{
    // The modifiers go with the press and the release, not with the moves. The stop halfway gives
    // the plot a move while the button is down before the one that reaches the far corner. Pending
    // events run at the end, so callers can read the axes straight away.
    QTest::mousePress(plot, Qt::LeftButton, modifiers, from);
    QTest::mouseMove(plot, (from + to) / 2);
    QTest::mouseMove(plot, to);
    QTest::mouseRelease(plot, Qt::LeftButton, modifiers, to);
    QCoreApplication::processEvents();
}

void wheel(QWidget *plot, QPoint at, int delta, Qt::KeyboardModifiers modifiers)
{
    // An angle of 120 is one notch of an ordinary wheel; the pixel delta stays empty. sendEvent
    // delivers before it returns, so the axis can be read on the next line.
    QWheelEvent event(at, plot->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &event);
}

// The share of the axis rectangle's height between two values of the channel, as drawn.
double extentOf(const QCPGraph *graph, double low, double high)
{
    // The graph's current value axis is asked, so the result follows a channel that moves to the
    // right axis. Pixels grow downwards, hence the absolute value. On an axis from 0 to 10 that is
    // 400 pixels high, the values 4 and 6 lie 80 pixels apart, which gives 0.2.
    const QCPAxis *axis = graph->valueAxis();
    return std::abs(axis->coordToPixel(high) - axis->coordToPixel(low))
           / double(graph->keyAxis()->axisRect()->height());
}

QString number(double value)
{
    // The text expected in the computed columns: seven significant digits with a decimal point
    // whatever the system's locale, so a third reads 0.3333333.
    return QLocale::c().toString(value, 'g', 7);
}

} // namespace

// QtTest runs the private slots in the order declared. The tests count steps back from a live view
// with nothing behind it, so they rely on the set-up below and not on what an earlier test left.
class TestPlotViewTools : public PlotStage {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and again for each row of a data-driven one, as does
    // cleanup() afterwards.
    void init() { setUpOnHost(); }
    void cleanup() { tearDown(); }

    void aBoxZoomGivesTheRangeDraggedAndStandsStill_data();
    void aBoxZoomGivesTheRangeDraggedAndStandsStill();
    void backAndResetReturnStepByStepAndToLive();
    void theValuesZoomByShiftWheelAndKeysWithoutStoppingTime();
    void statisticsOfTheViewAreThoseOfItsFrames();
    void statisticsPastTheKeptFramesSayWhatTheyAreOver();
    void aSmallChannelStaysReadableOnTheRightAxis();
    void theToolsAreReachedByKeyboardAndReadByAScreenReader();
    void noTwoControlsShareAKeyOrALetter();

private:
    // Frames about 10 ms apart, in the span of 1 s: channel 1 counts up, channel 2 down from 100.
    void sendRamp(int frames)
    {
        // Index 0 is the span of 1 s. Twenty frames then spread over about a fifth of the width or
        // more, enough for a box between two of them to be many pixels wide.
        window().setSpan(0);
        for (int i = 0; i < frames; ++i) {
            send({{float(i), float(100 - i)}});
            // qWait keeps the event loop turning, so the window goes on receiving and drawing
            // while the frames get different times.
            QTest::qWait(10);
        }
        awaitRedraw();
    }

    // A box over the middle of the frames drawn, in pixels of the plot.
    QRect boxOverTheFrames() const
    {
        QCustomPlot *plot = window().plot();
        const auto seconds = [this](std::uint64_t i) {
            return std::chrono::duration<double>(history().kept(i).receivedAt - window().origin())
                .count();
        };
        // endKept() is one past the newest frame, so the history must not be empty, or the
        // unsigned subtraction wraps round. With 20 frames last is 19, and the box runs from frame
        // 19 / 4 = 4 to frame 57 / 4 = 14. Counting from 0 also assumes that the first frame is
        // still kept.
        const std::uint64_t last = history().endKept() - 1;
        const int left = int(plot->xAxis->coordToPixel(seconds(last / 4)));
        const int right = int(plot->xAxis->coordToPixel(seconds(last * 3 / 4)));
        const QRect rect = plot->axisRect()->rect();
        // A third is left out at the top and a quarter at the bottom, so about 5/12 of the height
        // remains.
        return QRect(QPoint(left, rect.top() + rect.height() / 3),
                     QPoint(right, rect.bottom() - rect.height() / 4));
    }

    QStringList statisticsRow(const QString &channel) const
    {
        // The row is looked up by the name in its first cell, since a row's number changes when a
        // channel above it is hidden. An empty list means that the channel is not in the table.
        const QTableWidget *table = window().statisticsTable()->table();
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->text() != channel)
                continue;
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells.append(table->item(r, c)->text());
            return cells;
        }
        return {};
    }
};

void TestPlotViewTools::aBoxZoomGivesTheRangeDraggedAndStandsStill_data()
{
    // The rows differ in how the drag becomes a box: by the modifier held, or by the tool switched
    // on beforehand.
    QTest::addColumn<bool>("tool");
    QTest::newRow("Ctrl+drag") << false;
    QTest::newRow("a plain drag with the tool on") << true;
}

void TestPlotViewTools::aBoxZoomGivesTheRangeDraggedAndStandsStill()
{
    QFETCH(bool, tool);
    sendRamp(20);
    QCustomPlot *plot = window().plot();
    const QRect box = boxOverTheFrames();
    // The expected ranges are worked out before the drag. Once the axes have moved, the same
    // pixels stand for other coordinates.
    const QCPRange time(plot->xAxis->pixelToCoord(box.left()),
                        plot->xAxis->pixelToCoord(box.right()));
    // Pixels count from the top, so the bottom edge of the box gives the lower value.
    const QCPRange values(plot->yAxis->pixelToCoord(box.bottom()),
                          plot->yAxis->pixelToCoord(box.top()));
    // Without the tool a plain drag pans, as the next test does with its zoomed picture.
    if (tool)
        actionOf(window(), "zoomBoxAction")->trigger();
    dragBox(plot, box.topLeft(), box.bottomRight(), tool ? Qt::NoModifier : Qt::ControlModifier);

    COMPARE_RANGE(plot->xAxis->range(), time);
    COMPARE_RANGE(plot->yAxis->range(), values);
    // A box fixes both axes. Were time still running or the range still automatic, the next redraw
    // would move them away again.
    QVERIFY(window().paused());
    QVERIFY(!window().autoRange());
    QVERIFY(window().statusBar()->currentMessage().startsWith(QStringLiteral("Zoomed in")));
    // The frames drawn are those of the box, and new ones do not move the picture.
    QTest::qWait(2 * PlotWindow::kRedrawMs);
    const QList<double> drawn = valuesOf(graph(0));
    // This has to come before the two lines below, which dereference what the search returns; for
    // an empty list that would be end().
    QVERIFY(!drawn.isEmpty());
    // Channel 1 equals the frame's number, and the box spans frames 4 to 14. The bounds 3 and 16
    // leave room for a neighbour on either side.
    QVERIFY(*std::min_element(drawn.begin(), drawn.end()) >= 3);
    QVERIFY(*std::max_element(drawn.begin(), drawn.end()) <= 16);
    // 50 lies above channel 1's ramp of 0 to 19, so it would show at once among the values drawn.
    // The wait after it is long enough for a live plot to have redrawn.
    send({{50, 50}});
    QTest::qWait(2 * PlotWindow::kSlowestLiveMs);
    COMPARE_RANGE(plot->xAxis->range(), time);
    QCOMPARE(valuesOf(graph(0)), drawn);
}

void TestPlotViewTools::backAndResetReturnStepByStepAndToLive()
{
    sendRamp(20);
    QCustomPlot *plot = window().plot();
    QAction *back = actionOf(window(), "zoomBackAction");
    QVERIFY(!back->isEnabled());
    const QRect box = boxOverTheFrames();
    dragBox(plot, box.topLeft(), box.bottomRight(), Qt::ControlModifier);
    // Read after the first box, as this is the view that a later step back has to restore exactly.
    const QCPRange firstTime = plot->xAxis->range();
    const QCPRange firstValues = plot->yAxis->range();
    const QRect area = plot->axisRect()->rect();
    // The middle half of the axis rectangle, in pixels. It does not depend on the frames, so it
    // can be dragged at whatever depth and halves both ranges.
    const QRect inner(area.left() + area.width() / 4, area.top() + area.height() / 4,
                      area.width() / 2, area.height() / 2);
    dragBox(plot, inner.topLeft(), inner.bottomRight(), Qt::ControlModifier);
    QVERIFY(plot->xAxis->range().size() < firstTime.size());
    // A pan of the zoomed picture is one more step.
    const QCPRange secondTime = plot->xAxis->range();
    dragBox(plot, inner.center(), inner.center() + QPoint(40, 0), Qt::NoModifier);
    // The picture follows the mouse: dragged 40 pixels to the right, it brings earlier time in at
    // the left edge.
    QVERIFY(plot->xAxis->range().lower < secondTime.lower);

    // Three steps lie behind the view: two boxes and a pan. Alt+Left takes back the pan, the first
    // trigger the inner box and the second the outer one, after which the view is live and Back
    // has nothing left.
    QTest::keyClick(window().plot(), Qt::Key_Left, Qt::AltModifier);
    COMPARE_RANGE(plot->xAxis->range(), secondTime);
    back->trigger();
    COMPARE_RANGE(plot->xAxis->range(), firstTime);
    COMPARE_RANGE(plot->yAxis->range(), firstValues);
    QVERIFY(window().paused());
    back->trigger();
    QVERIFY(!window().paused());
    QVERIFY(window().autoRange());
    QVERIFY(!back->isEnabled());

    // Reset Zoom returns to the live view from any depth, and is itself a step back.
    dragBox(plot, box.topLeft(), box.bottomRight(), Qt::ControlModifier);
    dragBox(plot, inner.topLeft(), inner.bottomRight(), Qt::ControlModifier);
    // The view two boxes deep. A single step back after the reset must land here, not at the first
    // box.
    const QCPRange deep = plot->xAxis->range();
    QTest::keyClick(window().plot(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(!window().paused());
    QVERIFY(window().autoRange());
    awaitRedraw();
    // The span of 1 s that sendRamp() chose is in force again. The live range is set by drawing,
    // so the redraw above has to come first.
    QVERIFY(std::abs(plot->xAxis->range().size() - 1) < 1e-6);
    back->trigger();
    QVERIFY(window().paused());
    COMPARE_RANGE(plot->xAxis->range(), deep);
}

void TestPlotViewTools::theValuesZoomByShiftWheelAndKeysWithoutStoppingTime()
{
    sendRamp(10);
    QCustomPlot *plot = window().plot();
    const QCPRange before = plot->yAxis->range();
    const QCPRange time = plot->xAxis->range();
    const QRect rect = plot->axisRect()->rect();
    // A quarter from the top, away from the centre, so that zooming about the centre would be
    // noticed. With a factor of 0.5 on 0 to 100 the cursor is at 75: the right result is 37.5 to
    // 87.5, while 25 to 75 would put 62.5 under it.
    const QPoint at(rect.center().x(), rect.top() + rect.height() / 4);
    const double under = plot->yAxis->pixelToCoord(at.y());

    wheel(plot, at, 120, Qt::ShiftModifier);
    const QCPRange zoomed = plot->yAxis->range();
    QCOMPARE(zoomed.size(), before.size() * PlotViewTools::kValueZoom);
    // The value under the cursor stays where it was.
    QVERIFY(std::abs(plot->yAxis->pixelToCoord(at.y()) - under) < 1e-9 * before.size());
    // The plot is still live. The comparison holds because the test does not let the event loop
    // run between reading the time range and this line.
    COMPARE_RANGE(plot->xAxis->range(), time);
    QVERIFY(!window().paused());
    // A value range chosen by hand ends the automatic one, or the next redraw would fit the values
    // again.
    QVERIFY(!window().autoRange());

    // Keys have no cursor position to hold on to, so they zoom about the centre of the range. Down
    // must undo Up exactly.
    QTest::keyClick(plot, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(plot->yAxis->range().size(), zoomed.size() * PlotViewTools::kValueZoom);
    QCOMPARE(plot->yAxis->range().center(), zoomed.center());
    QTest::keyClick(plot, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    COMPARE_RANGE(plot->yAxis->range(), zoomed);
    // The limits on the toolbar follow.
    QVERIFY(std::abs(window().findChild<QDoubleSpinBox *>(QStringLiteral("lowBox"))->value()
                     - plot->yAxis->range().lower)
            < 1e-6);

    // The wheel, Up and Down are one step each. Two steps back undo Down and Up and arrive at the
    // range the wheel left; the third returns to the automatic range.
    window().viewTools()->back();
    window().viewTools()->back();
    COMPARE_RANGE(plot->yAxis->range(), zoomed);
    window().viewTools()->back();
    QVERIFY(window().autoRange());
}

void TestPlotViewTools::statisticsOfTheViewAreThoseOfItsFrames()
{
    for (int i = 0; i < 40; ++i) {
        const float x = float(i);
        // A wave, a constant whose deviation is 0, a growing curve and an alternation between 1
        // and -1, so the four rows differ in each computed column.
        send({{std::sin(x / 3) * 7.5F, 25, x * x / 10, float(i % 2 ? 1 : -1)}});
        QTest::qWait(5);
    }
    awaitRedraw();
    actionOf(window(), "statisticsAction")->trigger();
    const QRect box = boxOverTheFrames();
    // The box is two pixels high. Frames count by their time, whether or not their values fall
    // inside the picture, and the loop below picks them by time alone.
    dragBox(window().plot(), box.topLeft(), QPoint(box.right(), box.top() + 2),
            Qt::ControlModifier);
    QTest::qWait(2 * PlotWindow::kRedrawMs);

    const TimeRange range = window().visibleRange();
    std::array<std::vector<double>, 4> values;
    for (std::uint64_t i = history().firstKept(); i < history().endKept(); ++i) {
        const KeptFrame frame = history().kept(i);
        // Both ends belong to the range, so a frame exactly on an edge is counted.
        if (frame.receivedAt < range.from || frame.receivedAt > range.to)
            continue;
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k].push_back(frame.values[k]);
    }
    // Makes sure that the box really cut something off. It spans frames 9 to 29 of 40; with no
    // frame left out, the comparison could not tell the view from the whole history.
    QVERIFY(values[0].size() > 5 && values[0].size() < 40);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::vector<double> &v = values[k];
        const double n = double(v.size());
        double sum = 0;
        for (double x : v)
            sum += x;
        const double mean = sum / n;
        // The squares are divided by n, not n - 1. The values 1, -1, 1, -1 have mean 0 and squares
        // adding up to 4, so the deviation is 1 and not 1.15.
        double squares = 0;
        for (double x : v)
            squares += (x - mean) * (x - mean);
        const auto [least, greatest] = std::minmax_element(v.begin(), v.end());
        // The cells in the order of the columns. The extremes are written as floats, the type the
        // frames were sent in, and their difference is taken in double.
        const QStringList expected{QStringLiteral("Value %1").arg(k + 1),
                                   QString::number(v.size()),
                                   ValueText(float(*least)),
                                   ValueText(float(*greatest)),
                                   number(mean),
                                   number(std::sqrt(squares / n)),
                                   number(double(float(*greatest)) - double(float(*least)))};
        QTRY_COMPARE(statisticsRow(expected[0]), expected);
    }

    // A hidden channel leaves the table; the copy is the table as text.
    window().setChannelShown(1, false);
    QTRY_VERIFY(statisticsRow(QStringLiteral("Value 2")).isEmpty());
    QTest::keyClick(window().plot(), Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    QCOMPARE(lines[0], QStringLiteral("Channel\tFrames\tLeast\tGreatest\tMean\tStd. deviation\t"
                                      "Peak to peak"));
    QCOMPARE(lines[1], statisticsRow(QStringLiteral("Value 1")).join(u'\t'));
    // The heading, three channels still shown, and the piece that split() returns after the last
    // line break.
    QCOMPARE(lines.size(), 1 + 3 + 1);
}

// A history that keeps four frames one by one: the view of the newest is exact, one that
// reaches further back takes the buckets' extremes and says so.
void TestPlotViewTools::statisticsPastTheKeptFramesSayWhatTheyAreOver()
{
    ChannelHistory history(4);
    const LineTime start{};
    // Frame i arrives at i ms with the values i and -2i, so the expected figures can be read off
    // the times. Each append holds one frame, which gives it a time of its own.
    for (int i = 0; i < 10; ++i) {
        const Frame frame = FrameOf({float(i), float(-2 * i)});
        history.append(std::span(&frame, 1), start + std::chrono::milliseconds(i));
    }
    Reduction drawn;
    // Frames 7, 8 and 9 fall in this range, all among the last four. Their mean is 8, and the
    // second channel's least value is -2 * 9 = -18.
    const TimeRange recent{start + std::chrono::milliseconds(7), start + std::chrono::seconds(1)};
    history.reduce(recent, 100, drawn);
    const ShownStatistics exact = StatisticsInView(history, recent, drawn);
    QVERIFY(exact.spreadKnown && exact.note.isEmpty());
    QCOMPARE(exact.statistics.frames, 3u);
    QCOMPARE(exact.statistics.channels[0].mean, 8.0);
    QCOMPARE(exact.statistics.channels[1].least, -18.0F);

    const TimeRange all{start, start + std::chrono::milliseconds(9)};
    history.reduce(all, 100, drawn);
    const ShownStatistics over = StatisticsInView(history, all, drawn);
    // The extremes of a bucket do not tell how the values lie between them, so no deviation can be
    // given. Least, greatest and the number of frames still cover all ten.
    QVERIFY(!over.spreadKnown);
    QVERIFY(over.note.contains(QStringLiteral("drawn columns")));
    QCOMPARE(over.statistics.channels[0].frames, 10u);
    QCOMPARE(over.statistics.channels[0].least, 0.0F);
    QCOMPARE(over.statistics.channels[0].greatest, 9.0F);
    QCOMPARE(over.statistics.channels[1].least, -18.0F);

    RangeStatisticsTable table(QStringLiteral("Statistics"));
    table.show(over, {QStringLiteral("a"), QStringLiteral("b")}, {});
    // Column 4 is the mean. An en dash stands where it is not known, and the note goes before the
    // copied text and into the table's accessible description.
    QCOMPARE(table.table()->item(0, 4)->text(), QStringLiteral("\u2013"));
    QVERIFY(table.text().startsWith(over.note + u'\n'));
    QCOMPARE(QAccessible::queryAccessibleInterface(table.table())->text(QAccessible::Description),
             over.note);
}

// The case: a setpoint of 25 flattens a channel of ±1 until it goes on an axis of its
// own, where it spans most of the plot's height.
void TestPlotViewTools::aSmallChannelStaysReadableOnTheRightAxis()
{
    for (int i = 0; i < 10; ++i)
        send({{float(i % 2 ? 1 : -1), 25}});
    awaitRedraw();
    // An axis that holds both -1 and 25 covers at least 26, so the channel's 2 take up at most 2 /
    // 26, about 0.08 of the height.
    QVERIFY2(extentOf(graph(0), -1, 1) < 0.1,
             qPrintable(QString::number(extentOf(graph(0), -1, 1))));

    auto *menu = window().findChild<QMenu *>(QStringLiteral("rightAxisMenu"));
    QVERIFY(menu);
    QList<QAction *> entries = menu->actions();
    QCOMPARE(entries[0]->text(), QStringLiteral("Value 1"));
    // The menu holds entries for channels that have not appeared yet and keeps them hidden; two
    // channels were sent, so the third entry is not visible.
    QVERIFY(entries[1]->isVisible() && !entries[2]->isVisible());
    entries[1]->trigger();
    QVERIFY(window().viewTools()->onRightAxis().test(1));
    awaitRedraw();
    QCOMPARE(graph(1)->valueAxis(), window().plot()->yAxis2);
    QVERIFY(window().plot()->yAxis2->visible());
    QVERIFY2(extentOf(graph(0), -1, 1) > 0.6,
             qPrintable(QString::number(extentOf(graph(0), -1, 1))));
    // The setpoint is inside its own axis's range.
    QVERIFY(window().plot()->yAxis2->range().contains(25));

    // The same entry switches back. With no channel left on it, the right axis disappears.
    entries[1]->trigger();
    awaitRedraw();
    QCOMPARE(graph(1)->valueAxis(), window().plot()->yAxis);
    QVERIFY(!window().plot()->yAxis2->visible());
}

void TestPlotViewTools::theToolsAreReachedByKeyboardAndReadByAScreenReader()
{
    // Channel 1 runs from 0 to 3 and channel 2 from 100 down to 97. The cells checked at the end
    // follow from that: 4 frames, and a greatest value of 100 in the second row.
    sendRamp(4);
    QToolBar *bar = window().viewTools()->toolBar();
    const auto button = [&](const char *action) {
        return bar->widgetForAction(actionOf(window(), action));
    };
    // Back is left out while there is nothing to go back to.
    QWidget *exportPicture = window()
                                 .findChild<QToolBar *>(QStringLiteral("plotToolBar"))
                                 ->widgetForAction(actionOf(window(), "exportPictureAction"));
    // Starts on a button of the other toolbar, so the first Tab also shows that the focus passes
    // from one bar to the next.
    exportPicture->setFocus();
    QList<QWidget *> visited;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    QCOMPARE(visited, (QList<QWidget *>{button("zoomBoxAction"), button("resetZoom"),
                                        button("rightAxisAction"), button("statisticsAction"),
                                        button("copyStatistics")}));

    QTest::keyClick(window().plot(), Qt::Key_Z, Qt::AltModifier);
    QTRY_VERIFY(actionOf(window(), "zoomBoxAction")->isChecked());
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(button("zoomBoxAction"));
    // The name is spoken without the ampersand that marks the Alt letter in the action's text.
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Zoom Box"));
    QVERIFY(box->state().checkable && box->state().checked);
    for (const auto &[action, name] :
         {std::pair{"resetZoom", "Reset Zoom"}, std::pair{"rightAxisAction", "Right Axis"},
          std::pair{"statisticsAction", "Statistics"},
          std::pair{"copyStatistics", "Copy Statistics"}}) {
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(button(action));
        QCOMPARE(control->text(QAccessible::Name), QLatin1String(name));
    }
    QTest::keyClick(window().plot(), Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(window().statisticsTable()->isVisible());

    QAccessibleInterface *table
        = QAccessible::queryAccessibleInterface(window().statisticsTable()->table());
    QCOMPARE(table->role(), QAccessible::Table);
    QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Statistics of the frames in view"));
    QAccessibleTableInterface *cells = table->tableInterface();
    // The interface is null for a widget that does not offer itself as a table, and the lines
    // below use it.
    QVERIFY(cells);
    QCOMPARE(cells->rowCount(), 2);
    QCOMPARE(cells->columnCount(), 7);
    QCOMPARE(cells->columnDescription(2), QStringLiteral("Least"));
    QCOMPARE(cells->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Value 1"));
    QCOMPARE(cells->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("4"));
    QCOMPARE(cells->cellAt(1, 3)->text(QAccessible::Name), QStringLiteral("100"));
}

// Every shortcut and every Alt letter of the window once, Resume's R (Pause's other text) too.
void TestPlotViewTools::noTwoControlsShareAKeyOrALetter()
{
    QSet<QKeySequence> keys;
    QSet<QChar> letters{u'r'};
    for (const QAction *action : window().findChildren<QAction *>()) {
        for (const QKeySequence &key : action->shortcuts()) {
            QVERIFY2(!keys.contains(key), qPrintable(key.toString()));
            keys.insert(key);
        }
        // The letter after the ampersand works with Alt. Entries of menus are skipped below: their
        // letters count while the menu is open and do not compete with the window's.
        const qsizetype amp = action->text().indexOf(u'&');
        if (amp < 0
            || (action->parent() != &window() && !qobject_cast<QToolBar *>(action->parent())))
            continue;
        const QChar letter = action->text().at(amp + 1).toLower();
        QVERIFY2(!letters.contains(letter), qPrintable(action->text()));
        letters.insert(letter);
    }
    // Shows that the walk really met the shortcuts; with none found, the loop above would have
    // passed without comparing anything.
    for (const char *key : {"Ctrl+0", "Alt+Left", "Ctrl+Shift+Up", "Ctrl+Shift+Down", "Ctrl+C"})
        QVERIFY2(keys.contains(QKeySequence(QLatin1String(key))), key);
}

QTEST_MAIN(TestPlotViewTools)
#include "tst_plot_view_tools.moc"
