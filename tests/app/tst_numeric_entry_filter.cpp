/*
 * Checks, row by row, the two functions that decide whether a numeric text box takes a typed
 * character or a whole piece of inserted text. Each test is a pair: the function ending in _data
 * declares columns and adds rows, and Qt Test then runs its partner once for each row. The partner
 * fetches the columns by name, so names and types must agree between the two. The first two tables
 * judge one character at a caret, without and with a locale separator; the third judges inserted
 * strings.
 */
#include "app/numeric_entry_filter.h"

#include <QTest>

using namespace sdx;

class TestNumericEntryFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void judgesTheCharacterOnTextAndCaret_data();
    void judgesTheCharacterOnTextAndCaret();
    void theLocalesSeparatorCountsAsThePoint_data();
    void theLocalesSeparatorCountsAsThePoint();
    void judgesInsertedTextAsIfTypedThere_data();
    void judgesInsertedTextAsIfTypedThere();
};

void TestNumericEntryFilter::judgesTheCharacterOnTextAndCaret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    // Held as int so that control codes and characters outside ASCII fit in the same column as
    // letters; the test casts the value to char16_t before the call.
    QTest::addColumn<int>("character");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("digit into an empty box") << "" << 0 << int('7') << true;
    // A digit is taken wherever the caret stands. This row would give "0-5", which is no number,
    // and is still accepted: the character is judged, not the finished text.
    QTest::newRow("digit before a minus") << "-5" << 0 << int('0') << true;
    QTest::newRow("digit in the middle") << "12.5" << 2 << int('9') << true;
    QTest::newRow("digit after the point") << "1.25" << 4 << int('9') << true;

    QTest::newRow("first point at the end") << "12" << 2 << int('.') << true;
    QTest::newRow("first point at the start") << "12" << 0 << int('.') << true;
    QTest::newRow("second point") << "1.2" << 3 << int('.') << false;
    // The whole text is searched for a point, not just the part before the caret: at caret 0
    // nothing precedes it, yet the point further on rules out another.
    QTest::newRow("second point before the first") << "1.2" << 0 << int('.') << false;

    // A minus needs two things at once: caret 0 and no minus in the text yet. The rows below break
    // one of them at a time.
    QTest::newRow("minus into an empty box") << "" << 0 << int('-') << true;
    QTest::newRow("minus at the start of a number") << "42" << 0 << int('-') << true;
    QTest::newRow("minus after a digit, no minus yet") << "42" << 1 << int('-') << false;
    QTest::newRow("minus at the end") << "42" << 2 << int('-') << false;
    QTest::newRow("second minus at the start") << "-42" << 0 << int('-') << false;

    // Codes 8, 9 and 127 must get through as keys although they are no part of a number. The other
    // control codes in this table, such as 3, 13, 22 and 27, are refused.
    QTest::newRow("backspace") << "12" << 2 << 8 << true;
    QTest::newRow("tab") << "12" << 2 << 9 << true;
    QTest::newRow("127") << "12" << 1 << 127 << true;

    QTest::newRow("letter") << "1" << 1 << int('a') << false;
    QTest::newRow("exponent letter") << "1" << 1 << int('E') << false;
    QTest::newRow("blank") << "1" << 1 << int(' ') << false;
    // Refused because this test passes no separator. The next table passes a comma and expects the
    // opposite.
    QTest::newRow("comma") << "1" << 1 << int(',') << false;
    QTest::newRow("plus at the start") << "" << 0 << int('+') << false;
    QTest::newRow("Ctrl+V") << "" << 0 << 22 << false;
    QTest::newRow("Ctrl+C") << "1" << 1 << 3 << false;
    QTest::newRow("Ctrl+X") << "1" << 1 << 24 << false;
    QTest::newRow("enter") << "1" << 1 << 13 << false;
    QTest::newRow("escape") << "1" << 1 << 27 << false;
    QTest::newRow("NUL") << "" << 0 << 0 << false;
    // QChar::isDigit is true for 0x0663, so a filter built on it would fail here; the digits meant
    // are '0' to '9'.
    QTest::newRow("non-ASCII digit") << "" << 0 << 0x0663 << false;
}

