// The line on a real pseudo-terminal behind a link, as a device node that goes and comes back:
// what its listeners hear and in which order, what waited on the line before it opened, and which
// frames count as sent when the device does not read.

#include "line/line.h"
#include "protocol/frame_format.h"
#include "serial/port_watch.h"
#include "support/frames.h"
#include "support/pty_line.h"
#include "support/scripted_discovery.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace sdx;
using namespace sdx::test;

namespace {

// Everything the line tells, as words, and every frame it delivers and sends.
class Listener : public LineListener, public FrameListener, public SentListener {
public:
    void lineOpened() override { heard.append(QStringLiteral("opened")); }
    void lineLost(LineTime) override { heard.append(QStringLiteral("lost")); }
    void lineBack(LineTime) override { heard.append(QStringLiteral("back")); }
    void lineClosing() override { heard.append(QStringLiteral("closing")); }
    void lineMarked(const QString &text, LineTime at) override
    {
        heard.append(QStringLiteral("mark ") + text);
        markedAt.append(at);
    }
    void framesReceived(const FrameBatch &batch) override
    {
        for (const Frame &frame : batch.frames)
            received.append(frame.values().empty() ? 0.0f : frame.values()[0]);
    }
    void frameSent(const SentFrame &frame) override
    {
        sentBytes += frame.bytes.size();
        ++sent;
    }

    QStringList heard;
    QList<LineTime> markedAt;
    QList<float> received;
    int sent = 0;
    qsizetype sentBytes = 0;
};

// Leaves the line while it is being told, the first time it hears anything.
class Leaver : public LineListener {
public:
    explicit Leaver(Line &line) : line_(line) {}
    void lineOpened() override { leave(); }
    void lineClosing() override { leave(); }
    int told = 0;

private:
    void leave()
    {
        ++told;
        line_.removeLineListener(this);
    }
    Line &line_;
};

} // namespace

class TestLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void listenersHearTheLineOpenGoComeBackAndClose();
    void whatWaitedBeforeAnOpenIsNeverDelivered();
    void aFrameCountsAsSentWhenTheSystemTakesItAndNotWhenItIsDropped();
    void whileSendingIsHeldOnlyTheHolderSends();
    void aMarkIsToldToEveryListenerWithItsTextMadeSafe();

private:
    // The device, seen by the line as its --port path; plugging it in again makes a new terminal
    // at the same path, after writing the bytes into it first.
    void plug(const QByteArray &written = {});
    void unplug();

    QTemporaryDir dir_;
    QString link_;
    std::optional<PseudoTerminal> device_;
    std::unique_ptr<PortWatch> watch_;
    std::unique_ptr<Line> line_;
    Listener listener_;
    int number_ = 0;
};

void TestLine::init()
{
    QVERIFY(dir_.isValid());
    link_ = dir_.filePath(QStringLiteral("ttyBoard"));
    plug();
    Result<PortRegistry> registry = PortRegistry::create({}, {PortCandidate{link_, QString()}});
    QVERIFY2(registry, qPrintable(registry.reason()));
    number_ = registry->listed().entries().at(0).number;
    watch_ = std::make_unique<PortWatch>(registry.value(), std::make_unique<ScriptedDiscovery>());
    line_ = std::make_unique<Line>(watch_->known());
    line_->connection().setWatch(watch_.get());
    line_->connection().setReconnect(true);
    listener_ = Listener();
    line_->addLineListener(&listener_);
    line_->received().addListener(&listener_);
    line_->sent().addListener(&listener_);
}

void TestLine::cleanup()
{
    line_.reset();
    watch_.reset();
    unplug();
}

void TestLine::plug(const QByteArray &written)
{
    device_.emplace(MakeTerminal());
    if (!written.isEmpty())
        QVERIFY(WriteDevice(*device_, written));
    QVERIFY(QFile::link(device_->portPath(), link_));
}

void TestLine::unplug()
{
    QFile::remove(link_);
    device_.reset();
}

void TestLine::listenersHearTheLineOpenGoComeBackAndClose()
{
    Leaver leaver(*line_);
    line_->addLineListener(&leaver);
    QVERIFY(line_->open(number_, 9600));
    QCOMPARE(listener_.heard, QStringList({"opened"}));
    QCOMPARE(leaver.told, 1);
    QVERIFY(line_->portOpen());
    QCOMPARE(line_->baudRate(), 9600);
    QVERIFY(line_->port() && line_->port()->device == link_);

    unplug();
    QTRY_COMPARE(listener_.heard, QStringList({"opened", "lost"}));
    QCOMPARE(line_->connection().state(), PortConnection::State::Waiting);
    plug();
    QTRY_COMPARE(listener_.heard, QStringList({"opened", "lost", "opened", "back"}));
    QVERIFY(line_->portOpen());

    QVERIFY(line_->close());
    QCOMPARE(listener_.heard, QStringList({"opened", "lost", "opened", "back", "closing"}));
    QCOMPARE(leaver.told, 1);
    // Closing what is closed tells nothing.
    QVERIFY(line_->close());
    QCOMPARE(listener_.heard.size(), 5);
}

