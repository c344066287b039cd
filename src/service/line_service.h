#pragma once

// The line service: the program that holds a port shares its line with other programs of the
// same user through a Unix domain socket (socket_place.h says where). It is one more listener of
// the line: every frame received and sent, and the line's events, go to every connected program
// in the wire format of line_protocol.h; a program may send frames, which go the way the
// window's Send goes (the serial control's bounded queue), so that every listener of the sent
// frames (a recording, the monitor, the other programs) hears them.
//
//   ReceivedStream --frames--> LineService --one text per batch--> each program's queue --> socket
//   SentFrames -----frames--/      ^
//   program --{"send":[...]}-------/--> the sender --> {"sent":id} or {"refused":id,...}
//   program --{"mark":"..."}--> the marker (the line's mark) --> {"marked":id} or {"refused":...}
//   the line's marks --lineMarked--> every program: {"mark":"...","t":...,"unix":...}
//
// Everything runs on the event loop: no thread, no wait. The lines of the frames that come within
// kGatherMs of each other go out together, once a program, straight to its socket when nothing
// waits for it. Each program has a bounded queue of
// kQueueBytes (the socket's write buffer); frames that do not fit are left out for that program
// alone and counted, and it is told how many ({"missed":N}) before the next frame it gets. A
// program that neither reads nor stops asking is closed once its answers pass kAnswerAllowance
// beyond that. At most kMaxPrograms are connected at once; further ones are told so and closed.
// What a program sends is read kReadBytes at a time, and a message longer than kMaxMessageBytes
// closes its connection, so that no program can make the holder keep more than that of it.

#include "core/result.h"
#include "line_protocol.h"
#include "protocol/outgoing_frame.h"
#include "protocol/received_stream.h"
#include "protocol/sent_frames.h"

#include <QLocalServer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalSocket;

namespace sdx::service {

// A send that the line refused, in the words the window uses: the device does not read what it
// is sent, or no port is open (a lost device is waited for).
Status InWindowWords(const Status &sent, bool portOpen);

class LineService : public QObject, public FrameListener, public SentListener {
    Q_OBJECT

public:
    static constexpr qint64 kQueueBytes = qint64{4} * 1024 * 1024;
    static constexpr qint64 kAnswerAllowance = qint64{64} * 1024;
    static constexpr qint64 kReadBytes = qint64{64} * 1024;
    static constexpr int kMaxPrograms = 32;
    // Frames that come within this time of the last delivery wait for it to pass, unless this
    // many bytes of them wait already.
    static constexpr int kGatherMs = 1;
    static constexpr std::size_t kGatherBytes = std::size_t{64} * 1024;

    // Sends one frame as the window's Send does; fails with the reason.
    using Sender = std::function<Status(const OutgoingFrame &frame)>;
    // Sets a mark on the line (Line::mark), which comes back to lineMarked; returns the text as
    // kept.
    using Marker = std::function<QString(const QString &text)>;

    LineService(ReceivedStream &received, SentFrames &sent, Sender sender,
                QObject *parent = nullptr);
    ~LineService() override;

    // Serves at path: a stale socket there (left by a killed program) is replaced; a live one
    // means another program serves the port, and that is refused. The greeting's clock is set
    // here.
    Status start(const QString &path, Greeting greeting);
    // Tells every program that the line closes, lets them go and removes the socket.
    void stop();
    bool serving() const { return server_.isListening(); }
    QString path() const { return path_; }

    // Without a marker, every mark is refused.
    void setMarker(Marker marker) { marker_ = std::move(marker); }

    // For the greetings of programs that connect from now on.
    void setNames(const ChannelNames &names) { greeting_.names = names; }
    int programs() const { return int(clients_.size()); }
    // What waits in every program's queue together.
    qint64 queuedBytes() const;

    void framesReceived(const FrameBatch &batch) override;
    void frameSent(const SentFrame &frame) override;
    void lineLost(LineTime at = LineClock::now());
    void lineBack(LineTime at = LineClock::now());
    void lineMarked(const QString &text, LineTime at);

Q_SIGNALS:
    void programsChanged(int programs);

private:
    struct Client {
        QLocalSocket *socket = nullptr;
        MessageReader reader;
        std::uint64_t missed = 0;
    };

    void accept();
    void admit(QLocalSocket *socket);
    void readFrom(QLocalSocket *socket);
    void drop(QLocalSocket *socket);
    void answer(Client &client, const ClientMessage &message);
    QByteArray markAnswer(const MarkRequest &request);
    void gathered();
    void deliverFrames();
    void tell(Client &client, const QByteArray &line);
    void tellEveryone(const QByteArray &line);
    Client *clientOf(QLocalSocket *socket);

    ReceivedStream &received_;
    SentFrames &sent_;
    Sender sender_;
    Marker marker_;
    QLocalServer server_;
    QString path_;
    Greeting greeting_;
    std::vector<std::unique_ptr<Client>> clients_;
    // The frame lines gathered since the last delivery, written once for every program, and
    // where each line ends.
    std::string text_;
    std::vector<std::size_t> lineEnds_;
    QTimer gather_;
    LineTime lastDelivery_;
};

} // namespace sdx::service
