/*
 * Writes a plot's channel history as CSV to a device. WriteCsv drives a CsvWriter, which gathers
 * whole rows in a byte buffer and passes them on in chunks, while writeRows walks the history
 * forward in time, old buckets first and single frames after, and slips the marks in between. The
 * rows have to come in rising time, because the writer's place in the marks only moves forward. A
 * failed write is remembered, and finish must come last, as it sends what is still buffered and
 * returns the outcome.
 */
#include "csv_export.h"

#include "protocol/csv_text.h"

#include <QIODevice>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace sdx {

namespace {

// A threshold, not a cap: the buffer goes out once a finished row brings it to this size.
constexpr std::size_t kWriteChunk = std::size_t{64} * 1024;

std::int64_t nanosecondsBetween(LineTime origin, LineTime t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin).count();
}

void appendField(std::string &row, const QString &text)
{
    const QByteArray utf8 = CsvHeaderCell(text).toUtf8();
    row.append(utf8.constData(), std::size_t(utf8.size()));
}

// Exact: whole seconds, then the nanoseconds without trailing zeros.
void appendSeconds(std::string &row, std::int64_t nanoseconds)
{
    if (nanoseconds < 0)
        row.push_back('-');
    // Negated as unsigned, so that the smallest int64, whose magnitude has no signed counterpart,
    // is handled too.
    const std::uint64_t magnitude
        = nanoseconds < 0 ? 0 - std::uint64_t(nanoseconds) : std::uint64_t(nanoseconds);
    std::array<char, 24> text{};
    const auto whole
        = std::to_chars(text.data(), text.data() + text.size(), magnitude / 1'000'000'000);
    row.append(text.data(), whole.ptr);
    std::uint64_t fraction = magnitude % 1'000'000'000;
    if (fraction == 0)
        return;
    // The count of decimal places left once trailing zeros are gone. For 5'000'000 ns the fraction
    // shrinks to 5 with digits at 3, so two zeros go in front of it: ".005". The loop ends only
    // because a zero fraction has returned already.
    int digits = 9;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    const auto part = std::to_chars(text.data(), text.data() + text.size(), fraction);
    row.push_back('.');
    row.append(std::size_t(digits - (part.ptr - text.data())), '0');
    row.append(text.data(), part.ptr);
}

void appendValue(std::string &row, float value)
{
    std::array<char, kMaxFloatText> text{};
    row.append(text.data(), FormatFloat(value, text));
}

class CsvWriter {
public:
    CsvWriter(const CsvRequest &request, QIODevice &out) : request_(request), out_(out)
    {
        if (request.clock)
            clock_.emplace(*request.clock);
        if (request.marks)
            nextMark_ = request.marks->firstFrom(request.range.from);
    }

    void header()
    {
        appendField(pending_, CsvTimeHeader());
        if (clock_) {
            pending_.push_back(',');
            appendField(pending_, CsvClockHeader());
        }
        for (const CsvColumn &column : request_.columns) {
            pending_.push_back(',');
            appendField(pending_, column.name);
        }
        if (request_.marks) {
            pending_.push_back(',');
            appendField(pending_, CsvMarkHeader());
        }
        endRow();
    }

    void frame(const KeptFrame &frame)
    {
        times(frame.receivedAt);
        for (const CsvColumn &column : request_.columns) {
            pending_.push_back(',');
            // A NaN that a frame does hold is written as "nan"; only a missing value leaves the
            // field empty.
            if (column.channel < frame.values.size())
                appendValue(pending_, frame.values[column.channel]);
        }
        endFrameRow();
    }

    // The marks not written yet that were set before `before` (all the rest within the range
    // without one): a mark goes before the frames that came after it and after those of its
    // own moment.
    void marksUpTo(std::optional<LineTime> before = std::nullopt)
    {
        if (!request_.marks)
            return;
        const auto &marks = request_.marks->all();
        for (; nextMark_ < marks.size(); ++nextMark_) {
            const PlotMark &mark = marks[nextMark_];
            // Returning without advancing leaves this mark for a later call with a later moment.
            if (mark.at > request_.range.to || (before && mark.at >= *before))
                return;
            times(mark.at);
            // One comma ends the time columns and one more follows each channel's empty field: two
            // channels give ",,," before the text.
            pending_.append(request_.columns.size() + 1, ',');
            appendField(pending_, mark.text);
            endRow();
        }
    }

    void bucket(const ReducedColumn &bucket)
    {
        extremesRow(bucket.start, bucket.least);
        bool differs = false;
        for (const CsvColumn &column : request_.columns) {
            const float least = bucket.least[column.channel];
            const float greatest = bucket.greatest[column.channel];
            // NaN compares unequal even to itself, so a channel that is NaN in both must be
            // excluded, or it alone would force a second row.
            differs
                = differs || (least != greatest && !(std::isnan(least) && std::isnan(greatest)));
        }
        if (differs)
            extremesRow(bucket.start, bucket.greatest);
    }

    Status finish()
    {
        flush();
        return status_;
    }

private:
    void extremesRow(LineTime at, const std::array<float, kChannels> &values)
    {
        times(at);
        for (const CsvColumn &column : request_.columns) {
            pending_.push_back(',');
            // Unlike in a frame's row, NaN here becomes an empty field.
            if (!std::isnan(values[column.channel]))
                appendValue(pending_, values[column.channel]);
        }
        endFrameRow();
    }

    // The seconds and, with a clock, the wall clock of a row.
    void times(LineTime at)
    {
        appendSeconds(pending_, nanosecondsBetween(request_.origin, at));
        if (clock_) {
            pending_.push_back(',');
            clock_->appendTime(pending_, at);
        }
    }

    void endFrameRow()
    {
        // The empty Mark field, under the same condition as in the header, so that every row has
        // as many fields.
        if (request_.marks)
            pending_.push_back(',');
        endRow();
    }

    void endRow()
    {
        pending_.append("\r\n");
        if (pending_.size() >= kWriteChunk)
            flush();
    }

    void flush()
    {
        // Once a write has failed nothing more is sent, so the first error is the one kept; a
        // short write counts as failed. The buffer is cleared either way and cannot pile up.
        if (status_ && !pending_.empty()
            && out_.write(pending_.data(), qint64(pending_.size())) != qint64(pending_.size()))
            status_ = Status::failure(out_.errorString());
        pending_.clear();
    }

    // Held by reference: the request, its marks and the device must outlive the writer.
    const CsvRequest &request_;
    QIODevice &out_;
    std::optional<CsvRows> clock_;
    std::size_t nextMark_ = 0;
    std::string pending_;
    Status status_;
};

// The part of the range that the kept frames no longer hold completely goes out as buckets; the
// rest as frames. The frames from `cut` on are all kept; the buckets go up to the end of the one
// that holds `cut`, and the frames start there, so that no frame is written twice or left out.
void writeRows(const ChannelHistory &history, const CsvRequest &request, CsvWriter &writer)
{
    std::uint64_t first = history.firstKeptFrom(request.range.from);
    if (!history.keepsEveryFrameFrom(request.range.from)) {
        // Looks for the first kept frame from which on the history has lost none; that frame's
        // moment is the cut.
        std::uint64_t complete = history.firstKept();
        while (complete < history.endKept()
               && !history.keepsEveryFrameFrom(history.kept(complete).receivedAt))
            ++complete;
        // With no such frame the buckets have to cover the whole range.
        const LineTime cut
            = complete < history.endKept() ? history.kept(complete).receivedAt : request.range.to;
        Reduction older;
        history.reduce({request.range.from, std::min(cut, request.range.to)},
                       std::numeric_limits<std::size_t>::max() / 4, older);
        for (const ReducedColumn &bucket : older.columns) {
            // Only marks before the bucket's start go first; one set inside the bucket follows its
            // rows, so the time column never steps back.
            writer.marksUpTo(bucket.start);
            writer.bucket(bucket);
        }
        const auto width = older.columnWidth;
        // The division rounds down to the bucket holding the cut, and adding one gives its end:
        // with a width of 10 ticks and a cut at 37, frames start at 40. This relies on bucket
        // edges being multiples of the width from the clock's epoch. A width of zero cannot be
        // divided by, so the frames then start at the cut itself.
        first = width.count() > 0
                    ? history.firstKeptFrom(LineTime((cut.time_since_epoch() / width + 1) * width))
                    : complete;
    }
    for (std::uint64_t i = first; i < history.endKept(); ++i) {
        const KeptFrame frame = history.kept(i);
        if (frame.receivedAt > request.range.to)
            break;
        writer.marksUpTo(frame.receivedAt);
        writer.frame(frame);
    }
    // Marks after the last data row, or in a range without any data, still have to go out.
    writer.marksUpTo();
}

} // namespace

QString CsvTimeHeader()
{
    return QStringLiteral("Time (s)");
}

QString CsvClockHeader()
{
    return QStringLiteral("time");
}

QString CsvMarkHeader()
{
    return QStringLiteral("Mark");
}

Status WriteCsv(const ChannelHistory &history, const CsvRequest &request, QIODevice &out)
{
    CsvWriter writer(request, out);
    writer.header();
    // A range that ends before it begins yields the header alone.
    if (request.range.from <= request.range.to)
        writeRows(history, request, writer);
    return writer.finish();
}

} // namespace sdx
