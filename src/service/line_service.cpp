/*
 * Passes the frames and events of one line to the programs connected on a local socket, and their
 * sends and marks back to it. Frames from the two listeners are formatted once into a shared text,
 * and each delivery writes the part of it that fits to every client. Answers, events and marks
 * deliver that text first, so they never overtake a frame that came before them. A client that
 * must go in the middle of such a write is dropped by a queued call, because the callers still
 * hold references into the client list.
 */
#include "line_service.h"

#include "socket_place.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sdx::service {
namespace {

// Asks the kernel, not the program, who is at the other end. When the kernel gives no answer, the
// peer counts as another user.
bool sameUser(const QLocalSocket &socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::getuid();
}

// Writes straight to the socket while Qt holds nothing for it, which saves a trip round the
// event loop per write; what the system does not take waits in the socket's buffer, in order.
void put(QLocalSocket &socket, const char *data, qint64 size)
{
    // Sending past bytes that Qt still holds would put later text before earlier text, so the
    // short way is open only while that buffer is empty.
    if (socket.bytesToWrite() == 0) {
        // MSG_DONTWAIT keeps a full socket from stopping the event loop, and MSG_NOSIGNAL turns a
        // write to a closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t sent = ::send(int(socket.socketDescriptor()), data, std::size_t(size),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        // The system may take only a part: of 1000 bytes with 600 taken, the last 400 go to Qt's
        // buffer. After an error all 1000 do.
        if (sent > 0) {
            data += sent;
            size -= sent;
        }
    }
    if (size > 0)
        socket.write(data, size);
}

} // namespace

// A success passes through as it is; a failure loses its own reason, and only portOpen decides the
// new one.
Status InWindowWords(const Status &sent, bool portOpen)
{
    if (sent)
        return sent;
    return Status::failure(portOpen ? QStringLiteral("The device is not reading.")
                                    : QStringLiteral("No port open."));
}

LineService::LineService(ReceivedStream &received, SentFrames &sent, Sender sender, QObject *parent)
    : QObject(parent), received_(received), sent_(sent), sender_(std::move(sender))
{
    // Bounds the connections that wait to be accepted; admit() bounds those already connected.
    server_.setMaxPendingConnections(kMaxPrograms);
    connect(&server_, &QLocalServer::newConnection, this, &LineService::accept);
    gather_.setSingleShot(true);
    gather_.setTimerType(Qt::PreciseTimer);
    connect(&gather_, &QTimer::timeout, this, &LineService::deliverFrames);
}

LineService::~LineService()
{
    stop();
}

// May be called while serving, since it stops first. The listeners are added last, so a start that
// fails leaves nothing registered with the two streams.
Status LineService::start(const QString &path, Greeting greeting)
{
    stop();
    if (Status folder = PrepareSocketFolder(QFileInfo(path).path()); !folder)
        return folder;
    switch (ProbeSocket(path)) {
    case SocketState::Live:
        return Status::failure(
            QStringLiteral("Another program serves %1 already (%2).").arg(greeting.port, path));
    // A socket file outlives a killed program, and listening on a path that exists fails, so the
    // file has to go first.
    case SocketState::Stale:
        if (Status removed = RemoveStaleSocket(path); !removed)
            return removed;
        break;
    case SocketState::Absent:
        break;
    }
    if (!server_.listen(path))
        return Status::failure(
            QStringLiteral("Cannot serve the line at %1: %2").arg(path, server_.errorString()));
    // The folder keeps everyone else out already; the socket says so too.
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    path_ = path;
    greeting_ = std::move(greeting);
    // Every "unix" time until the next start is computed from this one reading of the clocks.
    greeting_.clock = RecordStart::now();
    received_.addListener(this);
    sent_.addListener(this);
    return {};
}

// Does nothing unless serving, so the destructor may call it after an earlier stop. The listeners
// go first, then the closing event takes the frames still gathered out ahead of itself.
void LineService::stop()
{
    if (!server_.isListening())
        return;
    received_.removeListener(this);
    sent_.removeListener(this);
    gather_.stop();
    tellEveryone(EventLine(LineEventKind::Closing, LineClock::now(), greeting_.clock));
    // The list is emptied before the sockets are closed, so a drop still queued for one of them
    // finds no client and returns.
    for (const std::unique_ptr<Client> &client : std::exchange(clients_, {})) {
        client->socket->disconnect(this);
        // What the system takes now goes; a program that is far behind misses the rest.
        client->socket->flush();
        client->socket->abort();
        client->socket->deleteLater();
    }
    server_.close();
    Q_EMIT programsChanged(0);
}

