/*
 * Turns the messages of the line service into JSON lines and back. Requests come in through
 * MessageReader, which cuts bytes into lines and hands them to ReadClientMessage(). Lines from the
 * holder are read by ReadServerLine(), which tries FrameLineReader on the fixed frame shape first
 * and falls back to a full JSON parse. Writers and readers share the key names, and the quick
 * frame path also needs the exact key order and spacing. Times travel as whole microseconds, with
 * wall times derived from one RecordStart.
 */
#include "line_protocol.h"

#include "protocol/number_reading.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace sdx::service {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// Counted in UTF-16 units. The id is written back in the answer, so this limits what a text id
// adds to that line.
constexpr qsizetype kMaxIdText = 100;

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 are enough and the
// error code of to_chars needs no check.
void appendInt(std::string &out, std::int64_t value)
{
    std::array<char, 24> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    out.append(text.data(), end);
}

// JSON has no number for NaN or infinity, so these go out as quoted words.
// FrameLineReader::readValue() and jsonValue() know the same three words and must change with
// them.
void appendValue(std::string &out, float value)
{
    if (std::isnan(value)) {
        out += "\"nan\"";
    } else if (std::isinf(value)) {
        out += value < 0 ? "\"-inf\"" : "\"inf\"";
    } else {
        std::array<char, kMaxFloatText> text{};
        out.append(text.data(), FormatFloat(value, text));
    }
}

// Compact JSON escapes line feeds inside texts, so the one added here is the only one and ends the
// message.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Without a default case the compiler can warn when a kind is added; until it has a case here, a
// new kind would be written as "closing".
const char *eventName(LineEventKind kind)
{
    switch (kind) {
    case LineEventKind::Lost:
        return "lost";
    case LineEventKind::Back:
        return "back";
    case LineEventKind::Closing:
        break;
    }
    return "closing";
}

