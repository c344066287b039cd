#pragma once

// The sequence file: frames for the line, each at its time from the start, written by hand in a
// text editor or a spreadsheet (docs/sequence-file.md):
//
//   # a step to 10, held for five seconds, then a ramp to 20 over ten seconds, twice
//   repeat,2
//   time,step,Setpoint,Flow
//   0,,10,0.5
//   5,hold
//   15,ramp 10,20,
//
// The header names the columns: "time", an optional "step", then one to ten slots. A cell holds a
// value, or is empty: that slot is not sent, as an unticked slot, and the values that are sent
// travel packed in slot order. The out rows of a recording that this program made
// (docs/recording-file.md) are a sequence as well: each frame again at its time from the first.
//
// The reader takes the file a line at a time from pieces of kPieceSize, so that a file of any
// length reads in the same memory, and checks every row as it comes, alone and against the rows
// before it (times that never go back, a ramp that has values to start from). So reading the
// whole file once is checking it; a run reads it a second time, as it sends.

#include "core/regular_file.h"
#include "core/result.h"
#include "protocol/frame_format.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sdx {

// One row of the sequence, checked.
struct SequenceRow {
    enum class Kind : std::uint8_t {
        Step, // the row's values, sent once at its time
        Ramp, // from the values before to the row's, linearly, rate frames a second; the row's
              // own values exactly at its time
        Hold, // nothing new until the row's time; with a rate, the frame before sent again
    };

    Kind kind = Kind::Step;
    qint64 line = 0;
    std::chrono::nanoseconds time{0};
    // Frames a second of a ramp or a hold; 0 for a hold that sends nothing.
    double rate = 0;
    std::array<std::optional<float>, kSlotCount> slots{};
};

struct SequenceLayout {
    // The out rows of a recording, rather than a sequence written for the purpose.
    bool recording = false;
    bool stepColumn = false;
    std::size_t slotColumns = 0;
    std::uint64_t repeat = 1;
    // The header's names of the slot columns.
    QStringList names;
};

class SequenceReader {
public:
    static constexpr qsizetype kPieceSize = qsizetype{64} * 1024;
    static constexpr qsizetype kLongestLine = qsizetype{64} * 1024;
    static constexpr std::uint64_t kMostRepeats = 1'000'000;
    static constexpr double kFastestRate = 100'000;
    // About 31 years: every time in nanoseconds, repeats included, fits in 64 bits.
    static constexpr double kLongestSeconds = 1e9;

    // Opens the file as core/regular_file.h does and reads it up to its header. Fails with
    // "line 3: why", or the system's reason.
    static Result<SequenceReader> open(const QString &path);

    const SequenceLayout &layout() const { return layout_; }
    // The next row into row: true, or false at the end of the file; a failure says the line and
    // why.
    Result<bool> next(SequenceRow &row);

private:
    SequenceReader(RegularFile file, QString path);

    Status readHeader();
    // The next line that is not blank and no comment, split into cells_; false at the end.
    Result<bool> nextRecord();
    Result<bool> nextLine(std::string &line);
    Status split(const std::string &record);
    Status failure(const QString &why) const;
    Status readOwnRow(SequenceRow &row);
    // false: a row of the recording that is not a frame sent.
    Result<bool> readRecordedRow(SequenceRow &row);
    Status checkOrder(const SequenceRow &row);

    RegularFile file_;
    QString path_;
    SequenceLayout layout_;
    QByteArray buffer_;
    qsizetype at_ = 0;
    bool endOfFile_ = false;
    qint64 lineNumber_ = 0;
    qint64 recordLine_ = 0;
    std::string record_;
    std::string line_;
    std::vector<std::string> cells_;
    std::size_t cellCount_ = 0;
    bool firstRow_ = true;
    std::chrono::nanoseconds lastTime_{0};
    std::optional<double> firstSeconds_;
    // The slots that have had a value, so that a ramp has somewhere to start from.
    std::bitset<kSlotCount> known_;
};

} // namespace sdx
