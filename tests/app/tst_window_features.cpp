// The features as the window makes them (window_features.cpp), on a pseudo-terminal: their
// View commands in order, and the commands' shortcuts from every window of the program, also
// while a collection run has the main window locked.

#include "app/plot_command.h"
#include "app/plot_window.h"
#include "app/record_command.h"
#include "app/traffic_monitor.h"
#include "app/traffic_monitor_window.h"
#include "support/collect_fixture.h"
#include "support/csv_reading.h"

#include <QMenu>
#include <QSet>

using namespace sdx;
using namespace sdx::test;

class TestWindowFeatures : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        features_ = AllFeatures(prompts_);
        setUp();
    }
    void cleanup();

    void theViewMenuHoldsEveryFeatureInItsGroup();
    void viewShortcutsWorkFromEveryWindow();
    void viewShortcutsWorkFromTheFeaturesWindowsDuringARun();

private:
    PlotCommand &plot() const { return *form_->feature<PlotCommand>(); }
    TrafficMonitor &monitor() const { return *form_->feature<TrafficMonitor>(); }
    RecordCommand &recorder() const { return *form_->feature<RecordCommand>(); }
    // The key as the user presses it while that window is the active one.
    static void press(QWidget *window, Qt::Key key);
};

void TestWindowFeatures::cleanup()
{
    for (QWidget *window :
         {static_cast<QWidget *>(plot().window()), static_cast<QWidget *>(monitor().window())}) {
        if (window)
            window->close();
    }
    tearDown();
}

void TestWindowFeatures::press(QWidget *window, Qt::Key key)
{
    window->show();
    window->raise();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, key, Qt::ControlModifier);
}

void TestWindowFeatures::theViewMenuHoldsEveryFeatureInItsGroup()
{
    QStringList items;
    for (const QAction *item : form_->viewMenu()->actions())
        items.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(items, QStringList({"&Traffic Monitor", "&Plot", "-", "&Record to CSV...", "&Mark...",
                                 "Pu&blish...", "Run &Sequence...", "Re&view Recording...", "-",
                                 "Re&connect automatically", "&Add Port...", "S&imulated Device"}));
    // Alt+V, then one letter, reaches each entry: no two entries share their letter.
    QSet<QChar> letters;
    for (const QAction *item : form_->viewMenu()->actions()) {
        if (item->isSeparator())
            continue;
        const qsizetype amp = item->text().indexOf(QLatin1Char('&'));
        QVERIFY2(amp >= 0, qPrintable(item->text()));
        const QChar letter = item->text().at(amp + 1).toLower();
        QVERIFY2(!letters.contains(letter), qPrintable(item->text()));
        letters.insert(letter);
    }
    QCOMPARE(form_->statusFields()->field(QStringLiteral("recording")), StatusField());
    QCOMPARE(form_->statusFields()->field(QStringLiteral("capture")), StatusField());
}

void TestWindowFeatures::viewShortcutsWorkFromEveryWindow()
{
    press(form_.get(), Qt::Key_P);
    QVERIFY(plot().window() && plot().window()->isVisible());
    press(plot().window(), Qt::Key_T);
    QVERIFY(monitor().window() && monitor().window()->isVisible());

    plot().window()->close();
    press(monitor().window(), Qt::Key_P);
    QVERIFY(plot().window()->isVisible());

    prompts_.fileAnswers.append(dir_.filePath("rec.csv"));
    press(monitor().window(), Qt::Key_R);
    QVERIFY(recorder().recording());
    press(plot().window(), Qt::Key_R);
    QVERIFY(!recorder().recording());
    QVERIFY(prompts_.messages.isEmpty());
}

// The plot, the monitor and the recording go on while the run locks the main window; so do
// their shortcuts, from the windows that are not locked.
void TestWindowFeatures::viewShortcutsWorkFromTheFeaturesWindowsDuringARun()
{
    press(form_.get(), Qt::Key_P);
    QVERIFY(plot().window()->isVisible());
    startRun(2);
    QVERIFY(dialog() && !form_->isEnabled());

    press(plot().window(), Qt::Key_T);
    QVERIFY(monitor().window() && monitor().window()->isVisible());
    prompts_.fileAnswers.append(dir_.filePath("rec.csv"));
    press(monitor().window(), Qt::Key_R);
    QVERIFY(recorder().recording());
    plot().window()->close();
    press(monitor().window(), Qt::Key_P);
    QVERIFY(plot().window()->isVisible());

    send(FrameBytes({1}) + FrameBytes({2}));
    QTRY_VERIFY(dialog() && dialog()->done());
    press(plot().window(), Qt::Key_R);
    QVERIFY(!recorder().recording());
    QCOMPARE(RowTexts(ReadAll(dir_.filePath("rec.csv"))), QStringList({"in 1 1", "in 1 2"}));
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QTRY_VERIFY(windowIsUsable());
    QVERIFY(prompts_.messages.isEmpty());
}

QTEST_MAIN(TestWindowFeatures)
#include "tst_window_features.moc"
