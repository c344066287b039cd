/*
 * Checks how the ticked boxes of a panel become the bytes of an outgoing frame. panelOf() builds a
 * panel from a tick mask and texts, OutgoingFrame::build reads the ticked texts as floats and
 * packs them, and the tests compare the bytes in hex or, for a value no float can hold, the error.
 * The whole run has a German default locale, so a reading that quietly followed it would show.
 */
#include "protocol/outgoing_frame.h"

#include <QLocale>
#include <QTest>

using namespace sdx;

namespace {

// A panel from a tick mask ("1010000000": slots 0 and 2 ticked) and the texts of its boxes; boxes
// without a text stay empty.
OutgoingPanel panelOf(const QString &ticks, const QStringList &texts)
{
    // The mask needs a character for every slot, since at() must not go past its end; the list of
    // texts may be shorter.
    OutgoingPanel panel;
    for (std::size_t slot = 0; slot < panel.size(); ++slot) {
        panel[slot].ticked = ticks.at(qsizetype(slot)) == u'1';
        if (qsizetype(slot) < texts.size())
            panel[slot].text = texts.at(qsizetype(slot));
    }
    return panel;
}

} // namespace

class TestOutgoingFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The reading follows no locale of its own: run everything under a decimal comma.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

    void framePacksTickedSlotsInAscendingOrder_data();
    void framePacksTickedSlotsInAscendingOrder();
    void theGivenSeparatorIsReadAsThePoint();
    void valueBeyondTheSingleRangeFailsTheWholeFrame_data();
    void valueBeyondTheSingleRangeFailsTheWholeFrame();
};

void TestOutgoingFrame::framePacksTickedSlotsInAscendingOrder_data()
{
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("frame");

    const QStringList ten(10, QStringLiteral("1.5"));
    // Texts without ticks send nothing, and a frame of only start and end byte still counts as
    // built.
    QTest::newRow("no slot ticked") << "0000000000" << ten << QByteArray("fdff");
    QTest::newRow("empty ticked box sends zero")
        << "1000000000" << QStringList() << QByteArray("fd0000000000ff");
    // Slot 1 is left out and slot 2 follows slot 0 directly. Each float is split into seven-bit
    // pieces, lowest first: 1 is 0x3F800000 and gives 00 00 00 7c 03, -2.5 is 0xC0200000 and gives
    // 00 00 00 01 0c.
    QTest::newRow("slots 0 and 2 leave no gap")
        << "1010000000" << QStringList{"1", "7", "-2.5"} << QByteArray("fd0000007c03000000010cff");
    QTest::newRow("last slot alone goes first")
        << "0000000001" << QStringList{"1", "1", "1", "1", "1", "1", "1", "1", "1", "-1"}
        << QByteArray("fd0000007c0bff");
    QTest::newRow("all ten ticked")
        << "1111111111" << ten << "fd" + QByteArray("0000007e03").repeated(10) + "ff";
    QTest::newRow("text read up to the first non-number")
        << "1000000000" << QStringList{"  1.5 volts"} << QByteArray("fd0000007e03ff");
    QTest::newRow("point under a decimal comma locale")
        << "1000000000" << QStringList{"0.1"} << QByteArray("fd4d19336e03ff");
    // 1e39 would fail the frame if slot 1 were ticked.
    QTest::newRow("unticked slot beyond the range is not read")
        << "1000000000" << QStringList{"1", "1e39"} << QByteArray("fd0000007c03ff");
    QTest::newRow("largest float fits")
        << "1000000000" << QStringList{"3.4028234e38"} << QByteArray("fd7f7f7f7b07ff");
}

void TestOutgoingFrame::framePacksTickedSlotsInAscendingOrder()
{
    QFETCH(QString, ticks);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, frame);
    const OutgoingFrame built = OutgoingFrame::build(panelOf(ticks, texts));
    QVERIFY(built.ok());
    QCOMPARE(built.bytes().toHex(), frame);
}

void TestOutgoingFrame::theGivenSeparatorIsReadAsThePoint()
{
    // With the comma given, "1,5" is 1.5 and ends in 7e 03; without it the reading stops at the
    // comma and sends 1, ending in 7c 03. "0.1" gives the same bytes both times, as the point is
    // always accepted.
    const OutgoingPanel panel = panelOf("1100000000", {"1,5", "0.1"});
    QCOMPARE(OutgoingFrame::build(panel, u',').bytes().toHex(), "fd0000007e03"
                                                                "4d19336e03ff");
    QCOMPARE(OutgoingFrame::build(panel).bytes().toHex(), "fd0000007c03"
                                                          "4d19336e03ff");
}

void TestOutgoingFrame::valueBeyondTheSingleRangeFailsTheWholeFrame_data()
{
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("slot");

    const QString beyond = "1" + QString(39, u'0');
    QTest::newRow("only slot") << "1000000000" << QStringList{beyond} << 0;
    QTest::newRow("after good slots") << "1110000000" << QStringList{"1", "2", beyond} << 2;
    QTest::newRow("before good slots")
        << "1111111111" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "-1e39"} << 9;
    // Slots 1 and 3 are both too large; the lower one is reported.
    QTest::newRow("first of two bad slots is named")
        << "0101000000" << QStringList{"", "1e40", "", "1e41"} << 1;
}

void TestOutgoingFrame::valueBeyondTheSingleRangeFailsTheWholeFrame()
{
    QFETCH(QString, ticks);
    QFETCH(QStringList, texts);
    QFETCH(int, slot);
    const OutgoingFrame built = OutgoingFrame::build(panelOf(ticks, texts));
    QVERIFY(!built.ok());
    // One bad slot leaves no bytes at all, so the good values are not sent without it. The error's
    // slot counts from 0, like the table's column.
    QVERIFY(built.bytes().isEmpty());
    QCOMPARE(built.error().slot, std::size_t(slot));
    // The reason counts slots from 1, as the panel's user does.
    QVERIFY2(built.error().reason.contains(QStringLiteral("slot %1").arg(slot + 1)),
             qPrintable(built.error().reason));
}

QTEST_GUILESS_MAIN(TestOutgoingFrame)
#include "tst_outgoing_frame.moc"
