// File > Collect Data from the user's side: the real window offscreen, a pseudo-terminal as the
// device, scripted answers to the file dialog and the input box, and the log read back from a
// temporary folder.

#include "app/form1.h"
#include "collect/collect_dialog.h"
#include "collect/file_size_limit.h"
#include "collect/log_file.h"
#include "protocol/value_codec.h"
#include "pty_helpers.h"
#include "support/scripted_prompts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace sdx;
using namespace sdx::test;

namespace {

const QString kRefused = QStringLiteral("Please enter a number of samples from 1 to 32767.");

QByteArray FrameBytes(const QList<float> &values)
{
    QByteArray frame("\xFD");
    for (float v : values) {
        ValueGroup group{};
        FloatToBytes(group, v);
        frame.append(reinterpret_cast<const char *>(group.data()), kGroupSize);
    }
    return frame + "\xFF";
}

QByteArray ReadLog(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The header's time is the start's: one of the seconds between before and after.
bool HeaderIsFromBetween(const QByteArray &log, const QDateTime &before, const QDateTime &after)
{
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1)) {
        if (log.startsWith(LogHeader(t).toUtf8() + "\r\n\r\n"))
            return true;
    }
    return false;
}

QByteArray Body(const QByteArray &log)
{
    const qsizetype at = log.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray("<no header>") : log.sliced(at + 4);
}

// Whether this process still holds the file open.
bool HeldOpen(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

QWidgetList OpenWindowsBesides(const QWidget *form)
{
    QWidgetList open;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w != form)
            open.append(w);
    }
    return open;
}

} // namespace

class TestCollectCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void aRunOfOneRecordsTheFirstFrameAndIsDone();
    void eachFrameBecomesOneLineAndUnusableFramesEmptyOnes();
    void everyFrameOfAFastStreamBecomesItsLine();
    void framesAfterTheCompletingOneInTheSameChunkGoToTheDisplays();
    void closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar_data();
    void closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar();
    void closingTheDialogOnceDoneGivesTheWindowBack_data();
    void closingTheDialogOnceDoneGivesTheWindowBack();
    void theCountIsAskedForAndChecked_data();
    void theCountIsAskedForAndChecked();
    void aClosedPortAsksForOneAndAsksNothingElse();
    void theMenuAndItsShortcutsDoNothingDuringTheRun();
    void aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable_data();
    void aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable();
    void aLineThatCannotBeWrittenEndsTheRunWithAMessage();
    void theNextFileDialogOpensAtTheLastLogAndKeepsItsOwnTitle();
    void exitClosesTheLogAndTheDialog_data();
    void exitClosesTheLogAndTheDialog();
    void aLostDeviceKeepsTheFramesAndTheRunCancellable();

private:
    QString startRun(int count, const QString &name = QStringLiteral("log.txt"));
    void send(const QByteArray &bytes);
    CollectDialog *dialog() const;
    template<typename T>
    T *dialogControl(const char *name) const;
    bool windowIsUsable() const;

    QTemporaryDir dir_;
    std::optional<PseudoTerminal> pty_;
    ScriptedPrompts prompts_;
    std::unique_ptr<Form1> form_;
};

void TestCollectCommand::initTestCase()
{
    QLocale::setDefault(QLocale::c());
    QVERIFY(dir_.isValid());
}

void TestCollectCommand::init()
{
    pty_ = MakeTerminal();
    prompts_ = ScriptedPrompts();
    form_ = std::make_unique<Form1>(TableOf({&*pty_}), prompts_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());
}

void TestCollectCommand::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList open;
    for (const QWidget *w : OpenWindowsBesides(form_.get()))
        open.append(w->objectName() + QLatin1Char(' ') + w->windowTitle());
    form_.reset();
    pty_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QStringLiteral(", "))));
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Answers the file dialog and the input box, and chooses Collect Data.
QString TestCollectCommand::startRun(int count, const QString &name)
{
    const QString path = dir_.filePath(name);
    prompts_.fileAnswers.append(path);
    prompts_.inputAnswers.append(QString::number(count));
    form_->mnuFileData()->trigger();
    return path;
}

