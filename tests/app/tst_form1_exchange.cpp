// Send and receive through the real window and a pseudo-terminal: the test types, ticks and
// presses Send, and reads the bytes on the device side; it writes frames as the device and
// watches the displays.

#include "app/form1.h"
#include "protocol/value_codec.h"
#include "settings/settings_file.h"
#include "support/frames.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"
#include "support/window_probes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace sdx;
using namespace sdx::test;

namespace {

QStringList initialDisplays()
{
    QStringList texts;
    for (int i = 1; i <= 10; ++i)
        texts.append("Value " + QString::number(i));
    return texts;
}

} // namespace

// Qt Test runs init and cleanup around each test, and around each row of a data-driven one, so no
// window, terminal or scripted answer carries over. Tests drive the window by its controls,
// compare the bytes at the device side of pty_, and read in prompts_ what the window told the
// user.
class TestForm1Exchange : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendWritesExactlyTheFrameOfTheTickedSlots_data();
    void sendWritesExactlyTheFrameOfTheTickedSlots();
    void theLocalesDecimalSeparatorIsSentAsThePoint_data();
    void theLocalesDecimalSeparatorIsSentAsThePoint();
    void aValueBeyondTheFloatRangeSendsNothing();
    void sendOnAClosedPortSaysNoPortOpenAndSendsNothing();
    void aDeviceThatDoesNotReadIsToldOfOnSendAndOnClosing_data();
    void aDeviceThatDoesNotReadIsToldOfOnSendAndOnClosing();
    void receivedFramesShowOnTheDisplays_data();
    void receivedFramesShowOnTheDisplays();
    void aFastStreamEndsAsPerFrameUpdatesWouldLeaveIt();
    void aFrameBegunBeforeReconnectingCompletesAfterIt();

private:
    void typeAndTick(std::size_t slot, const QString &text);
    void send();

    std::optional<PseudoTerminal> pty_;
    ScriptedPrompts prompts_;
    std::unique_ptr<Form1> form_;
};

void TestForm1Exchange::initTestCase()
{
    // Typed and shown numbers depend on the default locale, so the tests start from the C locale
    // rather than that of the machine.
    QLocale::setDefault(QLocale::c());
}

void TestForm1Exchange::init()
{
    pty_ = MakeTerminal();
    // The answers and messages of the last test are wiped before the new window gets the object,
    // so counts of messages start at zero.
    prompts_ = ScriptedPrompts();
    form_ = std::make_unique<Form1>(TableOf({&*pty_}), prompts_);
    form_->show();
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());
}

void TestForm1Exchange::cleanup()
{
    // The window goes first, while the line it has open still exists.
    form_.reset();
    pty_.reset();
    // One test makes its row's locale the default; without this the next init would build its
    // window under that locale.
    QLocale::setDefault(QLocale::c());
}

// Typing adds to what the box holds and the click toggles the tick, so this is for a slot that is
// empty and unticked. A second call for the same slot would untick it, which the check at the end
// reports.
void TestForm1Exchange::typeAndTick(std::size_t slot, const QString &text)
{
    QTest::keyClicks(form_->txtOut(slot), text);
    QTest::mouseClick(form_->cbxOut(slot), Qt::LeftButton);
    QVERIFY(form_->cbxOut(slot)->isChecked());
}

void TestForm1Exchange::send()
{
    QTest::mouseClick(Control<QPushButton>(*form_, "CmdSend"), Qt::LeftButton);
}