QJsonArray namesArray(const std::array<QString, kSlotCount> &names)
{
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

// A reader of the fixed shape of a frame line: {"in":[v,...],"t":N,"unix":N}.
class FrameLineReader {
public:
    // Keeps pointers into the text and copies nothing, so the text must outlive the reader.
    explicit FrameLineReader(QByteArrayView text)
        : at_(text.data()), end_(text.data() + text.size())
    {}

    // Accepts the line only if it matches to the last byte. For
    // {"in":[1.5,"nan"],"t":2000000,"unix":7} it gives a received frame of two values at 2 s on
    // the line clock; the "unix" number must be there but is dropped. One extra space gives
    // nullopt, and ReadServerLine() then parses the line as JSON.
    std::optional<FrameLine> read()
    {
        FrameLine result;
        if (take("{\"in\":["))
            result.direction = Direction::Received;
        else if (take("{\"out\":["))
            result.direction = Direction::Sent;
        else
            return std::nullopt;
        // An empty array is a valid frame without values. It is tested first because the loop
        // below expects at least one value.
        if (!take("]")) {
            do {
                const std::optional<float> value = readValue();
                if (!value || !result.frame.append(*value))
                    return std::nullopt;
            } while (take(","));
            if (!take("]"))
                return std::nullopt;
        }
        std::int64_t micros = 0;
        std::int64_t unix = 0;
        if (!take(",\"t\":") || !readInt(micros) || !take(",\"unix\":") || !readInt(unix)
            || !take("}") || at_ != end_)
            return std::nullopt;
        result.at = FromMonotonicMicros(micros);
        return result;
    }

private:
    // Moves on only after a full match. A failed try leaves the position alone, so callers can
    // test one alternative after another.
    bool take(std::string_view text)
    {
        if (std::size_t(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text)
            return false;
        at_ += text.size();
        return true;
    }
    std::optional<float> readValue()
    {
        if (take("\"nan\""))
            return std::nanf("");
        if (take("\"inf\""))
            return INFINITY;
        if (take("\"-inf\""))
            return -INFINITY;
        float value = 0;
        const auto [next, error] = std::from_chars(at_, end_, value);
        if (error != std::errc())
            return std::nullopt;
        at_ = next;
        return value;
    }
    bool readInt(std::int64_t &value)
    {
        const auto [next, error] = std::from_chars(at_, end_, value);
        if (error != std::errc())
            return false;
        at_ = next;
        return true;
    }

    const char *at_;
    const char *end_;
};

// A value of any other type gives an empty text from toString(), matches none of the words and
// ends in nullopt.
std::optional<float> jsonValue(const QJsonValue &value)
{
    if (value.isDouble())
        return float(value.toDouble());
    const QString text = value.toString();
    if (text == u"nan")
        return std::nanf("");
    if (text == u"inf")
        return INFINITY;
    if (text == u"-inf")
        return -INFINITY;
    return std::nullopt;
}

std::optional<ServerMessage> readGreeting(const QJsonObject &object)
{
    // A missing version reads as 0.
    if (object.value(u"version").toInt() != kProtocolVersion)
        return std::nullopt;
    Greeting greeting;
    greeting.port = object.value(u"port").toString();
    greeting.device = object.value(u"device").toString();
    greeting.baud = qint32(object.value(u"baud").toInteger());
    const QJsonObject names = object.value(u"names").toObject();
    const QJsonArray in = names.value(u"in").toArray();
    const QJsonArray out = names.value(u"out").toArray();
    // at() beyond the end gives an undefined value and so an empty name: a short or missing array
    // leaves the remaining slots unnamed, and surplus names are ignored.
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        greeting.names.incoming[i] = in.at(qsizetype(i)).toString();
        greeting.names.outgoing[i] = out.at(qsizetype(i)).toString();
    }
    const QJsonObject clock = object.value(u"clock").toObject();
    greeting.clock.line = FromMonotonicMicros(clock.value(u"t").toInteger());
    greeting.clock.wall = WallClock::time_point(
        duration_cast<WallClock::duration>(microseconds(clock.value(u"unix").toInteger())));
    return greeting;
}

// Reads frame lines whose spacing or key order FrameLineReader does not take. One unreadable value
// drops the whole frame, so that later values never move into the wrong place.
std::optional<ServerMessage> readFrame(const QJsonObject &object, Direction direction)
{
    const QJsonArray values
        = object.value(direction == Direction::Received ? u"in" : u"out").toArray();
    FrameLine frame;
    frame.direction = direction;
    for (const QJsonValue value : values) {
        const std::optional<float> single = jsonValue(value);
        if (!single || !frame.frame.append(*single))
            return std::nullopt;
    }
    frame.at = FromMonotonicMicros(object.value(u"t").toInteger());
    return frame;
}

std::optional<ServerMessage> readEvent(const QJsonObject &object)
{
    const QString name = object.value(u"event").toString();
    EventMessage event;
    if (name == u"lost")
        event.kind = LineEventKind::Lost;
    else if (name == u"back")
        event.kind = LineEventKind::Back;
    else if (name == u"closing")
        event.kind = LineEventKind::Closing;
    else
        return std::nullopt;
    event.at = FromMonotonicMicros(object.value(u"t").toInteger());
    return event;
}

std::optional<ServerMessage> readMark(const QJsonObject &object)
{
    const QJsonValue text = object.value(u"mark");
    if (!text.isString())
        return std::nullopt;
    return MarkMessage{text.toString(), FromMonotonicMicros(object.value(u"t").toInteger())};
}

// The key present decides the kind, and the first match in this order wins. "sent" and "marked"
// both become a taken SendAnswer, so the client tells its answers apart by id alone.
std::optional<ServerMessage> readObject(const QJsonObject &object)
{
    if (object.contains(u"sdx"))
        return readGreeting(object);
    if (object.contains(u"in"))
        return readFrame(object, Direction::Received);
    if (object.contains(u"out"))
        return readFrame(object, Direction::Sent);
    if (object.contains(u"event"))
        return readEvent(object);
    if (object.contains(u"mark"))
        return readMark(object);
    if (object.contains(u"missed"))
        return MissedMessage{std::uint64_t(object.value(u"missed").toInteger())};
    if (object.contains(u"sent"))
        return SendAnswer{object.value(u"sent"), true, {}};
    if (object.contains(u"marked"))
        return SendAnswer{object.value(u"marked"), true, {}};
    if (object.contains(u"refused"))
        return SendAnswer{object.value(u"refused"), false, object.value(u"reason").toString()};
    if (object.contains(u"error"))
        return ErrorMessage{object.value(u"error").toString()};
    return std::nullopt;
}

// The last field is false because reading can go on with the next line; MessageReader::next() sets
// it to true when it stops for good.
MessageError messageError(QString reason, QJsonValue id = {})
{
    return MessageError{std::move(reason), std::move(id), false};
}

// An id may be missing or null. Booleans, arrays and objects are refused.
bool acceptableId(const QJsonValue &id)
{
    return id.isNull() || id.isUndefined() || id.isDouble()
           || (id.isString() && id.toString().size() <= kMaxIdText);
}

} // namespace

