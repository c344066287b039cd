// The real dialogs behind the prompts seam: what the user is shown, and what comes back.

#include "app/prompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace sdx;

namespace {

// Runs check on the modal dialog once it is up, then lets finish close it.
template<typename Dialog>
void whenShown(std::function<void(Dialog *)> check)
{
    QTimer::singleShot(0, qApp, [check] {
        QTRY_VERIFY(qobject_cast<Dialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        check(dialog);
        // A failed check returns early; the dialog is closed all the same, so the test goes on.
        if (QApplication::activeModalWidget() == dialog)
            static_cast<QDialog *>(dialog)->reject();
    });
}

} // namespace

class TestPrompts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageHasOneOkButtonNoIconAndTheProgramTitle();
    void messageIsWideEnoughForItsTitleInATitleBar_data();
    void messageIsWideEnoughForItsTitleInATitleBar();
    void messageBelongsToTheWindowInFrontAndEndsWithIt();
    void inputGivesTheAnswerOrNothingOnCancel();
    void fileDialogStartsAtTheLastFileAndProposesTheName();
    void openDialogProposesOnlyTheNameItIsGiven_data();
    void openDialogProposesOnlyTheNameItIsGiven();
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }
};

void TestPrompts::messageHasOneOkButtonNoIconAndTheProgramTitle()
{
    DialogPrompts prompts("Program Title");
    bool seen = false;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        seen = true;
        QCOMPARE(box->windowTitle(), QString("Program Title"));
        QCOMPARE(box->text(), QString("Error: Port not available."));
        QCOMPARE(box->informativeText(), QString("The port is in use."));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
        box->buttons()[0]->click();
    });
    prompts.message("Error: Port not available.", "The port is in use.");
    QVERIFY(seen);
}

void TestPrompts::messageIsWideEnoughForItsTitleInATitleBar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("short message") << "Please select a COM port."
                                   << "";
    QTest::newRow("with a detail") << "Error: Port not available."
                                   << "COM301 is in use.";
}

// A title bar shows the title in a bold font, and beside it at least a window menu and a close
// button, each about a line high.
void TestPrompts::messageIsWideEnoughForItsTitleInATitleBar()
{
    QFETCH(QString, text);
    QFETCH(QString, detail);
    DialogPrompts prompts("Serial Data Exchange - Tavrel");
    int width = 0;
    int needed = 0;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        QFont bold = box->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        needed = metrics.horizontalAdvance(box->windowTitle()) + 4 * metrics.height();
        width = box->width();
        box->buttons()[0]->click();
    });
    prompts.message(text, detail);
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
}

// While the owner is locked behind a dialog of its own, a message belongs to that dialog, and a
// dialog that goes while the message waits takes the message with it.
void TestPrompts::messageBelongsToTheWindowInFrontAndEndsWithIt()
{
    QWidget owner;
    owner.show();
    DialogPrompts prompts("Program Title");
    prompts.setOwner(&owner);
    QWidget *parent = nullptr;
    whenShown<QMessageBox>([&](QMessageBox *box) { parent = box->parentWidget(); });
    prompts.message("Please select a COM port.");
    QCOMPARE(parent, &owner);

    owner.setEnabled(false);
    auto *front = new QDialog(&owner);
    front->show();
    QCOMPARE(WindowInFront(&owner), front);
    whenShown<QMessageBox>([&](QMessageBox *box) {
        parent = box->parentWidget();
        delete front;
    });
    prompts.message("Error: Connection lost.");
    QCOMPARE(parent, front);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestPrompts::inputGivesTheAnswerOrNothingOnCancel()
{
    DialogPrompts prompts("Program Title");
    whenShown<QDialog>([](QDialog *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>();
        QCOMPARE(edit->text(), QString("50"));
        edit->setText("12");
        dialog->accept();
    });
    QCOMPARE(prompts.input("How many?", "Collect Data", "50"), std::optional<QString>("12"));

    whenShown<QDialog>([](QDialog *dialog) { dialog->reject(); });
    QCOMPARE(prompts.input("How many?", "Collect Data", "50"), std::nullopt);
}

void TestPrompts::fileDialogStartsAtTheLastFileAndProposesTheName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString last = dir.filePath("earlier.txt");

    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = "Please choose a filename for saving data";
    request.initialPath = last;
    request.fileName = "Lab8data.txt";
    request.defaultSuffix = "txt";
    request.filters = QStringList{"Text Files (*.txt)", "All (*)"};
    request.confirmOverwrite = true;

    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), request.title);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->defaultSuffix(), QString("txt"));
        QCOMPARE(dialog->nameFilters(), request.filters);
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        static_cast<QDialog *>(dialog)->accept();
    });
    DialogPrompts prompts("Program Title");
    const std::optional<QString> chosen = prompts.file(request);
    QVERIFY(chosen);
    QCOMPARE(QFileInfo(*chosen).fileName(), QString("Lab8data.txt"));
    QCOMPARE(QFileInfo(*chosen).absoluteDir().canonicalPath(), QDir(dir.path()).canonicalPath());
}

void TestPrompts::openDialogProposesOnlyTheNameItIsGiven_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("openEnabled");
    QTest::newRow("a file that is there") << "properties.bag" << true;
    // Not the name of the last file either, although the dialog starts from it.
    QTest::newRow("no name") << "" << false;
}

void TestPrompts::openDialogProposesOnlyTheNameItIsGiven()
{
    QFETCH(QString, fileName);
    QFETCH(bool, openEnabled);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"properties.bag", "Lab8data.txt"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    FileRequest request;
    request.title = "Load Properties";
    request.initialPath = dir.filePath("Lab8data.txt");
    request.fileName = fileName;
    request.filters = QStringList{"Property Bag Files (*.bag)", "All (*)"};
    request.mustExist = true;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        const auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(name);
        QCOMPARE(name->text(), fileName);
        const auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
        QVERIFY(buttons);
        QTRY_COMPARE(buttons->button(QDialogButtonBox::Open)->isEnabled(), openEnabled);
        static_cast<QDialog *>(dialog)->reject();
    });
    DialogPrompts prompts("Program Title");
    QCOMPARE(prompts.file(request), std::nullopt);
}

QTEST_MAIN(TestPrompts)
#include "tst_prompts.moc"
