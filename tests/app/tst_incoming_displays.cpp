// The incoming displays on their own: one text size for all ten, never a cut value, a size that
// holds while values of different widths come and go, digits of equal width, and value texts
// drawn exactly as a label draws them, read by a screen reader at a bounded rate, and repainted
// only where a text changed.

#include "app/fixed_layout.h"
#include "app/incoming_displays.h"
#include "app/value_display.h"
#include "support/window_probes.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QTest>

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

using namespace sdx;

namespace {

// The waits in the tests below are scaled from this: after a quarter of it (250 ms) the size must
// not have grown yet, for twice as long (2000 ms) it must hold, and four times (4000 ms) is the
// limit for growth to come.
constexpr int kGrowBackMs = 1000;

// Ten displays placed as the window places them, with the window's font.
struct Panel {
    Panel()
    {
        FixedLayout layout(window);
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            auto *display = new ValueDisplay(QStringLiteral("Value %1").arg(i + 1), &window);
            display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            display->setLineWidth(1);
            display->setFont(TabularFont(display->font()));
            // Two columns of five: i = 7 gives 7 % 5 = 2, so it stands 1440 below the column's
            // first, at x 1200 and y 2040.
            const int row = 720 * static_cast<int>(i % 5);
            layout.place(display, {i < 5 ? 120 : 1200, 600 + row, 852, 252});
            displays[i] = display;
        }
        window.resize(layout.scale().size(2292, 3972));
        // Taken after the tabular font is set and before any value comes, so it is the full size
        // that the tests measure shrinking and growing against.
        base = displays[0]->font();
        incoming = std::make_unique<IncomingDisplays>(displays, nullptr, kGrowBackMs);
        window.show();
    }

    // The frame's values, shown once the displays' tick has come.
    void receive(const QList<float> &values)
    {
        Frame frame;
        for (float value : values)
            frame.append(value);
        incoming->framesReceived({std::span<const Frame>(&frame, 1), LineClock::now()});
        const ValueFormatter formatter;
        // The text of the last value is what receive() waits for, so the list must not be empty,
        // may hold ten values at most, and should end in a value whose text differs from the one
        // already shown; otherwise the wait ends before the displays have been updated.
        const QString last = formatter.text(values.back());
        QTRY_COMPARE(displays[std::size_t(values.size() - 1)]->text(), last);
    }

    // Reads the first display alone, so it speaks for all ten just where oneSize() holds as well.
    qreal size() const { return displays[0]->font().pointSizeF(); }
    bool oneSize() const
    {
        // Whole fonts are compared, not point sizes, so a display that differed in family or
        // weight would fail too.
        return std::all_of(displays.begin(), displays.end(),
                           [&](const QLabel *d) { return d->font() == displays[0]->font(); });
    }

    // Members are destroyed in reverse order, so incoming goes first, while the displays it was
    // given still exist; the window then deletes them as its children.
    QWidget window;
    std::array<ValueDisplay *, kSlotCount> displays{};
    std::unique_ptr<IncomingDisplays> incoming;
    QFont base;
};

// Whether text in font ends inside the display, half an x in, as a label lays it out.
bool showsWhole(const QLabel *display, const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    // A framed QLabel without an indent of its own starts its text half the width of an x in. The
    // division is between whole pixels: an x of 7 gives 3. No such margin is kept on the right.
    const int indent = QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) / 2;
    return indent + metrics.horizontalAdvance(text) <= display->contentsRect().width();
}

QFont resizedBy(const QFont &font, qreal points)
{
    // Works on a copy, so family and style stay as they were; negative points make the font
    // smaller.
    QFont resized = font;
    resized.setPointSizeF(font.pointSizeF() + points);
    return resized;
}

} // namespace

class TestIncomingDisplays : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before the first test. Expected texts such as "2.5" are written with a point, which a
    // system locale with a decimal comma would not give.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void everyValueShowsWholeInOneSharedSize_data();
    void everyValueShowsWholeInOneSharedSize();
    void theSizeHoldsWhileWideAndNarrowValuesAlternate();
    void theSizeGrowsBackAfterAWhileAsFarAsTheValuesFit();
    void digitsHaveOneWidth_data();
    void digitsHaveOneWidth();
    void aValueIsDrawnExactlyAsALabelDrawsIt_data();
    void aValueIsDrawnExactlyAsALabelDrawsIt();
    void aScreenReaderHearsEachValueWithItsNameAFewTimesASecond();
    void aRefreshRepaintsTheChangedDisplaysAloneInOnePass();
};