void TestCollectCommand::send(const QByteArray &bytes)
{
    const quint64 before = form_->assembler().frames();
    QVERIFY(WriteDevice(*pty_, bytes));
    QTRY_VERIFY(form_->assembler().frames() > before || !form_->comm().portOpen());
}

CollectDialog *TestCollectCommand::dialog() const
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QLatin1String("CollectDialog"))
            return qobject_cast<CollectDialog *>(w);
    }
    return nullptr;
}

template<typename T>
T *TestCollectCommand::dialogControl(const char *name) const
{
    CollectDialog *shown = dialog();
    T *control = shown ? shown->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!control)
        qFatal("no dialog control %s", name);
    return control;
}

// Idle as the user sees it: the window works, no dialog, frames go to the displays.
bool TestCollectCommand::windowIsUsable() const
{
    return form_->isEnabled() && form_->menuBar()->isEnabled() && !dialog() && !form_->DataCollect;
}

void TestCollectCommand::aRunOfOneRecordsTheFirstFrameAndIsDone()
{
    const QDateTime before = QDateTime::currentDateTime();
    const QString path = startRun(1);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(dialog());
    QCOMPARE(dialog()->windowTitle(), QString("Data Collection"));
    QVERIFY(dialog()->windowFlags() & Qt::Tool);
    QVERIFY(!dialog()->parent());
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->maximum(), 1);
    QVERIFY(!form_->isEnabled());
    QVERIFY(form_->DataCollect);

    send(FrameBytes({1.5f}));
    QTRY_COMPARE(dialogControl<QLabel>("lblProgress")->text(), QString("Done!"));
    QVERIFY(!dialogControl<QPushButton>("CancelButton")->isEnabled());
    QVERIFY(dialogControl<QPushButton>("OKButton")->isEnabled());
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), 1);
    QVERIFY(!form_->DataCollect);
    QVERIFY(!form_->isEnabled());
    QVERIFY(!HeldOpen(path));
    const QByteArray log = ReadLog(path);
    QVERIFY2(HeaderIsFromBetween(log, before, after), log.constData());
    QCOMPARE(Body(log), QByteArray("1.5 \r\n"));

    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QVERIFY(windowIsUsable());
    QVERIFY(prompts_.messages.isEmpty());
}

void TestCollectCommand::eachFrameBecomesOneLineAndUnusableFramesEmptyOnes()
{
    const QString path = startRun(3);
    send(FrameBytes({1.5f, -2.0f, 0.1f}));
    QByteArray sevenBytes = FrameBytes({5.0f});
    sevenBytes.insert(6, "\x01\x02");
    send(sevenBytes);
    QVERIFY(dialog() && !dialog()->done());
    send(QByteArray::fromHex("fdff"));
    QTRY_VERIFY(dialog() && dialog()->done());

    const QByteArray log = ReadLog(path);
    QVERIFY(log.startsWith("Tavrel Serial Data collected on "));
    QCOMPARE(Body(log), QByteArray("1.5 -2 0.1 \r\n\r\n\r\n"));
    QCOMPARE(log.count('\n'), log.count("\r\n"));
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
}

void TestCollectCommand::everyFrameOfAFastStreamBecomesItsLine()
{
    constexpr int kFrames = 5000;
    QByteArray stream;
    QByteArray expected;
    for (int k = 0; k < kFrames; ++k) {
        stream += FrameBytes({float(k), float(-k)});
        expected += QByteArray::number(k) + ' ' + (k ? "-" : "") + QByteArray::number(k) + " \r\n";
    }
    const QString path = startRun(kFrames);
    QVERIFY(WriteDevice(*pty_, stream));
    QTRY_VERIFY(dialog() && dialog()->done());
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), kFrames);
    QCOMPARE(Body(ReadLog(path)), expected);
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
}

