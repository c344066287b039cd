#include "numeric_entry_filter.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace sdx {

bool NumericEntryAccepts(QStringView text, qsizetype caret, char16_t character)
{
    switch (character) {
    case u'.':
        return !text.contains(u'.');
    case u'-':
        return caret == 0 && !text.contains(u'-');
    case 8:
    case 9:
    case 127:
        return true;
    default:
        return character >= u'0' && character <= u'9';
    }
}

bool NumericEntryFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *box = qobject_cast<QLineEdit *>(watched);
    if (!box)
        return false;
    const QString typed = static_cast<QKeyEvent *>(event)->text();
    if (typed.isEmpty())
        return false;
    // One key press brings one character; anything longer (a composed sequence) is judged as a
    // whole, character by character, as if typed one after the other.
    QString text = box->text();
    qsizetype caret = box->cursorPosition();
    for (const QChar c : typed) {
        if (!NumericEntryAccepts(text, caret, c.unicode()))
            return true;
        if (c.unicode() >= u' ' && c.unicode() != 127) {
            text.insert(caret, c);
            ++caret;
        }
    }
    return false;
}

} // namespace sdx
