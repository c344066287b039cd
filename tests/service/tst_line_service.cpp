/*
 * Runs a LineService on a socket in a temporary folder and talks to it as several client programs
 * would. Received frames enter through a stream, sent ones through a recorder, and the service
 * passes both on to its connected peers; a client's send goes back through a sender function that
 * the fixture supplies. Service and peers share one thread here, so a test must run the event loop
 * before it can expect an answer. Much of the code is about bounds: slow readers, endless
 * messages, too many connections, stale sockets and foreign users must not disturb the line or the
 * other programs.
 */
#include "service/line_service.h"
#include "service/socket_place.h"
#include "support/frames.h"
#include "support/line_peer.h"
#include "support/waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace sdx::test {

using namespace sdx::service;

namespace {

// Taken by the child process as both its group id and its user id.
constexpr std::uint32_t kNobody = 65534;

// Gives an empty object when no line came or it was not a JSON object. A lookup in it then finds
// nothing, so a missing line fails the comparison instead of crashing the test.
QJsonObject objectOf(const std::optional<QByteArray> &line)
{
    return line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
}

// A frame of ten values whose first one numbers it.
QByteArray numbered(int n)
{
    // A float holds whole numbers exactly up to 16,777,216, so the 80,000 frames of the longest
    // test keep distinct numbers.
    return FrameBytes({float(n), 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

// Gives -1 for a line without received values, such as an event, a sent frame or an empty frame;
// real numbers start at 0.
int numberOf(const QJsonObject &frame)
{
    return frame.value(u"in").toArray().at(0).toInt(-1);
}

// Reads greeting and frames until the frame numbered last; counts the frames and what the
// missed notes said.
struct Tally {
    int frames = 0;
    std::uint64_t missed = 0;
    // Starts below the first frame's number, so that frame 0 is not taken for already read.
    int last = -1;
};

} // namespace

class LineServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void greetsAndTellsEveryProgramBothWays();
    void sendsGoThroughTheSenderAndAreAnswered_data();
    void sendsGoThroughTheSenderAndAreAnswered();
    void aMarkGoesRoundTheLineToEveryProgramBeforeItsAnswer();
    void aProgramThatDoesNotReadMissesFramesAndIsToldHowMany();
    void garbageAndHalfMessagesStopNothing();
    void anOverlongMessageClosesOnlyItsConnection();
    void aThousandConnectionsAreBoundedAndTheLineGoesOn();
    void aStaleSocketIsReplacedAndALiveOneRefused();
    void theFolderAndTheSocketAreTheUsersAlone();
    void anotherUserIsRefused();

private:
    QString path() const { return dir_->path() + QStringLiteral("/sdx/COM7"); }
    Greeting greeting() const
    {
        Greeting greeting{QStringLiteral("COM7"), QStringLiteral("/dev/pts/7"), 9600, {}, {}};
        greeting.names.incoming[0] = QStringLiteral("Flow");
        return greeting;
    }
    void start() { QVERIFY2(service_->start(path(), greeting()), "the service did not start"); }
    std::unique_ptr<LinePeer> greeted()
    {
        // The greeting is read here, so the next line a test awaits is the first one after it.
        // Having it also proves that the service has taken the connection in, and what is fed from
        // then on reaches this peer.
        auto peer = std::make_unique<LinePeer>(path());
        const QJsonObject hello = objectOf(peer->awaitLine());
        if (hello.value(u"version").toInt() != 1)
            qWarning("no greeting");
        return peer;
    }
    // Frames numbered from..to-1, in chunks of chunk frames, the loop run after each.
    void feed(int from, int to, int chunk = 50)
    {
        // The outer loop has no step of its own, as the inner one moves n on. From 0 to 120 in
        // chunks of 50 this feeds 50, 50 and 20 frames. Running the loop after each chunk lets the
        // service write to its sockets.
        for (int n = from; n < to;) {
            QByteArray bytes;
            for (int end = std::min(to, n + chunk); n < end; ++n)
                bytes += numbered(n);
            stream_.feed(bytes);
            QCoreApplication::processEvents();
        }
    }

    std::unique_ptr<QTemporaryDir> dir_;
    // The stream and the recorder outlive the single tests, while the service is made anew for
    // each one and refers to both. It is declared last and is therefore destroyed before them.
    ReceivedStream stream_;
    SentFrames sent_;
    std::vector<std::vector<float>> sentValues_;
    // What the sender answers: a test that wants a refusal stores a failure here before it writes
    // its message.
    Status answer_;
    std::unique_ptr<LineService> service_;
};

void LineServiceTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    sentValues_.clear();
    answer_ = Status();
    // Stands in for the real sender. A refusal returns before anything is recorded. A taken frame
    // is reported to sent_ before the success is returned, so the programs are told of the frame
    // ahead of the answer to the one that sent it.
    service_ = std::make_unique<LineService>(stream_, sent_, [this](const OutgoingFrame &frame) {
        if (!answer_)
            return answer_;
        sentValues_.emplace_back(frame.values().values().begin(), frame.values().values().end());
        sent_.sent(frame.bytes(), frame.values());
        return Status();
    });
}

void LineServiceTest::cleanup()
{
    // The service goes first, as its socket lies in the folder that is removed next.
    service_.reset();
    dir_.reset();
}

void LineServiceTest::greetsAndTellsEveryProgramBothWays()
{
    start();
    auto first = greeted();
    // Made without greeted(), which would use up the greeting that is examined here.
    LinePeer second(path());
    const QJsonObject hello = objectOf(second.awaitLine());
    QCOMPARE(hello.value(u"port").toString(), QStringLiteral("COM7"));
    QCOMPARE(hello.value(u"baud").toInt(), 9600);
    QCOMPARE(hello.value(u"names").toObject().value(u"in").toArray().at(0).toString(),
             QStringLiteral("Flow"));
    // Both must be counted as connected before anything is fed, or the later one might miss the
    // first lines.
    QVERIFY(RunUntil([&] { return service_->programs() == 2; }));

    // One chunk with an empty frame in the middle: it must be passed on as a frame without values,
    // neither dropped nor joined to its neighbours.
    stream_.feed(numbered(0) + FrameBytes({}) + numbered(2));
    sent_.sent(FrameBytes({25}), FrameOf({25}));
    service_->lineLost();
    // Lines wait in each peer's own socket, so the two can be read one after the other and must
    // show the same sequence.
    for (LinePeer *peer : {first.get(), &second}) {
        const QJsonObject a = objectOf(peer->awaitLine());
        const QJsonObject empty = objectOf(peer->awaitLine());
        const QJsonObject b = objectOf(peer->awaitLine());
        QCOMPARE(numberOf(a), 0);
        QCOMPARE(empty.value(u"in").toArray().size(), 0);
        QCOMPARE(numberOf(b), 2);
        // The frames of one chunk share its time.
        QCOMPARE(a.value(u"t"), b.value(u"t"));
        QCOMPARE(objectOf(peer->awaitLine()).value(u"out").toArray().at(0).toInt(), 25);
        QCOMPARE(objectOf(peer->awaitLine()).value(u"event").toString(), QStringLiteral("lost"));
    }
    service_->stop();
    QCOMPARE(objectOf(second.awaitLine()).value(u"event").toString(), QStringLiteral("closing"));
    // Closing is announced first and then carried out: after the event no further line comes and
    // the connection ends.
    QVERIFY(RunUntil([&] { return !second.awaitLine(100) && second.ended(); }));
}

void LineServiceTest::sendsGoThroughTheSenderAndAreAnswered_data()
{
    QTest::addColumn<QByteArray>("message");
    // A text here makes the sender refuse with it, and the client must get that same text as the
    // reason.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("taken") << QByteArray(R"({"send":[1.5,-2],"id":7})") << QString()
                           << QByteArray(R"({"sent":7})");
    QTest::newRow("taken, no id") << QByteArray(R"({"send":[]})") << QString()
                                  << QByteArray(R"({"sent":null})");
    // The answers are compared byte by byte, so the order of the keys counts; "reason" stands
    // before "refused" as QJsonObject sorts its keys.
    QTest::newRow("the device is not reading")
        << QByteArray(R"({"send":[1],"id":"x"})") << QStringLiteral("The device is not reading.")
        << QByteArray(R"({"reason":"The device is not reading.","refused":"x"})");
    QTest::newRow("not a message")
        << QByteArray("hello") << QString()
        << QByteArray(R"({"error":"a message is one JSON object on a line"})");
}

void LineServiceTest::sendsGoThroughTheSenderAndAreAnswered()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, answer);
    if (!refusal.isEmpty())
        answer_ = Status::failure(refusal);
    start();
    auto sender = greeted();
    auto listener = greeted();
    QVERIFY(sender->write(message + '\n'));
    std::optional<QByteArray> said = sender->awaitLine();
    // Derived from the expected answer, as only a taken send puts a frame on the line for everyone
    // to hear.
    const bool taken = answer.startsWith("{\"sent\"");
    if (taken) {
        // The frame it sent comes first, as to everyone, then the answer.
        QVERIFY(said && said->startsWith("{\"out\":"));
        QCOMPARE(listener->awaitLine()->left(7), QByteArray("{\"out\":"));
        said = sender->awaitLine();
        QCOMPARE(sentValues_.size(), std::size_t(1));
    } else {
        QVERIFY(sentValues_.empty());
    }
    QCOMPARE(said.value_or("nothing"), answer);
    // Neither a refusal nor a line that is no message costs a program its connection.
    QCOMPARE(service_->programs(), 2);
}