void TestCollectCommand::framesAfterTheCompletingOneInTheSameChunkGoToTheDisplays()
{
    const QString path = startRun(2);
    QVERIFY(WriteDevice(*pty_, FrameBytes({1.0f}) + FrameBytes({2.0f}) + FrameBytes({3.0f})
                                   + FrameBytes({4.0f, 5.0f})));
    QTRY_COMPARE(form_->assembler().frames(), quint64(4));
    QCOMPARE(Body(ReadLog(path)), QByteArray("1 \r\n2 \r\n"));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("4"));
    QTRY_COMPARE(form_->lblIn(1)->text(), QString("5"));
    QVERIFY(dialog() && dialog()->done());
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    QVERIFY(windowIsUsable());
}

// How the user closes the dialog: its button, Esc, or the window frame.
enum class Closing { Button, Escape, Frame };

static void AddClosingRows()
{
    QTest::addColumn<Closing>("closing");
    QTest::newRow("button") << Closing::Button;
    QTest::newRow("escape") << Closing::Escape;
    QTest::newRow("window frame") << Closing::Frame;
}

static void Close(CollectDialog *dialog, Closing closing, const char *button)
{
    switch (closing) {
    case Closing::Button:
        QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        break;
    case Closing::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Closing::Frame:
        dialog->close();
        break;
    }
}

void TestCollectCommand::closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar_data()
{
    AddClosingRows();
}

