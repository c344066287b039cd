#pragma once

// The recording's text: CSV as RFC 4180 has it (fields separated by commas, every row ended by
// CR LF, a field in double quotes when it holds a comma, a quote or a line break, a quote inside
// doubled), in UTF-8, a header row and then one row per frame, in the order they crossed the line:
//
//   time,seconds,direction,values,Temperature (in) / Setpoint (out),Value 2,...,Value 10
//   2026-12-22T14:30:05.123+01:00,0.000412,in,3,21.5,-2,0.1,,,,,,,
//   2026-12-22T14:30:05.200+01:00,0.077301,out,1,25,,,,,,,,,
//   2026-12-22T14:30:06.000+01:00,0.877000,lost,,,,,,,,,,,
//
//   time        the wall clock, ISO 8601 with milliseconds and the offset from UTC
//   seconds     since the start of the recording, from the monotonic clock, to the microsecond
//   direction   in (received) or out (sent); lost and back when the line went away and returned;
//               mark for a mark the user set, its text in the first channel's cell
//   values      how many values the frame carried, 0 for an unusable one; empty on lost and back
//   channels    the values in the order they travel (the device's slot order), empty cells after
//               the last one; the point as decimal separator whatever the locale, as FormatFloat
//               writes them ("0.1", "-2", "100000", "1e+10", "inf", "nan")
//
// Both time columns come from one instant: the wall clock at the start plus the monotonic time
// since, so they never disagree and a clock set during a recording does not make rows jump.
// The rows are written into a std::string without allocating per row, so that a fast line costs
// little more than the bytes.

#include "protocol/csv_text.h"
#include "protocol/frame_format.h"
#include "protocol/line_time.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sdx {

using WallClock = std::chrono::system_clock;

// The ten channels as the name boxes name them: incoming slot i and outgoing slot i share the
// channel column i.
struct ChannelNames {
    std::array<QString, kSlotCount> incoming;
    std::array<QString, kSlotCount> outgoing;
};

// The heading of a channel column, from the texts of its two name boxes, each named as
// protocol/channel_name.h has it (a blank or untouched box is "Value N"). A channel whose two names
// agree is headed by that name alone; otherwise by both, each marked with the direction whose rows
// it names: "Temperature (in) / Setpoint (out)".
QString ChannelHeading(const ChannelNames &names, std::size_t channel);

// The header row, CR LF included, each heading a safe cell (CsvHeaderCell).
QByteArray CsvHeader(const ChannelNames &names);

// When a recording started, on both clocks, taken together.
//
// now() reads the wall clock once for the whole program and gives every start after it the same
// relation between the two clocks, to the microsecond: the recording, the plot's history, the
// line service and a publisher started at different moments then tell the same instant by the
// same time text, so that their files line up row for row. The reading is taken afresh only when
// the wall clock has been set since (it then differs from the kept relation by more than
// kClockSetBeyond), so a clock set between two starts is honoured by the later one.
struct RecordStart {
    LineTime line;
    WallClock::time_point wall;

    static constexpr std::chrono::milliseconds kClockSetBeyond{20};
    static RecordStart now();
};

enum class LineEvent { Lost, Back };

class CsvRows {
public:
    // The longest row after its time fields: a direction, a count and ten of the longest floats.
    static constexpr std::size_t kMaxRow = 16 + kMaxGroups * (1 + kMaxFloatText);

    // zone: where the wall clock is told; the system's time zone when none is given.
    explicit CsvRows(RecordStart start, std::optional<QTimeZone> zone = std::nullopt);

    void appendFrame(std::string &out, Direction direction, std::span<const float> values,
                     LineTime at);
    void appendEvent(std::string &out, LineEvent event, LineTime at);
    // A mark's row: its text (MarkText) made a safe cell, as the header's names are.
    void appendMark(std::string &out, const QString &text, LineTime at);
    // The time and seconds fields of an instant, each followed by a comma, as a row begins.
    void appendStamp(std::string &out, LineTime at);
    // The time field alone, without a comma: "2026-12-22T14:30:05.123+01:00".
    void appendTime(std::string &out, LineTime at);

private:
    // Makes stamp_ the time and seconds fields of the instant.
    void stamp(LineTime at);
    void tellSecond(std::int64_t second);

    RecordStart start_;
    std::optional<QTimeZone> zone_;
    // The time and seconds fields of the last instant written, comma after each: the frames of
    // one chunk share their time.
    std::optional<LineTime> stampedAt_;
    std::string stamp_;
    std::size_t timeLength_ = 0;
    // "2026-12-22T14:30:05" and "+01:00" of the wall-clock second last told.
    std::optional<std::int64_t> toldSecond_;
    std::string secondText_;
    std::string offsetText_;
};

} // namespace sdx
