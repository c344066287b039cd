#pragma once

// The plot's data as CSV (RFC 4180): a header row, then one row per frame; fields separated by
// commas, rows ended by CR LF, a field quoted (its quotes doubled) when it holds a comma, a quote
// or a line break; a channel's name is a safe header cell (protocol/csv_text.h). The point is the
// decimal separator whatever the locale.
//
//   Time (s),time,Value 1,"Temp, inner",Mark
//   0.25,2026-12-22T14:30:05.123+01:00,1.5,-2,
//   0.266,2026-12-22T14:30:05.139+01:00,1.5,,
//   0.27,2026-12-22T14:30:05.143+01:00,,,valve A
//
// The first column is seconds since the request's origin, exact to the nanosecond. With a clock,
// the wall clock follows it, the text of a recording's time column for the same instant
// (record/csv_format.h): a recording of the same run has the same text on the same frame. A value
// is written as a recording writes it (FormatFloat: a text that reads back as the same float, whole
// numbers in all their digits); a channel that a frame does not reach is an empty field. With
// marks, each mark within the range is a row of its own at its moment, after the frames of that
// moment, its channels empty and its text (a safe cell) in the last column, Mark, which is empty
// on the rows of frames.
//
// The rows are the kept frames received within the range. Where the range reaches back past the
// frames kept one by one (a long span at a high rate), the older part comes from the finest
// buckets that still hold it: per bucket a row of each channel's least value and, when any
// differs, a row of its greatest, both at the bucket's start.

#include "channel_history.h"
#include "core/result.h"
#include "record/csv_format.h"

#include <QString>

#include <cstddef>
#include <vector>

class QIODevice;

namespace sdx {

struct CsvColumn {
    std::size_t channel = 0;
    QString name;
};

struct CsvRequest {
    TimeRange range;
    LineTime origin;
    std::vector<CsvColumn> columns;
    // The clocks the time column is told by; none: no such column.
    std::optional<RecordStart> clock = std::nullopt;
    // Marks to write; none: no Mark column.
    const PlotMarks *marks = nullptr;
};

// The header texts of the seconds, the wall clock and the marks.
QString CsvTimeHeader();
QString CsvClockHeader();
QString CsvMarkHeader();

// Writes the whole file to out; on a failed write, the device's reason.
Status WriteCsv(const ChannelHistory &history, const CsvRequest &request, QIODevice &out);

} // namespace sdx