void TestCollectCommand::closingTheDialogWhileRecordingCancelsAndKeepsTheFramesSoFar()
{
    QFETCH(Closing, closing);
    const QString path = startRun(50);
    send(FrameBytes({1.0f}));
    send(FrameBytes({2.0f, 3.0f}));
    QTRY_COMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), 2);
    QVERIFY(HeldOpen(path));

    Close(dialog(), closing, "CancelButton");
    QVERIFY(windowIsUsable());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadLog(path)), QByteArray("1 \r\n2 3 \r\n"));

    send(FrameBytes({9.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("9"));
    QCOMPARE(Body(ReadLog(path)), QByteArray("1 \r\n2 3 \r\n"));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestCollectCommand::closingTheDialogOnceDoneGivesTheWindowBack_data()
{
    AddClosingRows();
}

void TestCollectCommand::closingTheDialogOnceDoneGivesTheWindowBack()
{
    QFETCH(Closing, closing);
    const QString path = startRun(1);
    send(FrameBytes({7.0f}));
    QTRY_VERIFY(dialog() && dialog()->done());
    // While Done, frames go to the displays although the window is still disabled.
    send(FrameBytes({8.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("8"));
    QVERIFY(!form_->isEnabled());

    Close(dialog(), closing, "OKButton");
    QVERIFY(windowIsUsable());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(Body(ReadLog(path)), QByteArray("7 \r\n"));
}

void TestCollectCommand::theCountIsAskedForAndChecked_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<int>("count"); // 0: no run
    QTest::addColumn<QString>("message");

    QTest::newRow("default") << std::optional<QString>("50") << 50 << QString();
    QTest::newRow("a tie rounds to even") << std::optional<QString>("2.5") << 2 << QString();
    QTest::newRow("cancel is silent") << std::optional<QString>() << 0 << QString();
    QTest::newRow("empty") << std::optional<QString>("") << 0 << kRefused;
    QTest::newRow("text") << std::optional<QString>("many") << 0 << kRefused;
    QTest::newRow("zero") << std::optional<QString>("0") << 0 << kRefused;
    QTest::newRow("negative") << std::optional<QString>("-3") << 0 << kRefused;
    QTest::newRow("beyond 16 bits") << std::optional<QString>("32768") << 0 << kRefused;
}

void TestCollectCommand::theCountIsAskedForAndChecked()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(int, count);
    QFETCH(QString, message);

    const QString path = dir_.filePath(QStringLiteral("count.txt"));
    QFile::remove(path);
    prompts_.fileAnswers.append(path);
    prompts_.inputAnswers.append(answer);
    form_->mnuFileData()->trigger();

    QCOMPARE(prompts_.inputs.size(), 1);
    QCOMPARE(prompts_.inputs[0].prompt, QString("Please set the number of samples to collect."));
    QCOMPARE(prompts_.inputs[0].title, QString("Collect Data"));
    QCOMPARE(prompts_.inputs[0].defaultText, QString("50"));
    QCOMPARE(prompts_.messageTexts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (count == 0) {
        QVERIFY(windowIsUsable());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(form_->LastPath, QDir::homePath());
        return;
    }
    QCOMPARE(dialogControl<QProgressBar>("pbrCollect")->maximum(), count);
    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
}

void TestCollectCommand::aClosedPortAsksForOneAndAsksNothingElse()
{
    QTest::mouseClick(Control<QPushButton>(*form_, "cmdConnect"), Qt::LeftButton);
    QVERIFY(!form_->comm().portOpen());
    startRun(5);
    QCOMPARE(prompts_.messageTexts(), QStringList{"Please open a valid COM port."});
    QVERIFY(prompts_.files.isEmpty());
    QVERIFY(prompts_.inputs.isEmpty());
    QVERIFY(windowIsUsable());
}

void TestCollectCommand::theMenuAndItsShortcutsDoNothingDuringTheRun()
{
    QSignalSpy saves(form_->mnuFileSave(), &QAction::triggered);
    QSignalSpy loads(form_->mnuFileLoad(), &QAction::triggered);
    startRun(10);
    QVERIFY(dialog());
    QVERIFY(QTest::qWaitForWindowActive(dialog()));

    // Whether the dialog or the disabled window has the focus, nothing reaches the File menu.
    for (QWidget *target :
         {static_cast<QWidget *>(dialog()), static_cast<QWidget *>(form_.get())}) {
        target->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_L, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_F, Qt::AltModifier);
    }
    QTest::mouseClick(form_->menuBar(), Qt::LeftButton, {}, QPoint(10, 5));
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(saves.count(), 0);
    QCOMPARE(loads.count(), 0);
    QVERIFY(prompts_.files.size() == 1 && prompts_.messages.isEmpty());

    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    // Given back, the same key reaches the menu again.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(loads.count(), 1);
}

void TestCollectCommand::aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("a full device: the header cannot be written") << QString("/dev/full");
    QTest::newRow("a folder that does not exist") << dir_.filePath("no/such/folder/log.txt");
}

void TestCollectCommand::aLogThatCannotBeStartedSaysWhyAndLeavesTheWindowUsable()
{
    QFETCH(QString, path);
    prompts_.fileAnswers.append(path);
    prompts_.inputAnswers.append(QStringLiteral("5"));
    form_->mnuFileData()->trigger();

    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: Cannot create the data log."});
    QVERIFY2(prompts_.messages[0].detail.startsWith(path + ": "),
             qPrintable(prompts_.messages[0].detail));
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));
    QCOMPARE(form_->LastPath, QDir::homePath());
    send(FrameBytes({6.0f}));
    QTRY_COMPARE(form_->lblIn(0)->text(), QString("6"));
}

void TestCollectCommand::aLineThatCannotBeWrittenEndsTheRunWithAMessage()
{
    // Room for the header and a few lines; a burst of long lines then fills the "disk" while the
    // frames are being delivered.
    constexpr int kCount = 1000;
    const FileSizeLimit limit(4096);
    const QString path = startRun(kCount);
    QVERIFY(dialog());

    // The message must come once the delivery has returned: a box shown inside it would wait with
    // the port's notification still running, and no further frame could arrive.
    bool usableWhileShown = false;
    bool framesArriveWhileShown = false;
    prompts_.onMessage = [&](const ScriptedPrompts::Message &) {
        usableWhileShown = windowIsUsable();
        WriteDevice(*pty_, FrameBytes({42.0f}));
        framesArriveWhileShown = QTest::qWaitFor([&] { return form_->lblIn(0)->text() == "42"; });
    };
    QByteArray burst;
    for (int k = 0; k < 600; ++k)
        burst += FrameBytes(QList<float>(10, -1.234567e-30f));
    QVERIFY(WriteDevice(*pty_, burst));

    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Cannot write the data log."});
    QVERIFY2(prompts_.messages[0].detail.startsWith(path + ": "),
             qPrintable(prompts_.messages[0].detail));
    QVERIFY(usableWhileShown);
    QVERIFY(framesArriveWhileShown);
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));
    const QByteArray log = ReadLog(path);
    QVERIFY(log.size() <= 4096);
    QVERIFY(Body(log).count("\r\n") < kCount);
}

