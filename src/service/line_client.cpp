/*
 * Connects to the holder's socket, cuts what arrives into lines and turns them into stream feeds,
 * sent frames or signals. Bytes pass from readLines() through relayed() or take(); received frames
 * of one time gather in chunk_ until flushChunk() feeds them. Requests go out as one JSON line
 * each. The waiting calls run a nested event loop until an answer with their id, the end of the
 * connection or the timeout.
 */
#include "line_client.h"

#include "protocol/frame_writing.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <array>

namespace sdx::service {

Result<std::unique_ptr<LineClient>> LineClient::connectTo(const QString &path,
                                                          ReceivedStream &received,
                                                          SentFrames &sent, int timeoutMs)
{
    using Connected = Result<std::unique_ptr<LineClient>>;
    auto client = std::make_unique<LineClient>(received, sent);
    client->socket_.connectToServer(path);
    // Started before the wait for the connection, so connecting and greeting share one timeoutMs:
    // if connecting takes 1000 of 3000 ms, 2000 are left for the greeting.
    const QDeadlineTimer deadline(timeoutMs);
    if (!client->socket_.waitForConnected(timeoutMs))
        return Connected::failure(QStringLiteral("Cannot connect to the program at %1: %2")
                                      .arg(path, client->socket_.errorString()));
    // A greeting of another protocol version is not read as one, so the loop then runs on until
    // the deadline or a disconnect.
    while (!client->greeted_ && client->connected() && !deadline.hasExpired()) {
        if (client->socket_.waitForReadyRead(int(deadline.remainingTime())))
            client->readLines();
    }
    if (!client->greeted_) {
        const QString said = client->refusal_;
        return Connected::failure(
            QStringLiteral("The program at %1 did not let us in: %2")
                .arg(path, said.isEmpty() ? client->socket_.errorString() : said));
    }
    return client;
}

LineClient::LineClient(ReceivedStream &received, SentFrames &sent, QObject *parent)
    : QObject(parent), received_(received), sent_(sent)
{
    connect(&socket_, &QLocalSocket::readyRead, this, &LineClient::readLines);
    connect(&socket_, &QLocalSocket::disconnected, this, &LineClient::ended);
}

namespace {

// Counts up from 1 across all clients of the process, so no id equals the -1 that awaitAnswer()
// gets from an answer whose id is no integer.
qint64 nextId()
{
    static qint64 next = 0;
    return ++next;
}

QByteArray sendRequest(std::span<const float> values, qint64 id)
{
    QByteArray line = "{\"send\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::array<char, kMaxFloatText> text{};
        if (i > 0)
            line += ',';
        line.append(text.data(), qsizetype(FormatFloat(values[i], text)));
    }
    return line + "],\"id\":" + QByteArray::number(id) + "}\n";
}

} // namespace

void LineClient::send(std::span<const float> values, qint64 id)
{
    write(sendRequest(values, id));
}

void LineClient::write(const QByteArray &line)
{
    socket_.write(line);
    socket_.flush();
}

Status LineClient::sendAndWait(std::span<const float> values, int timeoutMs)
{
    const qint64 id = nextId();
    return awaitAnswer(id, sendRequest(values, id), timeoutMs);
}

