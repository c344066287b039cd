// sdx sequence: the frames of a sequence file, each at its time, and with --record the answer in
// the same CSV as the frames sent.

#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "protocol/outgoing_frame.h"
#include "protocol/sent_frames.h"
#include "record/csv_recorder.h"
#include "sequence/sequence_run.h"
#include "settings/settings_file.h"
#include "signals/exit_signals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace sdx::cli {
namespace {

// How long the line may take, after the last frame, to take the frames still waiting.
constexpr int kDrainTimeoutMs = 10'000;
// Late frames told one by one; those after are counted and told at the end.
constexpr std::uint64_t kLateNotes = 10;

// The defaults named in this text (5 ms, continue, stop) are not set in this file: readOptions
// leaves SequenceRun::Choices as it is when an option is missing. The text has to follow those
// defaults if they change.
CommandInfo sequenceInfo()
{
    return {
        QStringLiteral("sequence"),
        QStringLiteral("--port NAME|PATH --baud N [--record FILE] [--names FILE]\n"
                       "                    [--late-ms MS] [--on-late continue|stop]\n"
                       "                    [--on-lost stop|wait] FILE"),
        QStringLiteral(
            "Sends the frames of a sequence file, each at its time from the start: steps, ramps\n"
            "and holds written as CSV, with a time column in seconds and up to ten slot columns\n"
            "(an empty cell is a slot not sent). The out rows of a recording are a sequence too.\n"
            "The whole file is checked before anything is sent; a malformed file is refused with\n"
            "its line and the reason. Times count from the start on the monotonic clock, so the\n"
            "sequence never drifts.\n"
            "\n"
            "With --record, every frame sent and every frame received goes into one CSV\n"
            "recording, the sent ones with the moment they were handed to the line. Ctrl+C or\n"
            "SIGTERM stops the sequence, with every row written.\n"
            "\n"
            "When another sdx holds the port, the frames go through its queue and --record has\n"
            "both ways on its clock; it closing the port, or running a sequence of its own,\n"
            "stops this one. While this sequence holds the port, other senders are refused."),
        {PortOption(),
         BaudOption(),
         {QStringLiteral("record"), QStringLiteral("FILE"),
          QStringLiteral("Record both ways to FILE as CSV, created anew; '-' is standard output.")},
         {QStringLiteral("names"), QStringLiteral("FILE"),
          QStringLiteral("Name the recording's channels as in a panel settings file (File > "
                         "Save); without it the outgoing names are the sequence's column names.")},
         {QStringLiteral("late-ms"), QStringLiteral("MS"),
          QStringLiteral("A frame handed to the line more than MS milliseconds after its time is "
                         "late (5 unless given).")},
         {QStringLiteral("on-late"), QStringLiteral("continue|stop"),
          QStringLiteral("What a late frame, or one the device does not take, does: tells and "
                         "goes on (continue, the default), or stops the sequence (stop).")},
         {QStringLiteral("on-lost"), QStringLiteral("stop|wait"),
          QStringLiteral("What a device that goes away does: stops the sequence (stop, the "
                         "default), or pauses it until the device is back (wait).")}},
        QStringLiteral("FILE  the sequence file (see 'man sdx', SEQUENCE FILE)")};
}

// The checked command line. RunSequence tests the record field for being empty to tell whether a
// recording is wanted.
struct SequenceOptions {
    LineOptions line;
    QString file;
    QString record;
    QString names;
    // Starts with the defaults of SequenceRun::Choices; readOptions overwrites only the fields
    // whose options were given.
    SequenceRun::Choices choices;
};

// Checks the form of the command line only and opens no file; CheckSequence reads the sequence
// file afterwards. The first problem found is the one reported.
Result<SequenceOptions> readOptions(const Arguments &arguments)
{
    using R = Result<SequenceOptions>;
    SequenceOptions options;
    Result<LineOptions> line = ReadLineOptions(arguments);
    if (!line)
        return R::failure(line.reason());
    options.line = *line;
    // Exactly one operand is accepted, with separate messages for none and for several.
    if (arguments.operands().size() != 1)
        return R::failure(arguments.operands().isEmpty()
                              ? QStringLiteral("the sequence file is missing")
                              : QStringLiteral("one sequence file at a time, not %1")
                                    .arg(arguments.operands().size()));
    options.file = arguments.operands().first();
    options.record = arguments.value(QStringLiteral("record")).value_or(QString());
    // A missing option and an empty value both leave the field empty, so has() is needed to tell
    // them apart and refuse the second.
    if (arguments.has(QStringLiteral("record")) && options.record.isEmpty())
        return R::failure(QStringLiteral("option '--record' needs a file"));
    options.names = arguments.value(QStringLiteral("names")).value_or(QString());
    if (const auto text = arguments.value(QStringLiteral("late-ms"))) {
        // ReadSeconds serves here as a reader of positive decimal numbers; the value stays in
        // milliseconds. The next test refuses more than 3,600,000, which is one hour.
        const std::optional<double> ms = ReadSeconds(*text);
        if (!ms || *ms > 3'600'000)
            return R::failure(QStringLiteral("invalid number of milliseconds '%1': a number above "
                                             "0, with a point")
                                  .arg(*text));
        // A millisecond is 1e6 nanoseconds, so 2.5 becomes 2,500,000 and fractions of a
        // millisecond are kept.
        options.choices.lateAfter = std::chrono::nanoseconds(std::llround(*ms * 1e6));
    }
    if (const auto text = arguments.value(QStringLiteral("on-late"))) {
        // The words are compared exactly, so "Stop" is refused. After this test only two values
        // are left, and the choice below needs to ask for just one of them.
        if (*text != u"continue" && *text != u"stop")
            return R::failure(
                QStringLiteral("invalid '--on-late %1': continue or stop").arg(*text));
        options.choices.onLate
            = *text == u"stop" ? SequenceRun::OnLate::Stop : SequenceRun::OnLate::Continue;
    }
    if (const auto text = arguments.value(QStringLiteral("on-lost"))) {
        if (*text != u"stop" && *text != u"wait")
            return R::failure(QStringLiteral("invalid '--on-lost %1': stop or wait").arg(*text));
        // The word "wait" on the command line is OnLost::Pause in the run.
        options.choices.onLost
            = *text == u"wait" ? SequenceRun::OnLost::Pause : SequenceRun::OnLost::Stop;
    }
    return options;
}

// Without a settings file, the sent channels are named by the sequence file's header.
Result<ChannelNames> channelNames(const QString &settingsPath, const SequenceLayout &layout)
{
    // An empty path is passed on too, and its result is the base that the header's names are
    // written over. With a settings file given, the header's names are not used.
    Result<ChannelNames> names = NamesFromSettings(settingsPath);
    if (names && settingsPath.isEmpty()) {
        // Only outgoing names are replaced, by position: a layout with three names sets the first
        // three and leaves the others, and the incoming names, as they were.
        for (qsizetype i = 0; i < layout.names.size(); ++i)
            names.value().outgoing[std::size_t(i)] = layout.names[i];
    }
    return names;
}

// Runs the event loop until the serial control has handed every byte on, for a bounded time.
bool awaitWritten(CommControl &comm)
{
    // A closed port takes no more bytes and an empty queue needs no waiting; in both cases a loop
    // started here could run until the timeout for nothing.
    if (!comm.portOpen() || comm.queuedBytes() == 0)
        return true;
    QTimer timeout;
    timeout.setSingleShot(true);
    // The timer is the context, so this connection ends with the function.
    QObject::connect(&comm, &CommControl::outputWritten, &timeout,
                     [] { QCoreApplication::exit(kExitOk); });
    QObject::connect(&timeout, &QTimer::timeout, &timeout,
                     [] { QCoreApplication::exit(kExitFailure); });
    timeout.start(kDrainTimeoutMs);
    // The exit code of this inner loop is the answer. The signal handler of RunSequence is still
    // connected meanwhile, so Ctrl+C during the wait ends it with kExitOk as well, and no timeout
    // is reported.
    return QCoreApplication::exec() == kExitOk;
}

// Standard error is tested because the notes go there, even when the CSV goes to standard output.
bool interactive()
{
    return ::isatty(STDERR_FILENO) == 1;
}

// What the run tells while it goes: late frames, the line, the end.
struct RunNotes {
    const Messages &messages;
    // Goes up with each late or unsent frame, also after the notes have stopped.
    std::uint64_t told = 0;

