// The traffic monitor's hex view on its own, on a history the test fills: every byte drawn as the
// font draws its text, on the shades of a light window as they always were and readable on a dark
// one, its scroll bar drawn only when it shows something new, and, following the newest rows,
// only the rows that changed drawn again.

#include "app/hex_view.h"
#include "support/frames.h"
#include "support/window_probes.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <set>

using namespace sdx;
using namespace sdx::test;

namespace {

// Fusion's dark colours, as a dark desktop theme gives them.
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

double luminance(const QColor &c)
{
    const auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The contrast ratio of two colours, 1 to 21; body text wants 4.5 at least.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One stray byte, a good frame, an unusable one (a group cut short), a frame still open, and a
// frame sent; no value holds a start or end byte, so exactly those are drawn bold.
struct Stage {
    Stage()
    {
        const LineTime at = LineClock::now();
        history.addReceived(QByteArray("\x01") + FrameBytes({1.5F, -2}) + QByteArray("\xFD\x11\xFF")
                                + FrameBytes({3}).chopped(1),
                            at);
        history.addSent(FrameBytes({25}), at);
        view.resize(900, 200);
        view.setHistory(&history);
    }

    TrafficHistory history;
    HexView view;
};

} // namespace

class TestHexView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aByteIsDrawnAsItsTextIsDrawnOnItsShade_data();
    void aByteIsDrawnAsItsTextIsDrawnOnItsShade();
    void theScrollBarIsDrawnOnlyWhenItShowsSomethingNew();
    void followingTheNewestRowsDrawsOnlyTheRowsThatChanged_data();
    void followingTheNewestRowsDrawsOnlyTheRowsThatChanged();
};

void TestHexView::aByteIsDrawnAsItsTextIsDrawnOnItsShade_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light window") << false;
    QTest::newRow("dark window") << true;
}

// Each byte's cell is its shade (or the base) with the two hex digits drawn on it exactly as
// QPainter draws the text, bold for start and end bytes, in a colour that reads on it. On a light
// window the shades are the ones the view has always had, with black text.
void TestHexView::aByteIsDrawnAsItsTextIsDrawnOnItsShade()
{
    QFETCH(bool, dark);
    Stage stage;
    const QPalette palette = dark ? darkPalette() : QApplication::palette();
    stage.view.setPalette(palette);
    stage.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage.view));
    const QImage shown
        = stage.view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const HexShades shades = HexShadesFor(palette);
    const QFontMetrics metrics(stage.view.font());

    std::set<QRgb> backgrounds;
    for (std::uint64_t number = stage.history.beginRow(); number < stage.history.endRow();
         ++number) {
        const HistoryRow row = *stage.history.row(number);
        const ByteWindow bytes
            = row.direction == Direction::Sent ? stage.history.sent() : stage.history.received();
        for (std::uint64_t offset = row.begin; offset < row.end; ++offset) {
            const std::uint8_t byte = bytes.at(offset);
            const QRect cell = stage.view.byteRect({number, int(offset - row.begin)});
            QVERIFY(!cell.isEmpty());
            const QColor background = shown.pixelColor(cell.topLeft());
            backgrounds.insert(background.rgb());
            const QColor text = background == palette.color(QPalette::Base)
                                    ? palette.color(QPalette::Text)
                                    : TextOnShade(background, palette);
            QVERIFY2(contrast(text, background) >= 4.5,
                     qPrintable(QStringLiteral("%1 on %2").arg(text.name(), background.name())));

            QImage expected(cell.size(), QImage::Format_ARGB32);
            expected.fill(background);
            QPainter painter(&expected);
            QFont font = stage.view.font();
            font.setBold(byte == 0xFD || byte == 0xFF);
            painter.setFont(font);
            painter.setPen(text);
            painter.drawText(QPoint(0, (cell.height() - metrics.height()) / 2 + metrics.ascent()),
                             QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
            painter.end();
            QVERIFY2(shown.copy(cell) == expected,
                     qPrintable(QStringLiteral("byte %1 of row %2").arg(offset).arg(number)));
        }
    }
    // Every kind of byte was there: the base, the frame bytes and groups both ways, unusable and
    // open frames and the dropped byte.
    for (const QColor &shade :
         {shades.goodFrameByte, shades.goodGroup, shades.sentFrameByte, shades.unusable,
          shades.unusableFrameByte, shades.openFrameByte, shades.dropped})
        QVERIFY2(backgrounds.count(shade.rgb()), qPrintable(shade.name()));
    if (!dark) {
        QCOMPARE(shades.goodFrameByte, QColor(0xA8, 0xDC, 0xA8));
        QCOMPARE(shades.dropped, QColor(0xFF, 0xD7, 0xA6));
        QCOMPARE(TextOnShade(shades.goodGroup, palette), QColor(Qt::black));
    } else {
        for (const QColor &label : {shades.receivedLabel, shades.sentLabel, shades.outline})
            QVERIFY(contrast(label, palette.color(QPalette::Base)) >= 4.5);
    }
}

