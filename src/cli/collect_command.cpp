// sdx collect: a number of incoming frames in the data log format of the window's Collect Data,
// for the scripts that read those files; any count, with no dialog.

#include "collect/log_file.h"
#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "signals/exit_signals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <functional>

namespace sdx::cli {
namespace {

// How long logged lines may wait in memory before they reach the file.
constexpr int kFlushIntervalMs = 200;

CommandInfo collectInfo()
{
    // The line breaks inside the description are not the printed ones: printHelp joins and rewraps
    // a paragraph unless it starts with two blanks.
    return {QStringLiteral("collect"),
            QStringLiteral("--port NAME|PATH --baud N --count N --output FILE"),
            QStringLiteral(
                "Logs N incoming frames to FILE in the format of the window's Collect Data: the\n"
                "header line \"Tavrel Serial Data collected on <date> at <time>\", an empty line,\n"
                "then one line per frame with each value's text followed by a blank (an empty\n"
                "line for an unusable frame), every line ended by CR LF. Dates and numbers follow\n"
                "the locale, as in the window. Any count is taken. Ctrl+C or SIGTERM ends the log\n"
                "early with the lines so far. When another sdx holds the port, the frames come\n"
                "through that program, and the log ends when it closes the port."),
            {PortOption(),
             BaudOption(),
             {QStringLiteral("count"), QStringLiteral("N"),
              QStringLiteral("The number of frames to log.")},
             {QStringLiteral("output"), QStringLiteral("FILE"),
              QStringLiteral("The log file, created anew.")}},
            {}};
}

// Every frame becomes a line until the count is logged; ended() then says how it went.
class LogRecorder : public FrameListener {
public:
    // The log is held by reference and must outlive the recorder. count must be above 0, which
    // ReadCount ensures: with 0 the check in framesReceived would return at once and ended would
    // never run.
    LogRecorder(LogFile &log, std::uint64_t count, std::function<void(const Status &)> ended)
        : log_(log), count_(count), ended_(std::move(ended))
    {}

    void framesReceived(const FrameBatch &batch) override
    {
        for (const Frame &frame : batch.frames) {
            // A batch may hold more frames than are still wanted, and more batches may come before
            // the event loop has ended, so the surplus is dropped here.
            if (logged_ == count_)
                return;
            if (Status appended = log_.append(frame); !appended) {
                // Marks the recorder as finished so that later frames don't touch the failed log
                // and ended_ isn't called again. From here on logged() no longer tells the number
                // of lines written.
                logged_ = count_;
                ended_(appended);
                return;
            }
            // The log is closed before the end is reported, so an error that shows only on closing
            // still reaches the exit status.
            if (++logged_ == count_)
                ended_(log_.close());
        }
    }

    std::uint64_t logged() const { return logged_; }

private:
    LogFile &log_;
    std::uint64_t count_;
    std::uint64_t logged_ = 0;
    std::function<void(const Status &)> ended_;
};

} // namespace

int RunCollect(const QStringList &arguments)
{
    const CommandInfo info = collectInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    // An int means that ReadArguments has already printed the help or the usage error, and it is
    // the exit status to return.
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Arguments &parsed = std::get<Arguments>(read);
    const Result<LineOptions> lineOptions = ReadLineOptions(parsed);
    if (!lineOptions)
        return messages.usage(lineOptions.reason());
    const std::optional<QString> countText = parsed.value(QStringLiteral("count"));
    if (!countText)
        return messages.usage(QStringLiteral("option '--count' is required"));
    const std::optional<std::uint64_t> count = ReadCount(*countText);
    if (!count)
        return messages.usage(
            QStringLiteral("invalid count '%1': a whole number above 0 is needed").arg(*countText));
    // A missing --output and an empty one, as in --output=, both end up as an empty path and are
    // refused alike.
    const QString path = parsed.value(QStringLiteral("output")).value_or(QString());
    if (path.isEmpty())
        return messages.usage(QStringLiteral("option '--output' is required"));

    ExitSignals exitSignals;
    // The line is opened before the log, so a port that can't be opened leaves an existing file at
    // path as it was.
    Result<std::unique_ptr<LineSession>> line = OpenLine(*lineOptions);
    if (!line)
        return messages.failure(line.reason());
    LineSession &session = **line;
    LogFile log;
    if (Status opened = log.open(path, LogHeader(QDateTime::currentDateTime())); !opened)
        return messages.failure(opened.reason());

    LogRecorder recorder(log, *count, [&messages](const Status &status) {
        QCoreApplication::exit(status ? kExitOk : messages.failure(status.reason()));
    });
    session.received().addListener(&recorder);
    // flushTimer is also the context object of the connections below. As it is declared after the
    // log, the recorder and the session, it is destroyed before them, and the lambdas that refer
    // to them are disconnected in time.
    QTimer flushTimer;
    QObject::connect(&flushTimer, &QTimer::timeout, &flushTimer, [&] {
        if (Status flushed = log.flush(); !flushed)
            QCoreApplication::exit(messages.failure(flushed.reason()));
    });
    flushTimer.start(kFlushIntervalMs);
    QObject::connect(&exitSignals, &ExitSignals::received, &flushTimer,
                     [] { QCoreApplication::exit(kExitOk); });
    // Losing the port doesn't end the log: the event loop goes on, and the frames logged so far
    // still count. Only ended, further down, quits.
    QObject::connect(&session, &LineSession::lost, &flushTimer, [&] {
        messages.note(QStringLiteral("%1 went away; the log goes on and waits for it")
                          .arg(session.portName()));
    });
    QObject::connect(&session, &LineSession::back, &flushTimer,
                     [&] { messages.note(QStringLiteral("%1 is back").arg(session.portName())); });
    QObject::connect(&session, &LineSession::ended, &flushTimer, [&] {
        messages.note(QStringLiteral("the program holding %1 closed it").arg(session.portName()));
        QCoreApplication::exit(kExitOk);
    });

    int status = QCoreApplication::exec();
    // The recorder is taken off before the log is closed, so no frame can be appended to a closed
    // log.
    session.received().removeListener(&recorder);
    // Covers the ends that come before the count is reached, such as a signal. A close error
    // replaces only a successful status, so an earlier failure isn't reported a second time.
    if (Status closed = log.close(); !closed && status == kExitOk)
        status = messages.failure(closed.reason());
    // An early end is still a success: with --count 100 and 40 frames logged, the note says 40 of
    // 100 and the exit status stays 0.
    if (status == kExitOk && recorder.logged() < *count)
        messages.note(QStringLiteral("ended early: %1 of %2 frames logged")
                          .arg(recorder.logged())
                          .arg(*count));
    session.close();
    return status;
}

} // namespace sdx::cli
