// The progress dialog of a collection run on its own: its layout in any font, its progress painted
// at screen rate, and what it says and where its focus goes once the run is done or its line lost.

#include "app/collect_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTest>

using namespace sdx;

// Exercises CollectDialog directly, calling showProgress(), showLost() and showDone() as a run
// would and reading the controls back by object name. Progress is painted at most once per tick,
// so checks that follow showProgress() wait for the event loop, while showLost() and showDone()
// must take effect at once. The layout test never shows the dialog, so its geometry has to be
// final when the constructor returns.
class TestCollectDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dialogKeepsItsTextsWholeAndItsControlsApart_data();
    void dialogKeepsItsTextsWholeAndItsControlsApart();
    void dialogShowsABurstOfProgressOncePerTickAndEndsOnTheLastCount();
    void barShowsTheCountAndTheButtonToPressHasTheFocus();
};

void TestCollectDialog::dialogKeepsItsTextsWholeAndItsControlsApart_data()
{
    QTest::addColumn<int>("pointSize"); // 0: the system font
    QTest::newRow("system font") << 0;
    QTest::newRow("small font") << 7;
    QTest::newRow("large font") << 16;
}

void TestCollectDialog::dialogKeepsItsTextsWholeAndItsControlsApart()
{
    QFETCH(int, pointSize);
    const QFont systemFont = QApplication::font();
    QFont font = systemFont;
    if (pointSize > 0)
        font.setPointSize(pointSize);
    QApplication::setFont(font);
    // 32767 is the largest count a run accepts and so gives the widest texts. The application font
    // matters during construction and is put back right after it, so that the next row starts from
    // the system font.
    CollectDialog dialog(32767, nullptr);
    QApplication::setFont(systemFont);

    const QRect client = dialog.rect();
    QList<QRect> taken;
    for (QWidget *control : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // A child's geometry is given in its parent's coordinates, so it can be compared directly
        // with the dialog's own rectangle.
        QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));
        for (const QRect &other : taken)
            QVERIFY2(!other.intersects(control->geometry()), qPrintable(control->objectName()));
        taken.append(control->geometry());
    }
    // The label, the bar and the two buttons. A control added to the dialog changes this number,
    // and the count also keeps the loop from passing on an empty list.
    QCOMPARE(taken.size(), 4);
    // The label's longest text says how far a run of the largest count came before its line was
    // lost; the bar's is its count at the end.
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("lblProgress"));
    // -1 measures the text the dialog starts with, 32767 the one that showLost() puts in its
    // place.
    for (int lost : {-1, 32767}) {
        if (lost >= 0)
            dialog.showLost(lost);
        const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
        QVERIFY2(text.width() <= label->contentsRect().width(), qPrintable(label->text()));
        QVERIFY(text.height() <= label->contentsRect().height());
    }
    const auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("pbrCollect"));
    // showLost() above has also brought the bar to its count, which makes this its longest text.
    QCOMPARE(bar->text(), QString("32767 of 32767"));
    // A progress bar does not tell where its text goes; the style does, given an option filled in
    // like the bar. The text is then measured against that rectangle, not against the whole bar.
    QStyleOptionProgressBar option;
    option.initFrom(bar);
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.progress = bar->value();
    option.text = bar->text();
    option.textVisible = true;
    const QRect room = bar->style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, bar);
    QVERIFY(bar->fontMetrics().horizontalAdvance(bar->text()) <= room.width());
    // Allows the font's full height to exceed the style's rectangle by two pixels.
    QVERIFY(bar->fontMetrics().height() <= room.height() + 2);
    for (const char *name : {"OKButton", "CancelButton"}) {
        const auto *button = dialog.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(), name);
        QVERIFY2(button->fontMetrics().height() < button->height(), name);
    }
}

void TestCollectDialog::dialogShowsABurstOfProgressOncePerTickAndEndsOnTheLastCount()
{
    CollectDialog dialog(1000, nullptr);
    for (int count = 1; count <= 999; ++count)
        dialog.showProgress(count);
    // No event has run since the first count: it is the only one painted so far.
    QCOMPARE(dialog.shownProgress(), 1);
    // The tick paints the latest count, 999, and the counts between it and the first are never
    // painted.
    QTRY_COMPARE(dialog.shownProgress(), 999);
    QVERIFY(!dialog.done());

    dialog.showProgress(1000);
    // No event runs between the last count and this call, so showDone() must paint 1000 itself
    // without waiting for the tick.
    dialog.showDone(1000);
    QCOMPARE(dialog.shownProgress(), 1000);
    QVERIFY(dialog.done());
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblProgress"))->text(), QString("Done!"));
}

void TestCollectDialog::barShowsTheCountAndTheButtonToPressHasTheFocus()
{
    CollectDialog dialog(50, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    const auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("pbrCollect"));
    const auto *label = dialog.findChild<QLabel *>(QStringLiteral("lblProgress"));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("OKButton"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("CancelButton"));
    QCOMPARE(bar->text(), QString("0 of 50"));
    // While the run goes on, Cancel is the button that can be pressed, so it has the focus from
    // the start.
    QCOMPARE(QApplication::focusWidget(), cancel);

    dialog.showProgress(12);
    QTRY_COMPARE(bar->text(), QString("12 of 50"));
    dialog.showLost(12);
    QCOMPARE(label->text(), QString("Connection lost after 12 of 50 samples."));
    // A lost line does not make the run done: OK stays disabled, and Cancel remains the way out,
    // with the focus and as the default button.
    QVERIFY(cancel->isEnabled() && !ok->isEnabled());
    QCOMPARE(QApplication::focusWidget(), cancel);
    QVERIFY(cancel->isDefault());
    // Frames again: the line came back (reconnected), and the run goes on.
    dialog.showProgress(13);
    QCOMPARE(label->text(), QString("Please wait while data is being collected..."));
    QTRY_COMPARE(bar->text(), QString("13 of 50"));

    // A second dialog goes straight to done without any progress before it, so showDone() has to
    // fill the bar by itself.
    CollectDialog done(3, nullptr);
    done.show();
    QVERIFY(QTest::qWaitForWindowActive(&done));
    done.showDone(3);
    QCOMPARE(done.findChild<QProgressBar *>(QStringLiteral("pbrCollect"))->text(), "3 of 3");
    auto *doneOk = done.findChild<QPushButton *>(QStringLiteral("OKButton"));
    // Cancel had the focus until now; it must move to OK, which also becomes the default button,
    // so that Enter closes the finished run.
    QCOMPARE(QApplication::focusWidget(), doneOk);
    QVERIFY(doneOk->isDefault());
}

QTEST_MAIN(TestCollectDialog)
#include "tst_collect_dialog.moc"
