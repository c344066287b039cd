/*
 * Reads a sequence from comma-separated text and hands out its rows one at a time, each checked
 * first. open() reads the header, which settles the layout that next() then follows. Below them
 * nextLine() cuts lines from pieces of the file, nextRecord() joins and filters them, and split()
 * fills cells_; readOwnRow() or readRecordedRow() turns the cells into a row, and checkOrder()
 * holds it against the rows before. cells_, cellCount_ and recordLine_ describe the current record
 * only, so a row must be read out of them before the next record is fetched.
 */
#include "sequence_file.h"

#include "protocol/number_reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace sdx {

namespace {

using std::chrono::nanoseconds;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Wholly a number, as sdx send takes one: [+|-] digits [. digits] [e [+|-] digits],
// with digits on at least one side of the point.
bool isNumber(std::string_view text)
{
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    // Counts the digits on both sides of the point together, so "5." and ".5" pass and "." does
    // not.
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at]))
        ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at]))
            ++at, ++digits;
    }
    if (digits == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        // An exponent needs a digit of its own: "1e" and "1e+" are refused.
        const std::size_t exponentAt = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        if (at == exponentAt)
            return false;
    }
    // Anything left over, even a blank, makes it no number; callers trim first.
    return at == text.size();
}

// Whether a number that the double range cannot hold is too small for it, rather than too
// large: where its first digit stands, counted from the point, plus its exponent.
bool belowRange(std::string_view text)
{
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        // Held at a thousand million, so that an exponent of any length cannot overflow.
        for (const char c : digits)
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    // Without a point in the mantissa, the point is taken to stand at its end.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t firstDigit = mantissa.find_first_of("123456789");
    if (firstDigit == std::string_view::npos)
        return true;
    // In "123e400" the first digit is 3 places before the point, and 3 + 400 is not below zero:
    // too large. In "0.001e-400" two zeros follow the point before the 1, and -2 - 400 is below
    // zero: too small.
    const long long place = firstDigit < point ? (long long)(point - firstDigit)
                                               : -(long long)(firstDigit - point - 1);
    return place + exponent < 0;
}

// The number, whatever the locale: the point is the decimal separator.
std::optional<double> readNumber(std::string_view text)
{
    // Checked first because from_chars alone would also take words such as "inf" and "nan".
    if (!isNumber(text))
        return std::nullopt;
    // from_chars takes no plus sign.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too small to hold, such as 1e-400, counts as 0. One too large becomes HUGE_VAL,
    // which fails the upper limits set for times, rates and counts.
    if (error == std::errc::result_out_of_range)
        return belowRange(text) ? 0.0 : HUGE_VAL;
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

QString quoted(std::string_view text)
{
    // Counted in bytes, so that a message stays short whatever the cell holds.
    constexpr std::size_t kShown = 40;
    QString shown = QString::fromUtf8(text.data(), qsizetype(std::min(text.size(), kShown)));
    if (text.size() > kShown)
        shown += QStringLiteral("...");
    return QStringLiteral("\"%1\"").arg(shown);
}

// Changes only ASCII letters, whatever the locale; the bytes of other UTF-8 characters pass
// through as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// Whether the record ends inside a quoted cell, which then goes on on the next line. Only a
// double quote at the start of a cell opens one; a stray one elsewhere is split()'s to refuse.
bool endsInsideQuotes(const std::string &record)
{
    bool quoted = false;
    bool cellStart = true;
    for (std::size_t at = 0; at < record.size(); ++at) {
        const char c = record[at];
        if (quoted) {
            // A doubled quote stands for one inside the cell, so both are passed over and the cell
            // stays open.
            if (c == '"' && at + 1 < record.size() && record[at + 1] == '"')
                ++at;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"' && cellStart)
            quoted = true, cellStart = false;
        else if (c == ',')
            cellStart = true;
        else if (!isBlank(c))
            cellStart = false;
    }
    return quoted;
}

// Rounded to the nearest nanosecond: 0.1 becomes 100,000,000. Callers first check the seconds
// against kLongestSeconds.
nanoseconds toTime(double seconds)
{
    return nanoseconds(std::llround(seconds * 1e9));
}

} // namespace

Result<SequenceReader> SequenceReader::open(const QString &path)
{
    Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file)
        return Result<SequenceReader>::failure(QStringLiteral("%1: %2").arg(path, file.reason()));
    SequenceReader reader(std::move(file.value()), path);
    // A reader is handed out only once its header has been read, so next() can rely on the layout.
    if (Status header = reader.readHeader(); !header)
        return Result<SequenceReader>::failure(header.reason());
    return reader;
}

