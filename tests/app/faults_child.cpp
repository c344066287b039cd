// For the fault tests: the real window in a process of its own, so that a test can kill it, send
// it a signal, or see it block, and still carry on. It ends on SIGINT, SIGTERM and SIGHUP as sdx
// does. Each message it shows is printed as "text | detail".
//
//   faults_child PORT LOG COUNT   connects to PORT and records a collection run of COUNT frames
//                                 into LOG; prints "recording" once the run has started
//   faults_child load PATH        chooses File > Load with PATH and ends
//   faults_child save PATH        chooses File > Save with PATH and ends
//   faults_child message          shows a real message box and waits in it; prints "waiting"
//   faults_child plot PORT CSV    connects to PORT, opens the plot with a limit being typed (the
//                                 focus in its box) and records to CSV; prints "recording"

#include "app/close_on_signal.h"
#include "app/form1.h"
#include "app/plot_command.h"
#include "app/plot_window.h"
#include "app/record_command.h"
#include "signals/exit_signals.h"
#include "support/features.h"
#include "support/scripted_prompts.h"
#include "support/window_line.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void printMessages(const sdx::test::ScriptedPrompts &prompts)
{
    for (const auto &message : prompts.messages)
        print(message.text + QStringLiteral(" | ") + message.detail);
}

int record(const QStringList &args, sdx::test::ScriptedPrompts &prompts)
{
    sdx::Result<sdx::PortTable> table
        = sdx::PortTable::build({}, {{args[1], QStringLiteral("Test device")}});
    if (!table) {
        print(table.reason());
        return 2;
    }
    sdx::Form1 form(table.value(), prompts);
    sdx::ExitSignals exitSignals;
    sdx::CloseOnExitSignals(exitSignals, form, [&form] { form.closeUnattended(); });
    form.show();
    sdx::test::Connect(form);
    prompts.fileAnswers.append(args[2]);
    prompts.inputAnswers.append(args[3]);
    form.mnuFileData()->trigger();
    if (!form.comm().portOpen() || !form.DataCollect()) {
        print(QStringLiteral("not recording"));
        printMessages(prompts);
        return 1;
    }
    print(QStringLiteral("recording"));
    return QApplication::exec();
}

int settingsCommand(const QStringList &args, sdx::test::ScriptedPrompts &prompts)
{
    sdx::Form1 form(sdx::PortTable(), prompts);
    prompts.fileAnswers.append(args[2]);
    (args[1] == QLatin1String("load") ? form.mnuFileLoad() : form.mnuFileSave())->trigger();
    print(QStringLiteral("done"));
    printMessages(prompts);
    return 0;
}

// Collect Data without an open port answers with a message: a real box here, which waits. It has
// no owner, so closing the window does not close it.
int message()
{
    sdx::DialogPrompts prompts(sdx::Form1::programTitle());
    sdx::Form1 form(sdx::PortTable(), prompts);
    sdx::ExitSignals exitSignals;
    sdx::CloseOnExitSignals(exitSignals, form, [&form] { form.closeUnattended(); });
    form.show();
    QTimer::singleShot(0, &form, [&form] { form.mnuFileData()->trigger(); });
    QTimer waiting;
    QObject::connect(&waiting, &QTimer::timeout, &form, [&waiting] {
        if (QApplication::activeModalWidget()) {
            print(QStringLiteral("waiting"));
            waiting.stop();
        }
    });
    waiting.start(10);
    return QApplication::exec();
}

// The window with every feature, as sdx makes it, each with the scripted dialogs.
int plotAndRecord(const QStringList &args, sdx::test::ScriptedPrompts &prompts)
{
    sdx::Result<sdx::PortTable> table
        = sdx::PortTable::build({}, {{args[2], QStringLiteral("Test device")}});
    if (!table) {
        print(table.reason());
        return 2;
    }
    sdx::ExitSignals exitSignals;
    sdx::Form1 form(table.value(), prompts, sdx::test::AllFeatures(prompts));
    sdx::CloseOnExitSignals(exitSignals, form, [&form] { form.closeUnattended(); });
    form.show();
    sdx::test::Connect(form);
    prompts.fileAnswers.append(args[3]);
    auto *recorder = form.feature<sdx::RecordCommand>();
    auto *plot = form.feature<sdx::PlotCommand>();
    recorder->action()->trigger();
    plot->action()->trigger();
    sdx::PlotWindow &window = *plot->window();
    window.setAutoRange(false);
    window.activateWindow();
    auto *low = window.findChild<QDoubleSpinBox *>(QStringLiteral("lowBox"));
    low->setFocus();
    if (!QTest::qWaitForWindowActive(&window) || QApplication::focusWidget() != low
        || !form.comm().portOpen() || !recorder->recording()) {
        print(QStringLiteral("not recording"));
        printMessages(prompts);
        return 1;
    }
    QTest::keyClicks(low, QStringLiteral("-5"));
    print(QStringLiteral("recording"));
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    sdx::IgnoreWriteSignals();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    sdx::test::ScriptedPrompts prompts;
    if (args.size() == 4 && args[1] == QLatin1String("plot"))
        return plotAndRecord(args, prompts);
    if (args.size() == 4)
        return record(args, prompts);
    if (args.size() == 3 && (args[1] == QLatin1String("load") || args[1] == QLatin1String("save")))
        return settingsCommand(args, prompts);
    if (args.size() == 2 && args[1] == QLatin1String("message"))
        return message();
    std::fprintf(stderr, "usage: faults_child PORT LOG COUNT | load PATH | save PATH | message | "
                         "plot PORT CSV\n");
    return 2;
}
