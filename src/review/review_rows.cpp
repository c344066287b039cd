#include "review_rows.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace sdx {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

template<typename T>
bool readWhole(std::string_view text, T &out)
{
    if (text.empty())
        return false;
    const char *first = text.data();
    // from_chars takes no plus sign; a recording writes none, so one is no number of it.
    const auto [end, error] = std::from_chars(first, first + text.size(), out);
    return error == std::errc() && end == first + text.size();
}

std::optional<float> recordedValue(std::string_view text)
{
    float value = 0;
    if (readWhole(text, value))
        return value;
    // Outside a float's range: the recording writes only what a float holds, so this is no
    // value of it.
    return std::nullopt;
}

std::optional<RecordingRow::Kind> rowKind(std::string_view direction)
{
    using Kind = RecordingRow::Kind;
    if (direction == "in")
        return Kind::In;
    if (direction == "out")
        return Kind::Out;
    if (direction == "lost")
        return Kind::Lost;
    if (direction == "back")
        return Kind::Back;
    if (direction == "mark")
        return Kind::Mark;
    return std::nullopt;
}

// A log value's text with the locale's decimal separator (one to four bytes, none of them a
// digit, a sign or an E) as a point, into out; false when it cannot be one.
std::optional<float> logValue(std::string_view text)
{
    if (text == "Inf")
        return kInf;
    if (text == "-Inf")
        return -kInf;
    if (text == "NaN")
        return std::numeric_limits<float>::quiet_NaN();
    std::array<char, 32> plain{};
    std::size_t size = 0;
    bool pointSeen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool numeric = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'E';
        if (!numeric) {
            if (pointSeen)
                return std::nullopt;
            pointSeen = true;
            while (i + 1 < text.size() && !(text[i + 1] >= '0' && text[i + 1] <= '9'))
                ++i;
        }
        if (size == plain.size())
            return std::nullopt;
        plain[size++] = numeric ? c : '.';
    }
    // The log writes exponents as "E+07"; from_chars takes "E07" and "E-05".
    std::array<char, 32> taken{};
    std::size_t takenSize = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (plain[i] == '+' && i > 0 && plain[i - 1] == 'E')
            continue;
        taken[takenSize++] = plain[i];
    }
    float value = 0;
    if (!readWhole(std::string_view(taken.data(), takenSize), value))
        return std::nullopt;
    return value;
}

// The fields of a row, each as it stands (a quoted one in its quotes); nothing unless there are
// exactly kRecordingFields of them.
std::optional<std::array<std::string_view, kRecordingFields>> splitRow(std::string_view line)
{
    std::array<std::string_view, kRecordingFields> fields;
    std::size_t count = 0;
    std::size_t at = 0;
    while (true) {
        if (count == fields.size())
            return std::nullopt;
        // A field in quotes (a mark's, a heading's) runs to its closing quote; a quote inside is
        // doubled.
        std::size_t after = at;
        if (at < line.size() && line[at] == '"') {
            after = at + 1;
            while (true) {
                after = line.find('"', after);
                if (after == std::string_view::npos)
                    return std::nullopt;
                if (after + 1 < line.size() && line[after + 1] == '"')
                    after += 2;
                else
                    break;
            }
            ++after;
        }
        const std::size_t comma = line.find(',', after);
        if (after > at && comma != after && after != line.size())
            return std::nullopt;
        fields[count++] = line.substr(at, comma == std::string_view::npos ? comma : comma - at);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    if (count != fields.size())
        return std::nullopt;
    return fields;
}

} // namespace

std::optional<RecordingRow> ParseRecordingRow(std::string_view line)
{
    const auto split = splitRow(line);
    if (!split)
        return std::nullopt;
    const std::array<std::string_view, kRecordingFields> &fields = *split;
    if (fields[0].empty())
        return std::nullopt;

    RecordingRow row;
    row.time = fields[0];
    const std::optional<RecordingRow::Kind> kind = rowKind(fields[2]);
    if (!kind || !readWhole(fields[1], row.seconds))
        return std::nullopt;
    row.kind = *kind;

    if (row.kind == RecordingRow::Kind::Mark) {
        row.markCell = fields[4];
        for (std::size_t k = 5; k < fields.size(); ++k) {
            if (!fields[k].empty())
                return std::nullopt;
        }
        return fields[3].empty() ? std::optional(row) : std::nullopt;
    }
    std::size_t values = 0;
    if (row.kind == RecordingRow::Kind::In || row.kind == RecordingRow::Kind::Out) {
        if (!readWhole(fields[3], values) || values > kMaxGroups)
            return std::nullopt;
    } else if (!fields[3].empty()) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < kMaxGroups; ++k) {
        const std::string_view cell = fields[4 + k];
        if (k >= values) {
            if (!cell.empty())
                return std::nullopt;
            continue;
        }
        const std::optional<float> value = recordedValue(cell);
        if (!value)
            return std::nullopt;
        row.frame.append(*value);
    }
    return row;
}

std::optional<std::array<QString, kSlotCount>> RecordingHeadings(std::string_view line)
{
    const auto fields = splitRow(line);
    if (!fields)
        return std::nullopt;
    std::array<QString, kSlotCount> headings;
    for (std::size_t k = 0; k < kSlotCount; ++k)
        headings[k] = MarkOf((*fields)[4 + k]);
    return headings;
}

QString MarkOf(std::string_view cell)
{
    QString text = QString::fromUtf8(cell.data(), qsizetype(cell.size()));
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.mid(1, text.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (text.size() >= 2 && text.front() == u'\'' && QStringView(u"=+-@").contains(text.at(1)))
        text.remove(0, 1);
    return text;
}

std::optional<Frame> ParseLogLine(std::string_view line)
{
    Frame frame;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t blank = line.find(' ', at);
        if (blank == std::string_view::npos || blank == at || frame.size() == kMaxGroups)
            return std::nullopt;
        const std::optional<float> value = logValue(line.substr(at, blank - at));
        if (!value)
            return std::nullopt;
        frame.append(*value);
        at = blank + 1;
    }
    return frame;
}

} // namespace sdx