SequenceReader::SequenceReader(RegularFile file, QString path)
    : file_(std::move(file)), path_(std::move(path))
{
    // Room for a recording's four leading cells and its slots. split() adds more if a record needs
    // them, and the strings are used again from record to record.
    cells_.resize(kSlotCount + 4);
}

Status SequenceReader::failure(const QString &why) const
{
    // Names the line on which the record began, which is not the last line read when a quoted cell
    // runs over several.
    return Status::failure(QStringLiteral("%1, line %2: %3").arg(path_).arg(recordLine_).arg(why));
}

// Gives true with a line, false at the end of the file, and a failure when reading fails or the
// line is too long.
Result<bool> SequenceReader::nextLine(std::string &line)
{
    line.clear();
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n', at_);
        const qsizetype stop = end < 0 ? buffer_.size() : end;
        // Tested before appending, so that a file without line breaks cannot fill the memory.
        if (qsizetype(line.size()) + (stop - at_) > kLongestLine) {
            // The line is not counted until it is complete, so it is counted here for the message
            // to name it.
            ++lineNumber_;
            recordLine_ = lineNumber_;
            return Result<bool>::failure(
                failure(QStringLiteral("longer than %1 bytes").arg(kLongestLine)).reason());
        }
        line.append(buffer_.constData() + at_, std::size_t(stop - at_));
        if (end >= 0) {
            at_ = end + 1;
            break;
        }
        // The buffer is used up without a line break. What it held of the line is already in line,
        // and the search goes on in the next piece.
        buffer_.clear();
        at_ = 0;
        if (endOfFile_) {
            // Nothing gathered means the file ended after a line break; otherwise this is a last
            // line without one, and it counts as a line.
            if (line.empty())
                return false;
            break;
        }
        Result<QByteArray> piece = file_.read(kPieceSize);
        if (!piece)
            return Result<bool>::failure(QStringLiteral("%1: %2").arg(path_, piece.reason()));
        // A piece shorter than asked for is taken as the end of the file, so no further read
        // follows it.
        endOfFile_ = piece->size() < kPieceSize;
        buffer_ = std::move(piece.value());
    }
    ++lineNumber_;
    // A byte order mark can stand only at the start of the file; left in place it would become
    // part of the first cell, which then would not match "time".
    if (lineNumber_ == 1 && line.starts_with("\xEF\xBB\xBF"))
        line.erase(0, 3);
    // Files with CR LF line ends leave the CR here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// A record is a line, or more than one when a quoted cell holds a line break (only a header can).
Result<bool> SequenceReader::nextRecord()
{
    for (;;) {
        Result<bool> got = nextLine(record_);
        if (!got || !*got)
            return got;
        // Set before any further lines are joined on, so that messages name the line where the
        // record starts.
        recordLine_ = lineNumber_;
        while (endsInsideQuotes(record_)) {
            Result<bool> more = nextLine(line_);
            if (!more)
                return more;
            if (!*more)
                return Result<bool>::failure(
                    failure(QStringLiteral("a quoted cell is not closed")).reason());
            // The limit holds for the joined record too, so a quote that is not closed cannot
            // gather up the rest of a large file.
            if (record_.size() + line_.size() > std::size_t(kLongestLine))
                return Result<bool>::failure(
                    failure(QStringLiteral("longer than %1 bytes").arg(kLongestLine)).reason());
            // Puts back the line break that nextLine() took off; a CR LF inside a cell thus
            // becomes a plain LF.
            record_ += '\n';
            record_ += line_;
        }
        const std::string_view content = trimmed(record_);
        if (content.empty() || content.front() == '#')
            continue;
        // The variable hides the method of the same name, hence this->.
        if (Status split = this->split(record_); !split)
            return Result<bool>::failure(split.reason());
        // A row of empty cells is what a spreadsheet writes for an empty line.
        if (std::all_of(cells_.begin(), cells_.begin() + qsizetype(cellCount_),
                        [](const std::string &cell) { return cell.empty(); }))
            continue;
        return true;
    }
}

