// Save and Load from the File menu, through the real window and real files: what a user saves
// comes back exactly, a damaged or unwritable file changes nothing and says why, and nothing but
// the panel is touched.

#include "app/form1.h"
#include "settings/settings_file.h"
#include "support/files.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace sdx;
using namespace sdx::test;

namespace {

// A panel unlike the window's start-up one in every value, with names and texts that typing
// could not produce.
PanelSettings samplePanel()
{
    // The labels carry characters outside ASCII, and box 3 a text that is no number. The other
    // boxes hold multiples of 1.5 ("0", "1.5", "3"), and boxes 0, 3, 6 and so on are ticked, so a
    // value that lands in the wrong place shows up.
    PanelSettings panel;
    for (std::size_t i = 0; i < panel.txtLabel.size(); ++i)
        panel.txtLabel[i] = QStringLiteral("Temp °C %1 Δt").arg(i);
    for (std::size_t i = 0; i < panel.txtOut.size(); ++i) {
        panel.txtOut[i] = i == 3 ? QStringLiteral("1e5 + garbage, ok?") : QString::number(i * 1.5);
        panel.cbxOut[i] = i % 3 == 0;
    }
    return panel;
}

// Reads the widgets themselves, so a comparison covers what the user sees. The counterpart of
// writePanel.
PanelSettings readPanel(const Form1 &form)
{
    PanelSettings panel;
    for (std::size_t i = 0; i < panel.txtLabel.size(); ++i)
        panel.txtLabel[i] = form.txtLabel(i)->text();
    for (std::size_t i = 0; i < panel.txtOut.size(); ++i) {
        panel.txtOut[i] = form.txtOut(i)->text();
        panel.cbxOut[i] = form.cbxOut(i)->isChecked();
    }
    return panel;
}

// setText takes text that could not be typed, but a box still cuts it at its maxLength.
void writePanel(Form1 &form, const PanelSettings &panel)
{
    for (std::size_t i = 0; i < panel.txtLabel.size(); ++i)
        form.txtLabel(i)->setText(panel.txtLabel[i]);
    for (std::size_t i = 0; i < panel.txtOut.size(); ++i) {
        form.txtOut(i)->setText(panel.txtOut[i]);
        form.cbxOut(i)->setChecked(panel.cbxOut[i]);
    }
}

// A settings file of exactly this bag, written past the window's own writer.
QByteArray fileOf(const PropertyBag &bag)
{
    const QByteArray record = bag.serialize().value();
    // The file begins with the length of the record, which does not count these leading bytes
    // themselves.
    QByteArray file(kRecordLengthSize, '\0');
    const auto length = static_cast<quint32>(record.size());
    // The lowest byte comes first: a record of 300 bytes (0x012C) gives 0x2C, then 0x01, then
    // zeros. The shift is valid only while kRecordLengthSize is at most 4, the size of a quint32.
    for (int i = 0; i < kRecordLengthSize; ++i)
        file[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return file + record;
}

} // namespace

// Each test queues answers for the file dialogs in prompts_, triggers the menu action and then
// compares the panel, the messages and LastPath with what they were or should become. A dialog
// that finds no queued answer counts as cancelled. init and cleanup give every test and data row a
// fresh folder, prompts and window.
class TestSettingsCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void saveThenLoadRestoresTheWholePanel();
    void dialogsHaveTheirOwnTitlesAndStartAtTheLastFile();
    void loadProposesTheDefaultNameOnlyWhereThatFileIs_data();
    void loadProposesTheDefaultNameOnlyWhereThatFileIs();
    void shortcutsRunTheCommands();
    void cancelChangesNothingAndSaysNothing();
    void loadLeavesDisplaysPortAndBaudRateAlone();
    void namesMissingFromTheFileLoadEmptyAndUnticked();
    void damagedFileChangesNothing_data();
    void damagedFileChangesNothing();
    void failedSaveSaysWhyAndKeepsTheEarlierFile();

private:
    QString path(const char *name) const { return dir_->filePath(QLatin1String(name)); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ScriptedPrompts> prompts_;
    // Built on *prompts_, so the prompts must outlive it.
    std::unique_ptr<Form1> form_;
};

void TestSettingsCommands::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    prompts_ = std::make_unique<ScriptedPrompts>();
    // An empty port table: saving and loading need no port.
    form_ = std::make_unique<Form1>(PortTable(), *prompts_);
}

