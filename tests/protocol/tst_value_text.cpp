/*
 * Checks how a float becomes text of at most seven significant digits. Worked rows pin the
 * notation, the ties and the special values, and a stride through the bit patterns then compares
 * the formatter with the C library. One level lower, the fast rounding must give the same digits
 * and exponent as the exact one on dense runs of neighbouring floats. The last tests cover the
 * decimal separator, given by an explicit locale or by the application's default. That default is
 * the one state the tests share, so it is put back after each of them.
 */
#include "protocol/value_text.h"

#include <QLocale>
#include <QTest>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

using namespace sdx;

namespace {

// The C library's seven-digit general form: the same rules (plain notation for decimal exponents
// -4 to 6, no trailing zeros, a two-digit exponent at least), correctly rounded.
QString referenceText(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.7G", double(value));
    return QString::fromLatin1(text);
}

} // namespace

class TestValueText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function and data row, also when a check has failed and
    // returned early, so a German default locale cannot leak into the next test.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void valueShowsUpToSevenSignificantDigits_data();
    void valueShowsUpToSevenSignificantDigits();
    void textMatchesTheSevenDigitGeneralForm_data();
    void textMatchesTheSevenDigitGeneralForm();
    void fastRoundingMatchesTheExactConversion_data();
    void fastRoundingMatchesTheExactConversion();
    void decimalSeparatorFollowsTheLocale_data();
    void decimalSeparatorFollowsTheLocale();
    void valueTextUsesTheUsersLocale();
};

void TestValueText::valueShowsUpToSevenSignificantDigits_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");

    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("1.5") << 1.5f << "1.5";
    QTest::newRow("-2") << -2.0f << "-2";
    QTest::newRow("0.1") << 0.1f << "0.1";
    QTest::newRow("100") << 100.0f << "100";
    QTest::newRow("1234567") << 1234567.0f << "1234567";
    QTest::newRow("9999999") << 9999999.0f << "9999999";
    QTest::newRow("12345678") << 12345678.0f << "1.234568E+07";
    QTest::newRow("1E+10") << 1e10f << "1E+10";
    // The nearest float lies just below 1E-05, at about 9.9999997E-06. Rounding to seven digits
    // carries through all the nines, so the exponent has to go from -6 to -5.
    QTest::newRow("1E-05 rounds up from below") << 1e-5f << "1E-05";
    // The same carry decides the notation here: the float is about 9.9999997E-05, and only after
    // rounding does the exponent become -4, the lowest that is still written plainly.
    QTest::newRow("0.0001 rounds up from below") << 0.0001f << "0.0001";
    QTest::newRow("0.00012345678") << 0.00012345678f << "0.0001234568";
    QTest::newRow("9999999.5 rounds to 1E+07") << 9999999.5f << "1E+07";
    QTest::newRow("99999999 rounds to 1E+08") << 99999999.0f << "1E+08";
    // The float holds 1234567.5 exactly, so this is a true tie. The even neighbour is 1234568,
    // above it; in the next row the even neighbour of 1234568.5 is the same number, below it.
    QTest::newRow("tie 1234567.5 rounds to even") << 1234567.5f << "1234568";
    QTest::newRow("tie 1234568.5 rounds to even") << 1234568.5f << "1234568";
    QTest::newRow("tie 10000005 rounds to even") << 10000005.0f << "1E+07";
    QTest::newRow("tie 10000015 rounds to even") << 10000015.0f << "1.000002E+07";
    QTest::newRow("2^-10 has seven digits") << 0.0009765625f << "0.0009765625";
    // 2^-11 is 4.8828125E-04, eight digits ending in 5, so the seventh digit stays at the even 2.
    QTest::newRow("tie 2^-11 rounds to even") << 0.00048828125f << "0.0004882812";
    QTest::newRow("one third") << 1.0f / 3.0f << "0.3333333";
    QTest::newRow("negative fraction") << -0.25f << "-0.25";
    QTest::newRow("largest float") << FLT_MAX << "3.402823E+38";
    QTest::newRow("smallest normal") << FLT_MIN << "1.175494E-38";
    QTest::newRow("smallest denormal")
        << std::numeric_limits<float>::denorm_min() << "1.401298E-45";
    QTest::newRow("negative denormal")
        << -std::numeric_limits<float>::denorm_min() << "-1.401298E-45";
    QTest::newRow("zero") << 0.0f << "0";
    // The sign of zero is dropped, unlike in the C library's general form, which writes -0.
    QTest::newRow("negative zero") << -0.0f << "0";
    QTest::newRow("infinity") << inf << "Inf";
    QTest::newRow("negative infinity") << -inf << "-Inf";
    QTest::newRow("nan") << nan << "NaN";
    // Built from its bits, so that the sign is certainly set; the text must not show it.
    QTest::newRow("negative nan") << std::bit_cast<float>(0xFFC00000u) << "NaN";
    QTest::newRow("signalling nan") << std::bit_cast<float>(0x7F800001u) << "NaN";
}

void TestValueText::valueShowsUpToSevenSignificantDigits()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(ValueFormatter(QLocale::c()).text(value), text);
}