// Cells as RFC 4180 has them: separated by commas; one that begins with a double quote ends at
// the next one alone, and two double quotes inside it stand for one. Blanks around a cell go.
Status SequenceReader::split(const std::string &record)
{
    // Only the first cellCount_ strings belong to this record. Those after them can still hold
    // text from an earlier one and must not be read.
    cellCount_ = 0;
    std::size_t at = 0;
    for (;;) {
        if (cellCount_ == cells_.size())
            cells_.emplace_back();
        std::string &cell = cells_[cellCount_++];
        cell.clear();
        while (at < record.size() && isBlank(record[at]))
            ++at;
        if (at < record.size() && record[at] == '"') {
            ++at;
            for (;;) {
                const std::size_t quote = record.find('"', at);
                if (quote == std::string::npos)
                    return failure(
                        QStringLiteral("the quoted cell %1 is not closed").arg(cellCount_));
                cell.append(record, at, quote - at);
                at = quote + 1;
                // Two quotes in a row stand for one in the cell, and the search goes on behind
                // them: "a""b" in quotes gives a"b.
                if (at < record.size() && record[at] == '"') {
                    cell += '"';
                    ++at;
                    continue;
                }
                break;
            }
            // After the closing quote only blanks may come before the comma or the end.
            while (at < record.size() && isBlank(record[at]))
                ++at;
            if (at < record.size() && record[at] != ',')
                return failure(
                    QStringLiteral("text after the closing quote of cell %1").arg(cellCount_));
        } else {
            const std::size_t comma = std::min(record.find(',', at), record.size());
            const std::string_view text = trimmed(std::string_view(record).substr(at, comma - at));
            // A quote in the middle of an unquoted cell is refused, since where the cell ends
            // would be open to doubt.
            if (text.find('"') != std::string_view::npos)
                return failure(QStringLiteral("a double quote inside cell %1, which does not "
                                              "begin with one")
                                   .arg(cellCount_));
            cell.assign(text);
            at = comma;
        }
        // Tested before stepping over the comma, so a comma at the very end still gives an empty
        // cell: "a," has two cells.
        if (at >= record.size())
            return {};
        ++at;
    }
}

