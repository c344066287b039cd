#pragma once

// What both CSV files (a recording, the plot's export) write the same way: a field as RFC 4180
// has it, a header cell safe for spreadsheets and terminals, and a value's text.

#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sdx {

// A field as RFC 4180 writes it: in double quotes, with quotes doubled, when it holds a comma, a
// quote or a line break.
QString CsvField(const QString &text);

// A header cell for a name from outside (a channel's name from a settings file), as a field:
// every control character replaced (core/inert_text.h), so that the header is one line and
// nothing in it acts on a terminal that shows it, and a text whose first character other than a
// blank is "=", "+", "-" or "@" given an apostrophe in front, so that a spreadsheet takes it as
// text instead of working it out as a formula.
QString CsvHeaderCell(const QString &text);

// A mark's text is short: one line of at most this many characters.
inline constexpr qsizetype kMaxMarkText = 200;
// The text as a mark keeps it: cut to kMaxMarkText characters (never inside a character), its
// control characters replaced as a heading's are, blanks around it dropped.
QString MarkText(const QString &text);

// The longest text a float can have: "-1.1754944e-38".
inline constexpr std::size_t kMaxFloatText = 16;

// Writes the value's text into out and returns its length: a text that reads back as exactly the
// same float, with the point as decimal separator. Whole numbers up to 2^24 in magnitude are
// written in all their digits ("100000", not "1e+05"): each is exact in a float, so its digits
// read back as that float, and a script that reads integers or compares text finds what it
// expects. Every other value has the shortest such text (std::to_chars's: "0.1", "1e+10",
// "-0", "inf"), except that every NaN is "nan". Inline, as it is the recorder's inner loop.
inline std::size_t FormatFloat(float value, std::span<char, kMaxFloatText> out)
{
    char *const at = out.data();
    char *const end = at + out.size();
    if (std::isnan(value)) {
        at[0] = 'n';
        at[1] = 'a';
        at[2] = 'n';
        return 3;
    }
    if (value >= -16777216.0f && value <= 16777216.0f) {
        const auto whole = static_cast<std::int32_t>(value);
        if (static_cast<float>(whole) == value && !(whole == 0 && std::signbit(value)))
            return static_cast<std::size_t>(std::to_chars(at, end, whole).ptr - at);
    }
    return static_cast<std::size_t>(std::to_chars(at, end, value).ptr - at);
}

} // namespace sdx
