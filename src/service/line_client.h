#pragma once

// A program's side of the line service: it connects to the socket of the program that holds the
// port, reads the greeting, and from then on feeds what the holder tells into a received stream
// and sent frames of its own, so that a recorder or a log listens to them as it listens to a port
// of its own, with the holder's receive and send times:
//
//   socket --frame lines--> frames of one time --encoded again--> ReceivedStream --> listeners
//          --"out" lines--> SentFrames --> listeners
//          --events, marks, missed notes, answers--> signals
//
// A frame the holder could not use (no values) arrives as the empty frame, which the stream
// counts as unusable, as the holder did.

#include "core/result.h"
#include "line_protocol.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>

#include <functional>
#include <memory>
#include <span>

namespace sdx::service {

class LineClient : public QObject {
    Q_OBJECT

public:
    // Connects to the holder at path and waits at most timeoutMs for its greeting.
    static Result<std::unique_ptr<LineClient>> connectTo(const QString &path,
                                                         ReceivedStream &received, SentFrames &sent,
                                                         int timeoutMs = 3000);

    LineClient(ReceivedStream &received, SentFrames &sent, QObject *parent = nullptr);

    const Greeting &greeting() const { return greeting_; }
    bool connected() const { return socket_.state() == QLocalSocket::ConnectedState; }

    // Hands the holder's lines of frames, events, marks and missed notes to sink as they are (line
    // feed included) instead of reading them: for a program that prints them as the holder wrote
    // them. Events and marks are still told by lineEvent() and marked().
    void relayLines(std::function<void(QByteArrayView)> sink) { relay_ = std::move(sink); }

    // Asks the holder to send one frame; answered() tells whether it was taken.
    void send(std::span<const float> values, qint64 id);
    // The same, waiting at most timeoutMs on the event loop for the answer.
    Status sendAndWait(std::span<const float> values, int timeoutMs = 10'000);
    // Asks the holder to set a mark on its line, and waits for the answer as sendAndWait does.
    Status markAndWait(const QString &text, int timeoutMs = 10'000);
    void close();

Q_SIGNALS:
    void lineEvent(sdx::service::LineEventKind kind, sdx::LineTime at);
    void marked(const QString &text, sdx::LineTime at);
    void missed(quint64 frames);
    void answered(const sdx::service::SendAnswer &answer);
    // The holder went away or closed the connection.
    void ended();

private:
    void write(const QByteArray &line);
    Status awaitAnswer(qint64 id, const QByteArray &request, int timeoutMs);
    void readLines();
    bool relayed(QByteArrayView line);
    void take(QByteArrayView line);
    void flushChunk();

    ReceivedStream &received_;
    SentFrames &sent_;
    QLocalSocket socket_;
    Greeting greeting_;
    bool greeted_ = false;
    // What the holder said when it would not take the connection.
    QString refusal_;
    QByteArray pending_;
    // Received frames of one time, written again as the bytes they came in as.
    QByteArray chunk_;
    LineTime chunkAt_;
    std::function<void(QByteArrayView)> relay_;
};

} // namespace sdx::service
