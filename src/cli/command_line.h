#pragma once

// What the commands without a window share: their arguments, their help and their messages, in
// the manner of the usual command-line tools.
//
//   sdx COMMAND [--option VALUE | --option=VALUE]... [OPERAND]...
//
// "-h" or "--help" anywhere prints the command's help on standard output. "--" ends the options.
// An argument that begins with a minus and then a digit or a point ("-2", "-.5") is an operand,
// so that negative numbers need no "--" in front. Messages go to standard error, prefixed with
// "sdx COMMAND: "; a usage error adds where to find the help.
//
// Exit status: 0 done as asked, 1 the line or a file failed, 2 the command was used wrongly.

#include "core/result.h"
#include "record/csv_format.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

namespace sdx::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct OptionInfo {
    QString name;      // "port", given as --port
    QString valueName; // "NAME|PATH"; empty for an option without a value
    QString help;
    // Whether it may be given more than once; value() is then the last, values() all of them.
    bool repeatable = false;
};

struct CommandInfo {
    QString name;     // "record"
    QString synopsis; // what follows "Usage: sdx record "
    QString description;
    QList<OptionInfo> options;
    // The operands' help ("VALUE  a number to send"), or empty when the command takes none.
    QString operands;
};

class Arguments {
public:
    static Result<Arguments> parse(const CommandInfo &info, const QStringList &arguments);

    bool help() const { return help_; }
    bool has(const QString &option) const { return values_.contains(option); }
    std::optional<QString> value(const QString &option) const;
    QStringList values(const QString &option) const { return values_.value(option); }
    const QStringList &operands() const { return operands_; }

private:
    bool help_ = false;
    QMap<QString, QStringList> values_;
    QStringList operands_;
};

// What a command prints and returns.
class Messages {
public:
    explicit Messages(const CommandInfo &info) : info_(info) {}

    void printHelp() const;
    // "sdx record: message" on standard error.
    void note(const QString &message) const;
    int failure(const QString &message) const;
    int usage(const QString &message) const;

private:
    const CommandInfo &info_;
};

// The line every command but 'ports' works on: --port and --baud, both required.
struct LineOptions {
    QString port;
    qint32 baud = 0;
};

OptionInfo PortOption();
OptionInfo BaudOption();
// Without baudRequired a missing --baud reads as 0: the rate of the program holding the port.
Result<LineOptions> ReadLineOptions(const Arguments &arguments, bool baudRequired = true);

// The arguments when the command is to run; otherwise the exit status of what was done instead:
// the help printed (0) or a usage error told (2).
std::variant<Arguments, int> ReadArguments(const Messages &messages, const CommandInfo &info,
                                           const QStringList &arguments);

// Numbers as the options take them; nothing when the text is not one.
// A whole number from 1 up: "50".
std::optional<std::uint64_t> ReadCount(const QString &text);
// A number of seconds above 0, with a point: "2.5".
std::optional<double> ReadSeconds(const QString &text);
inline constexpr qint32 kMaxBaud = 2'147'483'647;
// A baud rate: a whole number from 1 to kMaxBaud; the failure says why the text is none.
Result<qint32> ReadBaud(const QString &text);
// The whole text is one number: a sign, digits with at most one point, an exponent ("-1.5e3").
bool IsNumber(const QString &text);

// The channels' names from a panel settings file saved with File > Save (--names); no names for
// an empty path. Fails with why the file cannot be loaded.
Result<ChannelNames> NamesFromSettings(const QString &settingsPath);

} // namespace sdx::cli