// The marker stands for the line: what it is given comes back as the line's mark, which every
// program hears after the frames before it, and the marking program's answer comes after that.
// A blank text, or a holder without a marker, is refused and marks nothing.
void LineServiceTest::aMarkGoesRoundTheLineToEveryProgramBeforeItsAnswer()
{
    QStringList marked;
    service_->setMarker([&](const QString &text) {
        // The text is kept as it was handed over, before trimming, so the test can tell what the
        // service passed on from what the marker made of it.
        marked.append(text);
        service_->lineMarked(text.trimmed(), FromMonotonicMicros(77));
        return text.trimmed();
    });
    start();
    auto marker = greeted();
    auto listener = greeted();
    // Fed before the event loop has seen the mark request, so the frame has to come first at both
    // programs.
    stream_.feed(numbered(1));
    // Two messages in one write. The second holds only a blank and a tab and must be refused on
    // its own, without holding back the first.
    QVERIFY(marker->write(R"({"mark":" valve open ","id":8})"
                          "\n"
                          R"({"mark":" \t","id":9})"
                          "\n"));
    for (LinePeer *peer : {marker.get(), listener.get()}) {
        QCOMPARE(numberOf(objectOf(peer->awaitLine())), 1);
        const QJsonObject mark = objectOf(peer->awaitLine());
        QCOMPARE(mark.value(u"mark").toString(), QStringLiteral("valve open"));
        QCOMPARE(mark.value(u"t").toInteger(), 77);
        QVERIFY(mark.contains(u"unix"));
    }
    QCOMPARE(marker->awaitLine().value_or("nothing"), QByteArray(R"({"marked":8})"));
    QCOMPARE(marker->awaitLine().value_or("nothing"),
             QByteArray(R"({"reason":"a mark needs a text that is not blank","refused":9})"));
    // A single entry: the blank text was turned down before the marker was called.
    QCOMPARE(marked, QStringList({" valve open "}));

    // Taking the marker away also drops the function that refers to this test's local list.
    service_->setMarker({});
    QVERIFY(marker->write(QByteArray(R"({"mark":"again","id":10})") + '\n'));
    QCOMPARE(marker->awaitLine().value_or("nothing"),
             QByteArray(R"({"reason":"this program takes no marks","refused":10})"));
    // The refusals went to the asking program alone, so the listener has nothing left to read.
    QVERIFY(!listener->awaitLine(100));
}

