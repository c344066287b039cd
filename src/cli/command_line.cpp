/*
 * Turns a command's arguments into checked values and prints its help and messages. ReadArguments
 * runs Arguments::parse against the options that the CommandInfo declares, and yields either the
 * parsed arguments or the exit status to return at once. The commands then pass the texts through
 * the Read functions, which refuse bad input by an empty optional or a Result with a reason
 * instead of printing. Messages does the printing: help goes to stdout, notes and errors to
 * stderr, and its failure and usage calls hand back the matching exit status.
 */
#include "command_line.h"

#include "settings/settings_file.h"

#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <limits>

namespace sdx::cli {
namespace {

constexpr qsizetype kHelpWidth = 79;

// Tells a number such as -5 or -.5 from an option, so that it can be given as an operand without a
// preceding --. A lone - is not a number here.
bool looksNegative(const QString &argument)
{
    return argument.size() > 1 && argument[0] == u'-'
           && (argument[1].isDigit() || argument[1] == u'.');
}

const OptionInfo *findOption(const CommandInfo &info, const QString &name)
{
    for (const OptionInfo &option : info.options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

Result<Arguments> usageFailure(const QString &message)
{
    return Result<Arguments>::failure(message);
}

// Words of text in lines of at most kHelpWidth, every line after the first indented by indent.
QString wrapped(const QString &text, qsizetype indent, qsizetype firstColumn)
{
    QString out;
    qsizetype column = firstColumn;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // column > indent means that the line already holds a word. With the indent at 20 and
        // column at 75, a word of 3 letters ends at 79 and stays, while one of 4 would reach 80
        // and starts a new line. A word too long for a line is never split.
        if (column > indent && column + 1 + word.size() > kHelpWidth) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > indent) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// Paragraphs are wrapped; one whose lines begin with two blanks (an example) is kept as it is.
QString wrappedParagraphs(const QString &text)
{
    QStringList paragraphs;
    for (const QString &paragraph : text.split(QStringLiteral("\n\n"))) {
        if (paragraph.startsWith(QLatin1String("  ")))
            paragraphs.append(paragraph);
        else
            paragraphs.append(
                wrapped(QString(paragraph).replace(QLatin1Char('\n'), QLatin1Char(' ')), 0, 0));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

} // namespace

Result<Arguments> Arguments::parse(const CommandInfo &info, const QStringList &arguments)
{
    Arguments parsed;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == u"-"
            || looksNegative(argument)) {
            // A command that declares no operands refuses them here, negative numbers and anything
            // after -- included.
            if (info.operands.isEmpty())
                return usageFailure(QStringLiteral("unexpected argument '%1'").arg(argument));
            parsed.operands_.append(argument);
            continue;
        }
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on after the help option, so a wrong argument further along still gives a
        // usage error instead of the help.
        if (argument == u"-h" || argument == u"--help") {
            parsed.help_ = true;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--")))
            return usageFailure(QStringLiteral("unknown option '%1'").arg(argument));
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // In --baud=9600 the equals sign is at 6, so the name is the 4 characters from 2 and the
        // value starts at 7. Only the first equals sign splits; later ones belong to the value.
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const OptionInfo *option = findOption(info, name);
        if (!option)
            return usageFailure(QStringLiteral("unknown option '--%1'").arg(name));
        if (parsed.values_.contains(name) && !option->repeatable)
            return usageFailure(QStringLiteral("option '--%1' given more than once").arg(name));
        QString value;
        if (option->valueName.isEmpty()) {
            if (equals >= 0)
                return usageFailure(QStringLiteral("option '--%1' takes no value").arg(name));
        } else if (equals >= 0) {
            // An empty value is accepted in this form, so callers that need a text must check for
            // it.
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--"))) {
            // The next argument is used up as the value even if it begins with a single dash, such
            // as -5 or -h. A value that begins with two dashes can only be given after an equals
            // sign.
            value = arguments[++i];
        } else {
            return usageFailure(
                QStringLiteral("option '--%1' needs a value (%2)").arg(name, option->valueName));
        }
        // An option without a value stores an empty string, which lets value() tell it from an
        // option that wasn't given.
        parsed.values_[name].append(value);
    }
    return parsed;
}

std::optional<QString> Arguments::value(const QString &option) const
{
    const auto found = values_.constFind(option);
    if (found == values_.cend())
        return std::nullopt;
    // The list can't be empty, since parse creates an entry only together with its first value.
    // For a repeatable option this is the last one given.
    return found->constLast();
}

void Messages::printHelp() const
{
    QTextStream out(stdout);
    out << "Usage: sdx " << info_.name << ' ' << info_.synopsis << "\n\n"
        << wrappedParagraphs(info_.description) << "\n\nOptions:\n";
    QList<std::pair<QString, QString>> rows;
    for (const OptionInfo &option : info_.options) {
        QString left = QStringLiteral("--") + option.name;
        if (!option.valueName.isEmpty())
            left += QLatin1Char(' ') + option.valueName;
        rows.append({left, option.help});
    }
    rows.append({QStringLiteral("-h, --help"), QStringLiteral("Show this help and exit.")});
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    // Two blanks before the left column and two after it. For collect the widest entry is --port
    // NAME|PATH with 16 characters, so the help texts start at column 20 and have 59 characters to
    // a line.
    const qsizetype indent = 2 + width + 2;
    for (const auto &[left, help] : rows)
        out << "  " << left.leftJustified(width + 2) << wrapped(help, indent, indent) << '\n';
    if (!info_.operands.isEmpty())
        out << "\nOperands:\n  " << info_.operands << '\n';
    out << '\n'
        << wrapped(QStringLiteral("Exit status: 0 when done as asked, 1 when the line or a file "
                                  "failed, 2 when the command was used wrongly."),
                   0, 0)
        << '\n';
}

void Messages::note(const QString &message) const
{
    QTextStream(stderr) << "sdx " << info_.name << ": " << message << Qt::endl;
}

int Messages::failure(const QString &message) const
{
    note(message);
    return kExitFailure;
}

int Messages::usage(const QString &message) const
{
    QTextStream(stderr) << "sdx " << info_.name << ": " << message << "\nTry 'sdx " << info_.name
                        << " --help' for more information." << Qt::endl;
    return kExitUsage;
}

std::variant<Arguments, int> ReadArguments(const Messages &messages, const CommandInfo &info,
                                           const QStringList &arguments)
{
    Result<Arguments> parsed = Arguments::parse(info, arguments);
    if (!parsed)
        return messages.usage(parsed.reason());
    // Help is answered before a command looks for its required options, so --help works on its
    // own.
    if (parsed->help()) {
        messages.printHelp();
        return kExitOk;
    }
    return std::move(parsed.value());
}

OptionInfo PortOption()
{
    return {QStringLiteral("port"), QStringLiteral("NAME|PATH"),
            QStringLiteral("The port: a name that 'sdx ports' lists (COM101), or the path of a "
                           "terminal device (/dev/ttyUSB0, a pseudo-terminal).")};
}

OptionInfo BaudOption()
{
    return {QStringLiteral("baud"), QStringLiteral("N"),
            QStringLiteral("The baud rate, any rate the line accepts (9600, 115200, 1000000); "
                           "the line runs at N,n,8,1.")};
}

Result<LineOptions> ReadLineOptions(const Arguments &arguments, bool baudRequired)
{
    const std::optional<QString> port = arguments.value(QStringLiteral("port"));
    if (!port || port->isEmpty())
        return Result<LineOptions>::failure(QStringLiteral("option '--port' is required"));
    const std::optional<QString> baudText = arguments.value(QStringLiteral("baud"));
    // A baud rate of 0 stands for "not given"; it can't be mistaken for a real one, because
    // ReadBaud refuses 0. A rate that is given is checked even when it is optional.
    if (!baudText && !baudRequired)
        return LineOptions{*port, 0};
    if (!baudText)
        return Result<LineOptions>::failure(QStringLiteral("option '--baud' is required"));
    const Result<qint32> baud = ReadBaud(*baudText);
    if (!baud)
        return Result<LineOptions>::failure(
            QStringLiteral("invalid baud rate '%1': %2").arg(*baudText, baud.reason()));
    return LineOptions{*port, *baud};
}

std::optional<std::uint64_t> ReadCount(const QString &text)
{
    // The pattern is needed besides the conversion, because toULongLong also takes a sign and
    // surrounding blanks. A number beyond 64 bits passes the pattern and is refused through ok.
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    const qulonglong count = text.toULongLong(&ok);
    if (!kDigits.match(text).hasMatch() || !ok || count == 0)
        return std::nullopt;
    return count;
}

std::optional<double> ReadSeconds(const QString &text)
{
    static const QRegularExpression kDecimal(QStringLiteral("^([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!kDecimal.match(text).hasMatch() || !ok || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

Result<qint32> ReadBaud(const QString &text)
{
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression kZero(QStringLiteral("^0+$"));
    // Zero and malformed texts are sorted out first, so that a failure of ReadCount below can only
    // mean overflow and the "too large" message is right for it. The comparison with kMaxBaud must
    // precede the narrowing to qint32.
    if (!kDigits.match(text).hasMatch() || kZero.match(text).hasMatch())
        return Result<qint32>::failure(QStringLiteral("a whole number above 0 is needed"));
    const std::optional<std::uint64_t> baud = ReadCount(text);
    if (!baud || *baud > std::uint64_t(kMaxBaud))
        return Result<qint32>::failure(
            QStringLiteral("too large, the largest rate accepted is %1").arg(kMaxBaud));
    return qint32(*baud);
}

// Checks the form and not the value: -.5e3 and 5. pass, a lone point or 1e doesn't, and 1e999
// passes although it is too large for a double.
bool IsNumber(const QString &text)
{
    static const QRegularExpression kNumber(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    return kNumber.match(text).hasMatch();
}

Result<ChannelNames> NamesFromSettings(const QString &settingsPath)
{
    ChannelNames names;
    // Without a settings file the names stay as ChannelNames makes them, and that is no failure.
    if (settingsPath.isEmpty())
        return names;
    const Result<PanelSettings> settings = LoadSettings(settingsPath);
    if (!settings)
        return Result<ChannelNames>::failure(settings.reason());
    // The labels lie in one row, the outgoing names first and the incoming ones kSlotCount further
    // on.
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        names.outgoing[i] = settings->txtLabel[i];
        names.incoming[i] = settings->txtLabel[kSlotCount + i];
    }
    return names;
}

} // namespace sdx::cli
