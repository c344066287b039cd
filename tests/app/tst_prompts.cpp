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
void WhenShown(std::function<void(Dialog *)> check)
{
    QTimer::singleShot(0, qApp, [check] {
        QTRY_VERIFY(qobject_cast<Dialog *>(QApplication::activeModalWidget()));
        check(qobject_cast<Dialog *>(QApplication::activeModalWidget()));
    });
}

} // namespace

class TestPrompts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageHasOneOkButtonNoIconAndTheProgramTitle();
    void inputGivesTheAnswerOrNothingOnCancel();
    void fileDialogStartsAtTheLastFileAndProposesTheName();
    void cleanup() { QVERIFY(QApplication::topLevelWidgets().isEmpty()); }
};

void TestPrompts::messageHasOneOkButtonNoIconAndTheProgramTitle()
{
    DialogPrompts prompts("Program Title");
    bool seen = false;
    WhenShown<QMessageBox>([&](QMessageBox *box) {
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

void TestPrompts::inputGivesTheAnswerOrNothingOnCancel()
{
    DialogPrompts prompts("Program Title");
    WhenShown<QDialog>([](QDialog *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>();
        QCOMPARE(edit->text(), QString("50"));
        edit->setText("12");
        dialog->accept();
    });
    QCOMPARE(prompts.input("How many?", "Collect Data", "50"), std::optional<QString>("12"));

    WhenShown<QDialog>([](QDialog *dialog) { dialog->reject(); });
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

    WhenShown<QFileDialog>([&](QFileDialog *dialog) {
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

QTEST_MAIN(TestPrompts)
#include "tst_prompts.moc"
