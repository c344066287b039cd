#include "app/numeric_entry_filter.h"

#include <QTest>

using namespace sdx;

class TestNumericEntryFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void judgesTheCharacterOnTextAndCaret_data();
    void judgesTheCharacterOnTextAndCaret();
};

void TestNumericEntryFilter::judgesTheCharacterOnTextAndCaret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("character");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("digit into an empty box") << "" << 0 << int('7') << true;
    QTest::newRow("digit before a minus") << "-5" << 0 << int('0') << true;
    QTest::newRow("digit in the middle") << "12.5" << 2 << int('9') << true;
    QTest::newRow("digit after the point") << "1.25" << 4 << int('9') << true;

    QTest::newRow("first point at the end") << "12" << 2 << int('.') << true;
    QTest::newRow("first point at the start") << "12" << 0 << int('.') << true;
    QTest::newRow("second point") << "1.2" << 3 << int('.') << false;
    QTest::newRow("second point before the first") << "1.2" << 0 << int('.') << false;

    QTest::newRow("minus into an empty box") << "" << 0 << int('-') << true;
    QTest::newRow("minus at the start of a number") << "42" << 0 << int('-') << true;
    QTest::newRow("minus after a digit, no minus yet") << "42" << 1 << int('-') << false;
    QTest::newRow("minus at the end") << "42" << 2 << int('-') << false;
    QTest::newRow("second minus at the start") << "-42" << 0 << int('-') << false;

    QTest::newRow("backspace") << "12" << 2 << 8 << true;
    QTest::newRow("tab") << "12" << 2 << 9 << true;
    QTest::newRow("127") << "12" << 1 << 127 << true;

    QTest::newRow("letter") << "1" << 1 << int('a') << false;
    QTest::newRow("exponent letter") << "1" << 1 << int('E') << false;
    QTest::newRow("blank") << "1" << 1 << int(' ') << false;
    QTest::newRow("comma") << "1" << 1 << int(',') << false;
    QTest::newRow("plus at the start") << "" << 0 << int('+') << false;
    QTest::newRow("Ctrl+V") << "" << 0 << 22 << false;
    QTest::newRow("Ctrl+C") << "1" << 1 << 3 << false;
    QTest::newRow("Ctrl+X") << "1" << 1 << 24 << false;
    QTest::newRow("enter") << "1" << 1 << 13 << false;
    QTest::newRow("escape") << "1" << 1 << 27 << false;
    QTest::newRow("NUL") << "" << 0 << 0 << false;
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

QTEST_GUILESS_MAIN(TestNumericEntryFilter)
#include "tst_numeric_entry_filter.moc"
