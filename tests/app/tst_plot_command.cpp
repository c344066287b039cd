/*
 * Drives the plot command and its window together with the main form: opening from the menu,
 * channel names, a collection run, closing, and the settings kept for the next start. Tests feed
 * frames through send and call awaitRedraw before they read graph names or values. Much is put in
 * at one place and read back at another, such as a name set in the form and read from the legend
 * or an exported file. For the next start, a second PlotCommand on a FakeHost reads the
 * preferences that the first one, or the test itself, has stored.
 */
#include "plot_helpers.h"

#include "app/collect_dialog.h"
#include "support/csv_reading.h"
#include "support/files.h"
#include "support/hostile_names.h"
#include "support/window_probes.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

using namespace sdx;
using namespace sdx::test;

namespace {

// Separators become "-", so that comparing the list also checks where they stand in the menu.
QStringList textsOf(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *action : actions)
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

class TestPlotCommand : public PlotStage {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function, and for each row of a table,
    // so that rows don't inherit one another's names or frames.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void viewPlotOpensAWindowBesideTheMainOne();
    void closedAndOpenedAgainTheWindowKeepsItsSettings();
    void namesFollowTheIncomingNameBoxes_data();
    void namesFollowTheIncomingNameBoxes();
    void hostileNamesAreShownInertAndExportedSafe_data();
    void hostileNamesAreShownInertAndExportedSafe();
    void framesOfACollectionRunReachTheLogAndThePlot();
    void closingTheMainWindowTakesThePlotWithIt();
    void spanRangeAndHiddenChannelsAreKeptBetweenRuns();
    void aPreferenceFileThatMakesNoSenseGivesTheFirstView();
    void closingWhileALimitIsBeingTypedTakesThePlotCleanly();
};

void TestPlotCommand::viewPlotOpensAWindowBesideTheMainOne()
{
    const QList<QAction *> menus = form_->menuBar()->actions();
    QCOMPARE(textsOf(menus), (QStringList{QStringLiteral("&File"), QStringLiteral("&View")}));
    QCOMPARE(textsOf(menus[0]->menu()->actions()),
             (QStringList{QStringLiteral("&Save..."), QStringLiteral("&Load..."),
                          QStringLiteral("-"), QStringLiteral("Collect Data..."),
                          QStringLiteral("-"), QStringLiteral("E&xit")}));
    // Compares pointers: the menu holds the very action the command owns, so triggering
    // plot_->action() in other tests is the same as choosing the menu entry.
    QCOMPARE(menus[1]->menu()->actions().constFirst(), plot_->action());
    QCOMPARE(plot_->action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));

    PlotWindow &plot = window();
    // Without a parent the window stays usable while the main form is disabled, but Qt won't
    // delete it along with the form either. closingTheMainWindowTakesThePlotWithIt checks that it
    // goes all the same.
    QVERIFY(plot.isWindow() && !plot.parentWidget() && !plot.isModal());
    // On the screen, over none of the main window, and wide enough for its whole toolbar.
    const QRect screen = form_->screen()->availableGeometry();
    QVERIFY2(screen.contains(plot.frameGeometry()), qPrintable(QDebug::toString(plot.geometry())));
    QVERIFY(!plot.frameGeometry().intersects(form_->frameGeometry()));
    QVERIFY(plot.width() >= plot.toolBarWidth());
    // Equal minimum and maximum sizes would mean a window of fixed size; this one must be
    // resizable.
    QVERIFY(plot.minimumSize() != plot.maximumSize());
    // QIcon has no comparison, so the sizes on offer are compared instead. Two null icons would
    // pass that with empty lists, hence the null check that follows.
    QCOMPARE(plot.windowIcon().availableSizes(), form_->windowIcon().availableSizes());
    QVERIFY(!plot.windowIcon().isNull());
    QCOMPARE(plot.span(), PlotWindow::kFirstSpan);
    QCOMPARE(QString::fromLatin1(kPlotSpans[std::size_t(plot.span())].text),
             QStringLiteral("10 s"));
    QVERIFY(form_->isVisible() && form_->isEnabled());
}

void TestPlotCommand::closedAndOpenedAgainTheWindowKeepsItsSettings()
{
    send({{1, 2, 3}});
    PlotWindow *plot = plot_->window();
    plot->setSpan(3);
    plot->setChannelShown(0, false);
    // Turned off before the limits are set, since limits set by hand are what has to survive the
    // closing.
    plot->setAutoRange(false);
    plot->plot()->yAxis->setRange(-7, 9);
    plot->setPaused(true);
    plot->close();
    QVERIFY(!plot->isVisible());
    // Closed, the history still fills.
    send({{4, 5, 6}});

    plot_->action()->trigger();
    // The same pointer as before: closing only hides the window, which is why its settings are
    // still there.
    QCOMPARE(plot_->window(), plot);
    QVERIFY(plot->isVisible());
    QCOMPARE(plot->span(), 3);
    QVERIFY(!plot->channelShown(0) && plot->channelShown(1));
    QVERIFY(!plot->autoRange());
    QCOMPARE(plot->plot()->yAxis->range(), QCPRange(-7, 9));
    QVERIFY(plot->paused());
    // One frame came before the close and one after it. Neither the pause nor the hidden window
    // stops the history.
    QCOMPARE(history().frames(), 2u);
}

