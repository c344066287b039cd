// The main window on its own: what it shows at start-up, its menu, layout and focus order, the
// entry filter under real key presses, how frames reach the displays, and Exit.

#include "app/connect_pictures.h"
#include "app/form1.h"
#include "app/numeric_entry_filter.h"
#include "app/record_command.h"
#include "support/features.h"
#include "support/frames.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"
#include "support/window_probes.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace sdx;
using namespace sdx::test;

// Each test works on a fresh window. Qt Test finds the private slots by name and runs init()
// before and cleanup() after every test function, and again for every data row, so no test sees
// the frames, texts or messages of another.
class TestForm1 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsClosedWithNothingSelected();
    void showsEveryControlWithItsInitialText();
    void fileMenuHoldsTheCommandsInOrder();
    void hasAFixedSizeAndNoMinimizeOrMaximizeButton();
    void keepsEveryCaptionWholeAndNoControlsOverlap();
    void tabVisitsTheControlsInOrder();
    void enterAndEscapeTriggerNothing();
    void valueBoxesTakeOnlyTheKeysOfANumber();
    void valueBoxesRefusePastingByShortcut();
    void selectAllReplacesAndTheMenuShowsOnlyKeysThatWork();
    // Paired by name with the function of the same name without "_data": its rows are built first,
    // then the test runs once for each of them.
    void pastedTextGoesInWholeOrNotAtAll_data();
    void pastedTextGoesInWholeOrNotAtAll();
    void portListShowsDeviceAndDescription();
    void aBurstOfFramesRepaintsOnceAndEndsOnTheLastValues();
    void unusableFramesChangeNoDisplay();
    void theWidestValuesShowWhole();
    void everyControlIsNamedForWhatItIsFor();
    void viewMenuKeepsItsGroupsWhateverTheOrderOfAdding();
    void exitClosesTheWindowAndThePort();

private:
    // Puts bytes straight into the window's received stream, so a test of the displays needs
    // neither a terminal nor an open port. The call is direct: the frames have gone in when it
    // returns.
    void receive(const QByteArray &bytes) { form_->receivedStream().feed(bytes); }

    // Declared before form_ because members are destroyed in reverse order: the window reports to
    // this object, which must outlive it.
    ScriptedPrompts prompts_;
    std::unique_ptr<Form1> form_;
};

void TestForm1::initTestCase()
{
    // The expected texts are written with a point as decimal separator, and the row that pastes
    // "1,5" counts on the comma not being one. The default locale of the machine must not decide
    // either.
    QLocale::setDefault(QLocale::c());
}