    void late(const LateFrame &frame)
    {
        // The count is raised before the test, so frames 1 to 10 are told and the eleventh is the
        // first to return here.
        if (++told > kLateNotes)
            return;
        const QString where = QStringLiteral("frame %1 (line %2, due at %3)")
                                  .arg(frame.number)
                                  .arg(frame.line)
                                  .arg(DurationText(frame.due));
        // The run reports two cases through the same signal: a frame that went out after its time,
        // and one that was not sent at all and has a reason instead of a lateness.
        messages.note(
            frame.sent ? QStringLiteral("%1 went out %2 late").arg(where, LatenessText(frame.late))
                       : QStringLiteral("%1 was not sent: %2").arg(where, frame.reason));
        // Only the tenth call gets here with this value, so the remark appears once, straight
        // after the last frame told.
        if (told == kLateNotes)
            messages.note(QStringLiteral("further late frames are counted, not told"));
    }
};

} // namespace

// The file is checked and the names are settled before the line is opened; then the recorder and
// the run are joined to the session through signals. After the event loop the order matters: wait
// for queued bytes, let other senders in again, finish the recording, close the line.
int RunSequence(const QStringList &arguments)
{
    const CommandInfo info = sequenceInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Result<SequenceOptions> options = readOptions(std::get<Arguments>(read));
    if (!options)
        return messages.usage(options.reason());
    // Reads the whole file before a port is opened, so a malformed one sends nothing. The summary
    // is used again for the channel names, for starting the run and for the notes.
    const Result<SequenceSummary> summary = CheckSequence(options->file);
    if (!summary)
        return messages.failure(summary.reason());
    const Result<ChannelNames> names = channelNames(options->names, summary->layout);
    if (!names)
        return messages.failure(names.reason());

    // Declared before the line, the recorder and the run, so it is destroyed after them.
    ExitSignals exitSignals;
    Result<std::unique_ptr<LineSession>> line = OpenLine(options->line);
    if (!line)
        return messages.failure(line.reason());
    LineSession &session = **line;
    SentFrames &sent = session.line().sent();
    // Exists without --record too, because the handlers below refer to it. It is started only in
    // the branch that follows, and recording() is asked before it is stopped at the end.
    CsvRecorder recorder;
    if (!options->record.isEmpty()) {
        // Created after the sequence file has passed its check and the line is open, so neither of
        // those failures replaces an earlier recording.
        Result<RecordOutput> output
            = options->record == u"-" ? Result<RecordOutput>(
                  RecordOutput::adopt(STDOUT_FILENO, QStringLiteral("standard output")))
                                      : RecordOutput::create(options->record);
        if (!output)
            return messages.failure(output.reason());
        // Joined before the run starts, so that the first frame sent is already recorded.
        session.received().addListener(&recorder);
        sent.addListener(&recorder);
        if (Status started = recorder.start(std::move(output.value()), *names); !started)
            return messages.failure(started.reason());
    }

    CommControl &comm = session.comm();
    session.setNames(*names);
    // On a shared line each frame goes through the holder's queue, and the holder's answer tells
    // whether it was taken; the recording then has the frames as the holder reports them.
    SequenceRun run([&](QByteArrayView, const Frame &values, LineTime) {
        // The run's encoded bytes and its time are not used; the frame is built again from its
        // values. On a line of its own it goes through sendHeld, because holdSending is in force
        // there while the sequence runs.
        return session.shared() ? session.send(values.values())
                                : session.line().sendHeld(OutgoingFrame::of(values.values()));
    });
    RunNotes notes{messages};
    // Holds the result of the command apart from the event loop: the handlers leave the loop with
    // kExitOk and put a failure in here, so the value returned by exec is not looked at.
    int status = kExitOk;
    // Declared after everything the lambdas refer to, so it is destroyed first and cuts the
    // connections while those objects still exist.
    QObject context;
    // The holder's refusal is recognised by its text, the same SequenceRunningWords() that is
    // given to holdSending below. Any other refused frame is only noted here, and --on-late
    // decides what follows.
    QObject::connect(&run, &SequenceRun::frameLate, &context, [&](const LateFrame &frame) {
        notes.late(frame);
        // The holder's window runs a sequence of its own: nothing of this one will go out.
        if (!frame.sent && frame.reason == SequenceRunningWords())
            run.abort(QStringLiteral("the program holding %1 runs a sequence of its own; this "
                                     "one stops")
                          .arg(session.portName()));
    });
    // Only an end of the kind Failed changes the status, so a failure already stored by another
    // handler survives an ordinary end.
    QObject::connect(&run, &SequenceRun::ended, &context, [&](const SequenceEnd &end) {
        if (end.how == SequenceEnd::How::Failed)
            status = messages.failure(end.reason);
        QCoreApplication::exit(kExitOk);
    });
    // A recording that can no longer be written stops the sequence as well. If the reader of the
    // output has merely gone, the sequence stops without a message and the status stays as it is.
    QObject::connect(&recorder, &CsvRecorder::failed, &context, [&](const QString &reason) {
        if (!recorder.readerGone())
            status = messages.failure(reason);
        run.stop();
    });
    // The step is noted before stop() is called, while the run is still active. The loop is also
    // left explicitly, so the signal works when the run is already over and the last bytes are
    // being waited for.
    QObject::connect(&exitSignals, &ExitSignals::received, &context, [&] {
        if (run.active())
            messages.note(
                QStringLiteral("stopped at step %1 of %2").arg(run.step()).arg(summary->steps));
        run.stop();
        QCoreApplication::exit(kExitOk);
    });
    // The "lost" row is written before the run hears of it. The run then stops or pauses according
    // to the choices given to start, and waiting is announced only for a pause.
    QObject::connect(&session, &LineSession::lost, &context, [&] {
        recorder.lineLost();
        if (options->choices.onLost == SequenceRun::OnLost::Pause)
            messages.note(
                QStringLiteral("%1 went away; the sequence waits for it").arg(session.portName()));
        run.lineLost();
    });
    // Nothing can bring a shared line back once its holder has closed it, so the run is aborted
    // with a reason whatever --on-lost says.
    QObject::connect(&session, &LineSession::ended, &context, [&] {
        run.abort(QStringLiteral("the program holding %1 closed it").arg(session.portName()));
    });
    QObject::connect(&session, &LineSession::marked, &context,
                     [&](const QString &text, LineTime at) { recorder.mark(text, at); });
    // The counterpart of the lost handler: the "back" row comes first, then the run may go on, so
    // rows of later frames follow it.
    QObject::connect(&session, &LineSession::back, &context, [&] {
        recorder.lineBack();
        messages.note(QStringLiteral("%1 is back; the sequence goes on").arg(session.portName()));
        run.lineBack();
    });

    // Called after all handlers are connected, so anything the run reports while starting is
    // already heard.
    if (Status started = run.start(options->file, *summary, options->choices); !started)
        return messages.failure(started.reason());
    // The programs that join this line are refused a send while the sequence runs, as the
    // window's Send is, so that two sources never interleave on the wire.
    if (!session.shared())
        session.line().holdSending(SequenceRunningWords());
    // The call of arg with two texts fills %4 and %5 in one step, which leaves %6 for the baud
    // rate; the order of the calls has to match the numbers.
    if (interactive())
        messages.note(QStringLiteral("%1: %2 steps, %3 frames over %4 on %5 at %6 baud; Ctrl+C "
                                     "stops it")
                          .arg(options->file)
                          .arg(summary->steps)
                          .arg(summary->frames)
                          .arg(DurationText(summary->total), session.portName())
                          .arg(options->line.baud));
    // The run may already have ended inside start(). Its call of exit() would then have come
    // before the loop, where it has no effect, and a loop entered now would not be ended by it.
    if (run.active())
        QCoreApplication::exec();
    // The wait takes place after an earlier failure too, so that frames already queued still go
    // out, but a timeout then does not replace the first reason. A shared line has no queue here
    // to wait for.
    if (!session.shared() && session.comm().portOpen() && !awaitWritten(comm) && status == kExitOk)
        status = messages.failure(QStringLiteral("the line did not take the last frames within "
                                                 "%1 s")
                                      .arg(kDrainTimeoutMs / 1000));
    // Comes after the wait, so other programs cannot put a frame between the last ones of the
    // sequence.
    session.line().releaseSending();
    // Taken off before the recorder is stopped, so no frame arrives at it afterwards.
    session.received().removeListener(&recorder);
    sent.removeListener(&recorder);
    if (recorder.recording()) {
        // Unlike the timeout above and the closing below, a failure to finish the recording is
        // told and stored even when the status is a failure already.
        if (Status stopped = recorder.stop(); !stopped && !recorder.readerGone())
            status = messages.failure(stopped.reason());
    }
    // The line is closed separately, ahead of the session, to get the Status of closing it; an
    // earlier failure keeps its place.
    if (Status closed = session.line().close(); !closed && status == kExitOk)
        status = messages.failure(closed.reason());
    session.close();
    // Told without a terminal too, since it is the only count of the frames beyond the first ten
    // notes. One late or refused frame is enough to bring up the whole line.
    if (run.framesLate() + run.framesRefused() > 0)
        messages.note(QStringLiteral("%1 frames went out late (the latest by %2), %3 were not "
                                     "sent")
                          .arg(run.framesLate())
                          .arg(LatenessText(run.latest()))
                          .arg(run.framesRefused()));
    if (interactive())
        messages.note(QStringLiteral("%1 frames sent").arg(run.framesSent()));
    return status;
}

} // namespace sdx::cli