void TestSettingsCommands::cleanup()
{
    // In the reverse order of init, so that the window goes before the prompts it was given.
    form_.reset();
    prompts_.reset();
    dir_.reset();
}

void TestSettingsCommands::saveThenLoadRestoresTheWholePanel()
{
    const PanelSettings saved = samplePanel();
    writePanel(*form_, saved);
    prompts_->fileAnswers = {path("panel.bag")};
    form_->mnuFileSave()->trigger();
    QVERIFY2(prompts_->messages.isEmpty(), qPrintable(prompts_->messageTexts().join(", ")));
    QCOMPARE(form_->LastPath, path("panel.bag"));

    // A second window still has its start-up values, so a match can come only from the file.
    Form1 fresh(PortTable(), *prompts_);
    prompts_->fileAnswers = {path("panel.bag")};
    fresh.mnuFileLoad()->trigger();
    QVERIFY(prompts_->messages.isEmpty());
    QVERIFY(readPanel(fresh) == saved);
    QCOMPARE(fresh.LastPath, path("panel.bag"));
}

void TestSettingsCommands::dialogsHaveTheirOwnTitlesAndStartAtTheLastFile()
{
    // Taken before the first save, because a successful save moves LastPath to the chosen file.
    const QString home = form_->LastPath;
    // One answer for each dialog, used in order.
    prompts_->fileAnswers = {path("a.bag"), path("a.bag")};
    form_->mnuFileSave()->trigger();
    form_->mnuFileLoad()->trigger();
    QCOMPARE(prompts_->files.size(), 2);

    const FileRequest &save = prompts_->files[0];
    QCOMPARE(save.mode, FileRequest::Mode::Save);
    QCOMPARE(save.title, QStringLiteral("Save Properties"));
    QCOMPARE(save.initialPath, home);
    QCOMPARE(save.fileName, QStringLiteral("properties.bag"));
    QCOMPARE(save.defaultSuffix, QStringLiteral("bag"));
    QCOMPARE(save.filters.first(), QStringLiteral("Property Bag Files (*.bag)"));
    QVERIFY(save.confirmOverwrite);

    const FileRequest &load = prompts_->files[1];
    QCOMPARE(load.mode, FileRequest::Mode::Open);
    QCOMPARE(load.title, QStringLiteral("Load Properties"));
    // Load starts at the file just saved, not at the folder where Save began.
    QCOMPARE(load.initialPath, path("a.bag"));
    QVERIFY(load.mustExist);
}

void TestSettingsCommands::loadProposesTheDefaultNameOnlyWhereThatFileIs_data()
{
    QTest::addColumn<QString>("present"); // what stands under the default name: "file", "folder"
    QTest::addColumn<bool>("fromAFile");  // LastPath names a file in the folder, not the folder
    QTest::addColumn<QString>("proposed");

    QTest::newRow("the file is there") << "file" << false << "properties.bag";
    QTest::newRow("the file is there, LastPath a file beside it")
        << "file" << true << "properties.bag";
    QTest::newRow("no such file") << "" << false << "";
    QTest::newRow("no such file, LastPath a file") << "" << true << "";
    // It is not enough that something of that name exists: a folder cannot be loaded.
    QTest::newRow("a folder of that name") << "folder" << false << "";
}

