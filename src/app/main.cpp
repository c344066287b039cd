// sdx: the program. Without options it opens the main window on the ports the system lists.
//
//   --port PATH    offer PATH as a port as well (repeatable); a path that is not a terminal is
//                  refused and the program does not start
//   --demo         run a simulated lab board inside the program and offer its port
//   --list-ports   print the port table and exit
//
// A first argument that names a command (ports, record, send, collect) runs that command instead,
// without a window (cli/commands.h).

#include "app/close_on_signal.h"
#include "app/form1.h"
#include "app/help_commands.h"
#include "app/prompts.h"
#include "cli/commands.h"
#include "core/system_reason.h"
#include "device/pseudo_terminal_device.h"
#include "serial/port_discovery.h"
#include "serial/port_table.h"
#include "signals/exit_signals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <memory>

using namespace sdx;

namespace {

struct Options {
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Offer the serial device at <path> as a port as well. "
                                           "May be given more than once."),
                            QStringLiteral("path")};
    QCommandLineOption demo{QStringLiteral("demo"),
                            QStringLiteral("Run a simulated lab board inside the program and offer "
                                           "its port, described as \"Simulated device\".")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 QStringLiteral("Print the port table (name, device, description) "
                                                "and exit.")};
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(
        QStringLiteral("Sends numbers to a device on a serial line and shows the values it sends "
                       "back.\n\n"
                       "Commands that need no window (see sdx COMMAND --help):\n"
                       "  sdx ports     print the port table\n"
                       "  sdx record    record incoming frames as CSV\n"
                       "  sdx send      send one frame of values\n"
                       "  sdx collect   log incoming frames as Collect Data does"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(options.port);
    parser.addOption(options.demo);
    parser.addOption(options.listPorts);
}

QStringList arguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int fail(const QString &message)
{
    QTextStream(stderr) << "sdx: " << message << '\n';
    return 2;
}

} // namespace

// Help, the version, the port table and every command-line error need no window, so they are
// dealt with before a display is needed.
int main(int argc, char *argv[])
{
    IgnoreBrokenPipes();
    if (argc > 1 && cli::IsCommand(QString::fromLocal8Bit(argv[1])))
        return cli::RunCommand(argc, argv);
    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    const bool parsed = parser.parse(arguments(argc, argv));
    if (!parsed || parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))
        || parser.isSet(QStringLiteral("help-all"))) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(SDX_VERSION));
        parser.process(app);
        return 0;
    }

    QList<PortCandidate> extra;
    for (const QString &path : parser.values(options.port))
        extra.append(PortCandidate{path, QString()});
    if (const Result<PortTable> checked = PortTable::build({}, extra); !checked)
        return fail(checked.reason());

    const bool window = !parser.isSet(options.listPorts);
    const std::unique_ptr<QCoreApplication> app
        = window ? std::make_unique<QApplication>(argc, argv)
                 : std::make_unique<QCoreApplication>(argc, argv);
    // Where QSettings keeps the one preference: ~/.config/sdx/sdx.conf on Linux.
    QCoreApplication::setOrganizationName(QStringLiteral("sdx"));
    QCoreApplication::setApplicationName(QStringLiteral("sdx"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SDX_VERSION));
    // Made before everything else that is let go at the end, so that the deadline of a signal
    // covers the whole way out.
    ExitSignals exitSignals;

    // The simulated lab board: follow mode, on a pseudo-terminal whose terminal side is offered.
    std::unique_ptr<PseudoTerminalDevice> demo;
    if (parser.isSet(options.demo)) {
        DeviceOptions follow;
        follow.mode = DeviceMode::Follow;
        Result<std::unique_ptr<PseudoTerminalDevice>> started
            = PseudoTerminalDevice::create(follow);
        if (!started)
            return fail(
                QStringLiteral("The simulated device cannot start: %1").arg(started.reason()));
        demo = std::move(started.value());
        extra.append(PortCandidate{demo->portPath(), QStringLiteral("Simulated device")});
    }
    // The system's discovery listens before the first scan, so no change falls in between.
    std::unique_ptr<PortDiscovery> discovery = SystemDiscovery();
    Result<PortRegistry> registry = PortRegistry::create(discovery->ports(), extra);
    if (!registry)
        return fail(registry.reason());
    if (!window) {
        if (const Status printed = cli::PrintPorts(registry->listed()); !printed) {
            QTextStream(stderr) << "sdx: " << printed.reason() << '\n';
            return 1;
        }
        return 0;
    }

    // The window makes what hangs off it (window_features.cpp), each with its own dialogs.
    DialogPrompts prompts(Form1::programTitle());
    Form1 form(registry->listed(), prompts);
    form.watchPorts(std::make_unique<PortWatch>(registry.value(), std::move(discovery)));
    prompts.setOwner(&form);
    // After View, the window's last menu.
    new HelpCommands(form, prompts);
    CloseOnExitSignals(exitSignals, form, [&form] { form.closeUnattended(); });
    form.show();
    return app->exec();
}
