#pragma once

// The line service's wire format, version 1: text lines of UTF-8, each one JSON object ended by
// a line feed, so that a client in any language needs a socket and a JSON reader and nothing else
// (docs/line-service.md is the reference). The holder of the port writes:
//
//   {"sdx":"line","version":1,"port":"COM301","device":"/dev/pts/3","baud":9600,
//    "names":{"in":[10 names],"out":[10 names]},"clock":{"t":81234567,"unix":1766700000123456}}
//   {"in":[21.5,-2,0.1],"t":81234999,"unix":1766700000123888}       a frame received
//   {"out":[25],"t":81235100,"unix":1766700000123989}               a frame sent (by anyone)
//   {"event":"lost","t":...,"unix":...}                              also "back", "closing"
//   {"mark":"valve open","t":...,"unix":...}       a mark set on the line, by anyone
//   {"missed":17}                 17 frames did not fit in this client's queue and were left out
//   {"sent":7} or {"refused":7,"reason":"The device is not reading."}    the answer to a send
//   {"marked":8} or {"refused":8,"reason":"..."}                         the answer to a mark
//   {"error":"..."}               a message that could not be read
//
// and reads from the client:
//
//   {"send":[1.5,-2],"id":7}      one frame of up to ten values; the id is echoed in the answer
//   {"mark":"valve open","id":8}  a mark on the line, its text made one short line (MarkText)
//
// A reader skips a message, and a key, that it does not know: later additions keep version 1.
//
// Times are microseconds: "t" on the monotonic clock (CLOCK_MONOTONIC, the clock of the receive
// times), "unix" on the wall clock since 1970, computed as the recording computes it: the wall
// clock read once when the service started plus the monotonic time since. Values are written in
// the shortest form that reads back as the same 32-bit float; infinities and NaN, which JSON has
// no numbers for, are the strings "inf", "-inf" and "nan". Each key's order is fixed, so that a
// frame line is quick to read without a general JSON reader.

#include "protocol/frame_format.h"
#include "protocol/line_time.h"
#include "record/csv_format.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace sdx::service {

inline constexpr int kProtocolVersion = 1;
// The longest message a client may send, its line feed included.
inline constexpr qsizetype kMaxMessageBytes = 4096;
// The longest frame line: ten of the longest values, the keys and two times.
inline constexpr std::size_t kMaxFrameLine = 256;

struct Greeting {
    QString port;   // "COM301"
    QString device; // "/dev/pts/3"
    qint32 baud = 0;
    ChannelNames names;
    RecordStart clock;
};

enum class LineEventKind { Lost, Back, Closing };

// The time of an instant of the line as the wire gives it.
std::int64_t MonotonicMicros(LineTime at);
LineTime FromMonotonicMicros(std::int64_t micros);
std::int64_t UnixMicros(LineTime at, const RecordStart &clock);

QByteArray GreetingLine(const Greeting &greeting);
// Appends one frame line, its line feed included.
void AppendFrameLine(std::string &out, Direction direction, std::span<const float> values,
                     LineTime at, const RecordStart &clock);
QByteArray EventLine(LineEventKind kind, LineTime at, const RecordStart &clock);
QByteArray MarkLine(const QString &text, LineTime at, const RecordStart &clock);
QByteArray MarkedLine(const QJsonValue &id);
QByteArray MissedLine(std::uint64_t frames);
QByteArray SentLine(const QJsonValue &id);
QByteArray RefusedLine(const QJsonValue &id, const QString &reason);
QByteArray ErrorLine(const QString &reason);

// What a client asks for.
struct SendRequest {
    std::vector<float> values;
    QJsonValue id; // null when none was given
};

struct MarkRequest {
    QString text; // as the client wrote it; the line makes it safe
    QJsonValue id;
};

// A message that could not be read, and why. After a fatal one (a message over the longest
// length) the reader takes nothing more: the connection is to be closed.
struct MessageError {
    QString reason;
    QJsonValue id;
    bool fatal = false;
};

using ClientMessage = std::variant<SendRequest, MarkRequest, MessageError>;

ClientMessage ReadClientMessage(QByteArrayView line);

// Cuts what a client sends into messages. A message that has not ended within kMaxMessageBytes is
// an error that closes the reader, so that it never keeps more than the bytes fed since the last
// whole message and that much again.
class MessageReader {
public:
    void feed(QByteArrayView bytes);
    // The next whole message, or nothing until more arrives.
    std::optional<ClientMessage> next();
    bool closed() const { return closed_; }

private:
    QByteArray pending_;
    qsizetype start_ = 0;
    bool closed_ = false;
};

// What the holder writes, as a client reads it.
struct FrameLine {
    Direction direction = Direction::Received;
    Frame frame;
    LineTime at;
};
struct EventMessage {
    LineEventKind kind = LineEventKind::Lost;
    LineTime at;
};
struct MarkMessage {
    QString text;
    LineTime at;
};
struct MissedMessage {
    std::uint64_t frames = 0;
};
// The answer to a send or a mark.
struct SendAnswer {
    QJsonValue id;
    bool taken = false;
    QString reason;
};
struct ErrorMessage {
    QString reason;
};
using ServerMessage = std::variant<FrameLine, Greeting, EventMessage, MarkMessage, MissedMessage,
                                   SendAnswer, ErrorMessage>;

// One line without its line feed; nothing when it is not a message of this version (a client
// skips what it does not know).
std::optional<ServerMessage> ReadServerLine(QByteArrayView line);

} // namespace sdx::service