// While the view follows a growing history, the range grows with every refresh; once the slider
// is as short as it gets, the bar is not drawn again until it shows something new.
void TestHexView::theScrollBarIsDrawnOnlyWhenItShowsSomethingNew()
{
    Stage stage;
    stage.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage.view));
    const LineTime at = LineClock::now();
    stage.history.addReceived(QByteArray(16 * 5000, 0x22), at);
    stage.view.refresh();
    QCoreApplication::processEvents();
    QScrollBar *bar = stage.view.verticalScrollBar();
    PaintCounter bars(bar);
    PaintCounter views(stage.view.viewport());
    int refreshes = 0;
    int rangeChanges = 0;
    for (int i = 0; i < 400; ++i) {
        const int maximum = bar->maximum();
        stage.history.addReceived(QByteArray(16, 0x22), at);
        if (stage.view.refresh())
            ++refreshes;
        rangeChanges += bar->maximum() != maximum ? 1 : 0;
        QCoreApplication::processEvents();
    }
    QCOMPARE(refreshes, 400);
    QVERIFY(rangeChanges >= 390);
    QVERIFY2(views.paints >= 390, qPrintable(QString::number(views.paints)));
    QVERIFY2(bars.paints < rangeChanges / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(bars.paints).arg(rangeChanges)));
    QVERIFY(stage.view.followingNewest());
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled to the top, the slider is drawn where it now is.
    bars.paints = 0;
    stage.view.scrollToRow(stage.history.beginRow());
    QCoreApplication::processEvents();
    QVERIFY(bars.paints > 0);
    QCOMPARE(stage.view.topRow(), stage.history.beginRow());
}

void TestHexView::followingTheNewestRowsDrawsOnlyTheRowsThatChanged_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<bool>("sent");
    const QByteArray frame = FrameBytes({1.5F, -2, 3, 4});
    QTest::newRow("a frame's end comes") << frame.left(12) << frame.mid(12) + frame << false;
    QTest::newRow("a frame cut short") << frame.left(12) << frame << false;
    QTest::newRow("a frame is sent") << frame.left(12) << frame << true;
    QTest::newRow("rows of dropped bytes") << QByteArray(40, 0x22) << QByteArray(9, 0x22) << false;
    QTest::newRow("a frame too long for good")
        << QByteArray("\xFD") + QByteArray(60, 0x22) << QByteArray(20, 0x22) + "\xFF" << false;
}

// Following the newest rows, the view moves what it has drawn up and draws only the rows that
// changed: the new ones, those of a frame that was still waiting for its end, and the top row,
// which tells its chunk's time. What is on screen then is exactly what a whole drawing shows.
void TestHexView::followingTheNewestRowsDrawsOnlyTheRowsThatChanged()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, then);
    QFETCH(bool, sent);
    Stage stage;
    stage.view.resize(900, 480);
    stage.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage.view));
    const LineTime at = LineClock::now();
    for (int i = 0; i < 40; ++i)
        stage.history.addReceived(FrameBytes({float(i), 2, 3, 4, 5, 6, 7, 8, 9}), at);
    QVERIFY(stage.view.refresh());
    QCoreApplication::processEvents();
    QWidget *viewport = stage.view.viewport();
    PaintCounter paints(viewport);
    const auto onScreen = [&stage] {
        return stage.view.screen()->grabWindow(stage.view.winId());
    };
    const auto area = [](const QRegion &region) {
        int sum = 0;
        for (const QRect &rect : region)
            sum += rect.width() * rect.height();
        return sum;
    };
    for (const QByteArray &bytes : {first, then}) {
        paints.reset();
        if (sent && &bytes == &then)
            stage.history.addSent(bytes, at);
        else
            stage.history.addReceived(bytes, at);
        QVERIFY(stage.view.refresh());
        QCoreApplication::processEvents();
        QVERIFY(stage.view.followingNewest());
        QVERIFY(paints.paints > 0);
        QVERIFY2(area(paints.painted) * 2 < viewport->width() * viewport->height(),
                 qPrintable(QStringLiteral("%1 of %2 rows drawn")
                                .arg(paints.painted.boundingRect().height())
                                .arg(viewport->height())));
        QVERIFY(SameImage(onScreen(), stage.view.grab()));
    }
}

QTEST_MAIN(TestHexView)
#include "tst_hex_view.moc"