Status SequenceReader::readHeader()
{
    bool repeatGiven = false;
    for (;;) {
        Result<bool> got = nextRecord();
        if (!got)
            return got.status();
        if (!*got)
            return Status::failure(
                QStringLiteral("%1: no header: the first row names the columns, beginning with "
                               "\"time\"")
                    .arg(path_));
        // Drops the empty cells a spreadsheet may leave at the end of the row, so that they do not
        // count as slots. The first cell stays, so cells_[0] can be read.
        while (cellCount_ > 1 && cells_[cellCount_ - 1].empty())
            --cellCount_;
        const std::string first = lower(cells_[0]);
        if (first == "repeat") {
            if (repeatGiven)
                return failure(QStringLiteral("\"repeat\" is given twice"));
            const std::optional<double> count
                = cellCount_ == 2 ? readNumber(cells_[1]) : std::nullopt;
            // The comparison with floor() refuses fractions such as 2.5; the upper limit also
            // catches a number too large for a double.
            if (!count || *count < 1 || *count > double(kMostRepeats)
                || *count != std::floor(*count))
                return failure(QStringLiteral("\"repeat\" takes a whole number from 1 to %1, such "
                                              "as \"repeat,3\"")
                                   .arg(kMostRepeats));
            layout_.repeat = std::uint64_t(*count);
            repeatGiven = true;
            continue;
        }
        if (first != "time")
            return failure(QStringLiteral("the first row must name the columns, beginning with "
                                          "\"time\" (before it only \"repeat,N\" and comments "
                                          "beginning with # may come), not %1")
                               .arg(quoted(cells_[0])));
        break;
    }
    // These four headings in this order mark a recording, whose rows readRecordedRow() reads;
    // anything else after "time" is a sequence's own header.
    if (cellCount_ >= 4 && lower(cells_[1]) == "seconds" && lower(cells_[2]) == "direction"
        && lower(cells_[3]) == "values") {
        if (layout_.repeat != 1)
            return failure(QStringLiteral("a recording is sent as it was: it takes no \"repeat\""));
        layout_.recording = true;
        // Headings past the slots a frame can have are left out. The subtraction cannot wrap, as
        // there are at least 4 cells here.
        layout_.slotColumns = std::min(cellCount_ - 4, kSlotCount);
        for (std::size_t i = 4; i < 4 + layout_.slotColumns; ++i)
            layout_.names.append(QString::fromStdString(cells_[i]));
        return {};
    }
    // The index of the first slot's column: 1, or 2 when a step column stands between it and the
    // time.
    std::size_t first = 1;
    // A second column headed "step" is taken for the kind of each row, so the first slot cannot
    // bear that name unless a step column comes before it.
    if (cellCount_ > 1 && lower(cells_[1]) == "step") {
        layout_.stepColumn = true;
        first = 2;
    }
    if (cellCount_ <= first)
        return failure(QStringLiteral("the header names no slot: after \"time\" come the slots' "
                                      "names, such as \"time,Setpoint\""));
    if (cellCount_ - first > kSlotCount)
        return failure(QStringLiteral("the header names %1 slots: a frame carries at most %2")
                           .arg(cellCount_ - first)
                           .arg(kSlotCount));
    layout_.slotColumns = cellCount_ - first;
    for (std::size_t i = first; i < cellCount_; ++i)
        layout_.names.append(QString::fromStdString(cells_[i]));
    return {};
}

Result<bool> SequenceReader::next(SequenceRow &row)
{
    for (;;) {
        Result<bool> got = nextRecord();
        if (!got || !*got)
            return got;
        // Starts from an empty row, so that no slot value or rate of the row before lives on in
        // this one.
        row = SequenceRow();
        row.line = recordLine_;
        if (!layout_.recording) {
            if (Status read = readOwnRow(row); !read)
                return Result<bool>::failure(read.reason());
        } else {
            Result<bool> sent = readRecordedRow(row);
            if (!sent)
                return sent;
            // A recording's row that was not sent is passed over before checkOrder(), so it has no
            // effect on the order of the times.
            if (!*sent)
                continue;
        }
        if (Status ordered = checkOrder(row); !ordered)
            return Result<bool>::failure(ordered.reason());
        return true;
    }
}

