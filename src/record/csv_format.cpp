#include "csv_format.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace sdx {
namespace {

// Floor division, so that instants before 1970 still split into a second and its milliseconds.
std::int64_t floorDiv(std::int64_t value, std::int64_t by)
{
    const std::int64_t quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

char *put(char *at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// value written with exactly width digits, zeros in front.
char *putDigits(char *at, std::int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

char *putInteger(char *at, char *end, std::int64_t value)
{
    return std::to_chars(at, end, value).ptr;
}

// Whether to_chars writes the whole number m (not 0) in plain digits: it takes the shorter of
// plain and exponent notation, plain on a tie, and the exponent of a float has two digits.
bool plainIsShortest(std::uint32_t m)
{
    int digits = 0;
    int trailingZeros = 0;
    bool inTrailing = true;
    for (; m > 0; m /= 10, ++digits) {
        if (inTrailing && m % 10 == 0)
            ++trailingZeros;
        else
            inTrailing = false;
    }
    const int significant = digits - trailingZeros;
    return digits <= significant + (significant > 1 ? 1 : 0) + 4;
}

char *putFloat(char *at, char *end, float value)
{
    if (std::isnan(value))
        return put(at, "nan");
    // Whole numbers below 2^24 (the counts of a converter, a counter) are written from their
    // integer, the same text as to_chars at a fraction of its cost: each is exact in a float, and
    // the float's neighbours are at most 1 away, so its shortest digits are all of its digits.
    if (value > -16777216.0f && value < 16777216.0f) {
        const auto whole = static_cast<std::int32_t>(value);
        const auto magnitude = static_cast<std::uint32_t>(whole < 0 ? -whole : whole);
        const bool negativeZero = whole == 0 && std::signbit(value);
        if (static_cast<float>(whole) == value && !negativeZero
            && (whole == 0 || plainIsShortest(magnitude)))
            return putInteger(at, end, whole);
    }
    return std::to_chars(at, end, value).ptr;
}

QString trimmedOr(const QString &name, std::size_t channel)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("channel %1").arg(channel + 1) : trimmed;
}

} // namespace

QString ChannelHeading(const ChannelNames &names, std::size_t channel)
{
    QString in = trimmedOr(names.incoming.at(channel), channel);
    const QString out = trimmedOr(names.outgoing.at(channel), channel);
    if (in == out)
        return in;
    return QStringLiteral("%1 (in) / %2 (out)").arg(in, out);
}

QString CsvField(const QString &text)
{
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
                        || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quoted)
        return text;
    QString field = text;
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

std::size_t FormatFloat(float value, std::span<char, kMaxFloatText> out)
{
    return static_cast<std::size_t>(putFloat(out.data(), out.data() + out.size(), value)
                                    - out.data());
}

QByteArray CsvHeader(const ChannelNames &names)
{
    QString header = QStringLiteral("time,seconds,direction,values");
    for (std::size_t channel = 0; channel < kSlotCount; ++channel)
        header += QLatin1Char(',') + CsvField(ChannelHeading(names, channel));
    return header.toUtf8() + "\r\n";
}

CsvRows::CsvRows(RecordStart start, std::optional<QTimeZone> zone)
    : start_(start), zone_(std::move(zone))
{}

void CsvRows::appendFrame(std::string &out, Direction direction, std::span<const float> values,
                          LineTime at)
{
    appendStamp(out, at);
    std::array<char, kMaxRow> row; // NOLINT(cppcoreguidelines-pro-type-member-init)
    char *const end = row.data() + row.size();
    char *p = put(row.data(), direction == Direction::Received ? "in," : "out,");
    p = putInteger(p, end, static_cast<std::int64_t>(values.size()));
    for (std::size_t channel = 0; channel < kMaxGroups; ++channel) {
        *p++ = ',';
        if (channel < values.size())
            p = putFloat(p, end, values[channel]);
    }
    p = put(p, "\r\n");
    out.append(row.data(), static_cast<std::size_t>(p - row.data()));
}

void CsvRows::appendEvent(std::string &out, LineEvent event, LineTime at)
{
    appendStamp(out, at);
    out += event == LineEvent::Lost ? "lost," : "back,";
    out.append(kMaxGroups, ',');
    out += "\r\n";
}

void CsvRows::appendStamp(std::string &out, LineTime at)
{
    if (stampedAt_ == at) {
        out += stamp_;
        return;
    }
    using std::chrono::microseconds;
    const std::int64_t sinceStart
        = std::chrono::duration_cast<microseconds>(at - start_.line).count();
    const std::int64_t wallMicros
        = std::chrono::duration_cast<microseconds>(start_.wall.time_since_epoch()).count()
          + sinceStart;
    const std::int64_t wallMillis = floorDiv(wallMicros, 1000);
    const std::int64_t second = floorDiv(wallMillis, 1000);
    if (toldSecond_ != second)
        tellSecond(second);

    std::array<char, 64> text; // NOLINT(cppcoreguidelines-pro-type-member-init)
    char *const end = text.data() + text.size();
    char *p = put(text.data(), secondText_);
    *p++ = '.';
    p = putDigits(p, wallMillis - second * 1000, 3);
    p = put(p, offsetText_);
    *p++ = ',';
    if (sinceStart < 0)
        *p++ = '-';
    const std::int64_t magnitude = sinceStart < 0 ? -sinceStart : sinceStart;
    p = putInteger(p, end, magnitude / 1'000'000);
    *p++ = '.';
    p = putDigits(p, magnitude % 1'000'000, 6);
    *p++ = ',';
    stamp_.assign(text.data(), p);
    stampedAt_ = at;
    out += stamp_;
}

void CsvRows::tellSecond(std::int64_t second)
{
    const QDateTime when = zone_ ? QDateTime::fromSecsSinceEpoch(second, *zone_)
                                 : QDateTime::fromSecsSinceEpoch(second);
    const QDate date = when.date();
    const QTime time = when.time();
    std::array<char, 32> text; // NOLINT(cppcoreguidelines-pro-type-member-init)
    char *p = putDigits(text.data(), date.year(), 4);
    *p++ = '-';
    p = putDigits(p, date.month(), 2);
    *p++ = '-';
    p = putDigits(p, date.day(), 2);
    *p++ = 'T';
    p = putDigits(p, time.hour(), 2);
    *p++ = ':';
    p = putDigits(p, time.minute(), 2);
    *p++ = ':';
    p = putDigits(p, time.second(), 2);
    secondText_.assign(text.data(), p);

    const int offset = when.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    p = text.data();
    *p++ = offset < 0 ? '-' : '+';
    p = putDigits(p, minutes / 60, 2);
    *p++ = ':';
    p = putDigits(p, minutes % 60, 2);
    offsetText_.assign(text.data(), p);
    toldSecond_ = second;
}

} // namespace sdx