void TestForm1::init()
{
    // Assigned in place, so messages counted by an earlier test or data row are gone. The window
    // of that test is already destroyed by cleanup() at this point.
    prompts_ = ScriptedPrompts();
    form_ = std::make_unique<Form1>(PortTable(), prompts_);
    form_->show();
    // Focus and key presses depend on the window being active. If this fails in init(), Qt Test
    // does not run the test function itself.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestForm1::cleanup()
{
    // The window has to go before the check, since topLevelWidgets() lists hidden windows too.
    // What remains after it is a dialog, menu or second window that a test left behind.
    form_.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestForm1::startsClosedWithNothingSelected()
{
    auto *comList = Control<QComboBox>(*form_, "comList");
    auto *baudList = Control<QComboBox>(*form_, "baudList");
    auto *cmdConnect = Control<QPushButton>(*form_, "cmdConnect");

    QCOMPARE(comList->count(), 0);
    QCOMPARE(comList->currentIndex(), -1);
    QCOMPARE(baudList->currentIndex(), -1);
    QStringList rates;
    for (int i = 0; i < baudList->count(); ++i)
        rates.append(baudList->itemText(i));
    QCOMPARE(rates, QStringList({"2400", "9600", "19200", "28800", "57600", "115200", "230400",
                                 "460800", "921600"}));
    QVERIFY(baudList->isEnabled());
    QCOMPARE(cmdConnect->toolTip(), QString("Connect"));
    QVERIFY(SameImage(cmdConnect->icon().pixmap(QSize(18, 17)), ConnectPicture()));
    QVERIFY(!form_->comm().portOpen());
    QCOMPARE(form_->lastPortIndex(), -1);
    QVERIFY(!form_->DataCollect());
    // tabVisitsTheControlsInOrder starts from this focus without setting it, so a change here
    // changes that test too.
    QCOMPARE(QApplication::focusWidget(), form_->txtOut(0));
    // No port at all is not worth a message.
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1::showsEveryControlWithItsInitialText()
{
    QCOMPARE(form_->windowTitle(), QString("Serial Data Exchange - Tavrel"));
    QVERIFY(!form_->windowIcon().isNull());
    // Object names count from 0 and the shown texts from 1: slot 0 has txtOut0, "Var1" and "Value
    // 1", slot 9 has txtOut9, "Var10" and "Value 10".
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const QString n = QString::number(i);
        // The lookup by object name and the accessor must give the very same widget, as the tests
        // use both ways to reach a box.
        QCOMPARE(Control<QLineEdit>(*form_, qPrintable("txtOut" + n)), form_->txtOut(i));
        QCOMPARE(form_->txtOut(i)->text(), QString());
        auto *tick = Control<QCheckBox>(*form_, qPrintable("cbxOut" + n));
        QCOMPARE(tick->text(), QString("Check1"));
        QVERIFY(!tick->isChecked());
        QCOMPARE(Control<QLineEdit>(*form_, qPrintable("txtLabel" + n))->text(),
                 "Var" + QString::number(i + 1));
        // The name boxes run through both groups: 0 to 9 belong to the outgoing slots and 10 to 19
        // to the incoming ones, so i + 10 is the name beside display i.
        QCOMPARE(
            Control<QLineEdit>(*form_, qPrintable("txtLabel" + QString::number(i + 10)))->text(),
            QString("Var. Name"));
        QCOMPARE(Control<QLabel>(*form_, qPrintable("lblIn" + n))->text(),
                 "Value " + QString::number(i + 1));
        QCOMPARE(form_->txtOut(i)->parent(), Control<QGroupBox>(*form_, "Frame2"));
        QCOMPARE(form_->lblIn(i)->parent(), Control<QGroupBox>(*form_, "Frame1"));
    }
    QCOMPARE(Control<QGroupBox>(*form_, "Frame2")->title(), QString("Outgoing"));
    QCOMPARE(Control<QGroupBox>(*form_, "Frame1")->title(), QString("Incoming"));
    QCOMPARE(Control<QPushButton>(*form_, "CmdSend")->text(), QString("Send"));
    QCOMPARE(Control<QLabel>(*form_, "Label1")->text(), QString("Port:"));
    QCOMPARE(Control<QLabel>(*form_, "Label2")->text(), QString("Baud Rate:"));
    QVERIFY(Control<QLabel>(*form_, "Label1")->font().bold());
    for (const char *holder : {"imgConnect", "imgDisconnect"}) {
        QVERIFY(!Control<QLabel>(*form_, holder)->isVisible());
        QVERIFY(!Control<QLabel>(*form_, holder)->isEnabled());
    }
    QVERIFY(SameImage(Control<QLabel>(*form_, "imgDisconnect")->pixmap(), DisconnectPicture()));
    QVERIFY(form_->findChild<CommControl *>("MSComm1"));
}

void TestForm1::fileMenuHoldsTheCommandsInOrder()
{
    // File is the first menu; the menus of later additions follow it.
    const QList<QAction *> menus = form_->menuBar()->actions();
    QVERIFY(!menus.isEmpty());
    QCOMPARE(menus[0]->text(), QString("&File"));
    QStringList items;
    // Each command becomes "object name, text, shortcut" with blanks between. One without a
    // shortcut adds an empty string, which is why "mnuFileData Collect Data... " is expected with
    // a blank at its end.
    for (QAction *item : menus[0]->menu()->actions())
        items.append(item->isSeparator() ? "-"
                                         : item->objectName() + " " + item->text() + " "
                                               + item->shortcut().toString());
    QCOMPARE(items, QStringList({"mnuFileSave &Save... Ctrl+S", "mnuFileLoad &Load... Ctrl+L", "-",
                                 "mnuFileData Collect Data... ", "-", "mnuFileExit E&xit "}));
}

void TestForm1::hasAFixedSizeAndNoMinimizeOrMaximizeButton()
{
    // Equal minimum and maximum sizes are what keeps a Qt window from being resized.
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The client area keeps the drawn proportions, 5424 x 4920 twips.
    const QSize client = form_->centralWidget()->size();
    // Scales the width to a height of 4920 and compares it with 5424, in floating point so that
    // nothing is cut off. Pixels cannot meet the proportion exactly, hence the tolerance: 362 x
    // 328 pixels gives 362 * 4920 / 328 = 5430, which is 6 off and passes.
    QVERIFY(qAbs(client.width() * 4920.0 / client.height() - 5424.0) < 30.0);
}

void TestForm1::keepsEveryCaptionWholeAndNoControlsOverlap()
{
    // Searches all levels, so labels inside the two group boxes are included. The hidden picture
    // holders are passed over, as they show nothing that could be cut.
    for (auto *label : form_->findChildren<QLabel *>()) {
        if (!label->isVisible())
            continue;
        const QRect room = label->contentsRect();
        const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
        QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                 qPrintable(label->objectName()));
    }
    // A line edit keeps two pixels on either side of its text; a longer text scrolls.
    for (auto *box : form_->findChildren<QLineEdit *>()) {
        const QFontMetrics metrics = box->fontMetrics();
        QVERIFY2(metrics.height() <= box->height()
                     && metrics.horizontalAdvance(box->text()) + 4 <= box->width(),
                 qPrintable(box->objectName()));
    }
    for (auto *button : {Control<QPushButton>(*form_, "CmdSend")})
        QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width());
    for (auto *frame : form_->findChildren<QGroupBox *>())
        QVERIFY(frame->fontMetrics().horizontalAdvance(frame->title()) < frame->width());
    // The style draws a list's entry in its text field, a pixel in from either side.
    for (auto *list : form_->findChildren<QComboBox *>()) {
        // QComboBox keeps its own way of filling a style option protected, so the option is built
        // by hand. initFrom() sets only what every widget has; the frame must be set separately
        // because the style takes it into account when it places the text field.
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.frame = list->hasFrame();
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        // Goes through every entry, not just the chosen one, since the widest rate must fit as
        // well. The port list is empty here and adds no checks.
        for (int i = 0; i < list->count(); ++i)
            QVERIFY2(list->fontMetrics().horizontalAdvance(list->itemText(i)) <= field.width() - 2
                         && list->fontMetrics().height() <= field.height(),
                     qPrintable(list->objectName() + " " + list->itemText(i)));
    }

    // Direct children only: a box inside a group box overlaps that group box by design, so each
    // level is compared within itself. Hidden widgets take no room on the screen and are left out.
    const auto visibleChildren = [](QWidget *parent) {
        QList<QWidget *> children;
        for (auto *child : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                children.append(child);
        return children;
    };
    for (QWidget *parent :
         {form_->centralWidget(), static_cast<QWidget *>(Control<QGroupBox>(*form_, "Frame1")),
          static_cast<QWidget *>(Control<QGroupBox>(*form_, "Frame2"))}) {
        const QList<QWidget *> children = visibleChildren(parent);
        // A child's geometry is in its parent's coordinates, so it can be compared with the
        // parent's rect() and with its siblings. Starting b at a + 1 takes each pair once: three
        // children give 0-1, 0-2 and 1-2. Neighbours that touch without sharing a pixel pass.
        for (qsizetype a = 0; a < children.size(); ++a) {
            QVERIFY2(parent->rect().contains(children[a]->geometry()),
                     qPrintable(children[a]->objectName()));
            for (qsizetype b = a + 1; b < children.size(); ++b)
                QVERIFY2(!children[a]->geometry().intersects(children[b]->geometry()),
                         qPrintable(children[a]->objectName() + " " + children[b]->objectName()));
        }
    }
}

void TestForm1::tabVisitsTheControlsInOrder()
{
    // Send stands between the last value box and the first tick, and the incoming names come
    // before the outgoing ones. The final txtOut0 checks that the round closes: 45 entries,
    // reached with 44 Tabs.
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected.append("txtOut" + QString::number(i));
    expected.append("CmdSend");
    for (int i = 0; i < 10; ++i)
        expected.append("cbxOut" + QString::number(i));
    for (int i = 10; i < 20; ++i)
        expected.append("txtLabel" + QString::number(i));
    for (int i = 0; i < 10; ++i)
        expected.append("txtLabel" + QString::number(i));
    expected << "comList"
             << "cmdConnect"
             << "baudList"
             << "txtOut0";

    // Every Tab goes to whichever widget has the focus at that moment, as a real key would. The
    // lists are compared only at the end, so a failure names the first place where the order
    // differs.
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, expected);
}

