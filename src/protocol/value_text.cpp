#include "value_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace sdx {
namespace {

static_assert(std::numeric_limits<double>::is_iec559);

std::size_t put(std::span<char, ValueFormatter::kMaxText> out, std::size_t at, std::string_view s)
{
    std::memcpy(out.data() + at, s.data(), s.size());
    return at + s.size();
}

// 10^k for k from kLowestPower on, each the double nearest to it (a decimal literal is rounded
// correctly); 1e0 to 1e22 are exact.
constexpr int kLowestPower = -45;
constexpr double kPowersOfTen[]
    = {1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33,
       1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20,
       1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,
       1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,
       1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,
       1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,
       1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,
       1e46,  1e47,  1e48,  1e49,  1e50,  1e51};
// A float's magnitude is compared with 10^-44 (the smallest denormal's first power of ten above)
// and scaled by up to 10^51 (the smallest denormal's 10^(6-E)).
static_assert(std::size(kPowersOfTen) == 51 - kLowestPower + 1);

double powerOfTen(int k)
{
    return kPowersOfTen[static_cast<std::size_t>(k - kLowestPower)];
}

// The texts are put together in words: the bytes of a word are its characters, the first in the
// lowest byte, and a word moves with one store.
static_assert(std::endian::native == std::endian::little);

// "00" to "99" as two-byte words.
constexpr auto kDigitPairs = [] {
    std::array<std::uint16_t, 100> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
    return pairs;
}();

constexpr std::uint64_t kSevenZeros = 0x0030303030303030;

// The seven digits of 1000000 to 9999999 as a word, with a zero byte above them.
std::uint64_t sevenDigits(std::uint32_t digits)
{
    const std::uint32_t high = digits / 10000;
    const std::uint32_t low = digits % 10000;
    return std::uint64_t{'0' + high / 100} | std::uint64_t{kDigitPairs[high % 100]} << 8
           | std::uint64_t{kDigitPairs[low / 100]} << 24
           | std::uint64_t{kDigitPairs[low % 100]} << 40;
}

void store(char *to, std::uint64_t word)
{
    std::memcpy(to, &word, sizeof word);
}

// How near a half the scaled magnitude may lie before the fast way leaves the rounding to the
// exact one: well above the scaling's error of 2.3e-9.
constexpr double kDoubt = 1e-8;

// Why the fast way is exact. x, a float and so exact as a double, lies in [2^e, 2^(e+1)); its
// decimal exponent E = floor(log10 x) is g = floor(e·log10 2) or g + 1, and (e·78913) >> 18 is g
// for |e| < 1100. Comparing x with the double nearest to 10^(g+1) tells which, except for an x
// within a hair of 10^(g+1). The computed product s = x·10^k·(1 + a)(1 + b), from the double
// nearest to 10^k and one rounding of the product (|a|, |b| <= 2^-53), is within 2.3e-9 of the
// exact x·10^k below 1.0000001e7. With k = 6 - E the exact product lies in [1e6, 1e7); further than
// kDoubt from a half, s and the exact product round to the same integer, and a rounded 1e7
// carries into the exponent. With k off by one for an x within a hair of a power of ten, the
// exact product lies a hair from 1e6 or 1e7 and rounds to the same digits and exponent as with
// the right k. An exact tie lies at a half, so it always takes the exact way, which rounds it to
// even.
inline SevenDigits roundFast(float magnitude)
{
    const auto x = static_cast<double>(magnitude);
    const int binaryExponent = static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 52) - 1023;
    int exponent = (binaryExponent * 78913) >> 18;
    exponent += x >= powerOfTen(exponent + 1) ? 1 : 0;
    const double scaled = x * powerOfTen(6 - exponent);
    const auto whole = static_cast<std::uint32_t>(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) <= kDoubt)
        return RoundToSevenDigitsExactly(magnitude);
    SevenDigits rounded{whole + (fraction > 0.5 ? 1u : 0u), exponent};
    if (rounded.digits == 10'000'000) {
        rounded.digits = 1'000'000;
        ++rounded.exponent;
    }
    return rounded;
}

} // namespace