// A pseudo-terminal keeps what its device wrote while nobody read it, as a board that buffers
// does: none of it reaches the stream, at the first open and at the reopen after a loss.
void TestLine::whatWaitedBeforeAnOpenIsNeverDelivered()
{
    QVERIFY(WriteDevice(*device_, FrameBytes({1}) + FrameBytes({2}) + FrameBytes({3})));
    QVERIFY(line_->open(number_, 9600));
    QVERIFY(WriteDevice(*device_, FrameBytes({4})));
    QTRY_COMPARE(listener_.received, QList<float>({4}));

    unplug();
    QTRY_VERIFY(listener_.heard.contains("lost"));
    plug(FrameBytes({5}) + FrameBytes({6}));
    QTRY_VERIFY(listener_.heard.contains("back"));
    QVERIFY(WriteDevice(*device_, FrameBytes({7})));
    QTRY_COMPARE(listener_.received, QList<float>({4, 7}));
    const ReceiveCounters counts = line_->received().counters();
    QCOMPARE(counts.frames, quint64(2));
    QCOMPARE(counts.bytes, quint64(2 * FrameBytes({4}).size()));
    QCOMPARE(counts.droppedBytes, quint64(0));
}

// The device reads nothing: frames wait in the program until the serial control refuses more.
// Those that the system took were told as sent, and the device finds exactly those; the ones
// dropped at Disconnect were never told.
void TestLine::aFrameCountsAsSentWhenTheSystemTakesItAndNotWhenItIsDropped()
{
    QVERIFY(line_->open(number_, 9600));
    const QList<float> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const OutgoingFrame frame = OutgoingFrame::of(std::vector<float>(values.begin(), values.end()));
    const qsizetype size = frame.bytes().size();
    int given = 0;
    while (line_->send(frame))
        ++given;
    QVERIFY(given > 1);
    QVERIFY(listener_.sent < given);
    QCOMPARE(listener_.sentBytes, listener_.sent * size);

    const Status closed = line_->close();
    QVERIFY(!closed);
    QVERIFY2(closed.reason().contains("not sent"), qPrintable(closed.reason()));
    const int told = listener_.sent;
    QVERIFY(told < given);
    QCOMPARE(line_->sent().frames(), quint64(told));

    // What the device can read is every frame told as sent; the last of them may be cut short.
    const QByteArray got = ReadUntilQuiet(*device_);
    QVERIFY2(got.size() > (told - 1) * size && got.size() <= told * size,
             qPrintable(QStringLiteral("%1 bytes for %2 frames told").arg(got.size()).arg(told)));
    QVERIFY(got.startsWith(frame.bytes()));
    QCOMPARE(listener_.sent, told);
}

// A sequence holds the line: the window's Send, or anyone else's, is refused with the holder's
// reason and sends nothing, and is itself again once the hold is released.
void TestLine::whileSendingIsHeldOnlyTheHolderSends()
{
    QVERIFY(line_->open(number_, 9600));
    line_->holdSending(QStringLiteral("Error: A sequence is running."));
    QVERIFY(line_->sendingHeld());
    const Status refused = line_->send(OutgoingFrame::of(std::vector<float>{1}));
    QCOMPARE(refused.reason(), QStringLiteral("Error: A sequence is running."));
    QVERIFY(line_->sendHeld(OutgoingFrame::of(std::vector<float>{2})));
    line_->releaseSending();
    QVERIFY(!line_->sendingHeld());
    QVERIFY(line_->send(OutgoingFrame::of(std::vector<float>{3})));
    const QByteArray expected = FrameBytes({2}) + FrameBytes({3});
    QCOMPARE(ReadDevice(*device_, expected.size()), expected);
    QCOMPARE(listener_.sent, 2);
}

// A mark is the user's, not the device's: it is told with the port closed too, to every listener
// in turn, as one short line, at the moment given or now.
void TestLine::aMarkIsToldToEveryListenerWithItsTextMadeSafe()
{
    Listener second;
    line_->addLineListener(&second);
    const LineTime before = LineClock::now();
    QCOMPARE(line_->mark(QStringLiteral("  valve\nopen \t")), QStringLiteral("valve open"));
    QCOMPARE(listener_.heard, QStringList({"mark valve open"}));
    QCOMPARE(second.heard, listener_.heard);
    QVERIFY(listener_.markedAt.at(0) >= before && listener_.markedAt.at(0) <= LineClock::now());

    QVERIFY(line_->open(number_, 9600));
    const LineTime given = before - std::chrono::seconds(1);
    const QString longText(300, QLatin1Char('x'));
    QCOMPARE(line_->mark(longText, given).size(), 200);
    QCOMPARE(listener_.heard.last(), QStringLiteral("mark ") + QString(200, QLatin1Char('x')));
    QCOMPARE(listener_.markedAt.last(), given);
    QCOMPARE(second.markedAt, listener_.markedAt);
    line_->removeLineListener(&second);
}

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