void TestSettingsCommands::loadProposesTheDefaultNameOnlyWhereThatFileIs()
{
    QFETCH(QString, present);
    QFETCH(bool, fromAFile);
    QFETCH(QString, proposed);

    if (present == "file")
        QVERIFY(SaveSettings(path("properties.bag"), samplePanel()).ok());
    else if (present == "folder")
        QVERIFY(QDir(dir_->path()).mkdir("properties.bag"));
    // Present in every row, so that LastPath can name a real file and the folder is not empty even
    // where the default file is missing.
    QVERIFY(SaveSettings(path("other.bag"), samplePanel()).ok());
    form_->LastPath = fromAFile ? path("other.bag") : dir_->path();

    // No answers are queued, so both dialogs are cancelled. Nothing is loaded or saved, and the
    // second starts from the same LastPath as the first.
    form_->mnuFileLoad()->trigger();
    form_->mnuFileSave()->trigger();
    QCOMPARE(prompts_->files.size(), 2);
    QCOMPARE(prompts_->files[0].fileName, proposed);
    // The folder is the same whether LastPath named the folder or a file in it.
    QCOMPARE(prompts_->files[0].folder(), dir_->path());
    // Save always proposes it: a new file may be made under that name.
    QCOMPARE(prompts_->files[1].fileName, QStringLiteral("properties.bag"));
}