Status SequenceReader::readOwnRow(SequenceRow &row)
{
    const std::size_t first = layout_.stepColumn ? 2 : 1;
    // Cells past the header's columns may be there if they are empty. With a step column and two
    // slots, the fifth cell is the first that must be.
    for (std::size_t i = first + layout_.slotColumns; i < cellCount_; ++i) {
        if (!cells_[i].empty())
            return failure(QStringLiteral("cell %1 holds %2, but the header names only %3 columns")
                               .arg(i + 1)
                               .arg(quoted(cells_[i]))
                               .arg(first + layout_.slotColumns));
    }
    const std::optional<double> seconds = readNumber(cells_[0]);
    if (!seconds || *seconds < 0 || *seconds > kLongestSeconds)
        return failure(QStringLiteral("the time %1 is not a number of seconds from 0 to %2, with a "
                                      "point")
                           .arg(quoted(cells_[0]))
                           .arg(kLongestSeconds, 0, 'g', 3));
    row.time = toTime(*seconds);
    // A missing or empty step cell leaves the kind as SequenceRow() set it, just as the word
    // "step" does.
    if (layout_.stepColumn && cellCount_ > 1 && !cells_[1].empty()) {
        const std::string kind = lower(cells_[1]);
        // Parts "ramp 10" into "ramp" and "10". Without a blank, find() gives npos and the whole
        // cell is the word.
        const std::string_view word = std::string_view(kind).substr(0, kind.find(' '));
        const std::string_view rest = trimmed(std::string_view(kind).substr(word.size()));
        if (word == "ramp")
            row.kind = SequenceRow::Kind::Ramp;
        else if (word == "hold")
            row.kind = SequenceRow::Kind::Hold;
        else if (word != "step" || !rest.empty())
            return failure(QStringLiteral("the step %1 is none of \"step\", \"ramp RATE\" and "
                                          "\"hold\" (or \"hold RATE\")")
                               .arg(quoted(cells_[1])));
        // A rate is optional for a hold and required for a ramp, which the branch below sees to.
        if (!rest.empty()) {
            const std::optional<double> rate = readNumber(rest);
            if (!rate || *rate <= 0 || *rate > kFastestRate)
                return failure(QStringLiteral("the rate %1 is not a number of frames a second "
                                              "above 0 and up to %2")
                                   .arg(quoted(rest))
                                   .arg(kFastestRate, 0, 'f', 0));
            row.rate = *rate;
        } else if (row.kind == SequenceRow::Kind::Ramp) {
            return failure(QStringLiteral("a ramp needs its rate in frames a second, such as "
                                          "\"ramp 10\""));
        }
    }
    bool anyValue = false;
    for (std::size_t slot = 0; slot < layout_.slotColumns; ++slot) {
        const std::size_t cell = first + slot;
        // A short row is allowed: a cell that is missing or empty leaves its slot without a value,
        // which is not the same as 0.
        if (cell >= cellCount_ || cells_[cell].empty())
            continue;
        const std::optional<double> value = readNumber(cells_[cell]);
        if (!value)
            return failure(QStringLiteral("the value %1 of slot %2 is not a number (with a point "
                                          "as the decimal separator)")
                               .arg(quoted(cells_[cell]))
                               .arg(slot + 1));
        // Frames carry 32-bit floats, so a number that a double holds can still be out of range,
        // such as 1e300.
        const std::optional<float> single = ToSingle(*value);
        if (!single)
            return failure(QStringLiteral("the value %1 of slot %2 is beyond the range of a 32-bit "
                                          "float")
                               .arg(quoted(cells_[cell]))
                               .arg(slot + 1));
        row.slots[slot] = *single;
        anyValue = true;
    }
    // Checked after the slots are read, since the kind alone does not tell whether there are
    // values.
    if (row.kind == SequenceRow::Kind::Hold && anyValue)
        return failure(QStringLiteral("a hold keeps the values before it: its slots must be "
                                      "empty"));
    if (row.kind == SequenceRow::Kind::Ramp && !anyValue)
        return failure(QStringLiteral("a ramp needs at least one value to go to"));
    return {};
}

