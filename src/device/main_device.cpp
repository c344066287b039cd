// sdx-device: the simulated device as a program. It opens a serial device, or makes a
// pseudo-terminal and prints the path to open as the serial port, and plays the device there
// until it is ended with SIGINT, SIGTERM or SIGHUP; then it prints what it sent, dropped and
// received.

#include "pseudo_terminal.h"
#include "serial_line.h"
#include "signals/exit_signals.h"
#include "simulated_device.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <optional>
#include <type_traits>
#include <variant>

using namespace sdx;

namespace {

// A raw string, so its line breaks and indentation are part of the help text. The modes, defaults
// and limits it describes are also stated in addOptions, and both have to change together.
const char *const kDescription
    = R"(Plays the device at the other end of a serial line, speaking the exchange protocol:
frames of up to ten 32-bit floats between the bytes FD and FF.

Without --device it makes a pseudo-terminal and prints, on the first line of its output, the path
to open as the serial port (such as /dev/pts/7); --link also makes a symbolic link to it. The line
stays open until the program is ended with Ctrl+C (SIGINT), SIGTERM or SIGHUP; it then prints the
frames it sent, dropped and received.

Modes:
  echo    Answers every frame it receives with the same frame.
  stream  Sends frames of --channels values of a --wave (sine, ramp, square or counter; each
          repeats after 100 frames, each channel a tenth of a period ahead of the one before),
          --rate frames per second (0: as fast as the line takes them), --count frames in all
          (0: forever). With --counter, channel 0 carries the frame number modulo 2^24, so a
          receiver can check that no frame was lost or reordered. After --count frames the line
          stays open, so that the other side can read them all.
  follow  Behaves like a small lab board: sends --channels values at 20 Hz; value i moves
          towards the last value received for slot i with a lag of about a second, plus a
          little noise. Values that have not been set show a slow sine.

In stream mode at a rate above 0, and in follow mode, each frame goes out when it is due, as
from a board: one that the line cannot take at once (nobody reads it and the line's own buffer
is full) is dropped, not kept for later, and counted as dropped; a frame counter skips it, and
--count counts it. A reader that opens the line late gets what the line itself held, then the
frames as they come. A stream at --rate 0 and the echo wait for the line instead and lose
nothing.)";

// Owns whichever line was opened and gives the rest of the program one way to reach its descriptor
// and path. The descriptor that fd() returns is only lent: it is closed when the owner in the
// variant is destroyed.
struct Line {
    std::variant<PseudoTerminal, SerialLine> owner;
    int fd() const
    {
        if (const auto *pty = std::get_if<PseudoTerminal>(&owner))
            return pty->deviceFd();
        // With two alternatives, a null get_if above means that the variant holds a SerialLine. A
        // third kind of line would need its own branch here and in path().
        return std::get<SerialLine>(owner).fd();
    }
    QString path() const
    {
        if (const auto *pty = std::get_if<PseudoTerminal>(&owner))
            return pty->portPath();
        return std::get<SerialLine>(owner).path();
    }
};

// What readOptions has checked. At most one of devicePath and link is set, and an empty devicePath
// selects the pseudo-terminal.
struct ProgramOptions {
    DeviceOptions device;
    QString devicePath;
    int baud = 0;
    QString link;
};

// Messages go to stderr, which keeps stdout for the line's path and the final counts that a script
// may read.
void printError(const QString &message)
{
    QTextStream(stderr) << "sdx-device: " << message << Qt::endl;
}

// Reads an option's value, or its default, as a Number. A type that is neither floating point nor
// int is parsed as unsigned long long and then cast. Text that is not wholly a number is refused
// with a message, so "--channels 2.5" fails instead of becoming 2.
template<typename Number>
std::optional<Number> readNumber(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const QString text = parser.value(name);
    Number value{};
    if constexpr (std::is_floating_point_v<Number>)
        value = static_cast<Number>(text.toDouble(&ok));
    else if constexpr (std::is_same_v<Number, int>)
        value = text.toInt(&ok);
    else
        value = static_cast<Number>(text.toULongLong(&ok));
    if (!ok) {
        printError(QStringLiteral("--%1 needs a number, not \"%2\".").arg(name, text));
        return std::nullopt;
    }
    return value;
}

