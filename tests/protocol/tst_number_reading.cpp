/*
 * Checks the way from typed text to a float: DecimalSeparator picks a locale's separator,
 * ReadNumber takes the number at the front of a text as a double, and ToSingle narrows it or
 * returns nothing when a float cannot hold it. ReadNumber does not fail; text without a number
 * gives 0 and a huge one gives infinity, which leaves the refusal to ToSingle. Most rows expect
 * exact bits, so rounding and the sign of zero are part of what is pinned, and the last test runs
 * both steps together.
 */
#include "protocol/number_reading.h"

#include <QTest>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

using namespace sdx;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

QString exactText(double value)
{
    // Seventeen significant digits are enough to tell any two doubles apart, so the message shows
    // even a last-bit difference.
    return QString::number(value, 'g', 17);
}

// Exact, so that 0 and -0 differ and a last-bit error shows.
void verifyRead(const QString &text, double number)
{
    // A failing QVERIFY2 returns from this helper only, not from the test that called it, so code
    // after a call would still run.
    const double read = ReadNumber(text);
    QVERIFY2(std::bit_cast<quint64>(read) == std::bit_cast<quint64>(number),
             qPrintable(exactText(read) + " instead of " + exactText(number)));
}

} // namespace

class TestNumberReading : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheLeadingNumberOfTheText_data();
    void readsTheLeadingNumberOfTheText();
    void theLocalesSeparatorReadsAsThePoint_data();
    void theLocalesSeparatorReadsAsThePoint();
    void decimalSeparatorIsTheLocalesSingleCharacter_data();
    void decimalSeparatorIsTheLocalesSingleCharacter();
    void numbersBeyondTheDoubleRangeReadAsInfinityOrZero_data();
    void numbersBeyondTheDoubleRangeReadAsInfinityOrZero();
    void toSingleRoundsToNearestAndRejectsWhatWouldOverflow_data();
    void toSingleRoundsToNearestAndRejectsWhatWouldOverflow();
    void slotTextBeyondTheSingleRangeIsRejected_data();
    void slotTextBeyondTheSingleRangeIsRejected();
};

void TestNumberReading::readsTheLeadingNumberOfTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");

    QTest::newRow("decimal") << "12.5" << 12.5;
    QTest::newRow("negative without integer digits") << "-.5" << -0.5;
    QTest::newRow("integer") << "42" << 42.0;
    QTest::newRow("leading zeros") << "007" << 7.0;
    QTest::newRow("one tenth is the nearest double") << "0.1" << 0.1;
    QTest::newRow("trailing point") << "3." << 3.0;

    // Without a digit in the right place the result is plain +0, even after a minus: verifyRead
    // compares bits, so "-" or "--5" giving -0 would fail. Only a number that was really read
    // keeps its sign, as "-1e-400" does further down.
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("lone minus") << "-" << 0.0;
    QTest::newRow("lone point") << "." << 0.0;
    QTest::newRow("minus and point") << "-." << 0.0;
    QTest::newRow("only blanks") << "   " << 0.0;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("exponent without mantissa") << "e5" << 0.0;

    // Blanks are skipped only in front of the number. After the sign they leave it without digits,
    // and after a digit they end it.
    QTest::newRow("leading spaces") << "   42" << 42.0;
    QTest::newRow("leading tab") << "\t7" << 7.0;
    QTest::newRow("blank inside ends the number") << "5 6" << 5.0;
    QTest::newRow("blank after the sign") << "- 5" << 0.0;
    QTest::newRow("trailing text") << "12abc" << 12.0;
    QTest::newRow("second point ends the number") << "1.2.3" << 1.2;
    QTest::newRow("comma is not a decimal separator") << "1,5" << 1.0;
    QTest::newRow("double minus") << "--5" << 0.0;

    QTest::newRow("plus sign") << "+3" << 3.0;
    QTest::newRow("exponent e") << "1e3" << 1000.0;
    QTest::newRow("exponent E") << "1E3" << 1000.0;
    QTest::newRow("exponent with plus") << "1e+2" << 100.0;
    QTest::newRow("negative exponent") << "2.5e-3" << 0.0025;
    QTest::newRow("exponent after point only") << ".5e1" << 5.0;
    QTest::newRow("text after exponent") << "1e3x" << 1000.0;
    // An exponent counts only if a digit follows the letter and its optional sign. Otherwise the
    // number ends before the letter and the mantissa stands: "2e+" is 2, not 0.
    QTest::newRow("exponent letter without digits") << "2e" << 2.0;
    QTest::newRow("exponent sign without digits") << "2e+" << 2.0;
    QTest::newRow("exponent sign then letter") << "2e-x" << 2.0;
    QTest::newRow("exponent letter D is not an exponent") << "2d3" << 2.0;

    QTest::newRow("no hexadecimal prefix") << "0x10" << 0.0;
    QTest::newRow("no radix prefix") << "&H10" << 0.0;

    QTest::newRow("1e38") << "1e38" << 1e38;
    // Too large for a float but an ordinary double, so it is read in full here; the float limit is
    // applied later, by ToSingle.
    QTest::newRow("1 and 39 zeros") << "1" + QString(39, u'0') << 1e39;
    QTest::newRow("largest float spelled out")
        << "340282346638528859811704183484516925440" << double(FLT_MAX);
    QTest::newRow("smallest float denormal") << "1.40129846e-45" << 1.40129846e-45;
    // About 1.1e399, while the largest double is about 1.8e308.
    QTest::newRow("many digits before the point") << QString(400, u'1') + ".5" << kInf;
}