void TestForm1Exchange::sendWritesExactlyTheFrameOfTheTickedSlots_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QByteArray>("frame");

    // Rows with fewer texts are filled up to ten from this list, since the test reads a text for
    // each slot: one value plus none.mid(1) makes 1 + 9.
    const QStringList none(10, QString());
    // A value travels as five bytes of at most seven bits, lowest bits first, so that none of them
    // can equal the fd and ff around the frame. 1.5 is 3fc00000 as a float: the low 21 bits give
    // 00 00 00, the next seven give 7e and the top four give 03.
    QTest::newRow("one value") << QStringList{"1.5"} + none.mid(1) << QList<int>{0}
                               << QByteArray::fromHex("fd0000007e03ff");
    // The 7 in slot 1 is typed but not ticked, so the ten bytes are those of 1 (00 00 00 7c 03)
    // and -2.5 (00 00 00 01 0c) with nothing between them.
    QTest::newRow("unticked slots leave no gap")
        << QStringList{"1", "7", "-2.5"} + none.mid(3) << QList<int>{0, 2}
        << QByteArray::fromHex("fd0000007c03000000010cff");
    QTest::newRow("nothing ticked")
        << QStringList{"1", "2"} + none.mid(2) << QList<int>{} << QByteArray::fromHex("fdff");
    QTest::newRow("a ticked empty box sends zero")
        << none << QList<int>{3} << QByteArray::fromHex("fd0000000000ff");
    QTest::newRow("a lone minus or point reads as zero")
        << QStringList{"-", "."} + none.mid(2) << QList<int>{0, 1}
        << QByteArray::fromHex("fd00000000000000000000ff");

    QStringList all;
    QList<int> every;
    QList<float> values;
    for (int i = 0; i < 10; ++i) {
        all.append(QString::number(i) + ".25");
        every.append(i);
        values.append(float(i) + 0.25f);
    }
    QTest::newRow("all ten ticked") << all << every << FrameBytes(values);
}

void TestForm1Exchange::sendWritesExactlyTheFrameOfTheTickedSlots()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, ticked);
    QFETCH(QByteArray, frame);

    for (std::size_t i = 0; i < kSlotCount; ++i)
        QTest::keyClicks(form_->txtOut(i), texts[qsizetype(i)]);
    for (int slot : ticked)
        QTest::mouseClick(form_->cbxOut(std::size_t(slot)), Qt::LeftButton);
    send();

    QCOMPARE(ReadDevice(*pty_, frame.size()).toHex(' '), frame.toHex(' '));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1Exchange::theLocalesDecimalSeparatorIsSentAsThePoint_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("way"); // typed, pasted or loaded
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    QTest::addColumn<float>("sent");
    QTest::addColumn<QString>("shown"); // the value on a display, when the device sends it back
    // True where the refusal also gives a message: a refused paste does, a refused key press does
    // not.
    QTest::addColumn<bool>("refused");

    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::newRow("German, typed comma") << german << "typed"
                                         << "1,5"
                                         << "1,5" << 1.5f << "1,5" << false;
    QTest::newRow("German, typed second comma refused") << german << "typed"
                                                        << "1,5,2"
                                                        << "1,52" << 1.52f << "1,52" << false;
    QTest::newRow("German, typed point") << german << "typed"
                                         << "1.5"
                                         << "1.5" << 1.5f << "1,5" << false;
    QTest::newRow("German, typed comma after a point refused")
        << german << "typed"
        << "-0.2,5"
        << "-0.25" << -0.25f << "-0,25" << false;
    QTest::newRow("German, pasted comma") << german << "pasted"
                                          << "-0,25"
                                          << "-0,25" << -0.25f << "-0,25" << false;
    // A paste is taken or refused whole: the box stays empty, and the ticked empty box sends 0.
    QTest::newRow("German, pasted point and comma refused") << german << "pasted"
                                                            << "1.5,2"
                                                            << "" << 0.0f << "0" << true;
    QTest::newRow("German, loaded comma") << german << "loaded"
                                          << "1,5"
                                          << "1,5" << 1.5f << "1,5" << false;
    QTest::newRow("German, loaded comma and exponent") << german << "loaded"
                                                       << "2,5e1"
                                                       << "2,5e1" << 25.0f << "25" << false;

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("English, typed comma refused") << english << "typed"
                                                  << "1,5"
                                                  << "15" << 15.0f << "15" << false;
    QTest::newRow("English, typed point") << english << "typed"
                                          << "1.5"
                                          << "1.5" << 1.5f << "1.5" << false;
    QTest::newRow("English, pasted comma refused") << english << "pasted"
                                                   << "1,5"
                                                   << "" << 0.0f << "0" << true;
    QTest::newRow("English, pasted point") << english << "pasted"
                                           << "-2.5"
                                           << "-2.5" << -2.5f << "-2.5" << false;
    // A loaded text is not held to the typing rules, so the comma stands in the box; reading stops
    // there and 1 is sent.
    QTest::newRow("English, loaded comma read up to it") << english << "loaded"
                                                         << "1,5"
                                                         << "1,5" << 1.0f << "1" << false;
}