// Turns the command line into checked options, or prints what is wrong and returns nothing.
// Nothing is opened here, so a mistake costs no more than the message.
std::optional<ProgramOptions> readOptions(const QCommandLineParser &parser)
{
    ProgramOptions options;
    const auto mode = DeviceModeFromName(parser.value(QStringLiteral("mode")));
    const auto wave = WaveFromName(parser.value(QStringLiteral("wave")));
    const auto channels = readNumber<std::size_t>(parser, QStringLiteral("channels"));
    const auto rate = readNumber<double>(parser, QStringLiteral("rate"));
    const auto count = readNumber<std::uint64_t>(parser, QStringLiteral("count"));
    const auto baud = readNumber<int>(parser, QStringLiteral("baud"));
    // All six values are read before the first return, so one run reports several mistakes: a bad
    // --mode together with a bad --rate prints both messages.
    if (!mode)
        printError(QStringLiteral("--mode is one of: %1.").arg(DeviceModeNames().join(", ")));
    if (!wave)
        printError(QStringLiteral("--wave is one of: %1.").arg(WaveNames().join(", ")));
    if (!mode || !wave || !channels || !rate || !count || !baud)
        return std::nullopt;
    // The values are matched to the members of DeviceOptions by position, so the order here has to
    // follow the order there. The closing 1.0 has no option on the command line.
    options.device
        = {*mode, *channels, *wave, *rate, *count, parser.isSet(QStringLiteral("counter")), 1.0};
    if (const Status valid = ValidateDeviceOptions(options.device); !valid) {
        printError(valid.reason());
        return std::nullopt;
    }
    options.devicePath = parser.value(QStringLiteral("device"));
    options.baud = *baud;
    options.link = parser.value(QStringLiteral("link"));
    if (!options.link.isEmpty() && !options.devicePath.isEmpty()) {
        printError(QStringLiteral("--link is for the pseudo-terminal; leave out --device."));
        return std::nullopt;
    }
    // isSet is asked instead of the value, because the default "0" is there even when the user
    // gave no --baud. An explicit "--baud 0" without --device is therefore refused too.
    if (parser.isSet(QStringLiteral("baud")) && options.devicePath.isEmpty()) {
        printError(QStringLiteral("--baud is for --device; a pseudo-terminal has no speed."));
        return std::nullopt;
    }
    return options;
}

std::optional<Line> openLine(const ProgramOptions &options)
{
    if (!options.devicePath.isEmpty()) {
        Result<SerialLine> line = SerialLine::open(options.devicePath, options.baud);
        if (!line) {
            printError(line.reason());
            return std::nullopt;
        }
        // The descriptor moves into the returned Line along with its owner, so the local result
        // closes nothing when it goes out of scope.
        return Line{std::move(line.value())};
    }
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    if (!pty) {
        printError(pty.reason());
        return std::nullopt;
    }
    return Line{std::move(pty.value())};
}

// A link left behind by an earlier run that was killed is replaced; anything else is kept.
bool makeLink(const QString &link, const QString &target)
{
    const QFileInfo existing(link);
    // The link test has to come first: exists() follows links, so a link to a terminal that is
    // gone counts as not existing, while isSymLink() still sees it.
    if (existing.isSymLink()) {
        QFile::remove(link);
    } else if (existing.exists()) {
        printError(QStringLiteral("%1 exists and is not a link; it is left alone.").arg(link));
        return false;
    }
    // The result of the removal above is not checked there; if the old link is still in place,
    // making the new one fails and is reported here.
    if (!QFile::link(target, link)) {
        printError(QStringLiteral("Cannot make the link %1.").arg(link));
        return false;
    }
    return true;
}

// Removes the link only while it still leads to this run's terminal. If another run has since
// pointed the same name at its own terminal, say /dev/pts/8 instead of /dev/pts/7, that link
// stays.
void removeLink(const QString &link, const QString &target)
{
    if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == target)
        QFile::remove(link);
}