void TestIncomingDisplays::everyValueShowsWholeInOneSharedSize_data()
{
    QTest::addColumn<QList<float>>("values");
    // Whether the values must push the size below the window's font. It is checked both ways, so a
    // needless shrink fails as well.
    QTest::addColumn<bool>("smaller");
    QTest::newRow("short values") << QList<float>{1.5f, -2, 0.25f, 100} << false;
    QTest::newRow("seven digits") << QList<float>{1, -0.5876271f, 2} << true;
    QTest::newRow("a small fraction") << QList<float>{-0.0001234567f, 3} << true;
    QTest::newRow("an exponent") << QList<float>{4, 5, -1.234568e-38f} << true;
    // Parentheses, not braces: this is ten copies of one value, while braces would make a list of
    // two numbers.
    QTest::newRow("the widest everywhere") << QList<float>(kSlotCount, -0.0001234567f) << true;
    QTest::newRow("not numbers") << QList<float>{std::numeric_limits<float>::quiet_NaN(),
                                                 -std::numeric_limits<float>::infinity()}
                                 << false;
}

void TestIncomingDisplays::everyValueShowsWholeInOneSharedSize()
{
    QFETCH(QList<float>, values);
    QFETCH(bool, smaller);
    Panel panel;
    panel.receive(values);
    QVERIFY(panel.oneSize());
    QCOMPARE(panel.size() < panel.base.pointSizeF(), smaller);
    const QFont font = panel.displays[0]->font();
    const QFont larger = resizedBy(font, IncomingDisplays::kStepPoints);
    // One shown value that a step more would cut is enough, since the widest text sets the size
    // for all ten.
    bool largerCuts = false;
    for (std::size_t i = 0; i < std::size_t(values.size()); ++i) {
        const QString text = panel.displays[i]->text();
        QVERIFY2(showsWhole(panel.displays[i], text, font), qPrintable(text));
        largerCuts = largerCuts || !showsWhole(panel.displays[i], text, larger);
    }
    // No smaller than it must be: a step larger would cut a value.
    if (smaller)
        QVERIFY(largerCuts);
}

// A value that needs the smaller size keeps it, whatever comes in between.
void TestIncomingDisplays::theSizeHoldsWhileWideAndNarrowValuesAlternate()
{
    Panel panel;
    panel.receive({-0.0001234567f, 1});
    const qreal shrunk = panel.size();
    // Without a shrink to begin with, the loop below would hold a size that nothing had put to the
    // test.
    QVERIFY(shrunk < panel.base.pointSizeF());
    QElapsedTimer elapsed;
    elapsed.start();
    // Runs for twice the grow-back time, so a size that grew merely because time had passed would
    // show. The wide values come in the second and third frame of each round and change slots,
    // while the first frame has none. Both slots get a new text with every frame, which receive()
    // relies on.
    for (int i = 0; elapsed.elapsed() < 2 * kGrowBackMs; ++i) {
        panel.receive({1.5f, float(i)});
        QCOMPARE(panel.size(), shrunk);
        panel.receive({-1.234568e-38f, -0.5f});
        QCOMPARE(panel.size(), shrunk);
        panel.receive({float(i), -0.0001234567f});
        QCOMPARE(panel.size(), shrunk);
        QVERIFY(panel.oneSize());
    }
}

void TestIncomingDisplays::theSizeGrowsBackAfterAWhileAsFarAsTheValuesFit()
{
    Panel panel;
    panel.receive({-0.0001234567f});
    const qreal smallest = panel.size();

    // Seven digits need a size between the window's and the smallest: not at once, and not for
    // a while, but then the displays grow to it, and no further.
    panel.receive({-0.5876271f});
    QTest::qWait(kGrowBackMs / 4);
    QCOMPARE(panel.size(), smallest);
    // Growth may come in several steps, so this waits for the first size above the smallest; the
    // checks after it then ask that no further step would fit.
    QTRY_VERIFY_WITH_TIMEOUT(panel.size() > smallest, 4 * kGrowBackMs);
    QVERIFY(panel.size() < panel.base.pointSizeF());
    QVERIFY(panel.oneSize());
    const QFont font = panel.displays[0]->font();
    QVERIFY(showsWhole(panel.displays[0], panel.displays[0]->text(), font));
    QVERIFY(!showsWhole(panel.displays[0], panel.displays[0]->text(),
                        resizedBy(font, IncomingDisplays::kStepPoints)));

    // A value that fits at full size lets the displays return to exactly the font they began with,
    // which the comparison of whole fonts confirms.
    panel.receive({2});
    QTRY_COMPARE_WITH_TIMEOUT(panel.displays[0]->font(), panel.base, 4 * kGrowBackMs);
    QVERIFY(panel.oneSize());
}