// Only the out rows are frames to send; each goes at its time from the first of them, with its
// values as they travelled (the ticked slots, packed).
Result<bool> SequenceReader::readRecordedRow(SequenceRow &row)
{
    using R = Result<bool>;
    // The cells read below by fixed index, up to cells_[3], must belong to this record.
    if (cellCount_ < 4)
        return R::failure(failure(QStringLiteral("a row of a recording has at least 4 cells, this "
                                                 "one %1")
                                      .arg(cellCount_))
                              .reason());
    const std::string &direction = cells_[2];
    // False here means a row to pass over, not the end of the file; next() then fetches another.
    if (direction == "in" || direction == "lost" || direction == "back")
        return false;
    if (direction != "out")
        return R::failure(failure(QStringLiteral("the direction %1 is none of in, out, lost and "
                                                 "back")
                                      .arg(quoted(direction)))
                              .reason());
    const std::optional<double> seconds = readNumber(cells_[1]);
    if (!seconds || *seconds < 0 || *seconds > kLongestSeconds)
        return R::failure(
            failure(QStringLiteral("the seconds %1 are not a number from 0 to %2, with a point")
                        .arg(quoted(cells_[1]))
                        .arg(kLongestSeconds, 0, 'g', 3))
                .reason());
    // The first out row becomes time zero, whatever rows of other directions came before it.
    if (!firstSeconds_)
        firstSeconds_ = *seconds;
    // Both are rounded before subtracting, so the distances are exact in whole nanoseconds: with a
    // first row at 12.5 s, one at 12.75 s goes at 250,000,000 ns. Seconds below the first give a
    // negative time, which checkOrder() refuses.
    row.time = toTime(*seconds) - toTime(*firstSeconds_);
    const std::optional<double> count = readNumber(cells_[3]);
    // The limit by kSlotCount also keeps the index into row.slots in range further down.
    if (!count || *count < 0 || *count > double(kSlotCount) || *count != std::floor(*count))
        return R::failure(failure(QStringLiteral("the number of values %1 is not a whole number "
                                                 "from 0 to %2")
                                      .arg(quoted(cells_[3]))
                                      .arg(kSlotCount))
                              .reason());
    const auto values = std::size_t(*count);
    // Runs over the longer of the two, so that both missing values and surplus cells are found. A
    // row that states 3 values but has 6 cells fails at i = 2, where cell index 6 does not exist.
    for (std::size_t i = 0; i < std::max(cellCount_ - 4, values); ++i) {
        const std::size_t cell = 4 + i;
        const bool present = cell < cellCount_ && !cells_[cell].empty();
        if (i >= values) {
            if (present)
                return R::failure(failure(QStringLiteral("cell %1 holds a value beyond the %2 "
                                                         "the row says it has")
                                              .arg(cell + 1)
                                              .arg(values))
                                      .reason());
            continue;
        }
        const std::optional<double> value = present ? readNumber(cells_[cell]) : std::nullopt;
        const std::optional<float> single = value ? ToSingle(*value) : std::nullopt;
        if (!single)
            return R::failure(
                failure(QStringLiteral("value %1 is %2, not a number within the "
                                       "range of a 32-bit float")
                            .arg(i + 1)
                            .arg(present ? quoted(cells_[cell]) : QStringLiteral("missing")))
                    .reason());
        row.slots[i] = *single;
    }
    return true;
}

Status SequenceReader::checkOrder(const SequenceRow &row)
{
    // Ruling this out first means that lastTime_ belongs to a real row wherever it is compared
    // below.
    if (firstRow_ && row.kind != SequenceRow::Kind::Step)
        return failure(QStringLiteral("the first row cannot be a ramp or a hold: there is nothing "
                                      "before it to start from"));
    // Equal times are allowed between steps; only going back is refused.
    if (!firstRow_ && row.time < lastTime_)
        return failure(QStringLiteral("the time %1 s comes before the time of the row before, "
                                      "%2 s")
                           .arg(double(row.time.count()) / 1e9)
                           .arg(double(lastTime_.count()) / 1e9));
    // A ramp or a hold fills the time since the row before, so that time cannot be zero.
    if (row.kind != SequenceRow::Kind::Step && row.time == lastTime_)
        return failure(QStringLiteral("a ramp or a hold needs a time after the row before"));
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!row.slots[slot])
            continue;
        // Tested before known_ is set, so a ramp's own value does not count as its start. After a
        // row that gave only slot 1 a value, a ramp of slot 2 is refused.
        if (row.kind == SequenceRow::Kind::Ramp && !known_[slot])
            return failure(QStringLiteral("the ramp of slot %1 has no value before it to start "
                                          "from")
                               .arg(slot + 1));
        // Stays set for the rest of the file: the value a ramp starts from may come from any
        // earlier row, not just the last.
        known_[slot] = true;
    }
    // Reached only by a row that passed the checks, so the next one is compared with an accepted
    // row.
    firstRow_ = false;
    lastTime_ = row.time;
    return {};
}

} // namespace sdx