// However the text came into the box, sending reads the locale's separator as the point and the
// line carries the float; the displays show the locale's separator, and Save keeps the text as it
// stands in the box.
void TestForm1Exchange::theLocalesDecimalSeparatorIsSentAsThePoint()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, way);
    QFETCH(QString, text);
    QFETCH(QString, box);
    QFETCH(float, sent);
    QFETCH(QString, shown);
    QFETCH(bool, refused);

    QLocale::setDefault(locale);
    // init built its window under the C locale; a new one is made under the row's locale, on the
    // same terminal, after the old one has gone and let go of the port.
    form_.reset();
    form_ = std::make_unique<Form1>(TableOf({&*pty_}), prompts_);
    form_->show();
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QLineEdit *value = form_->txtOut(0);
    if (way == "loaded") {
        PanelSettings panel = form_->panel();
        panel.txtOut[0] = text;
        // The tick comes from the loaded file, so this branch makes no click on the box; a click
        // would take the tick away.
        panel.cbxOut[0] = true;
        QVERIFY(SaveSettings(dir.filePath("in.bag"), panel).ok());
        prompts_.fileAnswers = {dir.filePath("in.bag")};
        form_->mnuFileLoad()->trigger();
    } else {
        if (way == "typed") {
            QTest::keyClicks(value, text);
        } else {
            QApplication::clipboard()->setText(text);
            value->setFocus();
            // Shift+Insert pastes from the keyboard, so the text reaches the box in one piece
            // instead of key by key.
            QTest::keyClick(value, Qt::Key_Insert, Qt::ShiftModifier);
        }
        QTest::mouseClick(form_->cbxOut(0), Qt::LeftButton);
    }
    QCOMPARE(value->text(), box);
    send();
    const QByteArray frame = FrameBytes({sent});
    QCOMPARE(ReadDevice(*pty_, frame.size()).toHex(' '), frame.toHex(' '));

    prompts_.fileAnswers = {dir.filePath("out.bag")};
    form_->mnuFileSave()->trigger();
    const Result<PanelSettings> saved = LoadSettings(dir.filePath("out.bag"));
    QVERIFY2(saved.ok(), qPrintable(saved.reason()));
    QCOMPARE(saved->txtOut[0], box);

    // The bytes just sent are played back as if from the device, so the display shows the same
    // float in the row's locale.
    QVERIFY(WriteDevice(*pty_, frame));
    QTRY_COMPARE(form_->lblIn(0)->text(), shown);
    // A message may still wait as a posted event; such events are delivered before the count so
    // that a late one is not missed.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(prompts_.messages.size(), refused ? 1 : 0);
}

void TestForm1Exchange::aValueBeyondTheFloatRangeSendsNothing()
{
    // A 1 with 39 zeros is 1e39, above the largest float of about 3.4e38.
    typeAndTick(0, "1" + QString(39, '0'));
    send();
    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: Value out of range!"});

    // Only the next good frame reaches the line: nothing of the refused one came before it.
    form_->txtOut(0)->clear();
    // The slot is still ticked from before, so only the text changes; a second typeAndTick would
    // untick it.
    QTest::keyClicks(form_->txtOut(0), "2");
    send();
    const QByteArray good = FrameBytes({2.0f});
    QCOMPARE(ReadDevice(*pty_, good.size()).toHex(' '), good.toHex(' '));
    QCOMPARE(prompts_.messages.size(), 1);
}

void TestForm1Exchange::sendOnAClosedPortSaysNoPortOpenAndSendsNothing()
{
    typeAndTick(0, "3");
    // The same button closes and opens: this click closes the port that init opened, and the later
    // one opens it again.
    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QVERIFY(!form_->comm().portOpen());
    send();
    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: No port open!"});

    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QVERIFY(form_->comm().portOpen());
    form_->txtOut(0)->clear();
    QTest::keyClicks(form_->txtOut(0), "4");
    send();
    const QByteArray good = FrameBytes({4.0f});
    QCOMPARE(ReadDevice(*pty_, good.size()).toHex(' '), good.toHex(' '));
}

