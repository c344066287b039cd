// The main window's status bar: where it sits, what it says about the port, the traffic and a
// collection run, with the real window on a pseudo-terminal, and how another part adds a field.

#include "app/collect_dialog.h"
#include "app/status_bar.h"
#include "support/collect_fixture.h"
#include "support/waiting.h"
#include "support/window_probes.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QRegularExpression>

using namespace sdx;
using namespace sdx::test;

class TestStatusBar : public CollectTestBase {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void growsTheWindowByItsHeightOnly();
    void tellsThePortTrafficAndARunInWords();
    void largeCountsAreShownInThousandsAndMillions();
    void staysReadableWhileTheWindowIsLocked();
    void anotherPartAddsAFieldOfItsOwn();
    void aChangedFieldIsRepaintedAloneAndLaidOutOnlyForAnotherSize();
    void asksItsProvidersAFewTimesASecond();
    void aScreenReaderReadsEveryFieldAndHearsChangesAFewTimesASecond();
    void restsWhileNothingChangesAndWakesForTheLine();
    void aNameWithControlCharactersIsShownInert();

private:
    StatusBar *bar() const { return form_->statusFields(); }
    QString text(const char *field) const { return bar()->field(QLatin1String(field)).text; }
    QString openText() const;
};

QString TestStatusBar::openText() const
{
    const PortEntry &entry = form_->comm().ports().entries().at(0);
    return QStringLiteral("%1 %2 open at 9600").arg(entry.name, entry.device);
}

// The panel keeps its place and size; the bar is under it, as wide as it, and a text far too long
// for it is cut rather than widening the window.
void TestStatusBar::growsTheWindowByItsHeightOnly()
{
    const QWidget *client = form_->centralWidget();
    QCOMPARE(bar()->geometry().top(), client->geometry().bottom() + 1);
    QCOMPARE(form_->height(), form_->menuBar()->height() + client->height() + bar()->height());
    QCOMPARE(form_->width(), client->width());
    QCOMPARE(bar()->width(), client->width());

    const QSize size = form_->size();
    bar()->addField(QStringLiteral("long"), 1, StatusBar::Side::Left);
    bar()->setField(QStringLiteral("long"), {QString(500, u'x')});
    QTest::qWait(50);
    QCOMPARE(form_->size(), size);
    QVERIFY(bar()->fieldWidget(QStringLiteral("long"))->width() < client->width());
    QVERIFY(bar()->fieldWidget(QStringLiteral("traffic"))->isVisible());
}

void TestStatusBar::tellsThePortTrafficAndARunInWords()
{
    QTRY_COMPARE(text("port"), openText());
    QCOMPARE(text("traffic"), QString("0 frames/s, 0 total"));
    QVERIFY(!bar()->fieldWidget(QStringLiteral("faults"))->isVisible());
    QVERIFY(!bar()->fieldWidget(QStringLiteral("activity"))->isVisible());

    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QTRY_COMPARE(text("port"), QString("Closed"));
    Connect(*form_);
    QTRY_COMPARE(text("port"), openText());

    // Three stray bytes, a good frame, a frame of seven payload bytes, two more good frames.
    send("\x01\x02\x03" + FrameBytes({1.5F}) + "\xFD" + QByteArray(7, 0x11) + "\xFF"
         + FrameBytes({2}) + FrameBytes({3}));
    QTRY_COMPARE(form_->receivedStream().counters().frames, 4u);
    QTRY_VERIFY2(
        QRegularExpression("^[1-9][0-9]* frames/s, 4 total$").match(text("traffic")).hasMatch(),
        qPrintable(text("traffic")));
    QTRY_COMPARE(text("faults"), QString("1 unusable, 3 dropped"));
    QVERIFY(bar()->field(QStringLiteral("faults")).alert);
    QVERIFY(bar()->fieldWidget(QStringLiteral("faults"))->isVisible());
    // A second later nothing more has come.
    QTRY_COMPARE(text("traffic"), QString("0 frames/s, 4 total"));

    startRun(3);
    QVERIFY(dialog());
    QTRY_COMPARE(text("activity"), QString("Collecting 0 of 3"));
    send(FrameBytes({4}));
    QTRY_COMPARE(text("activity"), QString("Collecting 1 of 3"));
    send(FrameBytes({5}) + FrameBytes({6}));
    QTRY_COMPARE(text("activity"), QString());
    QVERIFY(!bar()->fieldWidget(QStringLiteral("activity"))->isVisible());
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);

    pty_->closeDevice();
    QTRY_COMPARE(text("port"), QString("Closed"));
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    QTRY_COMPARE(text("traffic"), QString("0 frames/s, 7 total"));
}