void TestCollectCommand::theNextFileDialogOpensAtTheLastLogAndKeepsItsOwnTitle()
{
    const FileRequest settingsRequest = form_->comDiag;
    const QString first = startRun(1, QStringLiteral("first.txt"));
    QCOMPARE(prompts_.files.size(), 1);
    const FileRequest &asked = prompts_.files[0];
    QCOMPARE(asked.mode, FileRequest::Mode::Save);
    QCOMPARE(asked.title, QString("Please choose a filename for saving data"));
    QCOMPARE(asked.initialPath, QDir::homePath());
    QCOMPARE(asked.fileName, QString("Lab8data.txt"));
    QCOMPARE(asked.defaultSuffix, QString("txt"));
    QCOMPARE(asked.filters, QStringList({"Text Files (*.txt)", "All (*)"}));
    QVERIFY(asked.confirmOverwrite);
    QCOMPARE(form_->LastPath, first);

    send(FrameBytes({1.0f}));
    QTRY_VERIFY(dialog() && dialog()->done());
    QTest::mouseClick(dialogControl<QPushButton>("OKButton"), Qt::LeftButton);
    startRun(1, QStringLiteral("second.txt"));
    QCOMPARE(prompts_.files.size(), 2);
    QCOMPARE(prompts_.files[1].initialPath, first);
    QCOMPARE(form_->comDiag.title, settingsRequest.title);
    QCOMPARE(form_->comDiag.initialPath, settingsRequest.initialPath);
    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
}

void TestCollectCommand::exitClosesTheLogAndTheDialog_data()
{
    QTest::addColumn<bool>("done");
    QTest::newRow("while recording") << false;
    QTest::newRow("once done") << true;
}

void TestCollectCommand::exitClosesTheLogAndTheDialog()
{
    QFETCH(bool, done);
    const QString path = startRun(done ? 2 : 50);
    send(FrameBytes({1.0f}));
    send(FrameBytes({2.0f}));
    QTRY_COMPARE(dialogControl<QProgressBar>("pbrCollect")->value(), 2);
    QCOMPARE(dialog()->done(), done);

    form_->close();
    QVERIFY(!dialog());
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadLog(path)), QByteArray("1 \r\n2 \r\n"));
    QVERIFY(prompts_.messages.isEmpty());
}

void TestCollectCommand::aLostDeviceKeepsTheFramesAndTheRunCancellable()
{
    const QString path = startRun(50);
    send(FrameBytes({1.0f}));
    send(FrameBytes({2.0f}));
    pty_->closeDevice();
    QTRY_COMPARE(prompts_.messageTexts(), QStringList{"Error: Connection lost."});
    QVERIFY(!form_->comm().portOpen());
    QVERIFY(dialog() && !dialog()->done());
    QVERIFY(dialogControl<QPushButton>("CancelButton")->isEnabled());
    QVERIFY(HeldOpen(path));

    QTest::mouseClick(dialogControl<QPushButton>("CancelButton"), Qt::LeftButton);
    QVERIFY(windowIsUsable());
    QVERIFY(!HeldOpen(path));
    QCOMPARE(Body(ReadLog(path)), QByteArray("1 \r\n2 \r\n"));
}

QTEST_MAIN(TestCollectCommand)
#include "tst_collect_command.moc"