void TestForm1::enterAndEscapeTriggerNothing()
{
    // A Send on the closed port would say so; neither key may press it.
    QTest::mouseClick(form_->cbxOut(0), Qt::LeftButton);
    for (QWidget *from :
         {static_cast<QWidget *>(form_->txtOut(0)), static_cast<QWidget *>(form_->cbxOut(0))}) {
        // Each starting widget gets the focus first, because what Return does can depend on where
        // it is pressed. Return and Enter are two different keys to Qt, and Escape must not hide
        // the window as it would a dialog.
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Return);
        QTest::keyClick(from, Qt::Key_Enter);
        QTest::keyClick(from, Qt::Key_Escape);
    }
    QVERIFY(form_->isVisible());
    QVERIFY(prompts_.messages.isEmpty());
}

void TestForm1::valueBoxesTakeOnlyTheKeysOfANumber()
{
    QLineEdit *box = form_->txtOut(0);
    // Typed key by key: 1 goes in, the minus is refused since the caret is no longer first, then
    // 2, the point and 3 go in. The second point is refused, 4 goes in, the blank, letter, comma,
    // plus and e are refused, and 5 ends it: "12.345".
    QTest::keyClicks(box, "1-2.3.4 a,+e5");
    QCOMPARE(box->text(), QString("12.345"));

    // Moving the caret and deleting keep working; the minus is taken once the caret is first.
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_Minus);
    QCOMPARE(box->text(), QString("-12.345"));
    // The caret now stands behind the minus, so a second one is refused, and Delete takes the 1
    // after the caret: "-12.345" becomes "-2.345".
    QTest::keyClick(box, Qt::Key_Minus);
    QTest::keyClick(box, Qt::Key_Delete);
    QCOMPARE(box->text(), QString("-2.345"));
    QTest::keyClick(box, Qt::Key_End);
    // Backspace leaves "-2.34", two steps left put the caret behind the point, and the 9 goes in
    // there: "-2.934".
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_9);
    QCOMPARE(box->text(), QString("-2.934"));

    // Text put in by a program is not filtered.
    box->setText("1e5 x");
    QCOMPARE(box->text(), QString("1e5 x"));
}