// Counts what Qt holds for the sockets, not what the system has taken already nor the lines still
// being gathered.
qint64 LineService::queuedBytes() const
{
    qint64 bytes = 0;
    for (const std::unique_ptr<Client> &client : clients_)
        bytes += client->socket->bytesToWrite();
    return bytes;
}

void LineService::accept()
{
    while (QLocalSocket *socket = server_.nextPendingConnection())
        admit(socket);
}

void LineService::admit(QLocalSocket *socket)
{
    QString refusal;
    if (!sameUser(*socket))
        refusal = QStringLiteral("only the user who holds the port may connect");
    else if (programs() >= kMaxPrograms)
        refusal = QStringLiteral("%1 programs are connected already, the most there may be")
                      .arg(kMaxPrograms);
    if (!refusal.isEmpty()) {
        socket->write(ErrorLine(refusal));
        // abort() throws away what is still buffered, so the refusal is pushed out before it.
        socket->flush();
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Once this much waits unread, Qt stops reading and the rest stays with the system, which
    // holds the sending program back.
    socket->setReadBufferSize(kReadBytes);
    clients_.push_back(std::make_unique<Client>());
    clients_.back()->socket = socket;
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // Dropped once the socket's own notification has returned.
    connect(
        socket, &QLocalSocket::disconnected, this, [this, socket] { drop(socket); },
        Qt::QueuedConnection);
    deliverFrames();
    const QByteArray greeting = GreetingLine(greeting_);
    put(*socket, greeting.constData(), greeting.size());
    Q_EMIT programsChanged(programs());
}

LineService::Client *LineService::clientOf(QLocalSocket *socket)
{
    const auto found = std::find_if(clients_.begin(), clients_.end(), [socket](const auto &client) {
        return client->socket == socket;
    });
    return found == clients_.end() ? nullptr : found->get();
}

// May be called more than once for a socket, by its disconnection and by tell(); only the first
// call finds the client. The pointer is merely compared until then.
void LineService::drop(QLocalSocket *socket)
{
    const auto found = std::find_if(clients_.begin(), clients_.end(), [socket](const auto &client) {
        return client->socket == socket;
    });
    if (found == clients_.end())
        return;
    clients_.erase(found);
    // Without this, abort() would announce a disconnection and queue another drop.
    socket->disconnect(this);
    socket->abort();
    // readFrom() gets here from the socket's own signal, so the socket must outlive this call.
    socket->deleteLater();
    Q_EMIT programsChanged(programs());
}

void LineService::readFrom(QLocalSocket *socket)
{
    Client *client = clientOf(socket);
    if (!client)
        return;
    client->reader.feed(socket->read(kReadBytes));
    while (std::optional<ClientMessage> message = client->reader.next()) {
        // The client survives the answer even when its queue is over the limit, because tell()
        // only queues the drop.
        answer(*client, *message);
        if (client->reader.closed()) {
            socket->flush();
            drop(socket);
            // drop() has destroyed the client and its reader, so the loop must not go round again.
            return;
        }
    }
}

void LineService::answer(Client &client, const ClientMessage &message)
{
    if (const auto *error = std::get_if<MessageError>(&message)) {
        tell(client, ErrorLine(error->reason));
        return;
    }
    if (const auto *mark = std::get_if<MarkRequest>(&message)) {
        tell(client, markAnswer(*mark));
        return;
    }
    const auto &request = std::get<SendRequest>(message);
    // Values that make no valid frame never reach the sender; their reason goes back in the same
    // "refused" answer as a refusal by the line.
    const OutgoingFrame frame = OutgoingFrame::of(request.values);
    const Status sent = frame.ok() ? sender_(frame) : Status::failure(frame.error().reason);
    tell(client, sent ? SentLine(request.id) : RefusedLine(request.id, sent.reason()));
}

// The mark goes round the line and comes back to every program (this one too) before the answer.
QByteArray LineService::markAnswer(const MarkRequest &request)
{
    if (!marker_)
        return RefusedLine(request.id, QStringLiteral("this program takes no marks"));
    // MarkText serves here only to find a blank text; the marker gets the text as the program
    // wrote it.
    if (MarkText(request.text).isEmpty())
        return RefusedLine(request.id, QStringLiteral("a mark needs a text that is not blank"));
    marker_(request.text);
    return MarkedLine(request.id);
}

void LineService::tell(Client &client, const QByteArray &line)
{
    deliverFrames();
    // The limit is 4194304 + 65536 = 4259840 bytes, tested before the line is added, so the queue
    // can pass it by one line. The drop is queued because answer() and tellEveryone() are still
    // using the client or the list.
    if (client.socket->bytesToWrite() > kQueueBytes + kAnswerAllowance) {
        QMetaObject::invokeMethod(
            this, [this, socket = client.socket] { drop(socket); }, Qt::QueuedConnection);
        return;
    }
    put(*client.socket, line.constData(), line.size());
}

void LineService::tellEveryone(const QByteArray &line)
{
    // Empties the shared text once for everyone, so the same call inside tell() finds nothing left
    // to do.
    deliverFrames();
    for (const std::unique_ptr<Client> &client : clients_)
        tell(*client, line);
}

void LineService::framesReceived(const FrameBatch &batch)
{
    if (clients_.empty())
        return;
    for (const Frame &frame : batch.frames) {
        // All frames of a batch carry the one time at which the batch was received.
        AppendFrameLine(text_, Direction::Received, frame.values(), batch.receivedAt,
                        greeting_.clock);
        // Each entry is the offset just past a line feed: lines of 40 and 38 bytes give 40 and 78.
        lineEnds_.push_back(text_.size());
    }
    gathered();
}

void LineService::frameSent(const SentFrame &frame)
{
    if (clients_.empty())
        return;
    AppendFrameLine(text_, Direction::Sent, frame.values.values(), frame.sentAt, greeting_.clock);
    lineEnds_.push_back(text_.size());
    gathered();
}

// Frames go out at once when the last went out kGatherMs ago or more, or when many wait;
// otherwise they wait for the rest of that time, so that a line of many small chunks costs one
// write per program and gathering, not one per chunk.
void LineService::gathered()
{
    const auto now = LineClock::now();
    const auto since = now - lastDelivery_;
    if (since >= std::chrono::milliseconds(kGatherMs) || text_.size() >= kGatherBytes) {
        // A timer already running is left alone, so steady traffic cannot keep pushing the
        // delivery back.
        deliverFrames();
    } else if (!gather_.isActive()) {
        // Rounded up, as the timer counts whole milliseconds: 0.3 ms after the last delivery 0.7
        // ms remain, which would be cut to 0 and now become 1.
        gather_.start(int(std::chrono::ceil<std::chrono::milliseconds>(
                              std::chrono::milliseconds(kGatherMs) - since)
                              .count()));
    }
}

// Each program gets the lines that fit in its queue, whole; the rest it misses.
void LineService::deliverFrames()
{
    gather_.stop();
    // Set even when no frame waits, so an answer or event also starts a new gathering time.
    lastDelivery_ = LineClock::now();
    if (lineEnds_.empty())
        return;
    for (const std::unique_ptr<Client> &client : clients_) {
        // Answers may fill the queue beyond kQueueBytes, which makes the room negative; it then
        // counts as 0 and no line fits.
        const qint64 room = kQueueBytes - client->socket->bytesToWrite();
        // Finds the first line that ends beyond the room. With ends 40, 78 and 120 and a room of
        // 100 that is the third, so two lines go out as 78 bytes and one is missed.
        const auto fitting = std::upper_bound(lineEnds_.begin(), lineEnds_.end(),
                                              std::size_t(std::max<qint64>(room, 0)));
        const auto lines = std::size_t(fitting - lineEnds_.begin());
        if (lines > 0) {
            // The note goes out only when a frame line follows it, and its count starts again from
            // 0.
            if (client->missed > 0) {
                const QByteArray note = MissedLine(std::exchange(client->missed, 0));
                put(*client->socket, note.constData(), note.size());
            }
            put(*client->socket, text_.data(), qint64(lineEnds_[lines - 1]));
        }
        // Added after the write, so what is left out now is told before the next lines that fit.
        client->missed += lineEnds_.size() - lines;
    }
    text_.clear();
    lineEnds_.clear();
}

void LineService::lineLost(LineTime at)
{
    tellEveryone(EventLine(LineEventKind::Lost, at, greeting_.clock));
}

void LineService::lineBack(LineTime at)
{
    tellEveryone(EventLine(LineEventKind::Back, at, greeting_.clock));
}

void LineService::lineMarked(const QString &text, LineTime at)
{
    // Without a server there are no clients, so the line need not be built.
    if (serving())
        tellEveryone(MarkLine(text, at, greeting_.clock));
}

} // namespace sdx::service
