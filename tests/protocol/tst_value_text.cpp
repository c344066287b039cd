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
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void valueShowsUpToSevenSignificantDigits_data();
    void valueShowsUpToSevenSignificantDigits();
    void textMatchesTheSevenDigitGeneralForm_data();
    void textMatchesTheSevenDigitGeneralForm();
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
    QTest::newRow("1E-05 rounds up from below") << 1e-5f << "1E-05";
    QTest::newRow("0.0001 rounds up from below") << 0.0001f << "0.0001";
    QTest::newRow("0.00012345678") << 0.00012345678f << "0.0001234568";
    QTest::newRow("9999999.5 rounds to 1E+07") << 9999999.5f << "1E+07";
    QTest::newRow("99999999 rounds to 1E+08") << 99999999.0f << "1E+08";
    QTest::newRow("one third") << 1.0f / 3.0f << "0.3333333";
    QTest::newRow("negative fraction") << -0.25f << "-0.25";
    QTest::newRow("largest float") << FLT_MAX << "3.402823E+38";
    QTest::newRow("smallest normal") << FLT_MIN << "1.175494E-38";
    QTest::newRow("smallest denormal")
        << std::numeric_limits<float>::denorm_min() << "1.401298E-45";
    QTest::newRow("negative denormal")
        << -std::numeric_limits<float>::denorm_min() << "-1.401298E-45";
    QTest::newRow("zero") << 0.0f << "0";
    QTest::newRow("negative zero") << -0.0f << "0";
    QTest::newRow("infinity") << inf << "Inf";
    QTest::newRow("negative infinity") << -inf << "-Inf";
    QTest::newRow("nan") << nan << "NaN";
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
    constexpr std::uint64_t kStride = 16381;
    for (std::uint64_t bits = 1; bits <= 0xFFFFFFFFu; bits += kStride) {
        const float value = std::bit_cast<float>(std::uint32_t(bits));
        if (!std::isfinite(value) || value == 0.0f)
            continue;
        const QString expected = referenceText(value).replace(u'.', point);
        const QString text = formatter.text(value);
        if (text != expected)
            QFAIL(qPrintable(QStringLiteral("%1 for pattern %2, expected %3")
                                 .arg(text)
                                 .arg(bits, 8, 16, QLatin1Char('0'))
                                 .arg(expected)));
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
    QLocale::setDefault(QLocale::c());
    QCOMPARE(ValueText(1.5f), QStringLiteral("1.5"));
}

QTEST_GUILESS_MAIN(TestValueText)
#include "tst_value_text.moc"
