// The window among others, as on a desktop: the progress dialog stays in front of the main
// window when the line is lost and the real message box comes and goes, and the middle button
// pastes the selection through the entry filter. The test runs twice: on the offscreen platform
// (focus only), and under a real window manager (openbox on a private X server), where the
// stacking itself is asked of the X server.

#include "app/collect_dialog.h"
#include "app/form1.h"
#include "app/prompts.h"
#include "support/collect_fixture.h"
#include "support/scripted_prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace sdx;
using namespace sdx::test;

namespace {

bool underWindowManager()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Real message boxes; the questions of Collect Data answered as a script would.
class MessagesOnScreen : public DialogPrompts {
public:
    using DialogPrompts::DialogPrompts;

    std::optional<QString> input(const QString &, const QString &, const QString &) override
    {
        return QStringLiteral("50");
    }
    std::optional<QString> file(const FileRequest &) override { return logPath; }

    QString logPath;
};

// Which of the program's windows the X server shows at the centre of this one.
QWidget *shownAt(const QWidget *window)
{
    QWindow *top = QGuiApplication::topLevelAt(window->frameGeometry().center());
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (top && widget->windowHandle() == top)
            return widget;
    }
    return nullptr;
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void theRunDialogStaysInFrontWhenTheLineIsLost();
    void theMiddleButtonPastesTheSelectionThroughTheFilter();
};

void TestDesktop::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestDesktop::theRunDialogStaysInFrontWhenTheLineIsLost()
{
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal pty = MakeTerminal();
    MessagesOnScreen prompts(Form1::programTitle());
    prompts.logPath = dir.filePath("log.txt");
    auto form = std::make_unique<Form1>(TableOf({&pty}), prompts);
    prompts.setOwner(form.get());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    Connect(*form);
    QVERIFY(form->comm().portOpen());

    form->mnuFileData()->trigger();
    QPointer<CollectDialog> dialog = form->findChild<CollectDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowHandle()->transientParent(), form->windowHandle());
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QByteArray frames;
    for (int k = 1; k <= 12; ++k)
        frames += FrameBytes({float(k)});
    QVERIFY(WriteDevice(pty, frames));
    QTRY_COMPARE(dialog->findChild<QProgressBar *>()->value(), 12);

    // What the user sees of the loss: a box in front of the dialog, which is in front of the
    // window, and the box takes the keys.
    QPointer<QMessageBox> box;
    QWidget *boxParent = nullptr;
    bool boxActive = false;
    QWidget *shownWhileBoxUp = nullptr;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *up = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!up || up == box)
            return;
        box = up;
        boxParent = up->parentWidget();
        boxActive = QTest::qWaitForWindowActive(up);
        if (underWindowManager())
            (void)QTest::qWaitFor([&] { return (shownWhileBoxUp = shownAt(up)) == up; });
        QTest::keyClick(up, Qt::Key_Return);
    });
    watch.start(20);
    // The box waits in its own event loop, which may well run inside the first wait.
    pty.closeDevice();
    QTRY_VERIFY(boxParent);
    QTRY_VERIFY(!box);
    watch.stop();
    QCOMPARE(boxParent, dialog.data());
    QVERIFY(boxActive);
    if (underWindowManager())
        QVERIFY2(shownWhileBoxUp, "the message box is hidden behind another window");

    // Closed, the box gives the keys back to the dialog, which is still in front.
    QTRY_COMPARE(QApplication::activeWindow(), dialog.data());
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("CancelButton"));
    QCOMPARE(QApplication::focusWidget(), cancel);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lblProgress"))->text(),
             QString("Connection lost after 12 of 50 samples."));
    if (underWindowManager())
        QTRY_COMPARE(shownAt(dialog), dialog.data());

    // Raising and activating the locked window, as a click on it does, leaves the dialog in front
    // of it, and the keys go back to the dialog.
    form->raise();
    form->activateWindow();
    QTest::qWait(200);
    if (underWindowManager())
        QTRY_COMPARE(shownAt(dialog), dialog.data());
    QTRY_COMPARE(QApplication::activeWindow(), dialog.data());
    QCOMPARE(QApplication::focusWidget(), cancel);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!dialog || !dialog->isVisible());
    QVERIFY(form->isEnabled());
    QTRY_COMPARE(QApplication::activeWindow(), form.get());
    QByteArray lines;
    for (int k = 1; k <= 12; ++k)
        lines += QByteArray::number(k) + " \r\n";
    QCOMPARE(Body(ReadAll(prompts.logPath)), lines);
}

void TestDesktop::theMiddleButtonPastesTheSelectionThroughTheFilter()
{
    if (!QGuiApplication::clipboard()->supportsSelection())
        QSKIP("This platform keeps no selection for the middle button to paste.");
    ScriptedPrompts prompts;
    Form1 form(PortTable(), prompts);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QLineEdit *box = form.txtOut(0);
    box->setText("7");

    QGuiApplication::clipboard()->setText("abc1e39xyz", QClipboard::Selection);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QString("abc1e39xyz"));
    QTest::mouseClick(box, Qt::MiddleButton, {}, QPoint(box->width() - 3, box->height() / 2));
    QCOMPARE(box->text(), QString("7"));
    QTRY_COMPARE(prompts.messages.size(), 1);
    QVERIFY(prompts.messages[0].text.startsWith("Error: Cannot paste"));

    QGuiApplication::clipboard()->setText("2.5", QClipboard::Selection);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QString("2.5"));
    QTest::mouseClick(box, Qt::MiddleButton, {}, QPoint(box->width() - 3, box->height() / 2));
    QCOMPARE(box->text(), QString("72.5"));
    QCOMPARE(prompts.messages.size(), 1);
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
