// sdx stream: every frame as it crosses the line, one a line on standard output, for a pipe into
// another program; from the program that holds the port when there is one, else from the port.

#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "record/csv_recorder.h"
#include "service/line_protocol.h"
#include "signals/exit_signals.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

namespace sdx::cli {
namespace {

// How far the lines may lag behind the line when they come slowly.
constexpr int kFlushIntervalMs = 20;

// The option names given here must match the strings RunStream looks up, as it does with "format".
CommandInfo streamInfo()
{
    return {
        QStringLiteral("stream"),
        QStringLiteral("--port NAME|PATH [--baud N] [--format csv|json]"),
        QStringLiteral(
            "Prints every frame received and sent on a serial line as it comes, one a line,\n"
            "until Ctrl+C, SIGTERM or the end of the reader of its output. When another sdx\n"
            "holds the port (the window, or sdx record), the frames come through that\n"
            "program, which keeps the port; otherwise sdx stream opens the port itself at\n"
            "--baud and serves it to other programs in turn.\n"
            "\n"
            "csv (the default) is the recording's format, a header row first (see sdx record);\n"
            "json is one object a line, as the line service writes it:\n"
            "  {\"in\":[21.5,-2],\"t\":81234999,\"unix\":1766700000123888}\n"
            "with the times in microseconds, on the monotonic clock and since 1970, and\n"
            "{\"event\":\"lost\",...}, {\"event\":\"back\",...}, {\"missed\":N} between them;\n"
            "a mark (sdx mark) is {\"mark\":\"TEXT\",\"t\":...,\"unix\":...} in json, a\n"
            "\"mark\" row in csv."),
        {PortOption(),
         {QStringLiteral("baud"), QStringLiteral("N"),
          QStringLiteral("The baud rate to open the port at when no program holds it; when "
                         "one does, a rate other than its own is refused.")},
         {QStringLiteral("format"), QStringLiteral("csv|json"),
          QStringLiteral("What a line is: a CSV row (the default) or a JSON object.")}},
        {}};
}

// The frames as the line service's JSON lines, in pieces on standard output.
class JsonPrinter : public QObject, public FrameListener, public SentListener {
public:
    // failed is called for each check that fails, from a listener call or from the timer, so it
    // must bear repeated calls.
    JsonPrinter(RecordStart clock, std::function<void(const Status &)> failed)
        : output_(RecordOutput::adopt(STDOUT_FILENO, QStringLiteral("standard output"))),
          clock_(clock), failed_(std::move(failed))
    {
        flushTimer_.setInterval(kFlushIntervalMs);
        // Flushes what a quiet line left pending, and reports a failed flush the same way as a
        // failed write.
        connect(&flushTimer_, &QTimer::timeout, this, [this] { check(output_.flush()); });
        flushTimer_.start();
    }

    // All frames of a batch get the batch's single receipt time, so three frames that came
    // together print the same t. The output is checked once, after the last of them.
    void framesReceived(const FrameBatch &batch) override
    {
        for (const Frame &frame : batch.frames)
            service::AppendFrameLine(output_.pending(), Direction::Received, frame.values(),
                                     batch.receivedAt, clock_);
        check(output_.written());
    }
    void frameSent(const SentFrame &frame) override
    {
        service::AppendFrameLine(output_.pending(), Direction::Sent, frame.values.values(),
                                 frame.sentAt, clock_);
        check(output_.written());
    }
    // The text is appended as given with nothing added, so it must bring its own line end.
    void line(QByteArrayView text)
    {
        output_.pending().append(text.data(), std::size_t(text.size()));
        check(output_.written());
    }
    Status close() { return output_.close(); }
    bool readerGone() const { return output_.readerGone(); }
    const RecordStart &clock() const { return clock_; }

private:
    void check(const Status &status)
    {
        if (!status)
            failed_(status);
    }

