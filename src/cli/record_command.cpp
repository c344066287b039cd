// sdx record: the frames that arrive, as the CSV recording, until a count, a time or a signal.

#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "record/csv_recorder.h"
#include "settings/settings_file.h"
#include "signals/exit_signals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace sdx::cli {
namespace {

// The option names spelled here are the keys that readOptions looks up later, so renaming one
// means changing both places. PortOption and BaudOption are shared with the other commands and are
// read by ReadLineOptions.
CommandInfo recordInfo()
{
    return {
        QStringLiteral("record"),
        QStringLiteral("--port NAME|PATH --baud N [--count N | --seconds S]\n"
                       "                  [--output FILE] [--names FILE]"),
        QStringLiteral(
            "Records the frames that arrive on a serial line as CSV (RFC 4180): a header row,\n"
            "then one row per frame with the wall-clock time (ISO 8601, with milliseconds and\n"
            "the offset from UTC), the seconds since the start, the direction \"in\", the number\n"
            "of values and the ten values, with a point as the decimal separator. Without\n"
            "--output the rows go to standard output.\n"
            "\n"
            "The recording ends after --count frames, after --seconds, or with Ctrl+C or SIGTERM,\n"
            "with every row written. A device that goes away ends nothing: a \"lost\" row notes\n"
            "it, the port is opened again as soon as it is back, and a \"back\" row notes that.\n"
            "\n"
            "Frames sent meanwhile by other programs through this one (sdx send) are \"out\" "
            "rows.\n"
            "When another sdx holds the port, the recording is made from that program's line, "
            "with\n"
            "its frames both ways, and ends when that program closes the port."),
        {PortOption(),
         BaudOption(),
         {QStringLiteral("count"), QStringLiteral("N"), QStringLiteral("End after N frames.")},
         {QStringLiteral("seconds"), QStringLiteral("S"),
          QStringLiteral("End after S seconds (such as 2.5).")},
         {QStringLiteral("output"), QStringLiteral("FILE"),
          QStringLiteral("Write the CSV to FILE, created anew; '-' is standard output.")},
         {QStringLiteral("names"), QStringLiteral("FILE"),
          QStringLiteral("Name the channels as in a panel settings file that the window saved "
                         "(File > Save); without it they are \"channel 1\" to \"channel 10\".")}},
        {}};
}

// What readOptions has checked; RunRecord uses it without testing the values again.
struct RecordOptions {
    LineOptions line;
    // Zero stands for no --count, since a count given by the user has to be above 0. It goes to
    // the recorder's incoming limit as it is.
    std::uint64_t count = 0;
    // Empty when --seconds is not given, and then no timer is set up at all.
    std::optional<double> seconds;
    // Never empty after readOptions: "-" takes the place of a missing option.
    QString output;
    QString names;
};

// Stops at the first problem and returns its reason, which RunRecord reports as a usage error
// before any port or file is touched.
Result<RecordOptions> readOptions(const Arguments &arguments)
{
    RecordOptions options;
    Result<LineOptions> line = ReadLineOptions(arguments);
    if (!line)
        return Result<RecordOptions>::failure(line.reason());
    options.line = *line;
    // Tested before either value is read, so giving both options gets this message even if one of
    // the values is malformed too.
    if (arguments.has(QStringLiteral("count")) && arguments.has(QStringLiteral("seconds")))
        return Result<RecordOptions>::failure(
            QStringLiteral("options '--count' and '--seconds' cannot be given together"));
    if (const auto text = arguments.value(QStringLiteral("count"))) {
        const std::optional<std::uint64_t> count = ReadCount(*text);
        if (!count)
            return Result<RecordOptions>::failure(
                QStringLiteral("invalid count '%1': a whole number above 0 is needed").arg(*text));
        options.count = *count;
    }
    if (const auto text = arguments.value(QStringLiteral("seconds"))) {
        options.seconds = ReadSeconds(*text);
        if (!options.seconds)
            return Result<RecordOptions>::failure(
                QStringLiteral("invalid number of seconds '%1': a number above 0 is needed, "
                               "with a point")
                    .arg(*text));
    }
    // A missing option becomes "-", while an option given with an empty value stays empty and is
    // refused by the next test.
    options.output = arguments.value(QStringLiteral("output")).value_or(QStringLiteral("-"));
    if (options.output.isEmpty())
        return Result<RecordOptions>::failure(QStringLiteral("option '--output' needs a file"));
    options.names = arguments.value(QStringLiteral("names")).value_or(QString());
    return options;
}

// Only the exact text "-" selects standard output, whose descriptor is already open and is
// adopted; other text is a path to create. A file really called "-" can still be reached as "./-".
Result<RecordOutput> openOutput(const QString &output)
{
    if (output == u"-")
        return RecordOutput::adopt(STDOUT_FILENO, QStringLiteral("standard output"));
    return RecordOutput::create(output);
}

// One hour for a single shot of the timer, far below the largest int, so the cast in endAfter's
// arm loses nothing.
constexpr qint64 kLongestWaitMs = 3'600'000;

// Ends the event loop once the time is up, however long that is: a timer counts in milliseconds
// of an int, which is less than a month.
void endAfter(double seconds, QObject *context)
{
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Seconds are rounded to whole milliseconds: 2.5 becomes 2500. The deadline is shared because
    // both lambdas go on using it after endAfter has returned.
    const auto deadline
        = std::make_shared<QDeadlineTimer>(std::llround(seconds * 1000.0), Qt::PreciseTimer);
    // Waits for the rest of the time or one hour, whichever is shorter. For 9000 seconds the shots
    // are 3,600,000, 3,600,000 and 1,800,000 ms.
    const auto arm = [timer, deadline] {
        timer->start(int(std::min(deadline->remainingTime(), kLongestWaitMs)));
    };
    // The deadline decides, not the timer: a shot that ends before it, as each hourly one does in
    // a long recording, only arms the next.
    QObject::connect(timer, &QTimer::timeout, context, [deadline, arm] {
        if (deadline->hasExpired())
            QCoreApplication::exit(kExitOk);
        else
            arm();
    });
    arm();
}

// Asks about standard error because the notes go there; standard output may be carrying the CSV
// into a file or pipe.
bool interactive()
{
    return ::isatty(STDERR_FILENO) == 1;
}

// The line going and coming back, as rows of the recording and notes on the standard error, and
// its marks as rows.
class LineNotes : public LineListener {
public:
    // Registers itself with the line, and the destructor takes it off again, so the session has to
    // outlive this object. A copy would not be registered, which is why copying is deleted.
    LineNotes(LineSession &session, CsvRecorder &recorder, const Messages &messages)
        : session_(session), recorder_(recorder), messages_(messages)
    {
        session_.line().addLineListener(this);
    }
    ~LineNotes() { session_.line().removeLineListener(this); }
    LineNotes(const LineNotes &) = delete;
    LineNotes &operator=(const LineNotes &) = delete;

