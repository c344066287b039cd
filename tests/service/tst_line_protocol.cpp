/*
 * Checks the text form of the line service's messages by writing them and reading them back, and
 * by feeding hand-written lines to the readers. Server messages go from the line writers through
 * ReadServerLine, client messages through ReadClientMessage, and MessageReader is tested on raw
 * bytes that arrive in awkward pieces. Writers end a line with a line feed while the single-line
 * readers take it without one, so the tests chop the last byte in between. Times are given on a
 * monotonic clock, and a RecordStart ties that clock to Unix time.
 */
#include "service/line_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <cstring>

namespace sdx::test {

using namespace sdx::service;

namespace {

LineTime atMicros(std::int64_t micros)
{
    return FromMonotonicMicros(micros);
}

// Compares bit by bit, so that -0 and 0 count as different and a lost last digit is noticed. NaN
// is the exception: any NaN matches any other, since its bits need not survive being written as
// text.
bool sameFloats(std::span<const float> a, const QList<float> &b)
{
    if (qsizetype(a.size()) != b.size())
        return false;
    for (qsizetype i = 0; i < b.size(); ++i) {
        const float x = a[std::size_t(i)];
        if (std::isnan(x) != std::isnan(b[i])
            || (!std::isnan(x) && std::memcmp(&x, &b[i], sizeof x) != 0))
            return false;
    }
    return true;
}

// Ties one monotonic instant to one Unix instant. A line's Unix time is the Unix start plus the
// time gone by since the monotonic start, so an event at 42 with a clock of 0 and 1000 is written
// as 1042.
RecordStart clockAt(std::int64_t monotonic, std::int64_t unix)
{
    return {atMicros(monotonic), WallClock::time_point(std::chrono::microseconds(unix))};
}

} // namespace

class LineProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frameLinesReadBackAsWritten_data();
    void frameLinesReadBackAsWritten();
    void greetingAndNotesReadBack();
    void clientMessages_data();
    void clientMessages();
    void marksBothWays();
    void readerCutsMessagesWhereverTheBytesBreak();
    void readerClosesOnAMessageOverTheLongestLength_data();
    void readerClosesOnAMessageOverTheLongestLength();
};

void LineProtocolTest::frameLinesReadBackAsWritten_data()
{
    QTest::addColumn<bool>("received");
    QTest::addColumn<QList<float>>("values");
    // Ten values is the most a frame carries. Among them are the largest float, the smallest above
    // zero and the smallest normal one, where too few digits or a detour through rounding would
    // show.
    QTest::newRow("ten values")
        << true
        << QList<float>{1.5f,        -2, 0.1f, 1e10f, 1e-45f, 3.4028235e38f, -1.17549435e-38f,
                        0.33333334f, 7,  8};
    QTest::newRow("no value: an unusable frame") << true << QList<float>{};
    // JSON has no numbers for these, so the writer needs another form for them that is still valid
    // JSON and reads back as the same value.
    QTest::newRow("infinities and nan") << true << QList<float>{INFINITY, -INFINITY, std::nanf("")};
    QTest::newRow("negative zero, sent") << false << QList<float>{-0.0f, 25};
}