void TestPlotCommand::namesFollowTheIncomingNameBoxes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("name");
    QTest::newRow("typed") << QStringLiteral("Speed") << false << QStringLiteral("Speed");
    QTest::newRow("loaded") << QStringLiteral("Temp \u00B0C") << true
                            << QStringLiteral("Temp \u00B0C");
    QTest::newRow("default text") << Form1::kIncomingNameText << false << QStringLiteral("Value 2");
    QTest::newRow("blanks") << QStringLiteral("  ") << false << QStringLiteral("Value 2");
    // The blanks are trimmed before the comparison with the default text, so this still counts as
    // no name and gives "Value 2".
    QTest::newRow("default text loaded with blanks")
        << QStringLiteral(" Var. Name ") << true << QStringLiteral("Value 2");
    QTest::newRow("blanks around a name")
        << QStringLiteral(" Flow  ") << true << QStringLiteral("Flow");
}

void TestPlotCommand::namesFollowTheIncomingNameBoxes()
{
    QFETCH(QString, text);
    QFETCH(bool, loaded);
    QFETCH(QString, name);
    send({{1, 2, 3}});
    awaitRedraw();
    QCOMPARE(graph(1)->name(), QStringLiteral("Value 2"));
    // The outgoing box of the same slot names nothing here.
    form_->txtLabel(1)->setText(QStringLiteral("Outgoing"));
    // Incoming boxes follow the kSlotCount outgoing ones, so index kSlotCount + 1 is the second
    // incoming box. It names graph(1), whose own name is "Value 2" because those names count from
    // 1.
    QLineEdit *box = form_->txtLabel(kSlotCount + 1);
    if (loaded) {
        // Takes the whole panel, changes one label and sets it back, so the other boxes keep what
        // they held.
        PanelSettings settings = form_->panel();
        settings.txtLabel[kSlotCount + 1] = text;
        form_->setPanel(settings);
    } else {
        box->selectAll();
        // The box's text is selected, so the keys replace it. An empty text has no key to press:
        // "x" is typed instead and the next step puts the wanted text in.
        QTest::keyClicks(box, text.isEmpty() ? QStringLiteral("x") : text);
        if (text != box->text())
            box->setText(text);
    }
    awaitRedraw();
    QCOMPARE(graph(1)->name(), name);
    QCOMPARE(graph(0)->name(), QStringLiteral("Value 1"));
    QCOMPARE(graph(2)->name(), QStringLiteral("Value 3"));
}

void TestPlotCommand::hostileNamesAreShownInertAndExportedSafe_data()
{
    // The shared helper has to declare the columns name, shown and cell, which the test fetches.
    AddHostileNameRows();
}

// A name loaded from a settings file, as the legend shows it and as Export Data heads its column.
void TestPlotCommand::hostileNamesAreShownInertAndExportedSafe()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, cell);
    PanelSettings settings = form_->panel();
    settings.txtLabel[kSlotCount] = name;
    form_->setPanel(settings);
    // The box keeps the name exactly as loaded; only the legend and the exported heading may
    // differ from it.
    QCOMPARE(form_->txtLabel(kSlotCount)->text(), name);
    send({{1.5f}});
    awaitRedraw();
    QCOMPARE(graph(0)->name(), shown);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("names.csv"));
    // Queued before the action is triggered, because the export takes its path from these answers
    // while it runs.
    plotPrompts_.fileAnswers.append(path);
    window().findChild<QAction *>(QStringLiteral("exportDataAction"))->trigger();
    QVERIFY(plotPrompts_.messages.isEmpty());
    const auto table = ReadCsv(ReadAll(path));
    // One frame was sent, so the file holds the heading and one row.
    QVERIFY(table && table->size() == 2);
    QCOMPARE(table->at(0), QStringList({QStringLiteral("Time (s)"), QStringLiteral("time"), cell,
                                        QStringLiteral("Mark")}));
}

