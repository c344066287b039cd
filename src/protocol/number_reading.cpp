#include "number_reading.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace sdx {
namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QChar DecimalSeparator(const QLocale &locale)
{
    const QString separator = locale.decimalPoint();
    if (separator.size() != 1)
        return u'.';
    const QChar c = separator.front();
    if (!c.isPrint() || isDigit(c) || c.isSpace() || c == u'-' || c == u'+' || c == u'e'
        || c == u'E')
        return u'.';
    return c;
}

double ReadNumber(QStringView text, QChar decimalSeparator)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    std::string number;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }

    // Integer digits with leading zeros dropped, so that the magnitude estimate below is right.
    long long magnitude = 0; // decimal exponent of the first significant digit, roughly
    bool anyDigit = false;
    bool significant = false;
    for (; i < n && isDigit(text[i]); ++i) {
        anyDigit = true;
        if (text[i] != u'0' || significant) {
            significant = true;
            number.push_back(static_cast<char>(text[i].unicode()));
            ++magnitude;
        }
    }
    if (number.empty())
        number.push_back('0');
    if (i < n && (text[i] == u'.' || text[i] == decimalSeparator)) {
        ++i;
        number.push_back('.');
        for (; i < n && isDigit(text[i]); ++i) {
            anyDigit = true;
            if (!significant && text[i] == u'0')
                --magnitude;
            else
                significant = true;
            number.push_back(static_cast<char>(text[i].unicode()));
        }
    }
    if (!anyDigit)
        return 0.0;

    if (i + 1 < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        bool expNegative = false;
        if (text[j] == u'-' || text[j] == u'+') {
            expNegative = text[j] == u'-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            long long exponent = 0;
            std::string expText;
            for (; j < n && isDigit(text[j]); ++j) {
                expText.push_back(static_cast<char>(text[j].unicode()));
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (text[j].unicode() - u'0');
            }
            number += expNegative ? "e-" : "e";
            number += expText;
            magnitude += expNegative ? -exponent : exponent;
        }
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range)
        value = (significant && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

std::optional<float> ToSingle(double value)
{
    // Halfway between the largest float and the next power of two: everything from there on
    // rounds to an infinity (the largest float's last bit is odd, so a tie rounds away from it).
    constexpr double kOverflow = 0x1.ffffffp+127;
    if (!(std::fabs(value) < kOverflow))
        return std::nullopt;
    // Above the largest float the language leaves the conversion undefined; the nearest is known.
    constexpr float kLargest = std::numeric_limits<float>::max();
    if (std::fabs(value) > static_cast<double>(kLargest))
        return value < 0 ? -kLargest : kLargest;
    return static_cast<float>(value);
}

} // namespace sdx