void TestForm1::valueBoxesRefusePastingByShortcut()
{
    QApplication::clipboard()->setText("abc");
    QLineEdit *box = form_->txtOut(3);
    box->setFocus();
    QTest::keyClicks(box, "42");
    // Ctrl+V is one of the keys the box refuses, while Shift+Insert and the menu do paste. The 42
    // typed just before shows that the box was taking keys, so the unchanged text is due to the
    // refusal.
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->text(), QString("42"));
}

// Ctrl+A puts nothing into the box, so it selects as everywhere else: what is typed then replaces
// the number instead of adding to it. The menu names no key that the box refuses.
void TestForm1::selectAllReplacesAndTheMenuShowsOnlyKeysThatWork()
{
    QLineEdit *box = form_->txtOut(2);
    box->setFocus();
    QTest::keyClicks(box, "25");
    // Without a working selection the next keys would give "2510" instead of "10".
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(box->selectedText(), QString("25"));
    QTest::keyClicks(box, "10");
    QCOMPARE(box->text(), QString("10"));
    // As the keyboard brings it on X11: with the control character as its text.
    QKeyEvent withCode(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    // Typing "10" ended the earlier selection, so the text found selected next can only come from
    // this event. sendEvent() delivers it at once, through the event filters, and leaves the event
    // on the stack with its owner.
    QApplication::sendEvent(box, &withCode);
    QCOMPARE(box->selectedText(), QString("10"));

    const QPoint at = box->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->mapToGlobal(at));
    QApplication::sendEvent(box, &event);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QStringList keys;
    for (const QAction *action : menu->actions()) {
        // A menu entry carries its key after a tab in its text, so the tab picks out the entries
        // that name one.
        if (action->text().contains(u'\t'))
            keys.append(action->text());
    }
    QCOMPARE(keys, QStringList{QStringLiteral("Select All\tCtrl+A")});
    menu->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The "10" is still selected from Ctrl+A, so a cut that got through would empty the box and a
    // paste would replace the number. An undo would take back typing.
    for (const QKeySequence &refused :
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_X),
          QKeySequence(Qt::CTRL | Qt::Key_V)}) {
        QTest::keySequence(box, refused);
        QCOMPARE(box->text(), QString("10"));
    }
}