void TestNumericEntryFilter::judgesTheCharacterOnTextAndCaret()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, character);
    QFETCH(bool, accepted);
    QCOMPARE(NumericEntryAccepts(text, caret, static_cast<char16_t>(character)), accepted);
}

void TestNumericEntryFilter::theLocalesSeparatorCountsAsThePoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("character");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("comma at the end") << "12" << 2 << int(',') << true;
    QTest::newRow("comma at the start") << "12" << 0 << int(',') << true;
    QTest::newRow("comma after a minus") << "-" << 1 << int(',') << true;
    QTest::newRow("second comma") << "1,2" << 3 << int(',') << false;
    // Point and separator share one place: whichever of the two is in the text already, neither
    // can be added.
    QTest::newRow("comma where a point is") << "1.2" << 3 << int(',') << false;
    QTest::newRow("point where a comma is") << "1,2" << 0 << int('.') << false;
    // A separator of its own adds to the point and does not replace it, so "12" may become "1.2"
    // under a comma locale too.
    QTest::newRow("the point still goes in") << "12" << 1 << int('.') << true;
    QTest::newRow("other characters still refused") << "12" << 1 << int(';') << false;
}

void TestNumericEntryFilter::theLocalesSeparatorCountsAsThePoint()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, character);
    QFETCH(bool, accepted);
    QCOMPARE(NumericEntryAccepts(text, caret, static_cast<char16_t>(character), u','), accepted);
}

// "at" is the index where the text goes in. The answer is for the insertion as a whole: one
// refused character refuses all of it.
void TestNumericEntryFilter::judgesInsertedTextAsIfTypedThere_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("accepted");

    const QChar point(u'.');
    const QChar comma(u',');
    QTest::newRow("a number into an empty box") << "" << 0 << "-12.5" << point << true;
    // Gives "100.5": the point already there does no harm, as the inserted part brings none.
    QTest::newRow("digits into a number") << "1.5" << 1 << "00" << point << true;
    QTest::newRow("letters around digits") << "" << 0 << "abc1e39xyz" << point << false;
    QTest::newRow("an exponent") << "" << 0 << "1e39" << point << false;
    QTest::newRow("a comma under the point") << "" << 0 << "1,5" << point << false;
    QTest::newRow("a comma under the comma") << "" << 0 << "1,5" << comma << true;
    QTest::newRow("a comma into a number") << "12" << 1 << ",5" << comma << true;
    QTest::newRow("a point where a comma is") << "1,5" << 3 << ".2" << comma << false;
    QTest::newRow("a second point") << "1.5" << 3 << ".2" << point << false;
    // Each character has to be judged on the text with the earlier ones already in it. Judged
    // against the empty box alone, both points would pass.
    QTest::newRow("two points of its own") << "" << 0 << "1.2.3" << point << false;
    QTest::newRow("a minus after the start") << "5" << 1 << "-2" << point << false;
    // The minus goes in at index 0 and the 2 after it, giving "-25". One index further on, as in
    // the row above, the same text is refused.
    QTest::newRow("a minus at the start") << "5" << 0 << "-2" << point << true;
    QTest::newRow("a minus inside") << "" << 0 << "2-1" << point << false;
    // Differs from typing on purpose: code 9 passes as a key in the first table, but a tab inside
    // inserted text would end up in the box.
    QTest::newRow("a tab, which typing would not put in") << "1" << 1 << "2\t" << point << false;
    QTest::newRow("a line end") << "" << 0 << "3\n" << point << false;
    // An empty insertion changes nothing and counts as accepted, whatever the text.
    QTest::newRow("nothing") << "7" << 1 << "" << point << true;
}

void TestNumericEntryFilter::judgesInsertedTextAsIfTypedThere()
{
    QFETCH(QString, text);
    QFETCH(int, at);
    QFETCH(QString, inserted);
    QFETCH(QChar, separator);
    QFETCH(bool, accepted);
    QCOMPARE(NumericEntryAcceptsText(text, at, inserted, separator), accepted);
}

// Only plain functions are called, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestNumericEntryFilter)
#include "tst_numeric_entry_filter.moc"
