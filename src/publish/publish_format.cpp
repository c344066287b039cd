/*
 * Turns kept frames into text by appending to a string that the caller owns and can reuse.
 * BatchWriter builds one JSON object through begin, add for each frame and end, in that order;
 * InfluxLines writes a line for each frame with a finite value and remembers the last time stamp
 * of either direction. Both rest on the same helpers for numbers, and the free functions do the
 * escaping that each format asks for.
 */
#include "publish_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace sdx {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

void appendInteger(std::string &out, std::int64_t value)
{
    std::array<char, 24> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), result.ptr);
}

void appendFloat(std::string &out, float value)
{
    std::array<char, kMaxFloatText> text{};
    out.append(text.data(), FormatFloat(value, text));
}

std::array<std::string, kMaxGroups> fieldNames(const std::array<QString, kSlotCount> &boxes)
{
    std::array<std::string, kMaxGroups> fields;
    std::set<QString> taken;
    for (std::size_t i = 0; i < kMaxGroups; ++i) {
        QString name = boxes[i].trimmed();
        if (name.isEmpty() || taken.contains(name))
            name = QStringLiteral("channel %1").arg(i + 1);
        taken.insert(name);
        fields[i] = InfluxKey(name) + '=';
    }
    return fields;
}

} // namespace

void AppendJsonFloat(std::string &out, float value)
{
    if (!std::isfinite(value))
        out += "null";
    else
        appendFloat(out, value);
}

void AppendJsonString(std::string &out, QStringView text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

BatchWriter::BatchWriter(RecordStart start, std::optional<QTimeZone> zone)
    : rows_(start, std::move(zone))
{}

void BatchWriter::begin(std::string &out, std::uint64_t first)
{
    out += R"({"first":)";
    appendInteger(out, static_cast<std::int64_t>(first));
    out += R"(,"frames":[)";
    firstFrame_ = true;
}

void BatchWriter::add(std::string &out, const OutboundFrame &frame)
{
    // The recording's stamp is "time,seconds,": the same two fields, in the same words.
    stamp_.clear();
    rows_.appendStamp(stamp_, frame.at);
    const std::size_t comma = stamp_.find(',');
    out += firstFrame_ ? R"({"time":")" : R"(,{"time":")";
    firstFrame_ = false;
    out.append(stamp_, 0, comma);
    out += R"(","seconds":)";
    // The length leaves out both commas: in "T,0.5," the comma is at 1 and the size is 6, so 3
    // characters from position 2 give 0.5.
    out.append(stamp_, comma + 1, stamp_.size() - comma - 2);
    out += R"(,"values":[)";
    const std::span<const float> values = frame.values.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendJsonFloat(out, values[i]);
    }
    out += "]}";
}

void BatchWriter::end(std::string &out)
{
    out += "]}";
}

std::string InfluxKey(QStringView text)
{
    std::string key;
    for (const char c : text.toUtf8()) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            key += '\\';
        // A line break would end the line: it becomes a space, escaped.
        if (c == '\n' || c == '\r')
            key += "\\ ";
        else
            key += c;
    }
    return key;
}

InfluxLines::InfluxLines(RecordStart start, const QString &port, const ChannelNames &names)
    : start_(start), inPrefix_("sdx,port=" + InfluxKey(port) + ",direction=in "),
      outPrefix_("sdx,port=" + InfluxKey(port) + ",direction=out "),
      incoming_(fieldNames(names.incoming)), outgoing_(fieldNames(names.outgoing))
{
    lastNanos_.fill(std::numeric_limits<std::int64_t>::min());
}

void InfluxLines::append(std::string &out, const OutboundFrame &frame)
{
    const std::span<const float> values = frame.values.values();
    const auto &fields = this->fields(frame.direction);
    const std::size_t begin = out.size();
    out += frame.direction == Direction::Received ? inPrefix_ : outPrefix_;
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The line protocol has no NaN and no infinity: such a value is left out of its point.
        if (!std::isfinite(values[i]))
            continue;
        if (any)
            out += ',';
        any = true;
        out += fields[i];
        appendFloat(out, values[i]);
    }
    if (!any) {
        // Takes the prefix back out. The publisher's pumpDatabase counts a point only when the
        // text has grown.
        out.resize(begin);
        return;
    }
    using std::chrono::nanoseconds;
    // The wall clock is taken from the start only and the line clock's difference added, so a
    // clock set anew while publishing does not move the points.
    const std::int64_t wall
        = std::chrono::duration_cast<nanoseconds>(start_.wall.time_since_epoch()).count()
          + std::chrono::duration_cast<nanoseconds>(frame.at - start_.line).count();
    std::int64_t &last = lastNanos_[frame.direction == Direction::Received ? 0 : 1];
    // Points of one direction get rising times: three frames received at 100 are written as 100,
    // 101 and 102, and one at 101 after them as 103. Otherwise InfluxDB would overwrite points
    // with the same time and tags. The directions need no common count, as their tags differ.
    last = std::max(wall, last == std::numeric_limits<std::int64_t>::min() ? wall : last + 1);
    out += ' ';
    appendInteger(out, last);
    out += '\n';
}

} // namespace sdx