void TestNumberReading::readsTheLeadingNumberOfTheText()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    verifyRead(text, number);
}

void TestNumberReading::theLocalesSeparatorReadsAsThePoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<double>("number");

    QTest::newRow("comma") << "1,5" << QChar(u',') << 1.5;
    // The given separator is accepted beside the point, not instead of it. Only one of the two may
    // occur in a number, so whichever comes second ends it, as the rows with "1,5.2" and "1.5,2"
    // show.
    QTest::newRow("the point beside the comma") << "1.5" << QChar(u',') << 1.5;
    QTest::newRow("comma first") << "-,25" << QChar(u',') << -0.25;
    QTest::newRow("second comma ends the number") << "1,5,2" << QChar(u',') << 1.5;
    QTest::newRow("a comma after the point ends it") << "1.5,2" << QChar(u',') << 1.5;
    QTest::newRow("a point after the comma ends it") << "1,5.2" << QChar(u',') << 1.5;
    QTest::newRow("comma and exponent") << "2,5e1" << QChar(u',') << 25.0;
    QTest::newRow("Arabic separator") << "1\u066B5" << QChar(0x066B) << 1.5;
    QTest::newRow("a comma under the point alone") << "1,5" << QChar(u'.') << 1.0;
}

void TestNumberReading::theLocalesSeparatorReadsAsThePoint()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(double, number);
    // QCOMPARE allows doubles a small relative error, so this table is about where the number
    // ends; exact bits are checked by the tests that use verifyRead.
    QCOMPARE(ReadNumber(text, separator), number);
}

void TestNumberReading::decimalSeparatorIsTheLocalesSingleCharacter_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QChar>("separator");
    // Each locale is named outright, so the settings of the machine running the test have no part
    // in the result.
    QTest::newRow("C") << QLocale::c() << QChar(u'.');
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << QChar(u'.');
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QChar(u',');
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << QChar(u',');
    QTest::newRow("Arabic") << QLocale(QLocale::Arabic, QLocale::Egypt) << QChar(0x066B);
}

void TestNumberReading::decimalSeparatorIsTheLocalesSingleCharacter()
{
    QFETCH(QLocale, locale);
    QFETCH(QChar, separator);
    QCOMPARE(DecimalSeparator(locale), separator);
}

// What the double range cannot hold is told apart by where the first significant digit stands,
// not by the count of digits written.
void TestNumberReading::numbersBeyondTheDoubleRangeReadAsInfinityOrZero_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::newRow("huge exponent") << "1e400" << kInf;
    QTest::newRow("huge negative") << "-1e400" << -kInf;
    // The exponent does not even fit a signed 64-bit integer, so it must saturate while being
    // read; a wrapped value could turn infinity into a small number.
    QTest::newRow("exponent past any integer") << "1e99999999999999999999" << kInf;
    QTest::newRow("400 digits") << "1" + QString(400, u'0') << kInf;
    QTest::newRow("tiny exponent") << "1e-400" << 0.0;
    QTest::newRow("tiny negative") << "-1e-400" << -0.0;
    QTest::newRow("tiny after many zeros") << "0." + QString(400, u'0') + "1" << 0.0;
    // The 1 stands at 10^-401, and the exponent 405 lifts it to 10^4. The next row goes the other
    // way: 10^400 with exponent -398 is 100. Judging the digits or the exponent alone would give 0
    // or infinity in both.
    QTest::newRow("many zeros then a big exponent") << "0." + QString(400, u'0') + "1e405" << 1e4;
    QTest::newRow("many digits then a small exponent")
        << "1" + QString(400, u'0') + "e-398" << 100.0;
    // Zero stays zero whatever the exponent, so a large exponent alone must not lead to infinity.
    QTest::newRow("zero with huge exponent") << "0e99999" << 0.0;
}