namespace {

// How text reaches a value box other than by typing.
enum class Pasting { ShiftInsert, ContextMenu, Drop };

// Only a drop uses the text argument. The other two ways read the clipboard, which the caller must
// have filled, and all three expect the caret or selection to be set already.
void pasteInto(QLineEdit *box, Pasting way, const QString &text)
{
    switch (way) {
    case Pasting::ShiftInsert:
        QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case Pasting::ContextMenu: {
        const QPoint at = box->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->mapToGlobal(at));
        QApplication::sendEvent(box, &event);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *paste = nullptr;
        // Compared by its beginning, because the entry may have a key after a tab. The pointer
        // stays null when there is no such entry, and the check below tests that before using it.
        for (QAction *action : menu->actions())
            if (action->text().startsWith("&Paste"))
                paste = action;
        QVERIFY(paste && paste->isEnabled());
        // Clicks where the entry is drawn instead of triggering the action, so the menu handles
        // the choice and closes as it does for a user.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
        break;
    }
    case Pasting::Drop: {
        // Dropped after the last character. The application delivers a drop only while a drag
        // of its own is on, so the event goes to the box's filter and then the box, as it would.
        QMimeData mime;
        // The drop event keeps only a pointer to this data, so the data is declared first and
        // lives longer.
        mime.setText(text);
        QDropEvent event(QPointF(box->width() - 3, box->height() / 2.0), Qt::CopyAction, &mime,
                         Qt::LeftButton, {});
        QObject *filter = box->window()->findChild<NumericEntryFilter *>();
        QVERIFY(filter);
        // A filter that returns true has consumed the event, and the box must then not see it. The
        // cast goes to QObject, where event() is public; being virtual, it still runs the line
        // edit's own handling.
        if (!filter->eventFilter(box, &event))
            static_cast<QObject *>(box)->event(&event);
        break;
    }
    }
}

} // namespace

// Crosses the ways of pasting with the cases. Shift+Insert and the context menu take all ten, a
// drop only six, which makes 26 rows.
void TestForm1::pastedTextGoesInWholeOrNotAtAll_data()
{
    QTest::addColumn<Pasting>("way");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("selectionStart"); // the caret when nothing is selected
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("refused");

    struct Case {
        const char *name;
        QString before;
        int start;
        int length;
        QString pasted;
        QString after;
        bool refused;
    };
    // Start and length are the selection, or the caret when the length is 0. For "1.5" with start
    // 1 and length 2, ".5" is selected; ".25" replaces it and gives "1.25", the old point leaving
    // with the selection. The 40000 digits exceed the 32767 characters a line edit holds by
    // default, so they could not go in whole.
    const QList<Case> cases{
        {"a number into an empty box", "", 0, 0, "-1.5", "-1.5", false},
        {"digits at the caret", "1.5", 1, 0, "00", "100.5", false},
        {"blanks and a line end around it dropped", "", 0, 0, " 42\n", "42", false},
        {"letters around digits", "7", 1, 0, "abc1e39xyz", "7", true},
        {"a comma, not this locale's separator", "", 0, 0, "1,5", "", true},
        {"a minus after the start", "5", 1, 0, "-2", "5", true},
        {"a minus over the whole text", "5", 0, 1, "-2", "-2", false},
        {"a second point", "1.5", 3, 0, ".2", "1.5", true},
        {"over the selection holding the only point", "1.5", 1, 2, ".25", "1.25", false},
        {"longer than a box holds", "", 0, 0, QString(40000, u'1'), "", true},
    };
    const QList<std::pair<const char *, Pasting>> ways{{"Shift+Insert", Pasting::ShiftInsert},
                                                       {"context menu", Pasting::ContextMenu},
                                                       {"drop", Pasting::Drop}};
    for (const auto &[wayName, way] : ways) {
        for (const Case &c : cases) {
            // A drop lands at its own place: only after the last character here.
            if (way == Pasting::Drop && (c.length > 0 || c.start != c.before.size()))
                continue;
            if (way == Pasting::Drop && c.pasted != c.pasted.trimmed())
                continue;
            // The tag reads, for example, "drop: a second point". The values must follow in the
            // order in which the columns were added.
            QTest::addRow("%s: %s", wayName, c.name)
                << way << c.before << c.start << c.length << c.pasted << c.after << c.refused;
        }
    }
}

