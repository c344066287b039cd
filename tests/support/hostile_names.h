#pragma once

// Channel names that a settings file may carry and that must stay inert wherever they go: ones
// that a spreadsheet would take for a formula, and ones with control characters that a terminal
// would obey (a bell, colour and title escapes, line breaks). A _data table with the columns
// "name" (the name box's text), "shown" (the channel's name where the program shows it) and
// "cell" (the header cell as a spreadsheet or a csv module reads it back).

#include <QString>
#include <QTest>

namespace sdx::test {

inline void AddHostileNameRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("cell");
    const auto row
        = [](const char *title, const QString &name, const QString &shown, const QString &cell) {
              QTest::newRow(title) << name << shown << cell;
          };
    row("formula", "=1+2", "=1+2", "'=1+2");
    row("formula with a link", "=HYPERLINK(\"http://x\",\"y\")", "=HYPERLINK(\"http://x\",\"y\")",
        "'=HYPERLINK(\"http://x\",\"y\")");
    row("plus", "+cmd|' /C calc'!A0", "+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0");
    row("minus", "-2+3", "-2+3", "'-2+3");
    row("at", "@SUM(A1:A2)", "@SUM(A1:A2)", "'@SUM(A1:A2)");
    row("formula after blanks", "  =1", "=1", "'=1");
    row("a sign inside", "e-mail = 3 + x", "e-mail = 3 + x", "e-mail = 3 + x");
    row("an apostrophe first", "'quoted", "'quoted", "'quoted");
    row("bell", "a\ab", "a\u2407b", "a\u2407b");
    row("colour escape", "\x1b[31mred\x1b[0m", "\u241b[31mred\u241b[0m", "\u241b[31mred\u241b[0m");
    row("title escape", "\x1b]0;owned\x07", "\u241b]0;owned\u2407", "\u241b]0;owned\u2407");
    row("line break", "two\nlines", "two\u240alines", "two\u240alines");
    row("carriage return", "a\rb", "a\u240db", "a\u240db");
    row("tab inside", "a\tb", "a\u2409b", "a\u2409b");
    row("line break at the end", "name\r\n", "name", "name");
    row("null", QString("a") + QChar(0) + "b", "a\u2400b", "a\u2400b");
    row("delete", "a\x7f", "a\u2421", "a\u2421");
    row("C1 escape", "a\u009b31mb", "a\ufffd31mb", "a\ufffd31mb");
    row("line separator", "a\u2028b", "a\ufffdb", "a\ufffdb");
    row("escape then formula", "\x1b=1", "\u241b=1", "\u241b=1");
}

} // namespace sdx::test
