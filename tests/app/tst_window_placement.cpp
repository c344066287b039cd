// Where windows open: inside the available area, beside the main window where there is room,
// over no other window where that can be had, and the main window moved in only as far as
// needed. The geometries are those met on a 1280 x 1024 screen at 1x and at a zoom of 2, with a
// panel at the top.

#include "app/window_placement.h"

#include <QTest>

using namespace sdx;

namespace {

const QRect kScreen(0, 0, 1280, 1024);
const QRect kZoomed(0, 0, 640, 512);
// The main window's frame at its stored place, at 1x and at a zoom of 2.
const QRect kMain(108, 92, 374, 482);
const QRect kMainZoomed(108, 92, 374, 482);
const QSize kPlot(900, 580);
const QSize kMonitor(780, 560);
const QSize kLeast(420, 300);

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensInsideTheAreaAndBesideTheMainWindow_data();
    void opensInsideTheAreaAndBesideTheMainWindow();
    void theMainWindowMovesInOnlyAsFarAsNeeded_data();
    void theMainWindowMovesInOnlyAsFarAsNeeded();
};

void TestWindowPlacement::opensInsideTheAreaAndBesideTheMainWindow_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QList<QRect>>("others");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<bool>("besideMain");
    QTest::addColumn<bool>("besideOthers");

    const QRect panelled = kScreen.adjusted(0, 28, 0, 0);
    QTest::newRow("the plot, right of the main window, a little narrower")
        << panelled << kMain << QList<QRect>{} << kPlot << true << true;
    QTest::newRow("the monitor after the plot at the right: below the main window")
        << QRect(0, 0, 1920, 1080) << kMain << QList<QRect>{QRect(483, 92, 900, 580)} << kMonitor
        << true << true;
    QTest::newRow("the monitor after the plot below: beside the main window, over it least")
        << panelled << kMain << QList<QRect>{QRect(108, 575, 900, 449)} << kMonitor << true
        << false;
    QTest::newRow("the main window at the right: its left")
        << panelled << QRect(860, 100, 374, 482) << QList<QRect>{} << kMonitor << true << true;
    QTest::newRow("a zoom of 2: no room beside, still inside the area")
        << kZoomed << kMainZoomed << QList<QRect>{} << kPlot << false << true;
    QTest::newRow("larger than the area: cut to the room beside")
        << kZoomed << QRect(0, 0, 100, 100) << QList<QRect>{} << QSize(2000, 2000) << true << true;
    QTest::newRow("a second screen to the right")
        << QRect(1280, 0, 1920, 1080) << QRect(1400, 100, 374, 482) << QList<QRect>{} << kPlot
        << true << true;
}

void TestWindowPlacement::opensInsideTheAreaAndBesideTheMainWindow()
{
    QFETCH(QRect, available);
    QFETCH(QRect, main);
    QFETCH(QList<QRect>, others);
    QFETCH(QSize, wanted);
    QFETCH(bool, besideMain);
    QFETCH(bool, besideOthers);

    const QRect placed = PlaceFrame(wanted, kLeast.boundedTo(wanted), available, main, others);
    QVERIFY2(available.contains(placed), qPrintable(QDebug::toString(placed)));
    QVERIFY(placed.width() >= std::min(kLeast.width(), available.width()));
    QVERIFY(placed.height() >= std::min(kLeast.height(), available.height()));
    QVERIFY(placed.width() <= wanted.width() && placed.height() <= wanted.height());
    QCOMPARE(!placed.intersects(main), besideMain);
    bool clear = true;
    for (const QRect &other : others)
        clear = clear && !placed.intersects(other);
    QCOMPARE(clear, besideOthers);
    // Beside, it gives up a fifth of its size at most, of what the area could hold.
    const QSize whole = wanted.boundedTo(available.size());
    if (besideMain && others.isEmpty())
        QVERIFY(placed.width() >= whole.width() * 0.8 && placed.height() >= whole.height() * 0.8);
}

void TestWindowPlacement::theMainWindowMovesInOnlyAsFarAsNeeded_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("fits: stays") << QRect(108, 92, 374, 482) << kScreen << QRect(108, 92, 374, 482);
    QTest::newRow("zoom 2: up") << QRect(108, 92, 374, 482) << kZoomed << QRect(108, 30, 374, 482);
    QTest::newRow("off the right: left")
        << QRect(1000, 92, 374, 482) << kScreen << QRect(906, 92, 374, 482);
    QTest::newRow("larger than the area: its top-left corner there")
        << QRect(108, 92, 800, 600) << kZoomed << QRect(0, 0, 800, 600);
    QTest::newRow("under a panel: down")
        << QRect(108, 0, 374, 482) << kScreen.adjusted(0, 28, 0, 0) << QRect(108, 28, 374, 482);
}

void TestWindowPlacement::theMainWindowMovesInOnlyAsFarAsNeeded()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(KeepInside(frame, available), expected);
}

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