// Drops any part below a microsecond: on a nanosecond clock, 1999 ns becomes 1. A time sent and
// read back can therefore be slightly earlier.
std::int64_t MonotonicMicros(LineTime at)
{
    return duration_cast<microseconds>(at.time_since_epoch()).count();
}

LineTime FromMonotonicMicros(std::int64_t micros)
{
    return LineTime(duration_cast<LineClock::duration>(microseconds(micros)));
}

std::int64_t UnixMicros(LineTime at, const RecordStart &clock)
{
    return duration_cast<microseconds>(clock.wall.time_since_epoch()).count()
           + duration_cast<microseconds>(at - clock.line).count();
}

QByteArray GreetingLine(const Greeting &greeting)
{
    QJsonObject object;
    // QJsonObject keeps its keys sorted; the greeting is read whole, so its order does not matter.
    object.insert(u"sdx", QStringLiteral("line"));
    object.insert(u"version", kProtocolVersion);
    object.insert(u"port", greeting.port);
    object.insert(u"device", greeting.device);
    object.insert(u"baud", greeting.baud);
    object.insert(u"names",
                  QJsonObject{{QStringLiteral("in"), namesArray(greeting.names.incoming)},
                              {QStringLiteral("out"), namesArray(greeting.names.outgoing)}});
    // Both numbers describe the same moment, as the line time handed to UnixMicros() is the start
    // itself and adds nothing. readGreeting() rebuilds the RecordStart from them.
    object.insert(u"clock",
                  QJsonObject{{QStringLiteral("t"), qint64(MonotonicMicros(greeting.clock.line))},
                              {QStringLiteral("unix"),
                               qint64(UnixMicros(greeting.clock.line, greeting.clock))}});
    return line(object);
}

// Appends to the caller's string, so several frames can be gathered in one. FrameLineReader
// matches this text byte for byte and LineClient::relayed() its start: a changed order or an added
// space sends each frame through the slower JSON parse or past the relay.
void AppendFrameLine(std::string &out, Direction direction, std::span<const float> values,
                     LineTime at, const RecordStart &clock)
{
    out += direction == Direction::Received ? "{\"in\":[" : "{\"out\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        appendValue(out, values[i]);
    }
    out += "],\"t\":";
    appendInt(out, MonotonicMicros(at));
    out += ",\"unix\":";
    appendInt(out, UnixMicros(at, clock));
    out += "}\n";
}

// Written by hand with "event" first, since LineClient::relayed() knows the line by its start. The
// event names hold nothing that needs escaping.
QByteArray EventLine(LineEventKind kind, LineTime at, const RecordStart &clock)
{
    std::string text = "{\"event\":\"";
    text += eventName(kind);
    text += "\",\"t\":";
    appendInt(text, MonotonicMicros(at));
    text += ",\"unix\":";
    appendInt(text, UnixMicros(at, clock));
    text += "}\n";
    return QByteArray::fromStdString(text);
}

QByteArray MarkLine(const QString &text, LineTime at, const RecordStart &clock)
{
    // The text first, as a frame's values are; QJsonObject would sort the keys.
    QByteArray out = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The array is there only to have the text quoted and escaped. ["a"] is 5 bytes long, and
    // mid(1, 3) leaves "a" with its quotes.
    out = "{\"mark\":" + out.mid(1, out.size() - 2);
    std::string times = ",\"t\":";
    appendInt(times, MonotonicMicros(at));
    times += ",\"unix\":";
    appendInt(times, UnixMicros(at, clock));
    times += "}\n";
    return out + QByteArray::fromStdString(times);
}

// An undefined value would leave the key out of the object, and readObject() knows the answer by
// that key. A request without an id is therefore answered with null.
QByteArray MarkedLine(const QJsonValue &id)
{
    return line(QJsonObject{{QStringLiteral("marked"), id.isUndefined() ? QJsonValue() : id}});
}

QByteArray MissedLine(std::uint64_t frames)
{
    // QJsonValue has no unsigned 64-bit form, hence the cast; readObject() casts back.
    return line(QJsonObject{{QStringLiteral("missed"), qint64(frames)}});
}

QByteArray SentLine(const QJsonValue &id)
{
    return line(QJsonObject{{QStringLiteral("sent"), id.isUndefined() ? QJsonValue() : id}});
}