// The never-reading program's socket buffers fill first, then its queue; what does not fit is
// left out for it alone, and the reading one gets every frame.
void LineServiceTest::aProgramThatDoesNotReadMissesFramesAndIsToldHowMany()
{
    start();
    auto sleeper = greeted();
    auto reader = greeted();
    constexpr int kFrames = 80'000; // some 11 MB of lines, well over the queue
    Tally read;
    // 160 rounds of 500 frames. The reading program is emptied after each round so that its queue
    // stays short, while the sleeper's fills up.
    for (int n = 0; n < kFrames; n += 500) {
        feed(n, n + 500);
        while (auto line = reader->takeLine()) {
            ++read.frames;
            read.last = numberOf(objectOf(line));
        }
        // Checked in every round and not only at the end: two programs may hold one full queue
        // each, and one MiB is allowed on top.
        QVERIFY(service_->queuedBytes() <= 2 * LineService::kQueueBytes + 1024 * 1024);
    }
    QVERIFY(RunUntil([&] {
        // Takes in what was still under way when the feeding ended, and keeps counting so that a
        // lost or doubled frame shows in the total.
        while (auto line = reader->takeLine())
            read.last = numberOf(objectOf(line)), ++read.frames;
        return read.last == kFrames - 1;
    }));
    QCOMPARE(read.frames, kFrames);

    // It reads at last: all it got and all it missed make every frame, and one more frame after
    // the queue emptied brings the note.
    Tally slept;
    // Makes sure the extra frame is fed once only, and not before the service's queues are empty.
    bool fed = false;
    QVERIFY(RunUntil([&] {
        while (auto line = sleeper->takeLine()) {
            const QJsonObject object = objectOf(line);
            if (object.contains(u"missed")) {
                // Notes are added up because there may be more than one; their sum counts frames,
                // not notes.
                slept.missed += std::uint64_t(object.value(u"missed").toInteger());
            } else {
                ++slept.frames;
                slept.last = numberOf(object);
            }
        }
        if (!fed && service_->queuedBytes() == 0) {
            feed(kFrames, kFrames + 1);
            fed = true;
        }
        return slept.last == kFrames;
    }));
    QVERIFY2(slept.missed > 0, "the queue never overflowed");
    // Nothing may vanish without being told: what arrived and what was reported missing make
    // 80,001, the 80,000 frames and the extra one.
    QCOMPARE(std::uint64_t(slept.frames) + slept.missed, std::uint64_t(kFrames + 1));
}