void TestForm1Exchange::aDeviceThatDoesNotReadIsToldOfOnSendAndOnClosing_data()
{
    QTest::addColumn<QString>("closing"); // disconnect, another port, exit, exit on a signal
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("another port") << "another port";
    QTest::newRow("exit") << "exit";
    QTest::newRow("exit on a signal") << "exit on a signal";
}

// The device reads nothing: Send goes on until the frames that wait fill their room, then says
// so and sends nothing of that frame; closing the port says how many frames were not sent, and
// the frames the device can still read are the ones sent before, whole but for one counted cut.
void TestForm1Exchange::aDeviceThatDoesNotReadIsToldOfOnSendAndOnClosing()
{
    QFETCH(QString, closing);
    std::optional<PseudoTerminal> other;
    if (closing == "another port") {
        other = MakeTerminal();
        form_ = std::make_unique<Form1>(TableOf({&*pty_, &*other}), prompts_);
        form_->show();
        Connect(*form_);
    }
    // All ten slots make the longest frame, 1 + 10 * 5 + 1 = 52 bytes, so the room fills after
    // fewer presses.
    for (std::size_t i = 0; i < kSlotCount; ++i)
        typeAndTick(i, "1");
    int sends = 0;
    while (prompts_.messages.isEmpty() && sends < 10000) {
        send();
        ++sends;
    }
    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: The device is not reading."});
    QVERIFY2(prompts_.messages[0].detail.contains("does not read"),
             qPrintable(prompts_.messages[0].detail));
    // The last press was the refused one: if the message came on press 101, 100 frames were
    // accepted.
    const int sent = sends - 1;

    if (closing == "disconnect")
        QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    else if (closing == "another port")
        Choose(Control<QComboBox>(*form_, "comList"), 1);
    else if (closing == "exit")
        form_->close();
    else
        form_->closeUnattended();
    QVERIFY(!form_->comm().portOpen());

    int notSent = 0;
    // Closing unattended adds no message; only the one from Send is there, so notSent stays 0.
    if (closing == "exit on a signal") {
        QCOMPARE(prompts_.messages.size(), 1);
    } else {
        QCOMPARE(prompts_.messages.size(), 2);
        QCOMPARE(prompts_.messages[1].text, QString("Error: The device is not reading."));
        const QString detail = prompts_.messages[1].detail;
        // Takes the number at the start of the detail and accepts both "1 frame" and "2 frames",
        // so the wording may follow the count.
        const QRegularExpressionMatch count = QRegularExpression("^(\\d+) frames? w").match(detail);
        QVERIFY2(count.hasMatch(), qPrintable(detail));
        notSent = count.captured(1).toInt();
    }
    const QByteArray frame = FrameBytes(QList<float>(10, 1.0f));
    const QByteArray got = ReadUntilQuiet(*pty_);
    QVERIFY(got.size() < qsizetype(sent) * frame.size());
    // Integer division leaves out a cut last frame: with 4180 bytes, 4180 / 52 is 80, so the first
    // 80 frames are compared and the 20 bytes after them are not.
    QVERIFY(got.startsWith(frame.repeated(got.size() / frame.size())));
    // A frame cut in the middle counts as not sent: 80 whole frames read and 20 reported must make
    // the 100 accepted. Without a count, as on a signal, there is nothing to add up.
    if (notSent > 0)
        QCOMPARE(got.size() / frame.size() + notSent, qsizetype(sent));
}

