#include "value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace sdx {
namespace {

std::size_t put(std::span<char, ValueFormatter::kMaxText> out, std::size_t at, std::string_view s)
{
    std::memcpy(out.data() + at, s.data(), s.size());
    return at + s.size();
}

} // namespace

ValueFormatter::ValueFormatter(const QLocale &locale)
{
    const QByteArray point = locale.decimalPoint().toUtf8();
    if (!point.isEmpty() && static_cast<std::size_t>(point.size()) <= point_.size()) {
        std::memcpy(point_.data(), point.constData(), static_cast<std::size_t>(point.size()));
        pointSize_ = static_cast<std::size_t>(point.size());
    }
}

std::size_t ValueFormatter::format(float value, std::span<char, kMaxText> out) const
{
    if (std::isnan(value))
        return put(out, 0, "NaN");
    if (std::isinf(value))
        return put(out, 0, value < 0 ? "-Inf" : "Inf");
    if (value == 0.0f)
        return put(out, 0, "0");

    // Seven significant digits, correctly rounded from the float's exact value: "d.dddddde+XX".
    char sci[32];
    const auto result = std::to_chars(sci, sci + sizeof sci, std::fabs(static_cast<double>(value)),
                                      std::chars_format::scientific, 6);
    const char *e = std::find(sci, result.ptr, 'e');
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, exponent);

    char digits[7];
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, 6);
    std::size_t count = 7;
    while (count > 1 && digits[count - 1] == '0')
        --count;

    std::size_t at = 0;
    if (value < 0)
        out[at++] = '-';
    const std::string_view point(point_.data(), pointSize_);
    if (exponent < -4 || exponent >= 7) {
        out[at++] = digits[0];
        if (count > 1) {
            at = put(out, at, point);
            at = put(out, at, std::string_view(digits + 1, count - 1));
        }
        out[at++] = 'E';
        out[at++] = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out[at++] = static_cast<char>('0' + magnitude / 10);
        out[at++] = static_cast<char>('0' + magnitude % 10);
        return at;
    }
    if (exponent < 0) {
        out[at++] = '0';
        at = put(out, at, point);
        for (int z = exponent + 1; z < 0; ++z)
            out[at++] = '0';
        return put(out, at, std::string_view(digits, count));
    }
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t d = 0; d < integerDigits; ++d)
        out[at++] = d < count ? digits[d] : '0';
    if (count > integerDigits) {
        at = put(out, at, point);
        at = put(out, at, std::string_view(digits + integerDigits, count - integerDigits));
    }
    return at;
}

QString ValueFormatter::text(float value) const
{
    std::array<char, kMaxText> buffer{};
    const std::size_t size = format(value, buffer);
    return QString::fromUtf8(buffer.data(), static_cast<qsizetype>(size));
}

QString ValueText(float value)
{
    return ValueFormatter().text(value);
}

} // namespace sdx
