#pragma once

// What the publisher sends, as text: the batches of frames for the broker (JSON) and the points
// for the database (InfluxDB's line protocol).
//
//   PREFIX/in, PREFIX/out    {"first":1200,"frames":[
//                              {"time":"2026-12-22T14:30:05.123+01:00","seconds":0.000412,
//                               "values":[21.5,-2,0.1]}, ...]}
//
//   first     the number of the batch's first frame in its direction, from 0 when publishing
//             began; the frames after it are numbered on, so a gap shows frames that were dropped
//             and a repeat shows a batch the broker delivered twice
//   time      the wall clock, ISO 8601 with milliseconds and the offset from UTC, as the recording
//   seconds   since publishing began, from the monotonic clock, to the microsecond
//   values    the values in the order they travel, in the shortest form that reads back as the
//             same float; null for a NaN or an infinity, which JSON cannot write; [] for an
//             unusable frame
//
//   the database   sdx,port=COM301,direction=in Temperature=21.5,Flow=-2,channel\ 3=0.1 <ns>
//
// One point per usable frame, its fields named after the channels (name boxes that are empty or
// that repeat a name before them give "channel N"), its time the receive time in nanoseconds of
// the wall clock. Frames of one chunk share their receive time, and InfluxDB keeps one point per
// time and tags, so each point comes at least a nanosecond after the one before it.

#include "protocol/frame_format.h"
#include "protocol/line_time.h"
#include "record/csv_format.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sdx {

// A frame kept for sending: its values, when it crossed the line, and its number in its direction.
struct OutboundFrame {
    Frame values;
    LineTime at;
    std::uint64_t number = 0;
    Direction direction = Direction::Received;
};

// Writes batches of frames of one direction as JSON, into a string that it grows.
class BatchWriter {
public:
    explicit BatchWriter(RecordStart start, std::optional<QTimeZone> zone = std::nullopt);

    // begin, then add each frame in order, then end: one batch in out.
    void begin(std::string &out, std::uint64_t first);
    void add(std::string &out, const OutboundFrame &frame);
    void end(std::string &out);

private:
    CsvRows rows_;
    std::string stamp_;
    bool firstFrame_ = true;
};

// Appends a float as JSON: its shortest text, or null when it is not finite.
void AppendJsonFloat(std::string &out, float value);
// Appends a string as JSON, in quotes, with what must be escaped escaped.
void AppendJsonString(std::string &out, QStringView text);

// Writes frames as points of InfluxDB's line protocol, one line each.
class InfluxLines {
public:
    InfluxLines(RecordStart start, const QString &port, const ChannelNames &names);

    // Appends the frame's point, or nothing for a frame without a finite value.
    void append(std::string &out, const OutboundFrame &frame);

    // The field names of a direction, escaped, with the '=' after them.
    const std::array<std::string, kMaxGroups> &fields(Direction direction) const
    {
        return direction == Direction::Received ? incoming_ : outgoing_;
    }

private:
    RecordStart start_;
    std::string inPrefix_;
    std::string outPrefix_;
    std::array<std::string, kMaxGroups> incoming_;
    std::array<std::string, kMaxGroups> outgoing_;
    std::array<std::int64_t, 2> lastNanos_{};
};

// A name as InfluxDB's line protocol wants a tag value or a field key: commas, equals signs and
// spaces escaped with a backslash.
std::string InfluxKey(QStringView text);

} // namespace sdx
