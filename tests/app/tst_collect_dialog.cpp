// The progress dialog of a collection run on its own: its layout in any font, and its progress
// painted at screen rate.

#include "app/collect_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace sdx;

class TestCollectDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dialogKeepsItsTextsWholeAndItsControlsApart_data();
    void dialogKeepsItsTextsWholeAndItsControlsApart();
    void dialogShowsABurstOfProgressOncePerTickAndEndsOnTheLastCount();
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
    CollectDialog dialog(10);
    QApplication::setFont(systemFont);

    const QRect client = dialog.rect();
    QList<QRect> taken;
    for (QWidget *control : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));
        for (const QRect &other : taken)
            QVERIFY2(!other.intersects(control->geometry()), qPrintable(control->objectName()));
        taken.append(control->geometry());
    }
    QCOMPARE(taken.size(), 4);
    const auto *label = dialog.findChild<QLabel *>(QStringLiteral("lblProgress"));
    const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    QVERIFY(text.width() <= label->contentsRect().width());
    QVERIFY(text.height() <= label->contentsRect().height());
    for (const char *name : {"OKButton", "CancelButton"}) {
        const auto *button = dialog.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(), name);
        QVERIFY2(button->fontMetrics().height() < button->height(), name);
    }
}

void TestCollectDialog::dialogShowsABurstOfProgressOncePerTickAndEndsOnTheLastCount()
{
    CollectDialog dialog(1000);
    for (int count = 1; count <= 999; ++count)
        dialog.showProgress(count);
    // No event has run since the first count: it is the only one painted so far.
    QCOMPARE(dialog.shownProgress(), 1);
    QTRY_COMPARE(dialog.shownProgress(), 999);
    QVERIFY(!dialog.done());

    dialog.showProgress(1000);
    dialog.showDone(1000);
    QCOMPARE(dialog.shownProgress(), 1000);
    QVERIFY(dialog.done());
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblProgress"))->text(), QString("Done!"));
}

QTEST_MAIN(TestCollectDialog)
#include "tst_collect_dialog.moc"
