#pragma once

// The frames of a stretch of a reviewed file as CSV, in the form of the live plot's Export Data
// (plot/csv_export.h): a header row, then a row per frame, fields separated by commas, rows ended
// by CR LF, every heading a safe cell. Every frame of the stretch is read back from the file, not
// from what the window draws.
//
//   a recording   Time (s),time,<its ten headings>,Mark
//                 each frame's `seconds` and `time` as the recording has them, its values as the
//                 recording writes them, an empty Mark; each mark between two frames of the
//                 stretch a row of its own at its place, its channels empty and its text in Mark
//   a log, a capture
//                 Frame,Value 1,...,Value 10: the frame's number from 0 and its values

#include "core/result.h"

#include <cstdint>

class QIODevice;

namespace sdx {

class ReviewFile;

// Frames [first, end); on a failed write the device's reason, on a failed read the file's.
Status WriteReviewCsv(const ReviewFile &file, std::uint64_t first, std::uint64_t end,
                      QIODevice &out);

} // namespace sdx