void TestIncomingDisplays::digitsHaveOneWidth_data()
{
    QTest::addColumn<QString>("family"); // empty: the window's font
    QTest::newRow("the window's font") << QString();
    // A font whose digits differ in width, if the system has one.
    QString proportional;
    // The first family whose 1 and 0 differ in width will do. If there is none, a marker goes into
    // the row, because an empty name already means the window's font.
    for (const QString &family : QFontDatabase::families()) {
        const QFontMetricsF metrics{QFont(family, 9)};
        if (metrics.horizontalAdvance(QLatin1Char('1'))
            != metrics.horizontalAdvance(QLatin1Char('0'))) {
            proportional = family;
            break;
        }
    }
    QTest::newRow("a font with proportional digits")
        << (proportional.isEmpty() ? QStringLiteral("<none>") : proportional);
}

void TestIncomingDisplays::digitsHaveOneWidth()
{
    QFETCH(QString, family);
    if (family == QLatin1String("<none>"))
        QSKIP("no font with proportional digits on this system");
    QFont font = QApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    const QFont tabular = TabularFont(font);
    const QFontMetricsF metrics(tabular);
    // Comparing 1 to 9 with 0 makes all ten widths equal to each other.
    for (char digit = '1'; digit <= '9'; ++digit)
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)),
                 metrics.horizontalAdvance(QLatin1Char('0')));
    // Equal widths must not be bought with another size.
    QCOMPARE(tabular.pointSizeF(), font.pointSizeF());
}

void TestIncomingDisplays::aValueIsDrawnExactlyAsALabelDrawsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("point");
    QTest::addColumn<qreal>("smaller"); // points less than the window's font
    QTest::newRow("1.5") << "1.5"
                         << "." << 0.0;
    QTest::newRow("-2") << "-2"
                        << "." << 0.0;
    QTest::newRow("NaN") << "NaN"
                         << "." << 0.0;
    QTest::newRow("-Inf") << "-Inf"
                          << "." << 0.0;
    QTest::newRow("1,5 with a comma") << "1,5"
                                      << "," << 0.0;
    QTest::newRow("seven digits, smaller") << "-0.5876271"
                                           << "." << 3.0;
    QTest::newRow("an exponent, smaller") << "-1.234568E-38"
                                          << "." << 4.25;
}

void TestIncomingDisplays::aValueIsDrawnExactlyAsALabelDrawsIt()
{
    QFETCH(QString, text);
    QFETCH(QString, point);
    QFETCH(qreal, smaller);
    Panel panel;
    // The column counts points to take away, hence the minus: 4.25 gives a font 4.25 points below
    // the window's.
    const QFont font = resizedBy(panel.base, -smaller);
    ValueDisplay *display = panel.displays[0];
    const ValueGlyphs glyphs(font, point);
    // The glyphs are made for one font and one decimal point, so "1,5" needs the comma passed in.
    QVERIFY(glyphs.covers(text));
    display->showText(text, glyphs);
    QVERIFY(showsWhole(display, text, font));

    // A plain label made alike in parent, frame, font and geometry, so that a differing pixel
    // comes from the drawing. It lies right over the display, but grab() renders each widget by
    // itself, so neither hides the other.
    QLabel label(text, &panel.window);
    label.setFrameStyle(display->frameStyle());
    label.setLineWidth(display->lineWidth());
    label.setAutoFillBackground(true);
    label.setFont(font);
    label.setGeometry(display->geometry());
    label.show();
    QCOMPARE(display->grab().toImage(), label.grab().toImage());
}