void TestSettingsCommands::shortcutsRunTheCommands()
{
    form_->show();
    // Shortcuts work only in the active window, so it has to be on the screen before the keys are
    // sent.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    // The keys go to a text box, where the focus is while values are typed; the shortcuts must
    // reach the menu from there.
    QTest::keyClick(form_->txtOut(0), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(form_->txtOut(0), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(prompts_->files.size(), 2);
    QCOMPARE(prompts_->files[0].title, QStringLiteral("Save Properties"));
    QCOMPARE(prompts_->files[1].title, QStringLiteral("Load Properties"));
}

void TestSettingsCommands::cancelChangesNothingAndSaysNothing()
{
    const PanelSettings before = readPanel(*form_);
    const QString lastPath = form_->LastPath;
    // With no answer queued, this is the user pressing Cancel.
    form_->mnuFileSave()->trigger();
    form_->mnuFileLoad()->trigger();
    QCOMPARE(prompts_->files.size(), 2);
    QVERIFY(prompts_->messages.isEmpty());
    QVERIFY(readPanel(*form_) == before);
    QCOMPARE(form_->LastPath, lastPath);
    // A cancelled Save must not leave even an empty file behind.
    QVERIFY(QDir(dir_->path()).isEmpty());
}

void TestSettingsCommands::loadLeavesDisplaysPortAndBaudRateAlone()
{
    QVERIFY(SaveSettings(path("p.bag"), samplePanel()).ok());
    // A real connection and a received value are needed here: on a window that never connected, an
    // unwanted reset by Load would not be noticed.
    PseudoTerminal pty = MakeTerminal();
    Form1 form(TableOf({&pty}), *prompts_);
    Connect(form, 0, 3);
    QVERIFY(form.comm().portOpen());
    QVERIFY(WriteDevice(pty, QByteArray::fromHex("fd0000007e03ff")));
    // The frame arrives through the event loop, so the display is polled until it shows the value.
    QTRY_COMPARE(form.lblIn(0)->text(), QStringLiteral("1.5"));

    prompts_->fileAnswers = {path("p.bag")};
    form.mnuFileLoad()->trigger();
    QVERIFY(readPanel(form) == samplePanel());
    QCOMPARE(form.lblIn(0)->text(), QStringLiteral("1.5"));
    // The second display received nothing and must keep its start-up text.
    QCOMPARE(form.lblIn(1)->text(), QStringLiteral("Value 2"));
    QVERIFY(form.comm().portOpen());
    QCOMPARE(Control<QComboBox>(form, "baudList")->currentText(), QStringLiteral("28800"));
    QCOMPARE(Control<QComboBox>(form, "comList")->currentIndex(), 0);
}

void TestSettingsCommands::namesMissingFromTheFileLoadEmptyAndUnticked()
{
    PropertyBag bag;
    bag.setText(QStringLiteral("txtLabel4"), QStringLiteral("Only me"));
    bag.setInteger(QStringLiteral("cbxOut2"), 1);
    // A name the panel does not know must be passed over without an error.
    bag.setText(QStringLiteral("somethingElse"), QStringLiteral("ignored"));
    QFile out(path("partial.bag"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(fileOf(bag));
    out.close();

    // The window is filled first, so that missing names have to clear their boxes; an untouched
    // window could not show that.
    writePanel(*form_, samplePanel());
    prompts_->fileAnswers = {path("partial.bag")};
    form_->mnuFileLoad()->trigger();
    QVERIFY2(prompts_->messages.isEmpty(), qPrintable(prompts_->messageTexts().join(", ")));

    // A default PanelSettings is empty and unticked throughout; only the two known names from the
    // file differ from it, and the integer 1 reads as a tick.
    PanelSettings expected;
    expected.txtLabel[4] = QStringLiteral("Only me");
    expected.cbxOut[2] = true;
    QVERIFY(readPanel(*form_) == expected);
}

void TestSettingsCommands::damagedFileChangesNothing_data()
{
    const Result<QByteArray> good = Serialize(samplePanel());
    QVERIFY(good.ok());
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty") << QByteArray();
    // The length at the start now promises more bytes than follow.
    QTest::newRow("cut in half") << good->left(good->size() / 2);
    QTest::newRow("not a settings file") << QByteArray("Tavrel Serial Data collected on\r\n");
    QByteArray flipped = *good;
    // The first byte after the length. Flipping one bit guarantees a different value, while the
    // length stays right, so only the check of the content can refuse it.
    flipped[kRecordLengthSize] = static_cast<char>(flipped[kRecordLengthSize] ^ 0x20);
    QTest::newRow("magic flipped") << flipped;
    // A box holds 32767 characters: a longer text would come in cut short, without a word.
    PropertyBag bag = ToPropertyBag(samplePanel());
    // One character over the limit, 32768, in a file that is otherwise well formed, so that its
    // length alone is the reason for the refusal.
    bag.setText(QStringLiteral("txtOut5"), QString(PanelSettings::kMaxTextLength + 1, QChar('5')));
    QTest::newRow("text longer than a box holds") << fileOf(bag);
}

void TestSettingsCommands::damagedFileChangesNothing()
{
    QFETCH(QByteArray, contents);
    QFile out(path("bad.bag"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(contents);
    out.close();

    // Taken before the load; a refusal halfway through would show as a difference from it.
    const PanelSettings before = readPanel(*form_);
    const QString lastPath = form_->LastPath;
    prompts_->fileAnswers = {path("bad.bag")};
    form_->mnuFileLoad()->trigger();

    QCOMPARE(prompts_->messages.size(), 1);
    QCOMPARE(prompts_->messages[0].text,
             QStringLiteral("Error: Cannot load the settings from %1.").arg(path("bad.bag")));
    // The reason differs from row to row, so it only has to be there.
    QVERIFY(!prompts_->messages[0].detail.isEmpty());
    QVERIFY(readPanel(*form_) == before);
    // A file that failed to load must not become the starting place of the next dialog.
    QCOMPARE(form_->LastPath, lastPath);
    // The reader's limit is what the boxes hold.
    QCOMPARE(form_->txtOut(5)->maxLength(), PanelSettings::kMaxTextLength);
    QCOMPARE(form_->txtLabel(5)->maxLength(), PanelSettings::kMaxTextLength);
}

void TestSettingsCommands::failedSaveSaysWhyAndKeepsTheEarlierFile()
{
    QVERIFY(SaveSettings(path("keep.bag"), samplePanel()).ok());
    // The bytes on disk rather than the loaded values, so that any rewriting of the file shows.
    const QByteArray earlier = ReadAll(path("keep.bag"));
    // A folder that cannot hold files even for root: a regular file stands where it should be.
    const QString blocked = path("keep.bag") + QStringLiteral("/inside.bag");

    // The window now differs from keep.bag, so a save that reached that file after all would
    // change its bytes.
    writePanel(*form_, PanelSettings());
    prompts_->fileAnswers = {blocked};
    form_->mnuFileSave()->trigger();

    QCOMPARE(prompts_->messages.size(), 1);
    QCOMPARE(prompts_->messages[0].text,
             QStringLiteral("Error: Cannot save the settings to %1.").arg(blocked));
    QVERIFY(!prompts_->messages[0].detail.isEmpty());
    QCOMPARE(ReadAll(path("keep.bag")), earlier);
    // Only a save that succeeded may move LastPath.
    QVERIFY(form_->LastPath != blocked);
}

// Real windows and widgets are used, so this needs a full application object.
QTEST_MAIN(TestSettingsCommands)
#include "tst_settings_commands.moc"
