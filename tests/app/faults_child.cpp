// For the fault tests: the real window in a process of its own, connected to the given port and
// recording a collection run of the given count into the given log, so that a test can kill it
// mid-run. Prints "recording" once the run has started.
//
//   faults_child PORT LOG COUNT

#include "app/form1.h"
#include "app/pty_helpers.h"
#include "support/scripted_prompts.h"

#include <QAction>
#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: faults_child PORT LOG COUNT\n");
        return 2;
    }
    sdx::Result<sdx::PortTable> table
        = sdx::PortTable::build({}, {{args[1], QStringLiteral("Test device")}});
    if (!table) {
        std::fprintf(stderr, "%s\n", qPrintable(table.reason()));
        return 2;
    }
    sdx::test::ScriptedPrompts prompts;
    sdx::Form1 form(table.value(), prompts);
    form.show();
    sdx::test::Connect(form);
    prompts.fileAnswers.append(args[2]);
    prompts.inputAnswers.append(args[3]);
    form.mnuFileData()->trigger();
    if (!form.comm().portOpen() || !form.DataCollect) {
        std::fprintf(stderr, "not recording: %s\n", qPrintable(prompts.messageTexts().join(", ")));
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    return app.exec();
}