// Pasted text goes through the rules of typed keys, as a whole: it goes in when it could have
// been typed at its place, and otherwise the box stays as it was and a message says why.
void TestForm1::pastedTextGoesInWholeOrNotAtAll()
{
    QFETCH(Pasting, way);
    QFETCH(QString, before);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    QFETCH(bool, refused);

    QApplication::clipboard()->setText(pasted);
    QLineEdit *box = form_->txtOut(3);
    box->setFocus();
    // Text set by a program is not filtered, so any starting state can be made. It also moves the
    // caret and drops the selection, so these must be set afterwards.
    box->setText(before);
    if (selectionLength > 0)
        box->setSelection(selectionStart, selectionLength);
    else
        box->setCursorPosition(selectionStart);
    pasteInto(box, way, pasted);

    QCOMPARE(box->text(), after);
    // Delivers what is still queued before counting, so that a message posted for later is not
    // missed, and a count of 0 for accepted text means something.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(prompts_.messages.size(), refused ? 1 : 0);
    if (refused) {
        QVERIFY2(prompts_.messages[0].text.startsWith("Error: Cannot paste \""),
                 qPrintable(prompts_.messages[0].text));
        QVERIFY(prompts_.messages[0].detail.endsWith("The box is unchanged."));
    }
}

void TestForm1::portListShowsDeviceAndDescription()
{
    const PseudoTerminal pty = MakeTerminal();
    // A second window beside the one from init(), as that one was built without ports. The
    // terminal is declared first and so outlives the window that lists it.
    Form1 form(TableOf({&pty}), prompts_);
    auto *comList = Control<QComboBox>(form, "comList");
    QCOMPARE(comList->count(), 1);
    QVERIFY(comList->itemText(0).startsWith("COM"));
    const QString tip = comList->itemData(0, Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(pty.portPath()) && tip.contains("Test device"), qPrintable(tip));
    // The list's model holds more than the text it shows: device path and description must each be
    // a cell of their own in the row.
    const QAbstractItemModel *model = comList->model();
    QStringList row;
    for (int column = 0; column < model->columnCount(); ++column)
        row.append(model->index(0, column).data().toString());
    QVERIFY(row.contains(pty.portPath()));
    QVERIFY(row.contains("Test device"));
    QCOMPARE(comList->currentIndex(), -1);
}

void TestForm1::aBurstOfFramesRepaintsOnceAndEndsOnTheLastValues()
{
    // The line was quiet: the first frame shows at once.
    receive(FrameBytes({1, 2, 3}));
    QCOMPARE(DisplayTexts(*form_).mid(0, 4), QStringList({"1", "2", "3", "Value 4"}));

    // Frames that follow closely wait for the next tick, and only the latest value of each slot
    // is shown then.
    receive(FrameBytes({10, 20, 30, 40, 50}));
    receive(FrameBytes({100}));
    receive(FrameBytes({1000, 2000}));
    // No event loop has run since the frames were fed, so no timer can have fired and the old
    // texts must still be there.
    QCOMPARE(DisplayTexts(*form_).mid(0, 4), QStringList({"1", "2", "3", "Value 4"}));

    // The latest value of each slot, whichever frame brought it: slot 0 went 10, 100, 1000 and
    // slot 1 went 20, 2000. The shorter frames did not touch slots 2 to 4, which keep 30, 40 and
    // 50 from the first, and the rest were never sent a value.
    const QStringList perFrame{"1000",    "2000",    "30",      "40",      "50",
                               "Value 6", "Value 7", "Value 8", "Value 9", "Value 10"};
    QTRY_COMPARE(DisplayTexts(*form_), perFrame);
}