void LineServiceTest::garbageAndHalfMessagesStopNothing()
{
    start();
    auto watcher = greeted();
    auto rude = greeted();
    auto silent = greeted();
    {
        auto killed = greeted();
        QVERIFY(killed->write("{\"send\":[1.5,"));
        // Waits until the service has all four, so that the end of this block closes a known
        // connection that has half a message pending.
        QVERIFY(RunUntil([&] { return service_->programs() == 4; }));
    } // closed mid-message, as by a kill
    QVERIFY(silent->write("{\"send\":[1"));
    // The length is given because the bytes begin with a NUL, where a plain text would end. There
    // are three lines, and each is answered with an error of its own.
    QVERIFY(rude->write(QByteArray("\x00\xff\xfe garbage\n", 13) + "}{\n[]\n"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(objectOf(rude->awaitLine()).contains(u"error"));
    // Only the closed connection is gone; the rude program and the one with an unfinished message
    // both stay.
    QVERIFY(RunUntil([&] { return service_->programs() == 3; }));

    feed(0, 1);
    for (LinePeer *peer : {watcher.get(), rude.get(), silent.get()})
        QCOMPARE(numberOf(objectOf(peer->awaitLine())), 0);
    // Neither half message was acted on, although both began like a valid send.
    QVERIFY(sentValues_.empty());
}

void LineServiceTest::anOverlongMessageClosesOnlyItsConnection()
{
    start();
    auto watcher = greeted();
    auto flooder = greeted();
    constexpr qint64 kGiB = qint64(1) << 30;
    std::atomic<qint64> written{0};
    std::atomic<bool> done{false};
    // The flood blocks while the socket is full, so it needs its own thread; the service can only
    // read, and so let it go on, while the main thread runs the event loop.
    std::thread flood([&] {
        const QByteArray block(1 << 20, 'x');
        while (written < kGiB) {
            // Once the service has closed the connection, MSG_NOSIGNAL turns the failed write into
            // an error return, which ends the loop. Without it, SIGPIPE would end the whole test
            // program.
            const ssize_t n
                = ::send(flooder->fd(), block.constData(), std::size_t(block.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        done = true;
    });
    int frames = 0;
    const bool stopped = RunUntil([&] {
        // One frame per pass, so the line is in use all through the flood and the watcher can
        // later be asked for every one of them.
        feed(frames, frames + 1);
        ++frames;
        return done.load();
    });
    // Joined before the check below: a failing QVERIFY returns from the test, and destroying a
    // thread that was not joined ends the program.
    flood.join();
    QVERIFY(stopped);
    // The limit lies well above what socket buffers hold but far below the gigabyte, so it shows
    // that the service stopped reading early.
    QVERIFY2(written < 64 * 1024 * 1024, "the holder took the whole gigabyte");
    QCOMPARE(service_->programs(), 1);
    for (int n = 0; n < frames; ++n)
        QCOMPARE(numberOf(objectOf(watcher->awaitLine())), n);
}

void LineServiceTest::aThousandConnectionsAreBoundedAndTheLineGoesOn()
{
    start();
    auto watcher = greeted();
    std::vector<int> fds;
    const QByteArray name = QFile::encodeName(path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit into sun_path, which is short (108 bytes on Linux). The structure was
    // zeroed, so the text is followed by its terminator.
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    for (int i = 0; i < 1000; ++i) {
        // Non-blocking, because the service that should accept runs in this same thread: a waiting
        // connect or read would stop both sides.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        fds.push_back(fd);
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        // Lets the service accept now and then, before too many connections pile up in the
        // listening socket's backlog.
        if (i % 20 == 0)
            QCoreApplication::processEvents();
        QVERIFY(service_->programs() <= LineService::kMaxPrograms);
    }
    QVERIFY(RunUntil([&] { return service_->programs() == LineService::kMaxPrograms; }));
    feed(0, 1);
    QCOMPARE(numberOf(objectOf(watcher->awaitLine())), 0);
    // Those beyond the most were turned away with the reason.
    QVERIFY(RunUntil([&] {
        // One byte is left unread so that the text always ends in a zero for strstr. A connection
        // with nothing to say gives an error instead of waiting and is passed over.
        char said[256] = {};
        return std::any_of(fds.begin(), fds.end(), [&](int fd) {
            return ::read(fd, said, sizeof said - 1) > 0
                   && std::strstr(said, "the most there may be");
        });
    }));
    for (const int fd : fds)
        ::close(fd);
    // When the crowd has gone its places are free again, and only the watcher remains.
    QVERIFY(RunUntil([&] { return service_->programs() == 1; }));
}

void LineServiceTest::aStaleSocketIsReplacedAndALiveOneRefused()
{
    QVERIFY(PrepareSocketFolder(QFileInfo(path()).path()));
    // A socket bound and never closed by its program: what a SIGKILL leaves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path());
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // Binding creates the socket file, and closing the descriptor does not remove it, so a file
    // stays behind on which nobody listens.
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    QCOMPARE(ProbeSocket(path()), SocketState::Stale);
    start();
    // The same path went from stale to live, so start() replaced the leftover file with a socket
    // that answers.
    QCOMPARE(ProbeSocket(path()), SocketState::Live);

    LineService second(stream_, sent_, [](const OutgoingFrame &) { return Status(); });
    const Status refused = second.start(path(), greeting());
    QVERIFY(!refused);
    QVERIFY2(refused.reason().contains(u"Another program serves COM7"),
             qPrintable(refused.reason()));
    // The refused second service has left the first one's socket alone: a new program is still
    // greeted.
    QVERIFY(greeted()->connected());

    service_->stop();
    QVERIFY(!QFileInfo::exists(path()));
    QFile plain(path());
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Replacing is meant for leftover sockets only. An ordinary file on the path makes the start
    // fail and must still be there afterwards.
    QVERIFY(!service_->start(path(), greeting()));
    QVERIFY2(QFileInfo(path()).isFile(), "a file that is no socket was removed");
}

void LineServiceTest::theFolderAndTheSocketAreTheUsersAlone()
{
    const QString folder = QFileInfo(path()).path();
    QVERIFY(QDir().mkpath(folder));
    // Qt keeps one hexadecimal digit each for owner, user, group and others, so this opens the
    // folder to everyone. The start has to narrow an existing folder too, not just create new ones
    // with the right mode.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    start();
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask 07777 also takes in the set-id and sticky bits, so none of them may be left on the
    // folder.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // A folder in the way that is a link to somewhere else is not taken.
    service_->stop();
    const QString elsewhere = dir_->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    const QString linked = dir_->path() + QStringLiteral("/linked");
    // The link leads to a real folder of the same user, so it is refused for being a link and not
    // for where it leads.
    QVERIFY(QFile::link(elsewhere, linked));
    const Status refused = PrepareSocketFolder(linked);
    QVERIFY(!refused);
    QVERIFY2(refused.reason().contains(u"not a folder"), qPrintable(refused.reason()));
}

// The child drops to another user and tries, without Qt and without the build tree: first
// through the private folder, then with the folder and socket opened up, as a careless change of
// their modes would, where the holder's check of its peer still turns it away.
void LineServiceTest::anotherUserIsRefused()
{
    if (::getuid() != 0)
        QSKIP("only root can run a child as another user");
    start();
    // Gives the child's exit code: 0 when it was kept out as expected, 1 when it was not, 3 when
    // it could not change its user, 4 when the opened socket could not be reached and 5 when
    // nothing was said on it.
    const auto childTries = [this](bool openedUp) {
        // Worked out before the fork, so that the child need not touch the test's folder object.
        const QByteArray target = QFile::encodeName(path());
        const pid_t child = ::fork();
        if (child == 0) {
            // The order is forced: once the user id is given up, the process may no longer change
            // its groups, and keeping root's groups could still open doors to it.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(3);
            const int fd = ConnectUnix(QFile::decodeName(target));
            // With the private folder in place the child must not even connect, so here a failed
            // connection is the good result.
            if (!openedUp)
                ::_exit(fd < 0 ? 0 : 1);
            if (fd < 0)
                ::_exit(4);
            char said[512] = {};
            pollfd poller{fd, POLLIN, 0};
            if (::poll(&poller, 1, kPatience) <= 0 || ::read(fd, said, sizeof said - 1) <= 0)
                ::_exit(5);
            ::_exit(std::strstr(said, "\"error\"") && std::strstr(said, "only the user") ? 0 : 1);
        }
        int status = 0;
        // The service answers the child from this process, so the parent has to keep its event
        // loop running and may only look in on the child; a blocking wait would leave the child
        // without its answer.
        RunUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
        // A child ended by a signal gives -1, which is none of its own codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    QCOMPARE(childTries(false), 0);
    // Search permission on both folders lets the other user reach the socket by its path, and the
    // mode set on the socket below lets it connect. What is left to stop it is the service's look
    // at who is calling.
    for (const QString &place : {dir_->path(), QFileInfo(path()).path()})
        QVERIFY(::chmod(QFile::encodeName(place).constData(), 0711) == 0);
    QVERIFY(::chmod(QFile::encodeName(path()).constData(), 0666) == 0);
    const int status = childTries(true);
    if (status == 3)
        QSKIP("cannot become another user here");
    QCOMPARE(status, 0);
    // The stranger was told why and was not kept as a program.
    QCOMPARE(service_->programs(), 0);
}

} // namespace sdx::test

// A main without a display; its QCoreApplication is the one whose events the tests process.
QTEST_GUILESS_MAIN(sdx::test::LineServiceTest)
#include "tst_line_service.moc"