void addOptions(QCommandLineParser &parser)
{
    // An option with a value name takes a value; "counter" has none and is a plain flag. The
    // defaults are text and pass through the same parsing and checks as typed values. "device" and
    // "link" have no default, so they read as empty when left out.
    parser.addOptions({
        {"device", "Plays the device on this serial device instead of a pseudo-terminal.", "PATH"},
        {"baud", "Line speed for --device (0: keep the device's).", "BAUD", "0"},
        {"link", "Also makes a symbolic link to the pseudo-terminal here (removed at the end).",
         "PATH"},
        {"mode", "echo, stream or follow.", "MODE", "echo"},
        {"channels", "Values per frame in stream and follow mode, 1 to 10.", "N", "10"},
        {"wave", "stream: sine, ramp, square or counter.", "WAVE", "sine"},
        {"rate", "stream: frames per second; 0 = as fast as the line takes them.", "FPS", "50"},
        {"count", "stream: frames in all; 0 = forever.", "N", "0"},
        {"counter", "stream: channel 0 carries the frame number modulo 2^24."},
    });
}

} // namespace

// Sets up in order of cost: options, exit signals, line, link, and only then the device. The exit
// code is 2 for unusable values found by readOptions, 1 when the setup fails or the line closes
// during the run, and 0 after a requested end.
int main(int argc, char *argv[])
{
    IgnoreWriteSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sdx-device"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    addOptions(parser);
    // For --help, --version or an unknown option this call ends the program itself, before a line
    // is opened.
    parser.process(app);

    const std::optional<ProgramOptions> options = readOptions(parser);
    if (!options)
        return 2;
    // Made before the line and the link, so a failure here leaves neither of them behind.
    ExitSignals exitSignals;
    if (!exitSignals.status()) {
        printError(exitSignals.status().reason());
        return 1;
    }
    const std::optional<Line> line = openLine(*options);
    if (!line)
        return 1;
    if (!options->link.isEmpty() && !makeLink(options->link, line->path()))
        return 1;
    // Printed once the link exists, so a reader of this output can open either path. Qt::endl
    // flushes, without which a program reading through a pipe could wait for the path.
    QTextStream(stdout) << line->path() << Qt::endl;

    // Works on a descriptor that the line owns. It is declared after the line and so destroyed
    // before it, which keeps the descriptor open for the device's whole life.
    SimulatedDevice device(line->fd(), options->device);
    int exitCode = 0;
    // Quitting only ends app.exec(); the stop, the removal of the link and the counts below still
    // run.
    QObject::connect(&exitSignals, &ExitSignals::received, &app, [] { QCoreApplication::quit(); });
    // The lambda writes to exitCode through a reference, so the variable has to outlive the
    // connection; both live in main.
    QObject::connect(&device, &SimulatedDevice::closed, &app, [&exitCode](const QString &why) {
        printError(why);
        exitCode = 1;
        QCoreApplication::quit();
    });
    // Reports the end of a counted stream without quitting. With 97 frames sent and 3 dropped it
    // says "All 100 frames made: 97 sent, 3 dropped while the line was full".
    QObject::connect(&device, &SimulatedDevice::streamFinished, &app, [&device] {
        const QString made
            = device.framesDropped() == 0
                  ? QStringLiteral("All %1 frames sent").arg(device.framesSent())
                  : QStringLiteral("All %1 frames made: %2 sent, %3 dropped while the line was "
                                   "full")
                        .arg(device.framesSent() + device.framesDropped())
                        .arg(device.framesSent())
                        .arg(device.framesDropped());
        printError(made + QStringLiteral("; the line stays open until the program is ended."));
    });
    // Started after the connections are made, so no signal it leads to is missed.
    device.start();
    app.exec();

    // The line is still open at this point: it is closed when main returns, after the link is gone
    // and the counts are printed.
    device.stop();
    if (!options->link.isEmpty())
        removeLink(options->link, line->path());
    QTextStream(stdout) << "Frames sent: " << device.framesSent()
                        << ", frames dropped: " << device.framesDropped()
                        << ", frames received: " << device.framesReceived() << " ("
                        << device.unusableFramesReceived() << " unusable)" << Qt::endl;
    return exitCode;
}