    // Called by the line itself, and also by RunRecord for a shared line. The row carries the time
    // passed in, not the time of writing.
    void lineLost(LineTime at) override
    {
        recorder_.lineLost(at);
        messages_.note(QStringLiteral("%1 went away; the recording goes on and waits for it")
                           .arg(session_.portName()));
    }
    void lineBack(LineTime at) override
    {
        recorder_.lineBack(at);
        messages_.note(QStringLiteral("%1 is back").arg(session_.portName()));
    }
    // A mark becomes a row only; nothing is told on standard error.
    void lineMarked(const QString &text, LineTime at) override { recorder_.mark(text, at); }

private:
    // The three references are borrowed from RunRecord, which declares their objects before this
    // one, so they are destroyed after it.
    LineSession &session_;
    CsvRecorder &recorder_;
    const Messages &messages_;
};

} // namespace

// Everything that can be refused is checked first, then the line, the output and the recorder are
// set up in that order. The event loop does the recording, and the handlers connected here end it
// with the exit status.
int RunRecord(const QStringList &arguments)
{
    const CommandInfo info = recordInfo();
    const Messages messages(info);
    // An int in the variant means that the command is already over and holds its exit status;
    // otherwise the parsed arguments are there.
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Arguments &parsed = std::get<Arguments>(read);
    const Result<RecordOptions> options = readOptions(parsed);
    if (!options)
        return messages.usage(options.reason());
    // Read before the line is opened, so an unusable settings file ends the command without
    // touching the port.
    const Result<ChannelNames> names = NamesFromSettings(options->names);
    if (!names)
        return messages.failure(names.reason());

    // Declared ahead of the line and the recorder, so it is destroyed after them.
    ExitSignals exitSignals;
    Result<std::unique_ptr<LineSession>> line = OpenLine(options->line);
    if (!line)
        return messages.failure(line.reason());
    LineSession &session = **line;
    // Opened only once the line is, so a port that cannot be opened leaves an existing file of
    // that name as it was.
    Result<RecordOutput> output = openOutput(options->output);
    if (!output)
        return messages.failure(output.reason());

    CsvRecorder recorder;
    recorder.setIncomingLimit(options->count);
    // Both directions are listened to: frames sent by other programs through this one have to
    // appear as "out" rows.
    session.received().addListener(&recorder);
    session.sent().addListener(&recorder);
    session.setNames(*names);
    if (Status started = recorder.start(std::move(output.value()), *names); !started)
        return messages.failure(started.reason());

    // The receiver of the connections below and the parent of the timer. It is declared after the
    // session and the recorder, so the connections are cut before those are destroyed.
    QObject context;
    QObject::connect(&recorder, &CsvRecorder::finished, &context,
                     [] { QCoreApplication::exit(kExitOk); });
    // A reader that has gone, as in a pipe into head, is an ordinary end without a message; any
    // other failure is told and sets the exit status.
    QObject::connect(&recorder, &CsvRecorder::failed, &context, [&](const QString &reason) {
        QCoreApplication::exit(recorder.readerGone() ? kExitOk : messages.failure(reason));
    });
    QObject::connect(&exitSignals, &ExitSignals::received, &context,
                     [] { QCoreApplication::exit(kExitOk); });
    LineNotes notes(session, recorder, messages);
    // A shared line's events come from the program holding it.
    if (session.shared()) {
        // These signals carry no time, so the moment is taken here, on arrival.
        QObject::connect(&session, &LineSession::lost, &context,
                         [&] { notes.lineLost(LineClock::now()); });
        QObject::connect(&session, &LineSession::back, &context,
                         [&] { notes.lineBack(LineClock::now()); });
    }
    QObject::connect(&session, &LineSession::ended, &context, [&] {
        messages.note(QStringLiteral("the program holding %1 closed it").arg(session.portName()));
        QCoreApplication::exit(kExitOk);
    });
    // Started after the recorder, so the time spent opening the port does not count towards
    // --seconds.
    if (options->seconds)
        endAfter(*options->seconds, &context);
    if (interactive())
        messages.note(QStringLiteral("recording %1 at %2 baud to %3; Ctrl+C ends it")
                          .arg(session.portName())
                          .arg(options->line.baud)
                          .arg(recorder.outputName()));

    int status = QCoreApplication::exec();
    // The listeners come off before the recorder is stopped, so no frame reaches it afterwards.
    session.received().removeListener(&recorder);
    session.sent().removeListener(&recorder);
    // A failure to finish the file replaces even a good status from the loop, unless the reader is
    // simply gone.
    if (Status stopped = recorder.stop(); !stopped && !recorder.readerGone())
        status = messages.failure(stopped.reason());
    session.close();
    // Counts the incoming rows only; "out" rows, marks and lost or back rows are not in this
    // number.
    if (interactive())
        messages.note(QStringLiteral("%1 frames recorded").arg(recorder.incomingRows()));
    return status;
}

} // namespace sdx::cli
