// sdx send: one frame of the given values, written to the line before the program ends.

#include "command_line.h"
#include "commands.h"
#include "line_session.h"
#include "protocol/number_reading.h"
#include "protocol/outgoing_frame.h"

#include <QCoreApplication>
#include <QTimer>

#include <vector>

namespace sdx::cli {
namespace {

// How long the line may take to accept one frame before the send is given up.
constexpr int kWriteTimeoutMs = 10'000;

// The limit of ten is written out in this text, while readValues tests kMaxGroups; a change to one
// needs the other changed too.
CommandInfo sendInfo()
{
    return {QStringLiteral("send"),
            QStringLiteral("--port NAME|PATH --baud N [VALUE]..."),
            QStringLiteral(
                "Sends one frame of up to ten values, as the window's Send does with the ticked "
                "boxes, waits until the line has taken it, and ends. Each value is sent as the "
                "nearest 32-bit float and must be wholly a number: digits with at most one "
                "point as the decimal separator whatever the locale, a sign and an exponent "
                "(1e3) if wanted. Where "
                "the window differs: its boxes also take the locale's decimal comma, but no "
                "plus sign and no exponent, and its Send reads a box up to the first character "
                "that is no part of a number, where this command refuses the value. Without "
                "values the empty frame FD FF is sent. Negative numbers are values, not "
                "options. When another sdx holds the port, the frame goes through that program, "
                "at its baud rate, and appears in its recording:\n\n"
                "  sdx send --port COM101 --baud 9600 1.5 -2"),
            {PortOption(), BaudOption()},
            QStringLiteral("VALUE  a number such as 12.5, -.5 or 1e3; at most ten of them")};
}

// All or nothing: the first operand that cannot be used ends the reading, so no shortened frame is
// sent. No operands give an empty vector, which is still sent, as the empty frame.
Result<std::vector<float>> readValues(const QStringList &operands)
{
    using Values = Result<std::vector<float>>;
    if (operands.size() > qsizetype(kMaxGroups))
        return Values::failure(QStringLiteral("%1 values given: a frame carries at most %2")
                                   .arg(operands.size())
                                   .arg(kMaxGroups));
    std::vector<float> values;
    for (const QString &text : operands) {
        // The whole text is tested before ReadNumber sees it, so "12x" is refused rather than sent
        // as 12. For "1,5" the message adds the hint about the point.
        if (!IsNumber(text)) {
            const QString hint = text.contains(QLatin1Char(','))
                                     ? QStringLiteral(" (the decimal separator is a point)")
                                     : QString();
            return Values::failure(QStringLiteral("'%1' is not a number%2").arg(text, hint));
        }
        // A text can be a number and still not fit: 1e39 is above the largest 32-bit float, about
        // 3.4e38, and is refused here.
        const std::optional<float> single = ToSingle(ReadNumber(text));
        if (!single)
            return Values::failure(
                QStringLiteral("'%1' is beyond the range of a 32-bit float").arg(text));
        values.push_back(*single);
    }
    return values;
}

// Runs the event loop until the serial control has handed every byte to the system.
Status awaitWritten(CommControl &comm)
{
    // With nothing queued there may be no further outputWritten signal, and the loop below would
    // then run until the timeout.
    if (comm.queuedBytes() == 0)
        return Status();
    QTimer timeout;
    timeout.setSingleShot(true);
    // The timer is also the context of the connection, so it goes with the timer when the function
    // returns and cannot end a later event loop.
    QObject::connect(&comm, &CommControl::outputWritten, &timeout,
                     [] { QCoreApplication::exit(kExitOk); });
    QObject::connect(&timeout, &QTimer::timeout, &timeout,
                     [] { QCoreApplication::exit(kExitFailure); });
    timeout.start(kWriteTimeoutMs);
    // The exit code only carries the answer out of this loop: kExitOk from outputWritten,
    // kExitFailure from the timer. It is not yet the program's status.
    if (QCoreApplication::exec() == kExitOk)
        return Status();
    return Status::failure(
        QStringLiteral("the line did not take the frame within %1 s").arg(kWriteTimeoutMs / 1000));
}

} // namespace

// Options and values are checked before the line is opened, so a mistyped number ends as a usage
// error without touching the port. What goes wrong from OpenLine on is reported as a failure
// instead.
int RunSend(const QStringList &arguments)
{
    const CommandInfo info = sendInfo();
    const Messages messages(info);
    const std::variant<Arguments, int> read = ReadArguments(messages, info, arguments);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Arguments &parsed = std::get<Arguments>(read);
    const Result<LineOptions> lineOptions = ReadLineOptions(parsed);
    if (!lineOptions)
        return messages.usage(lineOptions.reason());
    const Result<std::vector<float>> values = readValues(parsed.operands());
    if (!values)
        return messages.usage(values.reason());

    Result<std::unique_ptr<LineSession>> line = OpenLine(*lineOptions);
    if (!line)
        return messages.failure(line.reason());
    if (Status sent = (*line)->send(*values); !sent)
        return messages.failure(sent.reason());
    // On a shared line the frame has gone to the program holding the port, so there is no queue
    // here to wait for. On a line of its own the command must wait, because closing at once could
    // cut off bytes still queued.
    if (Status written = (*line)->shared() ? Status() : awaitWritten((*line)->comm()); !written)
        return messages.failure(written.reason());
    (*line)->close();
    return kExitOk;
}

} // namespace sdx::cli