void TestForm1Exchange::receivedFramesShowOnTheDisplays_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<quint64>("frames");
    QTest::addColumn<QStringList>("displays");

    const QStringList initial = initialDisplays();
    QTest::newRow("one value") << FrameBytes({1.5f}) << quint64(1)
                               << QStringList{"1.5"} + initial.mid(1);
    QTest::newRow("three values leave the other displays")
        << FrameBytes({1.0f, -2.0f, 0.1f}) << quint64(1)
        << QStringList{"1", "-2", "0.1"} + initial.mid(3);
    QTest::newRow("bytes before the start byte are dropped")
        << "\x01\x02\xFF" + FrameBytes({7.0f}) << quint64(1) << QStringList{"7"} + initial.mid(1);

    QStringList ten;
    QList<float> tenValues;
    for (int i = 0; i < 10; ++i) {
        ten.append(QString::number(i + 11));
        tenValues.append(float(i + 11));
    }
    QTest::newRow("several frames in one chunk")
        << FrameBytes(tenValues) + FrameBytes({-1.0f, -2.0f, -3.0f}) << quint64(2)
        << QStringList{"-1", "-2", "-3"} + ten.mid(3);

    // Five bytes of a value plus two more make a payload of seven, which is not a whole number of
    // values.
    const QByteArray sevenBytes = "\xFD" + Group(5.0f) + QByteArray(2, '\x01') + "\xFF";
    QList<float> eleven(11, 9.0f);
    // An empty frame, a broken length and eleven values for ten displays: each is counted, none is
    // shown, not even the first ten of the eleven.
    QTest::newRow("unusable frames change nothing")
        << QByteArray::fromHex("fdff") + sevenBytes + FrameBytes(eleven) << quint64(3) << initial;
    QTest::newRow("an unusable frame between two good ones")
        << FrameBytes({1.0f, 2.0f}) + sevenBytes + FrameBytes({3.0f}) << quint64(3)
        << QStringList{"3", "2"} + initial.mid(2);
}

void TestForm1Exchange::receivedFramesShowOnTheDisplays()
{
    QFETCH(QByteArray, received);
    QFETCH(quint64, frames);
    QFETCH(QStringList, displays);

    QVERIFY(WriteDevice(*pty_, received));
    // The count is awaited first because one row expects the initial texts, which the displays
    // show before a byte has been read. Without this wait that row would pass at once.
    QTRY_COMPARE(form_->receivedStream().assembler().frames(), frames);
    QTRY_COMPARE(DisplayTexts(*form_), displays);
}

void TestForm1Exchange::aFastStreamEndsAsPerFrameUpdatesWouldLeaveIt()
{
    // Frame k carries (k mod 10) + 1 values, value j being 10 k + j, so that every display's
    // last value is its own and comes from a different frame.
    constexpr int kFrames = 2000;
    QByteArray stream;
    QStringList expected = initialDisplays();
    for (int k = 0; k < kFrames; ++k) {
        QList<float> values;
        for (int j = 0; j <= k % 10; ++j) {
            values.append(float(10 * k + j));
            // Each later frame overwrites the values it carries, so this ends with the newest text
            // of each display: frame 1999 carries ten values and leaves 19990 to 19999.
            expected[j] = QString::number(10 * k + j);
        }
        stream += FrameBytes(values);
    }
    QVERIFY(WriteDevice(*pty_, stream));
    QTRY_COMPARE(form_->receivedStream().assembler().frames(), quint64(kFrames));
    QTRY_COMPARE(DisplayTexts(*form_), expected);
}

void TestForm1Exchange::aFrameBegunBeforeReconnectingCompletesAfterIt()
{
    const QByteArray frame = FrameBytes({6.5f, 7.5f});
    // Three bytes are the start byte and two of the five bytes of 6.5, so the cut falls inside a
    // value.
    QVERIFY(WriteDevice(*pty_, frame.first(3)));
    QTRY_VERIFY(form_->receivedStream().assembler().waitingForEnd());

    auto *cmdConnect = Control<QPushButton>(*form_, "cmdConnect");
    // The first click closes the port and the second opens it; the half frame must live through
    // both in the received stream.
    QTest::mouseClick(cmdConnect, Qt::LeftButton);
    QTest::mouseClick(cmdConnect, Qt::LeftButton);
    QVERIFY(form_->comm().portOpen());
    QVERIFY(form_->receivedStream().assembler().waitingForEnd());

    // The other nine of the twelve bytes complete the frame; had the stream been reset, they would
    // come without a start byte and show nothing.
    QVERIFY(WriteDevice(*pty_, frame.sliced(3)));
    QTRY_COMPARE(DisplayTexts(*form_).mid(0, 3), QStringList({"6.5", "7.5", "Value 3"}));
}

QTEST_MAIN(TestForm1Exchange)
#include "tst_form1_exchange.moc"
