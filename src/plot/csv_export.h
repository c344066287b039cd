#pragma once

// The plot's data as CSV (RFC 4180): a header row, then one row per frame; fields separated by
// commas, rows ended by CR LF, a field quoted (its quotes doubled) when it holds a comma, a quote
// or a line break; a channel's name is a safe header cell (protocol/csv_text.h). The point is the
// decimal separator whatever the locale.
//
//   Time (s),Value 1,"Temp, inner"
//   0.25,1.5,-2
//   0.266,1.5,
//
// The time column is seconds since the request's origin, exact to the nanosecond. A value is
// written as a recording writes it (FormatFloat: a text that reads back as the same float, whole
// numbers in all their digits); a channel that a frame does not reach is an empty field.
//
// The rows are the kept frames received within the range. Where the range reaches back past the
// frames kept one by one (a long span at a high rate), the older part comes from the finest
// buckets that still hold it: per bucket a row of each channel's least value and, when any
// differs, a row of its greatest, both at the bucket's start.

#include "channel_history.h"
#include "core/result.h"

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
};

// The header text of the time column.
QString CsvTimeHeader();

// Writes the whole file to out; on a failed write, the device's reason.
Status WriteCsv(const ChannelHistory &history, const CsvRequest &request, QIODevice &out);

} // namespace sdx
