#pragma once

// The window on a line for tests: a port table of the test's own pseudo-terminals, whose device
// side the test plays (support/pty_line.h), and small helpers that drive the window's lists and
// its connect button as the user does.

#include "app/form1.h"
#include "serial/port_table.h"
#include "support/pty_line.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace sdx::test {

// A table offering only the given terminals, in order, so that tests do not depend on the
// machine's own serial ports.
inline PortTable TableOf(std::initializer_list<const PseudoTerminal *> terminals)
{
    QList<PortCandidate> extra;
    for (const PseudoTerminal *pty : terminals)
        extra.append(PortCandidate{pty->portPath(), QStringLiteral("Test device")});
    Result<PortTable> table = PortTable::build({}, extra);
    if (!table)
        qFatal("no port table: %s", qPrintable(table.reason()));
    return table.value();
}

// A pick in the list's popup: the entry becomes current and the list reports the choice.
inline void Choose(QComboBox *list, int index)
{
    list->setCurrentIndex(index);
    Q_EMIT list->activated(index);
}

template<typename T>
T *Control(const Form1 &form, const char *name)
{
    T *control = form.findChild<T *>(QLatin1String(name));
    if (!control)
        qFatal("no control %s", name);
    return control;
}

// Chooses port entry 0 and the baud rate at baudIndex, and presses the connect button.
inline void Connect(Form1 &form, int portIndex = 0, int baudIndex = 1)
{
    Choose(Control<QComboBox>(form, "comList"), portIndex);
    Choose(Control<QComboBox>(form, "baudList"), baudIndex);
    QTest::mouseClick(Control<QPushButton>(form, "cmdConnect"), Qt::LeftButton);
}

} // namespace sdx::test