void TestForm1::unusableFramesChangeNoDisplay()
{
    receive(FrameBytes({-2.5f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("-2.5"));
    const QStringList before = DisplayTexts(*form_);
    receive(FrameBytes({}));
    // Nothing is expected to happen, so there is nothing to wait for. Three refresh periods give a
    // wrongly scheduled repaint the time to show itself.
    QTest::qWait(3 * IncomingDisplays::kRefreshMs);
    QCOMPARE(DisplayTexts(*form_), before);
}

void TestForm1::theWidestValuesShowWhole()
{
    receive(FrameBytes({-0.0001234567f, -1.234568e-38f, -1234567.0f, 1.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("-0.0001234567"));
    for (std::size_t i = 0; i < 4; ++i) {
        const QLabel *display = form_->lblIn(i);
        // A framed QLabel without an indent of its own sets its text in by half the width of an
        // "x", so that much of the width is not available to the value.
        const int indent = display->fontMetrics().horizontalAdvance('x') / 2;
        QVERIFY2(display->fontMetrics().horizontalAdvance(display->text()) + indent
                     <= display->contentsRect().width(),
                 qPrintable(display->text()));
    }
    // All ten share one size, and a short value keeps it (it grows back only after a while).
    const QFont shared = form_->lblIn(0)->font();
    // Only slot 0 gets a short text; slots 1 to 3 keep their wide ones. The size must therefore
    // stay, and stay the same on all ten displays.
    receive(FrameBytes({2.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("2"));
    for (std::size_t i = 0; i < kSlotCount; ++i)
        QCOMPARE(form_->lblIn(i)->font(), shared);
}

// What a screen reader says: each control's purpose, the outgoing ones after the slot's name as the
// user types it, the incoming displays after theirs once the user gives one.
void TestForm1::everyControlIsNamedForWhatItIsFor()
{
    const auto spoken = [](QWidget *control) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    QCOMPARE(spoken(form_->txtOut(0)), QString("Var1 value"));
    QCOMPARE(spoken(form_->cbxOut(5)), QString("Send Var6"));
    QCOMPARE(spoken(form_->txtLabel(9)), QString("Name of outgoing value 10"));
    // Box 12 is past the ten outgoing names: 12 - 10 = 2, the third incoming slot.
    QCOMPARE(spoken(form_->txtLabel(12)), QString("Name of incoming value 3"));
    QCOMPARE(spoken(form_->lblIn(2)), QString("Incoming value 3"));
    QCOMPARE(spoken(Control<QComboBox>(*form_, "comList")), QString("Port"));
    QCOMPARE(spoken(Control<QComboBox>(*form_, "baudList")), QString("Baud rate"));
    QCOMPARE(spoken(Control<QPushButton>(*form_, "cmdConnect")), QString("Connect"));

    // Typed over the selected "Var1" as a user would do it; the names of the value box and its
    // tick have to follow at once.
    form_->txtLabel(0)->selectAll();
    QTest::keyClicks(form_->txtLabel(0), "Setpoint");
    QCOMPARE(spoken(form_->txtOut(0)), QString("Setpoint value"));
    QCOMPARE(spoken(form_->cbxOut(0)), QString("Send Setpoint"));
    form_->txtLabel(12)->setText("Temperature");
    QCOMPARE(spoken(form_->lblIn(2)), QString("Temperature, incoming value 3"));
    // What they show goes with the name: a display's value after it, a list's choice as its value.
    receive(FrameBytes({1.5F, 2.0F, -3.25F}));
    QTRY_COMPARE(spoken(form_->lblIn(2)), QString("Temperature, incoming value 3: -3.25"));
    QCOMPARE(spoken(form_->lblIn(0)), QString("Incoming value 1: 1.5"));
    auto *baud = Control<QComboBox>(*form_, "baudList");
    // Entry 1 is the second rate, 9600. The choice must turn up as the list's value and leave its
    // name alone.
    baud->setCurrentIndex(1);
    QCOMPARE(spoken(baud), QString("Baud rate"));
    QCOMPARE(QAccessible::queryAccessibleInterface(baud)->text(QAccessible::Value),
             QString("9600"));

    // A set drops duplicates, so two controls that are spoken alike would make it smaller than the
    // 5 * 10 = 50 controls put in.
    QSet<QString> names;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        for (QWidget *control :
             {static_cast<QWidget *>(form_->txtOut(i)), static_cast<QWidget *>(form_->cbxOut(i)),
              static_cast<QWidget *>(form_->lblIn(i)), static_cast<QWidget *>(form_->txtLabel(i)),
              static_cast<QWidget *>(form_->txtLabel(kSlotCount + i))})
            names.insert(spoken(control));
    }
    QCOMPARE(names.size(), qsizetype(5 * kSlotCount));
}

void TestForm1::viewMenuKeepsItsGroupsWhateverTheOrderOfAdding()
{
    // Replaces the window from init(). It is never shown, since the test reads only the actions of
    // its menu.
    form_ = std::make_unique<Form1>(PortTable(), prompts_, Only<RecordCommand>(prompts_));
    using Group = Form1::ViewGroup;
    QAction record(QStringLiteral("Record"));
    QAction plot(QStringLiteral("Plot"));
    QAction monitor(QStringLiteral("Monitor"));
    // Added in an order unlike that of the menu: the recording command comes first but must end up
    // below Plot and Monitor, behind the entries its group already has.
    form_->addViewCommand(&record, Group::Recordings);
    form_->addViewCommand(&plot, Group::Windows);
    form_->addViewCommand(&monitor, Group::Windows);
    const auto items = [this] {
        QStringList texts;
        for (const QAction *item : form_->viewMenu()->actions())
            texts.append(item->isSeparator() ? QStringLiteral("-") : item->text());
        return texts;
    };
    QCOMPARE(items(), QStringList({"Plot", "Monitor", "-", "&Record to CSV...", "&Mark...",
                                   "Record", "-", "Re&connect automatically"}));
    {
        // A QAction removes itself from its menu when it is destroyed, here at the closing brace.
        // "Gone" was the last of its group, and the next command must still find its place with
        // the separators intact.
        QAction gone(QStringLiteral("Gone"));
        form_->addViewCommand(&gone, Group::Recordings);
    }
    QAction later(QStringLiteral("Later"));
    form_->addViewCommand(&later, Group::Options);
    QCOMPARE(items(), QStringList({"Plot", "Monitor", "-", "&Record to CSV...", "&Mark...",
                                   "Record", "-", "Re&connect automatically", "Later"}));
}

void TestForm1::exitClosesTheWindowAndThePort()
{
    const PseudoTerminal pty = MakeTerminal();
    // Assigning also destroys the window from init(). Were it still visible, closing this one
    // would not be closing the last window, and the event loop would go on.
    form_ = std::make_unique<Form1>(TableOf({&pty}), prompts_);
    form_->show();
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());

    // Whoever keeps a log open closes it while the line is still open.
    bool openWhenShuttingDown = false;
    // Read at the moment of the signal, because the port is closed by the time exec() returns.
    connect(form_.get(), &Form1::shuttingDown, this,
            [&] { openWhenShuttingDown = form_->comm().portOpen(); });

    // The program's own event loop ends when Exit has closed the last window.
    QTimer::singleShot(0, form_.get(), [&] { form_->mnuFileExit()->trigger(); });
    // If Exit fails to end the loop, this ends it after ten seconds with status 1, so the
    // comparison with 0 fails instead of the test hanging.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    failsafe.start(10000);
    QCOMPARE(QApplication::exec(), 0);

    // Exit closes the window without deleting it, so its state can still be asked; cleanup()
    // destroys it.
    QVERIFY(!form_->isVisible());
    QVERIFY(openWhenShuttingDown);
    QVERIFY(!form_->comm().portOpen());
    QVERIFY(prompts_.messages.isEmpty());
}

// Supplies main() with a QApplication and runs the slots. The class is declared in a source file,
// so its generated moc code has to be included after it.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