// QJsonObject sorts its keys, so "reason" comes before "refused" on the line. Readers have to look
// the key up and cannot go by the start of the line.
QByteArray RefusedLine(const QJsonValue &id, const QString &reason)
{
    return line(QJsonObject{{QStringLiteral("refused"), id.isUndefined() ? QJsonValue() : id},
                            {QStringLiteral("reason"), reason}});
}

QByteArray ErrorLine(const QString &reason)
{
    return line(QJsonObject{{QStringLiteral("error"), reason}});
}

// The id is checked before the rest, so that later errors can carry it and the sender can match
// them to its request. A message with both "mark" and "send" is read as a mark.
ClientMessage ReadClientMessage(QByteArrayView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return messageError(QStringLiteral("a message is one JSON object on a line"));
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(u"id");
    // This error carries no id, as the one given is not fit to be written back.
    if (!acceptableId(id))
        return messageError(QStringLiteral("\"id\" is a number or a short text"));
    if (object.contains(u"mark")) {
        const QJsonValue text = object.value(u"mark");
        if (!text.isString())
            return messageError(QStringLiteral("\"mark\" takes a text"), id);
        return MarkRequest{text.toString(), id};
    }
    if (!object.contains(u"send"))
        return messageError(
            QStringLiteral("unknown message: version 1 knows \"send\" and \"mark\""), id);
    const QJsonValue send = object.value(u"send");
    // The size is checked before any value is read, so the loop below adds at most kMaxGroups
    // values. An empty array passes and gives a request without values.
    if (!send.isArray() || send.toArray().size() > qsizetype(kMaxGroups))
        return messageError(QStringLiteral("\"send\" takes an array of up to ten numbers"), id);
    SendRequest request;
    request.id = id;
    for (const QJsonValue value : send.toArray()) {
        // Only plain numbers are taken here. The words "nan" and "inf" that frame lines may hold
        // are refused in a request.
        if (!value.isDouble())
            return messageError(QStringLiteral("\"send\" takes an array of up to ten numbers"), id);
        // A JSON number is a double and can exceed the largest 32-bit float, about 3.4e38. One
        // such value refuses the whole request, so no part of it is sent.
        const std::optional<float> single = ToSingle(value.toDouble());
        if (!single)
            return messageError(
                QStringLiteral("%1 is beyond the range of a 32-bit float").arg(value.toDouble()),
                id);
        request.values.push_back(*single);
    }
    return request;
}

// Drops the bytes of messages already read, then adds the new ones. next() only moves start_
// forward, so the buffer is shifted once per feed and not once per message. Call next() after each
// feed until it returns nullopt.
void MessageReader::feed(QByteArrayView bytes)
{
    if (closed_)
        return;
    if (start_ > 0) {
        pending_.remove(0, start_);
        start_ = 0;
    }
    pending_.append(bytes);
}

std::optional<ClientMessage> MessageReader::next()
{
    if (closed_)
        return std::nullopt;
    const qsizetype end = pending_.indexOf('\n', start_);
    // The limit counts a carriage return but not the line feed, so the longest line taken has
    // kMaxMessageBytes - 1 bytes. An unfinished line that has reached the limit is refused at
    // once, without waiting for its end, which keeps the buffer from growing with it.
    if (end < 0 || end - start_ >= kMaxMessageBytes) {
        if (end >= 0 || pending_.size() - start_ >= kMaxMessageBytes) {
            // From here on feed() drops its bytes and next() returns nullopt, so this error is
            // told once. There is no search for the next line start.
            closed_ = true;
            pending_.clear();
            return MessageError{
                QStringLiteral("a message is longer than %1 bytes; the connection is closed")
                    .arg(kMaxMessageBytes),
                {},
                true};
        }
        return std::nullopt;
    }
    QByteArrayView text(pending_.constData() + start_, end - start_);
    start_ = end + 1;
    // Lets a sender end its lines with CR LF as well as LF.
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.trimmed().isEmpty())
        return next();
    return ReadClientMessage(text);
}

// Expects the line without its line feed, since FrameLineReader allows nothing after the closing
// brace. Broken JSON and unknown messages both give nullopt, and LineClient::take() passes over
// such lines.
std::optional<ServerMessage> ReadServerLine(QByteArrayView text)
{
    if (std::optional<FrameLine> frame = FrameLineReader(text).read())
        return *frame;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    return readObject(document.object());
}

} // namespace sdx::service