    RecordOutput output_;
    RecordStart clock_;
    std::function<void(const Status &)> failed_;
    QTimer flushTimer_;
};

} // namespace

// Runs until something asks the event loop to exit, and returns the command's exit status.
// Arguments are checked first, then the port is opened, the output started and the listeners
// added; the loop then delivers frames to either recorder or json, not to both. After the loop the
// listeners come off, the output is closed, and the session last.
int RunStream(const QStringList &arguments)
{
    const CommandInfo info = streamInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Arguments &parsed = std::get<Arguments>(read);
    const Result<LineOptions> lineOptions = ReadLineOptions(parsed, false);
    if (!lineOptions)
        return messages.usage(lineOptions.reason());
    const QString format = parsed.value(QStringLiteral("format")).value_or(QStringLiteral("csv"));
    // Checked before the port is opened, so a mistyped format leaves the line and the output
    // untouched.
    if (format != u"csv" && format != u"json")
        return messages.usage(
            QStringLiteral("invalid format '%1': csv or json is needed").arg(format));

    // Locals are destroyed in reverse order, so this outlives the session opened next.
    ExitSignals exitSignals;
    Result<std::unique_ptr<LineSession>> line = OpenLine(*lineOptions);
    if (!line)
        return messages.failure(line.reason());
    LineSession &session = **line;
    if (!session.serviceProblem().isEmpty())
        messages.note(session.serviceProblem());

    // The receiver of the connections below. It is destroyed before the session and exitSignals,
    // which drops those connections, so neither can call a lambda whose captured locals are gone.
    QObject context;
    // An empty reason ends the command as a success. Any other gives the failure status without a
    // message; the close after the loop prints one if it reports an error too.
    const auto failed = [&](const Status &status) {
        QCoreApplication::exit(status.reason().isEmpty() ? kExitOk : kExitFailure);
    };
    // Started only for csv; for json it stays idle and is not added as a listener.
    CsvRecorder recorder;
    std::unique_ptr<JsonPrinter> json;
    FrameListener *frames = &recorder;
    SentListener *sent = &recorder;
    if (format == u"json") {
        json = std::make_unique<JsonPrinter>(RecordStart::now(), failed);
        frames = json.get();
        sent = json.get();
    } else if (Status started = recorder.start(
                   RecordOutput::adopt(STDOUT_FILENO, QStringLiteral("standard output")),
                   session.names());
               !started) {
        // Reached only when the csv recording, begun in the condition above, could not start.
        return messages.failure(started.reason());
    }
    // A reader that closed its end is a normal end, without a message; for other failures
    // messages.failure supplies the status.
    QObject::connect(&recorder, &CsvRecorder::failed, &context, [&](const QString &reason) {
        QCoreApplication::exit(recorder.readerGone() ? kExitOk : messages.failure(reason));
    });
    // JSON from a holder is its own lines, passed on as they come.
    const bool relayed = json && session.relayLines([&](QByteArrayView text) { json->line(text); });
    session.received().addListener(frames);
    session.sent().addListener(sent);

    const auto event = [&](service::LineEventKind kind) {
        const LineTime now = LineClock::now();
        // Relayed lines come as the holder wrote them, so adding one here could tell the same
        // event twice.
        if (relayed)
            return;
        // In csv a Closing event writes nothing, as it matches neither of the recorder's branches.
        if (json)
            json->line(service::EventLine(kind, now, json->clock()));
        else if (kind == service::LineEventKind::Lost)
            recorder.lineLost(now);
        else if (kind == service::LineEventKind::Back)
            recorder.lineBack(now);
    };
    QObject::connect(&session, &LineSession::lost, &context,
                     [&] { event(service::LineEventKind::Lost); });
    QObject::connect(&session, &LineSession::back, &context,
                     [&] { event(service::LineEventKind::Back); });
    QObject::connect(&session, &LineSession::ended, &context, [&] {
        event(service::LineEventKind::Closing);
        QCoreApplication::exit(kExitOk);
    });
    // A mark keeps the time it came with, while an event is stamped when its signal arrives.
    QObject::connect(&session, &LineSession::marked, &context,
                     [&](const QString &text, LineTime at) {
                         if (relayed)
                             return;
                         if (json)
                             json->line(service::MarkLine(text, at, json->clock()));
                         else
                             recorder.mark(text, at);
                     });
    // Not skipped when relayed. In csv the count goes out as a note and not as a row. The
    // parameter hides the listener pointer of the same name.
    QObject::connect(&session, &LineSession::missed, &context, [&](quint64 frames) {
        if (json)
            json->line(service::MissedLine(frames));
        else
            messages.note(
                QStringLiteral("%1 frames missed: this program read too slowly").arg(frames));
    });
    // The signal only ends the event loop, so the steps after exec still run and the output is
    // closed.
    QObject::connect(&exitSignals, &ExitSignals::received, &context,
                     [] { QCoreApplication::exit(kExitOk); });

    // exec returns the status given to exit, kExitOk after Ctrl+C for example; a failed close
    // below can still replace it.
    int status = QCoreApplication::exec();
    // Both listeners come off first, so no frame is handed to a closed output.
    session.received().removeListener(frames);
    session.sent().removeListener(sent);
    const Status closed = json ? json->close() : recorder.stop();
    // Asked after the close, which may itself find the reader gone; its failure is then not
    // reported.
    const bool readerGone = json ? json->readerGone() : recorder.readerGone();
    if (!closed && !readerGone)
        status = messages.failure(closed.reason());
    session.close();
    return status;
}

} // namespace sdx::cli