// A stride through every finite, non-zero bit pattern, in the C locale and in one whose decimal
// separator takes more than one byte (so the fixed text buffer is exercised at its longest).
void TestValueText::textMatchesTheSevenDigitGeneralForm_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("point") << QLocale::c();
    QTest::newRow("arabic separator") << QLocale(QLocale::Arabic, QLocale::Egypt);
}

void TestValueText::textMatchesTheSevenDigitGeneralForm()
{
    QFETCH(QLocale, locale);
    const ValueFormatter formatter(locale);
    const QString point = locale.decimalPoint();
    // About 262,000 patterns for each locale. The stride is odd, so the low mantissa bits differ
    // from one pattern to the next.
    constexpr std::uint64_t kStride = 16381;
    // The counter has 64 bits because a 32-bit one would wrap before it passed the limit, and the
    // loop would not end.
    for (std::uint64_t bits = 1; bits <= 0xFFFFFFFFu; bits += kStride) {
        const float value = std::bit_cast<float>(std::uint32_t(bits));
        // The reference spells infinities, NaNs and negative zero differently from the formatter,
        // so those are left to the worked rows.
        if (!std::isfinite(value) || value == 0.0f)
            continue;
        // Only the point is exchanged: digits, minus sign and E must stay as the C library writes
        // them, whatever the locale would use.
        const QString expected = referenceText(value).replace(u'.', point);
        const QString text = formatter.text(value);
        if (text != expected)
            QFAIL(qPrintable(QStringLiteral("%1 for pattern %2, expected %3")
                                 .arg(text)
                                 .arg(bits, 8, 16, QLatin1Char('0'))
                                 .arg(expected)));
    }
}

// Where the fast rounding could go wrong: next to every power of ten (where the decimal exponent
// changes and rounding can carry into it), around ties, and through a whole stretch of floats.
void TestValueText::fastRoundingMatchesTheExactConversion_data()
{
    QTest::addColumn<QList<float>>("centres");
    QTest::addColumn<int>("reach"); // floats on each side of a centre

    QList<float> powers;
    // Every power of ten within the float range, the lowest ones as denormals.
    for (int e = -45; e <= 38; ++e)
        powers.append(float(std::pow(10.0, e)));
    powers.append(std::numeric_limits<float>::denorm_min());
    powers.append(FLT_MAX);
    QTest::newRow("powers of ten") << powers << 4096;
    QTest::newRow("rounding up to a power of ten")
        << QList<float>{9999999.5f, 999999.94f, 0.99999994f, 9.9999994e-5f, 9.9999998e-39f} << 4096;
    QTest::newRow("ties") << QList<float>{1234567.5f, 10000005.0f, 16777215.0f, 0.00048828125f,
                                          2.384185791015625e-7f}
                          << 4096;
    // In bit patterns, 2^20 steps reach down to 0.9375 and up to 1.125, because floats below 1 lie
    // half as far apart as those above it.
    QTest::newRow("a stretch from 1") << QList<float>{1.0f} << (1 << 20);
}

void TestValueText::fastRoundingMatchesTheExactConversion()
{
    QFETCH(QList<float>, centres);
    QFETCH(int, reach);
    for (float centre : centres) {
        const auto middle = std::bit_cast<std::uint32_t>(centre);
        // Positive floats are ordered like their bit patterns, so adding 1 to the pattern gives
        // the next float.
        for (std::int64_t step = -reach; step <= reach; ++step) {
            const std::int64_t bits = std::int64_t(middle) + step;
            const float value = std::bit_cast<float>(std::uint32_t(bits));
            // Below the smallest denormal the signed sum reaches zero and then negative numbers,
            // which would turn into patterns of negative floats; above the largest float come
            // infinity and the NaNs. Neither belongs to the comparison.
            if (bits < 1 || !std::isfinite(value))
                continue;
            const SevenDigits fast = RoundToSevenDigits(value);
            const SevenDigits exact = RoundToSevenDigitsExactly(value);
            if (fast != exact)
                QFAIL(qPrintable(QStringLiteral("%1e%2 for %3, expected %4e%5")
                                     .arg(fast.digits)
                                     .arg(fast.exponent)
                                     .arg(double(value), 0, 'g', 9)
                                     .arg(exact.digits)
                                     .arg(exact.exponent)));
        }
    }
}

void TestValueText::decimalSeparatorFollowsTheLocale_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("1,5") << 1.5f << "1,5";
    QTest::newRow("-0,25") << -0.25f << "-0,25";
    QTest::newRow("1,234568E+07") << 12345678.0f << "1,234568E+07";
    QTest::newRow("0,0001") << 0.0001f << "0,0001";
    // German text would normally group this as 1.234.567; the formatter takes over the separator
    // for decimals and no grouping.
    QTest::newRow("no grouping of thousands") << 1234567.0f << "1234567";
}

void TestValueText::decimalSeparatorFollowsTheLocale()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(ValueFormatter(QLocale(QLocale::German, QLocale::Germany)).text(value), text);
}

void TestValueText::valueTextUsesTheUsersLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(ValueText(1.5f), QStringLiteral("1,5"));
    // The second switch shows that the default is looked up anew: a locale remembered from the
    // first call would still give a comma.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(ValueText(1.5f), QStringLiteral("1.5"));
}

QTEST_GUILESS_MAIN(TestValueText)
#include "tst_value_text.moc"
