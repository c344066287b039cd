#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sdx {

// The text of a received value, as the displays and the log show it: up to seven significant
// digits, no trailing zeros, a leading minus for negative values, no leading blank, the user's
// decimal separator. Plain notation from 0.0001 up to 9999999, exponent notation outside that:
//
//   1.5   -2   0.1   100   1234567   1.234568E+07   1E+10   1E-05   0.0001
//
// Zero (of either sign) is "0"; the infinities are "Inf" and "-Inf"; every NaN is "NaN".
class ValueFormatter {
public:
    // Long enough for the longest text ("-0.0001234567" or "-1.234568E-38") with a decimal
    // separator of up to four UTF-8 bytes.
    static constexpr std::size_t kMaxText = 24;

    explicit ValueFormatter(const QLocale &locale = QLocale());

    // Writes the value's text as UTF-8 into out and returns its length in bytes. Allocates nothing.
    std::size_t format(float value, std::span<char, kMaxText> out) const;
    QString text(float value) const;

private:
    std::array<char, 4> point_{'.'};
    std::size_t pointSize_ = 1;
};

// The value's text in the user's locale.
QString ValueText(float value);

// A positive finite float rounded to seven significant digits, correctly from its exact
// value with ties to even: digits (1000000 to 9999999) times ten to the power (exponent - 6).
struct SevenDigits {
    std::uint32_t digits = 0;
    int exponent = 0;

    friend bool operator==(const SevenDigits &, const SevenDigits &) = default;
};

// Exact; fast for every value but those within a hair of a tie, which take the slow way.
SevenDigits RoundToSevenDigits(float magnitude);
// The slow way: the standard library's exact conversion.
SevenDigits RoundToSevenDigitsExactly(float magnitude);

} // namespace sdx
