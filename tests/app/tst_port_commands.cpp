// View > Add Port... and View > Simulated Device, for a program started from the desktop's menu
// without --port or --demo, and the Help menu after View.

#include "app/help_commands.h"
#include "app/port_commands.h"
#include "serial/port_watch.h"
#include "support/features.h"
#include "support/scripted_discovery.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <memory>
#include <optional>

using namespace sdx;
using namespace sdx::test;

class TestPortCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void addPortOffersATerminalAndChoosesIt();
    void addPortRefusesWhatIsNoTerminal_data();
    void addPortRefusesWhatIsNoTerminal();
    void theSimulatedDeviceStartsOnceAndAnswersOnItsPort();
    void startedWithDemoTheSimulatedDeviceIsThereAlready();
    void helpComesAfterViewAndSaysWhatItShould();

private:
    QComboBox *comList() const { return Control<QComboBox>(*form_, "comList"); }
    QStringList listed() const;

    QTemporaryDir dir_;
    ScriptedPrompts prompts_;
    std::unique_ptr<Form1> form_;
    PortWatch *watch_ = nullptr;
    PortCommands *commands_ = nullptr;
};

void TestPortCommands::init()
{
    QLocale::setDefault(QLocale::c());
    prompts_ = ScriptedPrompts();
    Result<PortRegistry> registry = PortRegistry::create({});
    QVERIFY(registry);
    form_ = std::make_unique<Form1>(registry->listed(), prompts_, Only<PortCommands>(prompts_));
    auto watch
        = std::make_unique<PortWatch>(registry.value(), std::make_unique<ScriptedDiscovery>());
    watch_ = watch.get();
    form_->watchPorts(std::move(watch));
    commands_ = form_->feature<PortCommands>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestPortCommands::cleanup()
{
    form_.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QStringList TestPortCommands::listed() const
{
    QStringList names;
    for (int i = 0; i < comList()->count(); ++i)
        names.append(comList()->itemText(i));
    return names;
}

void TestPortCommands::addPortOffersATerminalAndChoosesIt()
{
    const QList<QAction *> view = form_->viewMenu()->actions();
    QVERIFY(view.contains(commands_->addPortAction())
            && view.contains(commands_->simulatedAction()));
    PseudoTerminal pty = MakeTerminal();
    prompts_.inputAnswers = {pty.portPath()};
    commands_->addPortAction()->trigger();
    QCOMPARE(prompts_.inputs.size(), 1);
    QVERIFY(prompts_.messages.isEmpty());
    QCOMPARE(listed(), QStringList{"COM301"});
    QCOMPARE(comList()->currentIndex(), 0);
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());

    // Given again: the same entry; cancelled: nothing.
    prompts_.inputAnswers = {pty.portPath(), std::nullopt};
    commands_->addPortAction()->trigger();
    commands_->addPortAction()->trigger();
    QCOMPARE(listed(), QStringList{"COM301"});
    QVERIFY(prompts_.messages.isEmpty());
}

void TestPortCommands::addPortRefusesWhatIsNoTerminal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("missing") << "missing"
                             << "it does not exist";
    QTest::newRow("regular file") << "file"
                                  << "not a terminal";
    QTest::newRow("folder") << "."
                            << "not a terminal";
}

void TestPortCommands::addPortRefusesWhatIsNoTerminal()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QFile file(dir_.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = QDir::cleanPath(dir_.filePath(name));
    prompts_.inputAnswers = {path};
    commands_->addPortAction()->trigger();
    QCOMPARE(prompts_.messageTexts(), QStringList{"Error: Cannot add the port."});
    QVERIFY2(prompts_.messages[0].detail.contains(path)
                 && prompts_.messages[0].detail.contains(why),
             qPrintable(prompts_.messages[0].detail));
    QVERIFY(listed().isEmpty());
}

// The board follows setpoints: a value sent on the first channel comes back there.
void TestPortCommands::theSimulatedDeviceStartsOnceAndAnswersOnItsPort()
{
    commands_->simulatedAction()->trigger();
    QVERIFY(prompts_.messages.isEmpty());
    QCOMPARE(listed(), QStringList{"COM301"});
    QVERIFY(!commands_->simulatedAction()->isEnabled());
    QCOMPARE(watch_->listed().entries().at(0).description, QString("Simulated device"));
    Connect(*form_);
    QVERIFY(form_->comm().portOpen());
    QTRY_VERIFY(form_->lblIn(1)->text() != QString("Value 2"));
}

void TestPortCommands::startedWithDemoTheSimulatedDeviceIsThereAlready()
{
    PseudoTerminal pty = MakeTerminal();
    Result<PortTable> table
        = PortTable::build({}, {PortCandidate{pty.portPath(), QStringLiteral("Simulated device")}});
    QVERIFY(table);
    Form1 demo(table.value(), prompts_, Only<PortCommands>(prompts_));
    QVERIFY(!demo.feature<PortCommands>()->simulatedAction()->isEnabled());
    QVERIFY(commands_->simulatedAction()->isEnabled());
}

void TestPortCommands::helpComesAfterViewAndSaysWhatItShould()
{
    auto *help = new HelpCommands(*form_, prompts_);
    QStringList menus;
    for (const QAction *menu : form_->menuBar()->actions())
        menus.append(menu->text());
    QCOMPARE(menus, (QStringList{"&File", "&View", "&Help"}));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    for (QAction *item : help->menu()->actions())
        item->trigger();
    QCOMPARE(prompts_.messages.size(), 3);
    QVERIFY(prompts_.messages[0].text.contains("Ctrl+Shift+E  Export Picture..."));
    QVERIFY(prompts_.messages[0].text.contains("Ctrl+A  select all"));
    QVERIFY(prompts_.messages[1].text.contains("man sdx"));
    QVERIFY(prompts_.messages[1].text.contains("recording-file.md"));
    QVERIFY(prompts_.messages[2].text.startsWith("Serial Data Exchange 9.8.7"));
    QVERIFY(prompts_.messages[2].text.contains("General Public License"));
}

QTEST_MAIN(TestPortCommands)
#include "tst_port_commands.moc"