SevenDigits RoundToSevenDigits(float magnitude)
{
    return roundFast(magnitude);
}

SevenDigits RoundToSevenDigitsExactly(float magnitude)
{
    // "d.dddddde+XX", correctly rounded from the exact value.
    char sci[32];
    const auto result = std::to_chars(sci, sci + sizeof sci, static_cast<double>(magnitude),
                                      std::chars_format::scientific, 6);
    SevenDigits rounded;
    rounded.digits = static_cast<std::uint32_t>(sci[0] - '0');
    for (int i = 2; i < 8; ++i)
        rounded.digits = rounded.digits * 10 + static_cast<std::uint32_t>(sci[i] - '0');
    const char *e = sci + 8;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, rounded.exponent);
    return rounded;
}

ValueFormatter::ValueFormatter(const QLocale &locale)
{
    const QByteArray point = locale.decimalPoint().toUtf8();
    if (!point.isEmpty() && static_cast<std::size_t>(point.size()) <= point_.size()) {
        std::memcpy(point_.data(), point.constData(), static_cast<std::size_t>(point.size()));
        pointSize_ = static_cast<std::size_t>(point.size());
    }
}

// The pieces of a text are stored in fixed sizes (a word of digits, the four bytes of the
// separator), whatever part of them counts: every piece starts at most twelve bytes in, so the
// stores stay inside kMaxText.
std::size_t ValueFormatter::format(float value, std::span<char, kMaxText> out) const
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const bool negative = (bits >> 31) != 0;
    const float magnitude = std::bit_cast<float>(bits & 0x7FFFFFFFu);
    // Zeros, infinities and NaNs, in one test: only these lie outside the finite non-zero range.
    if (!(magnitude >= std::numeric_limits<float>::denorm_min()
          && magnitude <= std::numeric_limits<float>::max())) {
        if (std::isnan(value))
            return put(out, 0, "NaN");
        if (std::isinf(value))
            return put(out, 0, negative ? "-Inf" : "Inf");
        return put(out, 0, "0");
    }

    const SevenDigits rounded = roundFast(magnitude);
    const int exponent = rounded.exponent;
    const std::uint64_t digits = sevenDigits(rounded.digits);
    // The digits up to the last that is not a zero.
    const auto count = static_cast<std::size_t>(71 - std::countl_zero(digits ^ kSevenZeros)) / 8;

    char *text = out.data();
    // The minus is always stored and counts only for a negative value: a sign that changes from
    // value to value costs no mispredicted branch.
    text[0] = '-';
    std::size_t at = negative ? 1 : 0;
    const auto putPoint = [&] {
        std::memcpy(text + at, point_.data(), point_.size());
        at += pointSize_;
    };
    const auto putDigits = [&](std::size_t from, std::size_t size) {
        store(text + at, digits >> (8 * from));
        at += size;
    };
    if (exponent < -4 || exponent >= 7) {
        putDigits(0, 1);
        if (count > 1) {
            putPoint();
            putDigits(1, count - 1);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text[at++] = 'E';
        text[at++] = exponent < 0 ? '-' : '+';
        text[at++] = static_cast<char>('0' + magnitude / 10);
        text[at++] = static_cast<char>('0' + magnitude % 10);
        return at;
    }
    if (exponent < 0) {
        text[at++] = '0';
        putPoint();
        store(text + at, kSevenZeros);
        at += static_cast<std::size_t>(-exponent - 1);
        putDigits(0, count);
        return at;
    }
    // Past the last that counts the seven digits are zeros, so the whole part is always the first
    // exponent + 1 of them.
    const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
    putDigits(0, wholeDigits);
    if (count > wholeDigits) {
        putPoint();
        putDigits(wholeDigits, count - wholeDigits);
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