void LineProtocolTest::frameLinesReadBackAsWritten()
{
    QFETCH(bool, received);
    QFETCH(QList<float>, values);
    const RecordStart clock = clockAt(5'000'000, 1'766'700'000'000'000);
    std::string text;
    const Direction direction = received ? Direction::Received : Direction::Sent;
    // The line is appended to text, and it must bring its own line feed and contain no other,
    // because the line feed is what separates messages.
    AppendFrameLine(text, direction, values, atMicros(5'250'000), clock);
    QVERIFY(text.ends_with('\n'));
    const QByteArray line = QByteArray::fromStdString(text).chopped(1);
    QVERIFY2(!line.contains('\n'), line.constData());

    // Any JSON reader takes it, and the times say when on both clocks.
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    QCOMPARE(object.value(u"t").toInteger(), 5'250'000);
    // 250'000 microseconds after the start on the monotonic clock, so the same amount is added to
    // the Unix start. The value needs 64 bits, hence toInteger.
    QCOMPARE(object.value(u"unix").toInteger(), 1'766'700'000'250'000);

    const std::optional<ServerMessage> message = ReadServerLine(line);
    QVERIFY(message);
    const auto *frame = std::get_if<FrameLine>(&*message);
    QVERIFY(frame);
    QCOMPARE(frame->direction, direction);
    QVERIFY2(sameFloats(frame->frame.values(), values), line.constData());
    QCOMPARE(MonotonicMicros(frame->at), 5'250'000);
}

void LineProtocolTest::greetingAndNotesReadBack()
{
    Greeting greeting{QStringLiteral("COM301"),
                      QStringLiteral("/dev/pts/3"),
                      115200,
                      {},
                      clockAt(7, 1'766'700'000'000'007)};
    // Quotes, a comma, a non-ASCII sign and, in the other name, a line feed: a line feed written
    // as it is would cut the greeting in two, which the count below rules out.
    greeting.names.incoming[0] = QStringLiteral("Temperature \"inner\", °C");
    greeting.names.outgoing[9] = QStringLiteral("Setpoint\nline");
    const QByteArray text = GreetingLine(greeting);
    QCOMPARE(text.count('\n'), 1);
    const auto read = ReadServerLine(text.chopped(1));
    QVERIFY(read);
    const auto *back = std::get_if<Greeting>(&*read);
    QVERIFY(back);
    QCOMPARE(back->port, greeting.port);
    QCOMPARE(back->device, greeting.device);
    QCOMPARE(back->baud, 115200);
    QCOMPARE(back->names.incoming[0], greeting.names.incoming[0]);
    QCOMPARE(back->names.outgoing[9], greeting.names.outgoing[9]);
    QCOMPARE(MonotonicMicros(back->clock.line), 7);

    const auto event
        = ReadServerLine(EventLine(LineEventKind::Back, atMicros(9), clockAt(0, 100)).chopped(1));
    QVERIFY(event && std::get_if<EventMessage>(&*event));
    QCOMPARE(std::get<EventMessage>(*event).kind, LineEventKind::Back);
    // Here std::get is itself a check, as it throws when the line was read as another kind of
    // message.
    QCOMPARE(std::get<MissedMessage>(*ReadServerLine(MissedLine(17).chopped(1))).frames, 17u);
    const SendAnswer refused
        = std::get<SendAnswer>(*ReadServerLine(RefusedLine(7, QStringLiteral("No.")).chopped(1)));
    QCOMPARE(refused.taken, false);
    QCOMPARE(refused.id.toInteger(), 7);
    QCOMPARE(refused.reason, QStringLiteral("No."));
    // An answer without an id still counts as taken; the id only lets the program match answers to
    // requests.
    QVERIFY(std::get<SendAnswer>(*ReadServerLine(SentLine({}).chopped(1))).taken);
    // What a later version may add is skipped, not misread.
    QVERIFY(!ReadServerLine(R"({"sdx":"line","version":2})"));
    QVERIFY(!ReadServerLine(R"({"weather":"fine"})"));
}

void LineProtocolTest::clientMessages_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<float>>("values");
    // A part of the expected reason; an empty text means that the message must be accepted.
    QTest::addColumn<QString>("error");
    QTest::newRow("values and an id")
        << QByteArray(R"({"send":[1.5,-2],"id":7})") << QList<float>{1.5f, -2} << QString();
    QTest::newRow("no id") << QByteArray(R"({"send":[0.1]})") << QList<float>{0.1f} << QString();
    QTest::newRow("the empty frame")
        << QByteArray(R"({"send":[],"id":"a"})") << QList<float>{} << QString();
    // Floats near 0.1 lie about 7.5e-9 apart, so a difference of 1e-10 vanishes and the result is
    // the same float as 0.1f. Rounding is accepted, whereas a value out of range is not.
    QTest::newRow("rounded to a float")
        << QByteArray(R"({"send":[0.1000000001]})") << QList<float>{0.1f} << QString();
    QTest::newRow("not JSON") << QByteArray("send 1.5") << QList<float>{}
                              << QStringLiteral("one JSON object");
    QTest::newRow("an array") << QByteArray("[1,2]") << QList<float>{}
                              << QStringLiteral("one JSON object");
    QTest::newRow("eleven values") << QByteArray(R"({"send":[1,2,3,4,5,6,7,8,9,10,11]})")
                                   << QList<float>{} << QStringLiteral("up to ten numbers");
    QTest::newRow("a text value") << QByteArray(R"({"send":["1.5"]})") << QList<float>{}
                                  << QStringLiteral("up to ten numbers");
    // The largest float is about 3.4e38, so 1e39 is a valid JSON number that would turn into
    // infinity.
    QTest::newRow("beyond a float")
        << QByteArray(R"({"send":[1e39]})") << QList<float>{} << QStringLiteral("beyond the range");
    QTest::newRow("unknown message") << QByteArray(R"({"subscribe":true})") << QList<float>{}
                                     << QStringLiteral("unknown message");
    QTest::newRow("an id that is an object")
        << QByteArray(R"({"send":[1],"id":{}})") << QList<float>{} << QStringLiteral("\"id\"");
}

void LineProtocolTest::clientMessages()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<float>, values);
    QFETCH(QString, error);
    const ClientMessage message = ReadClientMessage(line);
    if (error.isEmpty()) {
        const auto *request = std::get_if<SendRequest>(&message);
        // The condition in the message keeps std::get from throwing when a request is held, as the
        // macro may evaluate its second argument even when the check passes.
        QVERIFY2(request, request ? "" : qPrintable(std::get<MessageError>(message).reason));
        QVERIFY(sameFloats(request->values, values));
    } else {
        const auto *failure = std::get_if<MessageError>(&message);
        QVERIFY2(failure, "taken");
        QVERIFY2(failure->reason.contains(error), qPrintable(failure->reason));
        // A single bad message leaves the connection usable; only an overlong one is fatal, as the
        // reader tests show.
        QVERIFY(!failure->fatal);
    }
}

// A mark's text travels as JSON text whatever it holds; a mark line is read back with its time,
// and the answer to a mark is an answer as a send's is.
void LineProtocolTest::marksBothWays()
{
    // The text ends in a backslash and the letter n, not in a line feed, so the written line must
    // double the backslash for the two characters to come back.
    const QString text = QStringLiteral("Valve \"A\", 5 °C\\n");
    const QByteArray line = MarkLine(text, atMicros(42), clockAt(0, 1000));
    QCOMPARE(line.count('\n'), 1);
    QVERIFY2(line.startsWith("{\"mark\":\"Valve \\\"A\\\", 5 °C\\\\n\",\"t\":42,\"unix\":1042}"),
             line.constData());
    const auto read = ReadServerLine(line.chopped(1));
    QVERIFY(read && std::get_if<MarkMessage>(&*read));
    QCOMPARE(std::get<MarkMessage>(*read).text, text);
    QCOMPARE(MonotonicMicros(std::get<MarkMessage>(*read).at), 42);
    QVERIFY(std::get<SendAnswer>(*ReadServerLine(MarkedLine(8).chopped(1))).taken);
    QCOMPARE(std::get<SendAnswer>(*ReadServerLine(MarkedLine(8).chopped(1))).id.toInteger(), 8);

    const ClientMessage request = ReadClientMessage(R"({"mark":"valve open","id":8})");
    QVERIFY(std::get_if<MarkRequest>(&request));
    QCOMPARE(std::get<MarkRequest>(request).text, QStringLiteral("valve open"));
    QCOMPARE(std::get<MarkRequest>(request).id.toInteger(), 8);
    // A number, a list and null are each refused and not turned into text, and the reason names
    // the field.
    for (const char *wrong : {R"({"mark":5,"id":8})", R"({"mark":["a"]})", R"({"mark":null})"}) {
        const ClientMessage error = ReadClientMessage(wrong);
        QVERIFY2(std::get_if<MessageError>(&error), wrong);
        QVERIFY(std::get<MessageError>(error).reason.contains("\"mark\" takes a text"));
    }
}

void LineProtocolTest::readerCutsMessagesWhereverTheBytesBreak()
{
    const QByteArray bytes = "{\"send\":[1]}\r\n\n  \n{\"send\":[2,3],\"id\":4}\ngarbage\n{\"se";
    MessageReader reader;
    QList<ClientMessage> messages;
    // Feeding one byte at a time puts a break at every possible place, and emptying the reader
    // after each byte shows that it gives nothing out before a line is complete.
    for (const char byte : bytes) {
        reader.feed(QByteArrayView(&byte, 1));
        while (auto message = reader.next())
            messages.append(*message);
    }
    // Six line ends have to be sorted out but only three messages come: the two sends and an error
    // for the garbage. The carriage return is dropped, and blank lines give neither a message nor
    // an error.
    QCOMPARE(messages.size(), 3);
    QCOMPARE(std::get<SendRequest>(messages[0]).values, std::vector<float>{1});
    QCOMPARE(std::get<SendRequest>(messages[1]).values, (std::vector<float>{2, 3}));
    QCOMPARE(std::get<SendRequest>(messages[1]).id.toInteger(), 4);
    QVERIFY(std::holds_alternative<MessageError>(messages[2]));
    // Completes the half message left over above, which shows that the reader kept its bytes
    // across calls.
    reader.feed("nd\":[5]}\n");
    QCOMPARE(std::get<SendRequest>(*reader.next()).values, std::vector<float>{5});
    QVERIFY(!reader.closed());
}

void LineProtocolTest::readerClosesOnAMessageOverTheLongestLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The length alone decides, before any line end is seen; otherwise a program that never ends
    // its line could make the reader store without limit. Blanks count like other bytes.
    QTest::newRow("no line feed yet") << QByteArray(kMaxMessageBytes, ' ');
    QTest::newRow("a line feed too late") << QByteArray(kMaxMessageBytes, ' ') + "\n";
    QTest::newRow("in one piece with good ones")
        << QByteArray("{\"send\":[1]}\n") + QByteArray(3 * kMaxMessageBytes, 'x') + "\n";
}

void LineProtocolTest::readerClosesOnAMessageOverTheLongestLength()
{
    QFETCH(QByteArray, bytes);
    MessageReader reader;
    reader.feed(bytes);
    std::optional<ClientMessage> message = reader.next();
    // In the last row a good message stands before the overlong one. It must still be handed out
    // first, so one request may be passed over before the error.
    if (message && std::holds_alternative<SendRequest>(*message))
        message = reader.next();
    QVERIFY(message);
    const auto &error = std::get<MessageError>(*message);
    QVERIFY(error.fatal);
    QVERIFY(reader.closed());
    // After a fatal error there is no telling where the next message starts, so a closed reader
    // gives out nothing more, not even for a well-formed line.
    reader.feed("{\"send\":[1]}\n");
    QVERIFY(!reader.next());
}

} // namespace sdx::test

// Stands outside the namespace because it defines main, so the class is named in full.
QTEST_GUILESS_MAIN(sdx::test::LineProtocolTest)
#include "tst_line_protocol.moc"
