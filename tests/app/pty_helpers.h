#pragma once

// The far end of a line for window tests: a pseudo-terminal whose device side the test plays,
// and small helpers to drive the window's lists as the user does.

#include "app/form1.h"
#include "device/pseudo_terminal.h"
#include "serial/port_table.h"

#include <QByteArray>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

namespace sdx::test {

inline PseudoTerminal MakeTerminal()
{
    Result<PseudoTerminal> pty = PseudoTerminal::create();
    if (!pty)
        qFatal("no pseudo-terminal: %s", qPrintable(pty.reason()));
    return std::move(pty.value());
}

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

// What the program wrote to the line: waits until at least size bytes have come, or 5 s passed.
inline QByteArray ReadDevice(const PseudoTerminal &pty, qsizetype size)
{
    QByteArray got;
    const QDeadlineTimer deadline(5000);
    while (got.size() < size && !deadline.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else
            QTest::qWait(2);
    }
    return got;
}

// Everything the program wrote that the device side can still read: until nothing more comes for
// 200 ms.
inline QByteArray ReadUntilQuiet(const PseudoTerminal &pty)
{
    QByteArray got;
    QDeadlineTimer quiet(200);
    while (!quiet.hasExpired()) {
        char buffer[4096];
        const ssize_t n = ::read(pty.deviceFd(), buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            quiet.setRemainingTime(200);
        } else {
            QTest::qWait(2);
        }
    }
    return got;
}

// Writes every byte to the line, as the device sends it.
inline bool WriteDevice(const PseudoTerminal &pty, QByteArrayView bytes)
{
    const QDeadlineTimer deadline(5000);
    while (!bytes.isEmpty() && !deadline.hasExpired()) {
        const ssize_t n = ::write(pty.deviceFd(), bytes.data(), static_cast<size_t>(bytes.size()));
        if (n > 0)
            bytes = bytes.sliced(n);
        else
            QTest::qWait(2);
    }
    return bytes.isEmpty();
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
