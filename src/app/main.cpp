// sdx: the program. Without options it opens the main window on the ports the system lists.
//
//   --port PATH    offer PATH as a port as well (repeatable); a path that is not a terminal is
//                  refused and the program does not start
//   --demo         run a simulated lab board inside the program and offer its port
//   --list-ports   print the port table and exit
//
// A first argument that names a command (ports, record, send, collect, sequence, stream) runs
// that command instead, without a window (cli/commands.h); `sdx review FILE` opens only a
// review window on the file; any other word there is a usage error. Qt's own options (-style,
// -stylesheet, -platform, -reverse, ...) are for the window's QApplication.

#include "app/close_on_signal.h"
#include "app/form1.h"
#include "app/help_commands.h"
#include "app/prompts.h"
#include "app/qt_options.h"
#include "app/review_exports.h"
#include "app/review_opening.h"
#include "app/review_window.h"
#include "app/window_placement.h"
#include "cli/commands.h"
#include "core/regular_file.h"
#include "core/system_reason.h"
#include "device/pseudo_terminal_device.h"
#include "serial/port_discovery.h"
#include "serial/port_table.h"
#include "signals/exit_signals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <array>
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
    parser.setApplicationDescription(QStringLiteral(
        "Sends numbers to a device on a serial line and shows the values it sends "
        "back.\n\n"
        "Commands that need no window (see sdx COMMAND --help):\n"
        "  sdx ports     print the port table\n"
        "  sdx record    record incoming frames as CSV\n"
        "  sdx send      send one frame of values\n"
        "  sdx mark      mark the recording of the program holding a port\n"
        "  sdx collect   log incoming frames as Collect Data does\n"
        "  sdx publish   publish every frame to an MQTT broker and InfluxDB\n"
        "  sdx sequence  send a sequence file's frames on time, recording the answer\n"
        "  sdx stream    print every frame both ways as it comes, one a line\n"
        "A command with a window of its own:\n"
        "  sdx review FILE  open a recording, a data log or a raw capture to review\n\n"
        "Qt's own options (-style, -stylesheet, -platform, -reverse and others)\n"
        "are taken as well; --help-all lists them."));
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

int usage(const QString &message)
{
    QTextStream(stderr) << "sdx: " << message << "\nTry 'sdx --help' for more information.\n";
    return 2;
}

// Qt's options are listed by the parser from a QApplication, which needs a platform: the minimal
// one, which every Qt has and which needs no display. QApplication does not list its own options
// nor those of the X11 platform, which it takes all the same.
int printHelpAll(QCommandLineParser &parser, char *program)
{
    parser.addOptions(
        {{QStringLiteral("style"), QStringLiteral("The widget style: Fusion, Windows, ..."),
          QStringLiteral("style")},
         {QStringLiteral("stylesheet"), QStringLiteral("A Qt style sheet for every window."),
          QStringLiteral("file")},
         {QStringLiteral("display"), QStringLiteral("The X11 display to show the windows on."),
          QStringLiteral("display")}});
    std::array<char *, 4> minimal{program, const_cast<char *>("-platform"),
                                  const_cast<char *>("minimal"), const_cast<char *>("--help-all")};
    int count = int(minimal.size());
    QApplication app(count, minimal.data());
    parser.process(app);
    return 0;
}

// A word that is neither a command nor an option's value.
int strayArgument(const QCommandLineParser &parser, const QStringList &given)
{
    const QString stray = parser.positionalArguments().constFirst();
    if (given.value(1) == stray)
        return usage(QStringLiteral("'%1' is not a command (the commands are ports, record, send, "
                                    "mark, collect, publish, sequence, stream and review)")
                         .arg(stray));
    return usage(QStringLiteral("unexpected argument '%1'").arg(stray));
}

} // namespace

// sdx review FILE: the review window alone, until it is closed. A file that is not there, or is no
// regular file, is told before a display is needed; the file is then read under the progress
// dialog, whose Cancel ends the program quietly, and what it holds that cannot be reviewed is told
// on standard error as well.
int review(int argc, char *argv[])
{
    const QStringList given = arguments(argc, argv).mid(2);
    if (given.size() != 1 || given.first() == u"--help" || given.first() == u"-h") {
        QTextStream(given.size() == 1 ? stdout : stderr)
            << "Usage: sdx review FILE\n"
               "Opens a recording, a data log or a raw capture in a window to review it.\n";
        return given.size() == 1 ? 0 : 2;
    }
    const QString &path = given.first();
    if (Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Read); !file)
        return fail(QStringLiteral("%1: %2").arg(path, file.reason()));
    QApplication app(argc, argv);
    // The same preference file as the window's, for the time axis.
    QCoreApplication::setOrganizationName(QStringLiteral("sdx"));
    QCoreApplication::setApplicationName(QStringLiteral("sdx"));
    std::optional<Result<ReviewFile>> read = ReviewOpening::read(path, nullptr);
    if (!read)
        return 0;
    if (!*read)
        return fail(read->reason());
    auto *window = new ReviewWindow(std::move(read->value()));
    new ReviewExports(*window, nullptr);
    const int border = window->fontMetrics().height() / 2;
    KeepOnScreen(*window, QMargins(border, 2 * window->fontMetrics().height(), border, border));
    window->show();
    return QApplication::exec();
}

// Help, the version, the port table and every command-line error need no window, so they are
// dealt with before a display is needed.
int main(int argc, char *argv[])
{
    IgnoreWriteSignals();
    if (argc > 1 && cli::IsCommand(QString::fromLocal8Bit(argv[1])))
        return cli::RunCommand(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "review") == 0)
        return review(argc, argv);
    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    const QStringList given = arguments(argc, argv);
    const Result<QStringList> own = WithoutQtOptions(given);
    if (!own)
        return usage(own.reason());
    if (!parser.parse(*own))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all")))
        return printHelpAll(parser, argv[0]);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(SDX_VERSION));
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        parser.showHelp();
    }
    if (!parser.positionalArguments().isEmpty())
        return strayArgument(parser, given);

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
