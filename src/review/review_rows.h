#pragma once

// The rows of the text files a review opens, one line at a time, without its CR LF: a row of a
// recording (docs/recording-file.md) and a line of a data log (collect/log_file.h). Nothing is
// allocated per row, so that a file of millions of rows is read at the speed of the disk.

#include "protocol/frame_format.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace sdx {

// The recording's first four headings, as its header row begins.
inline constexpr std::string_view kRecordingHeadStart = "time,seconds,direction,values,";
// Every row of a recording has this many fields.
inline constexpr std::size_t kRecordingFields = 14;

struct RecordingRow {
    enum class Kind { In, Out, Lost, Back, Mark };

    Kind kind = Kind::In;
    std::string_view time;
    double seconds = 0;
    // The values of an in or out row; none for an unusable frame, a lost or a back row.
    Frame frame;
    // A mark's cell as it stands in the row, in its quotes if it has them (MarkOf reads it).
    std::string_view markCell;
};

// Nothing when the line is not a row of a recording.
std::optional<RecordingRow> ParseRecordingRow(std::string_view line);

// The channels' headings of a recording's header row, each read as a mark's text is (MarkOf);
// nothing when the row has not the fields of a recording.
std::optional<std::array<QString, kSlotCount>> RecordingHeadings(std::string_view line);

// A mark's text as it was set: its cell without the quotes, and without the apostrophe that
// keeps a spreadsheet from taking it for a formula.
QString MarkOf(std::string_view cell);

// The frame of a data log's line: its values' texts, each followed by one blank, in the user's
// decimal separator ("1.5 -2 " or "1,5 -2 "); an empty line is a frame with no usable values.
// Nothing when the line is not one of a data log.
std::optional<Frame> ParseLogLine(std::string_view line);

} // namespace sdx