// The lines are narrow: large counts are shown in thousands or millions, exactly in the tooltips.
void TestStatusBar::largeCountsAreShownInThousandsAndMillions()
{
    form_->receivedStream().feed(QByteArray(1'234'567, 0x01));
    QTRY_COMPARE(text("faults"), QString("1.23 M dropped"));
    QVERIFY(bar()->field(QStringLiteral("faults")).toolTip.contains("1234567 bytes dropped"));
    form_->receivedStream().feed(QByteArray(FrameBytes({1}).repeated(99'999)));
    QTRY_VERIFY2(text("traffic").endsWith(", 99999 total"), qPrintable(text("traffic")));
    form_->receivedStream().feed(FrameBytes({1}));
    QTRY_VERIFY2(text("traffic").endsWith(", 100 k total"), qPrintable(text("traffic")));
    QVERIFY(bar()->field(QStringLiteral("traffic")).toolTip.contains("100000 since"));
}

// While a run has the window disabled, the fields look exactly as they do when it is enabled.
void TestStatusBar::staysReadableWhileTheWindowIsLocked()
{
    QTRY_COMPARE(text("port"), openText());
    send("\x01" + FrameBytes({1}));
    QTRY_VERIFY(bar()->fieldWidget(QStringLiteral("faults"))->isVisible());
    QWidget *port = bar()->fieldWidget(QStringLiteral("port"));
    QWidget *faults = bar()->fieldWidget(QStringLiteral("faults"));
    const QImage portEnabled = port->grab().toImage();
    const QImage faultsEnabled = faults->grab().toImage();

    startRun(5);
    QVERIFY(dialog());
    QVERIFY(!form_->isEnabled());
    QVERIFY(!bar()->isEnabled());
    QCOMPARE(port->grab().toImage(), portEnabled);
    QCOMPARE(faults->grab().toImage(), faultsEnabled);
    QTRY_VERIFY(bar()->fieldWidget(QStringLiteral("activity"))->isVisible());
    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    QTRY_VERIFY(windowIsUsable());
}

// A part can keep a field up to date by telling it (setField) or by being asked (a provider).
void TestStatusBar::anotherPartAddsAFieldOfItsOwn()
{
    bar()->addField(QStringLiteral("told"), 0, StatusBar::Side::Right);
    QWidget *told = bar()->fieldWidget(QStringLiteral("told"));
    QVERIFY(!told->isVisible());
    bar()->setField(QStringLiteral("told"), {QStringLiteral("Recording")});
    QVERIFY(told->isVisible());
    QCOMPARE(QAccessible::queryAccessibleInterface(told)->text(QAccessible::Name),
             QString("Recording"));
    bar()->setField(QStringLiteral("told"), {});
    QVERIFY(!told->isVisible());

    QString state = QStringLiteral("Waiting 3 s");
    bar()->addField(QStringLiteral("asked"), 0, StatusBar::Side::Left,
                    [&state] { return StatusField{state}; });
    QCOMPARE(text("asked"), QString("Waiting 3 s"));
    state = QStringLiteral("Waiting 2 s");
    QTRY_COMPARE(text("asked"), QString("Waiting 2 s"));
    // Right of the port, left of what is going on.
    QVERIFY(bar()->fieldWidget(QStringLiteral("asked"))->x()
            > bar()->fieldWidget(QStringLiteral("port"))->x());
    QCOMPARE(bar()->field(QStringLiteral("none")), StatusField());
}

// A count that goes on in digits of one width keeps its field's size: the field is repainted
// alone, and nothing is laid out again; a text that needs more room is.
void TestStatusBar::aChangedFieldIsRepaintedAloneAndLaidOutOnlyForAnotherSize()
{
    bar()->addField(QStringLiteral("told"), 1, StatusBar::Side::Right);
    bar()->setField(QStringLiteral("told"), {QStringLiteral("1234 frames")});
    QWidget *told = bar()->fieldWidget(QStringLiteral("told"));
    QTRY_VERIFY(told->isVisible() && told->width() > 0);
    QTest::qWait(100);
    PaintCounter field(told);
    PaintCounter port(bar()->fieldWidget(QStringLiteral("port")));
    PaintCounter line(told->parentWidget());

    bar()->setField(QStringLiteral("told"), {QStringLiteral("4321 frames")});
    QCoreApplication::processEvents();
    QCOMPARE(field.paints, 1);
    QCOMPARE(port.paints, 0);
    QCOMPARE(line.layouts, 0);
    QCOMPARE(line.paints, 0);

    const int width = told->width();
    bar()->setField(QStringLiteral("told"), {QStringLiteral("1,234,567 frames")});
    QTRY_VERIFY(told->width() > width);
    QVERIFY(line.layouts > 0);
}

void TestStatusBar::asksItsProvidersAFewTimesASecond()
{
    int asked = 0;
    bar()->addField(QStringLiteral("counted"), 1, StatusBar::Side::Right, [&asked] {
        ++asked;
        return StatusField{};
    });
    asked = 0;
    // However busy the line is.
    for (int i = 0; i < 20; ++i) {
        send(FrameBytes({float(i)}));
        QTest::qWait(50);
    }
    QVERIFY2(asked <= 1 + 1000 / int(StatusBar::kRefreshInterval.count()) * 2,
             qPrintable(QString::number(asked)));
    QVERIFY(asked >= 1);
}

void TestStatusBar::aScreenReaderReadsEveryFieldAndHearsChangesAFewTimesASecond()
{
    QTRY_COMPARE(text("port"), openText());
    const auto read = [](QWidget *widget) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? std::pair(accessible->role(), accessible->text(QAccessible::Name))
                          : std::pair(QAccessible::NoRole, QString());
    };
    QCOMPARE(read(bar()), std::pair(QAccessible::StatusBar,
                                    openText() + QStringLiteral(", 0 frames/s, 0 total")));
    QCOMPARE(read(bar()->fieldWidget(QStringLiteral("port"))),
             std::pair(QAccessible::StaticText, openText()));
    QCOMPARE(read(bar()->fieldWidget(QStringLiteral("traffic"))),
             std::pair(QAccessible::StaticText, QStringLiteral("0 frames/s, 0 total")));

    qsizetype changes = 0;
    bar()->addField(QStringLiteral("busy"), 1, StatusBar::Side::Right);
    QWidget *busy = bar()->fieldWidget(QStringLiteral("busy"));
    connect(&bar()->spokenChanges(), &SpokenChanges::toldChange, this,
            [&changes, busy](QWidget *field, QAccessible::Event type) {
                changes += field == busy && type == QAccessible::NameChanged;
            });
    QElapsedTimer clock;
    clock.start();
    int last = 0;
    for (; clock.elapsed() < 1500; ++last) {
        bar()->setField(QStringLiteral("busy"),
                        {QString::number(last), false, QStringLiteral("tip")});
        QTest::qWait(20);
    }
    const QString lastText = QString::number(last - 1);
    QTRY_COMPARE(read(busy).second, lastText);
    QTRY_VERIFY(changes >= 2);
    QTest::qWait(SpokenChanges::kIntervalMs * 2);
    QVERIFY2(changes <= 1500 / SpokenChanges::kIntervalMs + 2,
             qPrintable(QString::number(changes)));
    QCOMPARE(QAccessible::queryAccessibleInterface(busy)->text(QAccessible::Description),
             QString("tip"));
    QVERIFY(read(bar()).second.endsWith(lastText));
}

// At rest the bar asks nobody; a frame, a change of the port and a collection run wake it, and the
// rate it tells counts the frame over the last second as before the rest.
void TestStatusBar::restsWhileNothingChangesAndWakesForTheLine()
{
    QTRY_COMPARE(text("port"), openText());
    QTRY_VERIFY_WITH_TIMEOUT(!bar()->awake(), kPatience);
    int asked = 0;
    bar()->addField(QStringLiteral("counted"), 1, StatusBar::Side::Right, [&asked] {
        ++asked;
        return StatusField{};
    });
    QTRY_VERIFY_WITH_TIMEOUT(!bar()->awake(), kPatience);
    asked = 0;
    QTest::qWait(3 * int(StatusBar::kRefreshInterval.count()));
    QCOMPARE(asked, 0);

    send(FrameBytes({1}));
    QTRY_COMPARE(text("traffic"), QString("1 frames/s, 1 total"));
    QVERIFY(asked > 0);
    QTRY_COMPARE(text("traffic"), QString("0 frames/s, 1 total"));
    QTRY_VERIFY_WITH_TIMEOUT(!bar()->awake(), kPatience);

    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QVERIFY(bar()->awake());
    QTRY_COMPARE(text("port"), QString("Closed"));
    QTRY_VERIFY_WITH_TIMEOUT(!bar()->awake(), kPatience);
    Connect(*form_);
    QTRY_COMPARE(text("port"), openText());
}

// A file's name can hold a line break or an escape sequence; the field shows and speaks one line,
// a break as a blank and any other control character as U+FFFD.
void TestStatusBar::aNameWithControlCharactersIsShownInert()
{
    bar()->addField(QStringLiteral("named"), 0, StatusBar::Side::Right);
    QWidget *named = bar()->fieldWidget(QStringLiteral("named"));
    bar()->setField(QStringLiteral("named"), {QStringLiteral("Recording to a\nb\x1b[2J.csv"), false,
                                              QStringLiteral("\x1b]0;title\x07")});
    const QString shown = QStringLiteral("Recording to a b\ufffd[2J.csv");
    QCOMPARE(text("named"), shown);
    QCOMPARE(bar()->field(QStringLiteral("named")).toolTip, QStringLiteral("\ufffd]0;title\ufffd"));
    QCOMPARE(QAccessible::queryAccessibleInterface(named)->text(QAccessible::Name), shown);
}

QTEST_MAIN(TestStatusBar)
#include "tst_status_bar.moc"
