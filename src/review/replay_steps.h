#pragma once

// What a replay hands on, read from a file under review (review_file.h) in the order it crossed
// the line: the bytes the device sent, and a recording's frames sent. A recording's `in` row and a
// data log's line become the bytes of their frame as the device sends it (an unusable frame as
// the empty frame FD FF, which a receiver counts as unusable too); a raw capture's bytes are
// handed on as they are, cut after each end byte, so that the receiver sees exactly the bytes of
// the live run and counts exactly its frames, unusable frames and dropped bytes.

#include "protocol/frame_assembler.h"
#include "protocol/frame_format.h"
#include "protocol/line_time.h"

#include <QtGlobal>

#include <cstdint>
#include <string>
#include <vector>

namespace sdx {

struct ReplayStep {
    Direction direction = Direction::Received;
    // Where it is on the file's axis: a recording's seconds, else the number of the first frame
    // it holds (a capture's piece may hold none, or more than one).
    double position = 0;
    // The incoming frames of the file before it.
    std::uint64_t frame = 0;
    // Its bytes in the batch's bytes.
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
    // A sent frame's values.
    Frame values;
};

struct ReplayBatch {
    std::string bytes;
    std::vector<ReplayStep> steps;

    void clear()
    {
        bytes.clear();
        steps.clear();
    }
};

// Where a replay reads on: the file offset of the next row or byte, and the incoming frames of
// the file before it. A capture's assembler goes along, so that the frames are counted across any
// cut.
struct ReplayCursor {
    qint64 offset = 0;
    std::uint64_t frame = 0;
    // Incoming frames before this one are read past, not handed on.
    std::uint64_t skipBefore = 0;
    // Header lines still to be read past, from the start of a text file.
    int headerLines = 0;
    FrameAssembler assembler;
};

} // namespace sdx