Status LineClient::markAndWait(const QString &text, int timeoutMs)
{
    const qint64 id = nextId();
    const QJsonObject request{{QStringLiteral("mark"), text}, {QStringLiteral("id"), id}};
    return awaitAnswer(id, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n', timeoutMs);
}

// The loop is the context of both connections and of the timer, so they end with it and no handler
// touches these locals later. The timer only quits the loop, which leaves the timeout failure set
// beforehand as the result.
Status LineClient::awaitAnswer(qint64 id, const QByteArray &request, int timeoutMs)
{
    QEventLoop loop;
    Status result
        = Status::failure(QStringLiteral("the program holding the port did not answer within %1 s")
                              .arg(timeoutMs / 1000));
    connect(this, &LineClient::answered, &loop, [&](const SendAnswer &answer) {
        if (answer.id.toInteger(-1) != id)
            return;
        result = answer.taken ? Status() : Status::failure(answer.reason);
        loop.quit();
    });
    connect(this, &LineClient::ended, &loop, [&] {
        result = Status::failure(QStringLiteral("the program holding the port closed it"));
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // Written only after the handlers are connected, so that neither an answer nor a disconnect is
    // missed.
    write(request);
    loop.exec();
    return result;
}

void LineClient::close()
{
    // Comes first, so that a close from this side emits no ended() and reads no more lines.
    socket_.disconnect(this);
    socket_.flush();
    socket_.disconnectFromServer();
}

void LineClient::readLines()
{
    pending_ += socket_.readAll();
    qsizetype start = 0;
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n', start)) {
        const QByteArrayView line(pending_.constData() + start, end - start);
        start = end + 1;
        if (relay_ && greeted_ && relayed(line))
            continue;
        take(line);
    }
    // What follows the last line feed is an unfinished line and waits here for the next read.
    pending_.remove(0, start);
    flushChunk();
}

bool LineClient::relayed(QByteArrayView line)
{
    // Compares the start of the line only, so the holder must write these keys first. An answer
    // starting with {"marked": does not match {"mark": because of the closing quote, and goes to
    // take().
    const bool frame = line.startsWith("{\"in\":") || line.startsWith("{\"out\":")
                       || line.startsWith("{\"missed\":");
    const bool event = line.startsWith("{\"event\":") || line.startsWith("{\"mark\":");
    if (!frame && !event)
        return false;
    // The extra byte is the line feed. This needs a view into pending_, where the line feed
    // follows the line.
    relay_(QByteArrayView(line.data(), line.size() + 1));
    if (event)
        take(line);
    return true;
}

void LineClient::take(QByteArrayView line)
{
    std::optional<ServerMessage> message = ReadServerLine(line);
    if (!message)
        return;
    if (auto *frame = std::get_if<FrameLine>(&*message)) {
        if (frame->direction == Direction::Received) {
            // Frames at times 5, 5 and 6 make two feeds: two frames at 5, then one at 6. The flush
            // must come before chunkAt_ changes, as it passes the old time on.
            if (!chunk_.isEmpty() && chunkAt_ != frame->at)
                flushChunk();
            chunkAt_ = frame->at;
            std::array<std::uint8_t, kMaxFrameSize> bytes{};
            const std::size_t size = WriteFrame(frame->frame.values(), bytes);
            chunk_.append(reinterpret_cast<const char *>(bytes.data()), qsizetype(size));
            return;
        }
        // Received bytes still held go out first, so listeners hear both directions in the order
        // of the lines.
        flushChunk();
        std::array<std::uint8_t, kMaxFrameSize> bytes{};
        const std::size_t size = WriteFrame(frame->frame.values(), bytes);
        sent_.sent(QByteArrayView(bytes.data(), qsizetype(size)), frame->frame, frame->at);
        return;
    }
    flushChunk();
    if (auto *greeting = std::get_if<Greeting>(&*message)) {
        greeting_ = *greeting;
        greeted_ = true;
    } else if (const auto *event = std::get_if<EventMessage>(&*message)) {
        Q_EMIT lineEvent(event->kind, event->at);
    } else if (const auto *mark = std::get_if<MarkMessage>(&*message)) {
        Q_EMIT marked(mark->text, mark->at);
    } else if (const auto *missedNote = std::get_if<MissedMessage>(&*message)) {
        Q_EMIT missed(missedNote->frames);
    } else if (const auto *answer = std::get_if<SendAnswer>(&*message)) {
        Q_EMIT answered(*answer);
    } else if (const auto *error = std::get_if<ErrorMessage>(&*message)) {
        refusal_ = error->reason;
    }
}

void LineClient::flushChunk()
{
    if (chunk_.isEmpty())
        return;
    received_.feed(chunk_, chunkAt_);
    chunk_.clear();
}

} // namespace sdx::service