// Thirty repaints a second would be thirty announcements; a screen reader is told of a changed
// value twice a second at most, and never of one that stayed.
void TestIncomingDisplays::aScreenReaderHearsEachValueWithItsNameAFewTimesASecond()
{
    Panel panel;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        panel.displays[i]->setAccessibleName(QStringLiteral("Incoming value %1").arg(i + 1));
    const auto spoken = [&panel](std::size_t i) {
        return QAccessible::queryAccessibleInterface(panel.displays[i])->text(QAccessible::Name);
    };
    // Before a value has come the name stands alone, without a colon.
    QCOMPARE(spoken(0), QString("Incoming value 1"));
    QCOMPARE(QAccessible::queryAccessibleInterface(panel.displays[0])->role(),
             QAccessible::StaticText);

    QList<std::pair<QWidget *, QAccessible::Event>> told;
    QObject::connect(&panel.incoming->spokenChanges(), &SpokenChanges::toldChange,
                     [&told](QWidget *display, QAccessible::Event type) {
                         told.append({display, type});
                     });
    const auto count = [&told](QWidget *display) {
        return told.count({display, QAccessible::NameChanged});
    };
    QElapsedTimer clock;
    clock.start();
    float value = 0;
    // A new first value about every 5 ms for 1500 ms, beside a second that stays 2.5: many changes
    // against a single one.
    while (clock.elapsed() < 1500) {
        Frame frame;
        frame.append(value++);
        frame.append(2.5F);
        panel.incoming->framesReceived({std::span<const Frame>(&frame, 1), LineClock::now()});
        QTest::qWait(5);
    }
    // The counter was raised after its last use, so the last value sent is one less.
    const QString last = ValueFormatter().text(value - 1);
    QTRY_COMPARE(spoken(0), QStringLiteral("Incoming value 1: ") + last);
    QCOMPARE(spoken(1), QString("Incoming value 2: 2.5"));
    QCOMPARE(spoken(2), QString("Incoming value 3"));
    // Gives an announcement still held back time to come before they are counted.
    QTest::qWait(2 * SpokenChanges::kIntervalMs);
    const qsizetype changes = count(panel.displays[0]);
    // At least two shows that changes are told while values keep coming, not just once. The upper
    // bound is the whole intervals in 1500 ms, with two to spare for the edges of that time.
    QVERIFY2(changes >= 2 && changes <= 1500 / SpokenChanges::kIntervalMs + 2,
             qPrintable(QString::number(changes)));
    QCOMPARE(count(panel.displays[1]), 1);
    QCOMPARE(count(panel.displays[2]), 0);
}

// A refresh repaints the displays whose text changed, each its contents alone (not its frame,
// nor the box beneath it), all of them in one pass of the window; a frame that changes no text
// repaints nothing.
void TestIncomingDisplays::aRefreshRepaintsTheChangedDisplaysAloneInOnePass()
{
    Panel panel;
    // The first drawing of the window and of the ten values has to be over before the counters are
    // made, or it would be counted as a refresh.
    QVERIFY(QTest::qWaitForWindowExposed(&panel.window));
    panel.receive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    QCoreApplication::processEvents();
    std::vector<std::unique_ptr<test::PaintCounter>> displays;
    for (ValueDisplay *display : panel.displays)
        displays.push_back(std::make_unique<test::PaintCounter>(display));
    test::PaintCounter window(&panel.window);
    // Does not wait as receive() does: the last value is 10 each time, already on display, so
    // receive() would return before the refresh.
    const auto deliver = [&panel](const QList<float> &values) {
        Frame frame;
        for (float value : values)
            frame.append(value);
        panel.incoming->framesReceived({std::span<const Frame>(&frame, 1), LineClock::now()});
    };

    deliver({1, 2, 30, 4, 5, 6, 7, 80, 9, 10});
    QTRY_COMPARE(panel.displays[7]->text(), QString("80"));
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        // 3 became 30 in slot 2 and 8 became 80 in slot 7; the other eight texts are as before.
        const bool changed = i == 2 || i == 7;
        QCOMPARE(displays[i]->paints, changed ? 1 : 0);
        if (changed)
            QVERIFY(
                panel.displays[i]->contentsRect().contains(displays[i]->painted.boundingRect()));
    }
    QCOMPARE(panel.displays[2]->text(), QString("30"));
    // Two displays changed, yet the window went through one pass, so their repaints were joined.
    QCOMPARE(window.passes, 1);

    for (const auto &display : displays)
        display->reset();
    window.reset();
    deliver({1, 2, 30, 4, 5, 6, 7, 80, 9, 10});
    // Nothing visible tells that an unchanged frame has been handled, so the test waits three
    // times the two delays together before it looks for repaints.
    QTest::qWait(3 * (IncomingDisplays::kRefreshMs + IncomingDisplays::kFollowMs));
    for (const auto &display : displays)
        QCOMPARE(display->paints, 0);
    QCOMPARE(window.passes, 0);
}

QTEST_MAIN(TestIncomingDisplays)
#include "tst_incoming_displays.moc"