void TestNumberReading::numbersBeyondTheDoubleRangeReadAsInfinityOrZero()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    verifyRead(text, number);
}

void TestNumberReading::toSingleRoundsToNearestAndRejectsWhatWouldOverflow_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<float>("single");

    // Halfway between the largest float and 2^128: from here on the nearest float is infinity.
    const double halfway = 0x1.ffffffp+127;
    QTest::newRow("one") << 1.0 << true << 1.0f;
    QTest::newRow("one tenth rounds to nearest") << 0.1 << true << 0.1f;
    QTest::newRow("1e38") << 1e38 << true << 1e38f;
    QTest::newRow("largest float") << double(FLT_MAX) << true << FLT_MAX;
    QTest::newRow("negative largest float") << -double(FLT_MAX) << true << -FLT_MAX;
    // The nearest double below the limit still rounds down to the largest float. The limit itself
    // is a tie, which goes to the even neighbour, and that is 2^128, beyond the float range.
    QTest::newRow("just below halfway rounds down")
        << std::nextafter(halfway, 0.0) << true << FLT_MAX;
    // In rows that are out of range the last column is only a filler; the test does not look at
    // it.
    QTest::newRow("halfway rounds to infinity") << halfway << false << 0.0f;
    QTest::newRow("negative halfway") << -halfway << false << 0.0f;
    QTest::newRow("1e39") << 1e39 << false << 0.0f;
    QTest::newRow("-1e39") << -1e39 << false << 0.0f;
    QTest::newRow("infinity") << kInf << false << 0.0f;
    QTest::newRow("negative infinity") << -kInf << false << 0.0f;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << false << 0.0f;
    QTest::newRow("smallest denormal") << 0x1p-149 << true << 0x1p-149f;
    // 2^-150 lies halfway between 0 and the smallest denormal, and the tie goes to the even side,
    // 0. Losing a value to zero is not an error: only overflow, infinities and NaN are refused.
    QTest::newRow("half the smallest denormal rounds to zero") << 0x1p-150 << true << 0.0f;
    QTest::newRow("tiny negative keeps its sign") << -1e-50 << true << -0.0f;
    QTest::newRow("zero") << 0.0 << true << 0.0f;
}

void TestNumberReading::toSingleRoundsToNearestAndRejectsWhatWouldOverflow()
{
    QFETCH(double, number);
    QFETCH(bool, inRange);
    QFETCH(float, single);
    const std::optional<float> value = ToSingle(number);
    QCOMPARE(value.has_value(), inRange);
    // The check above has returned already if the optional disagrees with the row, so it holds a
    // value here. Comparing bits keeps -0 apart from 0.
    if (inRange)
        QCOMPARE(std::bit_cast<quint32>(*value), std::bit_cast<quint32>(single));
}

void TestNumberReading::slotTextBeyondTheSingleRangeIsRejected_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inRange");
    QTest::newRow("1 and 39 zeros") << "1" + QString(39, u'0') << false;
    QTest::newRow("minus 1 and 39 zeros") << "-1" + QString(39, u'0') << false;
    QTest::newRow("1 and 38 zeros") << "1" + QString(38, u'0') << true;
    QTest::newRow("largest float in seven digits") << "3.402823e38" << true;
    // The largest float is about 3.40282347e38 and the rounding limit about 3.40282357e38. This
    // text lies above both; a number between the two would still be accepted and rounded down.
    QTest::newRow("just past the largest float") << "3.4028236e38" << false;
    QTest::newRow("1e400") << "1e400" << false;
    QTest::newRow("too small reads as zero") << "1e-400" << true;
}

void TestNumberReading::slotTextBeyondTheSingleRangeIsRejected()
{
    QFETCH(QString, text);
    QFETCH(bool, inRange);
    QCOMPARE(ToSingle(ReadNumber(text)).has_value(), inRange);
}

QTEST_GUILESS_MAIN(TestNumberReading)
#include "tst_number_reading.moc"
