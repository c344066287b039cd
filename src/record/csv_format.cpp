/*
 * Builds the header and data rows of the recording, and the pair of clock readings they are timed
 * by. A row begins with stamp, which turns a monotonic instant into wall time and seconds since
 * the start and keeps the text for further rows of that instant; tellSecond renders the calendar
 * part, again only when the second changes. These kept texts are rewritten as time moves on, so
 * one CsvRows serves one thread at a time, while RecordStart::now shares its reading under a
 * mutex.
 */
#include "csv_format.h"

#include "protocol/channel_name.h"

#include <QDateTime>

#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

namespace sdx {
namespace {

// Floor division, so that instants before 1970 still split into a second and its milliseconds.
std::int64_t floorDiv(std::int64_t value, std::int64_t by)
{
    // Integer division truncates towards zero: -1 / 1000 gives 0 with a remainder, which is
    // corrected to -1, while -2000 / 1000 is exact and stays -2.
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
    // Filled from the last digit backwards, so 7 in width 3 becomes 007. The value must not be
    // negative, and digits beyond the width are dropped.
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

} // namespace

QString ChannelHeading(const ChannelNames &names, std::size_t channel)
{
    QString in = ChannelName(Direction::Received, channel, names.incoming.at(channel));
    const QString out = ChannelName(Direction::Sent, channel, names.outgoing.at(channel));
    if (in == out)
        return in;
    return QStringLiteral("%1 (in) / %2 (out)").arg(in, out);
}

QByteArray CsvHeader(const ChannelNames &names)
{
    QString header = QStringLiteral("time,seconds,direction,values");
    // Rows write kMaxGroups channel cells, so the columns line up only while kSlotCount equals it.
    for (std::size_t channel = 0; channel < kSlotCount; ++channel)
        header += QLatin1Char(',') + CsvHeaderCell(ChannelHeading(names, channel));
    return header.toUtf8() + "\r\n";
}

RecordStart RecordStart::now()
{
    static std::mutex guard;
    static std::optional<RecordStart> reading;
    // Both clocks are read before the lock is taken, so that waiting for it cannot come between
    // the two readings.
    const LineTime line = LineClock::now();
    const WallClock::time_point wall = WallClock::now();
    const std::lock_guard lock(guard);
    if (reading) {
        // What the wall clock would show now had nobody set it since the reading. A difference of
        // 5 ms keeps the old relation; one of an hour replaces it.
        const auto kept
            = reading->wall + std::chrono::duration_cast<WallClock::duration>(line - reading->line);
        if (std::chrono::abs(wall - kept) <= kClockSetBeyond) {
            // On the reading's microsecond grid, so that a time text does not depend on where
            // between two microseconds a start fell.
            const auto since = std::chrono::floor<std::chrono::microseconds>(line - reading->line);
            return {reading->line + since,
                    reading->wall + std::chrono::duration_cast<WallClock::duration>(since)};
        }
    }
    reading = RecordStart{line, wall};
    return *reading;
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
    // Runs over the columns, not the values, so that a frame of three values still gets its seven
    // empty cells.
    for (std::size_t channel = 0; channel < kMaxGroups; ++channel) {
        *p++ = ',';
        // kMaxRow reserves a comma and kMaxFloatText for each channel, so this span stays inside
        // the row even for the last one.
        if (channel < values.size())
            p += FormatFloat(values[channel], std::span<char, kMaxFloatText>(p, kMaxFloatText));
    }
    p = put(p, "\r\n");
    out.append(row.data(), static_cast<std::size_t>(p - row.data()));
}

void CsvRows::appendEvent(std::string &out, LineEvent event, LineTime at)
{
    appendStamp(out, at);
    out += event == LineEvent::Lost ? "lost," : "back,";
    // The first comma ends the empty values field; the others separate the empty channel cells.
    out.append(kMaxGroups, ',');
    out += "\r\n";
}

void CsvRows::appendMark(std::string &out, const QString &text, LineTime at)
{
    appendStamp(out, at);
    out += "mark,,";
    out += CsvHeaderCell(MarkText(text)).toStdString();
    out.append(kMaxGroups - 1, ',');
    out += "\r\n";
}

void CsvRows::appendStamp(std::string &out, LineTime at)
{
    stamp(at);
    out += stamp_;
}

void CsvRows::appendTime(std::string &out, LineTime at)
{
    stamp(at);
    out.append(stamp_, 0, timeLength_);
}

void CsvRows::stamp(LineTime at)
{
    // Before the first row stampedAt_ is empty and equals no instant, so the text is always built
    // once.
    if (stampedAt_ == at)
        return;
    using std::chrono::microseconds;
    const std::int64_t sinceStart
        = std::chrono::duration_cast<microseconds>(at - start_.line).count();
    const std::int64_t wallMicros
        = std::chrono::duration_cast<microseconds>(start_.wall.time_since_epoch()).count()
          + sinceStart;
    // Flooring keeps the milliseconds from 0 to 999, as putDigits needs: -1 microsecond becomes
    // millisecond -1 of second -1, written as 999.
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
    timeLength_ = std::size_t(p - text.data());
    *p++ = ',';
    // The sign is written apart because the whole seconds may be 0 and would lose it: -250000
    // microseconds becomes -0.250000.
    if (sinceStart < 0)
        *p++ = '-';
    const std::int64_t magnitude = sinceStart < 0 ? -sinceStart : sinceStart;
    p = putInteger(p, end, magnitude / 1'000'000);
    *p++ = '.';
    p = putDigits(p, magnitude % 1'000'000, 6);
    *p++ = ',';
    stamp_.assign(text.data(), p);
    stampedAt_ = at;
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

    // Taken from this very second, so rows on either side of a daylight saving change carry their
    // own offsets. -12600 seconds is 210 minutes, written -03:30.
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