// The main window is disabled while the run records; the plot is not, and it sees the frames
// that go to the log.
void TestPlotCommand::framesOfACollectionRunReachTheLogAndThePlot()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    prompts_.fileAnswers.append(path);
    // Matches the three frames sent below, after which the dialog must report that it is done.
    prompts_.inputAnswers.append(QStringLiteral("3"));
    form_->mnuFileData()->trigger();
    QVERIFY(form_->DataCollect());
    QVERIFY(!form_->isEnabled());
    QVERIFY(window().isEnabled());
    // Goes through the window's own action to show that its controls work during the run. The
    // pause is lifted again before the frames are sent.
    window().findChild<QAction *>(QStringLiteral("pauseAction"))->trigger();
    QVERIFY(window().paused());
    window().setPaused(false);

    send({{1.5, 2}, {2.5, 3}, {3.5, 4}});
    // The dialog pointer is tested first, as there may be none yet while this is being retried.
    QTRY_VERIFY(ShownCollectDialog() && ShownCollectDialog()->done());
    awaitRedraw();
    QCOMPARE(valuesOf(graph(0)), (QList<double>{1.5, 2.5, 3.5}));
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // In the log each value is followed by a blank and each frame by a line end. Only the end of
    // the file is compared, so whatever stands above the blank line is left open.
    QVERIFY(log.readAll().endsWith("\r\n\r\n1.5 2 \r\n2.5 3 \r\n3.5 4 \r\n"));
    QTest::mouseClick(ShownCollectDialog()->findChild<QPushButton *>(QStringLiteral("OKButton")),
                      Qt::LeftButton);
    QTRY_VERIFY(form_->isEnabled());
}

void TestPlotCommand::closingTheMainWindowTakesThePlotWithIt()
{
    send({{1}});
    form_->close();
    QVERIFY(!plot_->window());
    // A null pointer in the command doesn't prove that the window is gone. This looks through all
    // top-level widgets for one that was merely forgotten.
    const QWidgetList windows = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(windows.begin(), windows.end(),
                         [](QWidget *w) { return qobject_cast<PlotWindow *>(w); }));
}

// What the user chose is there again when the program starts again: the next run's plot, on a
// host of its own, with the same preference file.
void TestPlotCommand::spanRangeAndHiddenChannelsAreKeptBetweenRuns()
{
    send({{1, 2, 3}});
    window().setSpan(3);
    window().setAutoRange(false);
    window().setChannelShown(2, false);
    // As the mouse moves it, without a word: kept when the window goes.
    window().plot()->yAxis->setRange(-4, 12.5);
    form_->close();
    QTRY_VERIFY(!plot_->window());
    // The preference counts channels from 1, so index 2 is stored as "3".
    QCOMPARE(QSettings().value("plot/hiddenChannels").toString(), QString("3"));

    FakeHost host(TableOf({&*pty_}));
    PlotCommand next(host, &plotPrompts_);
    next.open();
    QCOMPARE(next.window()->span(), 3);
    QVERIFY(!next.window()->autoRange());
    QCOMPARE(next.window()->plot()->yAxis->range(), QCPRange(-4, 12.5));
    QVERIFY(!next.window()->channelShown(2));
    QVERIFY(next.window()->channelShown(0) && next.window()->channelShown(1));
}

void TestPlotCommand::aPreferenceFileThatMakesNoSenseGivesTheFirstView()
{
    QSettings settings;
    settings.setValue("plot/span", 99);
    settings.setValue("plot/autoRange", false);
    // The lower limit is fine by itself, but "nan" makes the pair useless, so auto range must come
    // on although the stored value says false.
    settings.setValue("plot/lower", 5);
    settings.setValue("plot/upper", "nan");
    // Only "2" names a channel, and counted from 1 it is index 1. The other entries are skipped
    // without losing the good one, so the loop below expects just k = 1 hidden.
    settings.setValue("plot/hiddenChannels", "x,11,0,2");
    settings.sync();
    FakeHost host(TableOf({&*pty_}));
    PlotCommand next(host, &plotPrompts_);
    next.open();
    QCOMPARE(next.window()->span(), PlotWindow::kFirstSpan);
    QVERIFY(next.window()->autoRange());
    for (std::size_t k = 0; k < kChannels; ++k)
        QCOMPARE(next.window()->channelShown(k), k != 1);
}

// The window that goes takes the focus from the limit box, which then tells that its edit is
// finished: the plot window must not take it once its own parts are gone.
void TestPlotCommand::closingWhileALimitIsBeingTypedTakesThePlotCleanly()
{
    send({{1}});
    PlotWindow &plot = window();
    plot.setAutoRange(false);
    plot.activateWindow();
    // A widget gets the keyboard focus only in an active window, so this wait must come before
    // setFocus.
    QVERIFY(QTest::qWaitForWindowActive(&plot));
    auto *low = plot.findChild<QDoubleSpinBox *>(QStringLiteral("lowBox"));
    low->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), low);
    low->selectAll();
    // No Enter follows, so the edit is still open when the form closes, and losing the focus is
    // what finishes it.
    QTest::keyClicks(low, QStringLiteral("-5"));
    form_->closeUnattended();
    QVERIFY(!plot_->window());
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestPlotCommand)
#include "tst_plot_command.moc"
