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
    row("bell", "a\ab", "a\ufffdb", "a\ufffdb");
    row("colour escape", "\x1b[31mred\x1b[0m", "\ufffd[31mred\ufffd[0m", "\ufffd[31mred\ufffd[0m");
    row("title escape", "\x1b]0;owned\x07", "\ufffd]0;owned\ufffd", "\ufffd]0;owned\ufffd");
    row("line break", "two\nlines", "two lines", "two lines");
    row("carriage return", "a\rb", "a b", "a b");
    row("tab inside", "a\tb", "a b", "a b");
    row("line break at the end", "name\r\n", "name", "name");
    row("null", QString("a") + QChar(0) + "b", "a\ufffdb", "a\ufffdb");
    row("delete", "a\x7f", "a\ufffd", "a\ufffd");
    row("C1 escape", "a\u009b31mb", "a\ufffd31mb", "a\ufffd31mb");
    row("next line", "a\u0085b", "a b", "a b");
    row("line separator", "a\u2028b", "a b", "a b");
    row("escape then formula", "\x1b=1", "\ufffd=1", "\ufffd=1");
    row("formula after a line break", "x\n=1", "x =1", "x =1");
}

} // namespace sdx::test
