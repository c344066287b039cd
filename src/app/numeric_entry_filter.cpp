#include "numeric_entry_filter.h"

#include "protocol/number_reading.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

namespace sdx {

namespace {

constexpr qsizetype kShownLength = 40;

bool isControl(QChar c)
{
    return c.unicode() < u' ' || c.unicode() == 127;
}

} // namespace

bool NumericEntryAccepts(QStringView text, qsizetype caret, char16_t character,
                         QChar decimalSeparator)
{
    if (character == u'.' || character == decimalSeparator)
        return !text.contains(u'.') && !text.contains(decimalSeparator);
    switch (character) {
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

bool NumericEntryAcceptsText(QStringView text, qsizetype at, QStringView inserted,
                             QChar decimalSeparator)
{
    QString result = text.toString();
    for (const QChar c : inserted) {
        if (isControl(c) || !NumericEntryAccepts(result, at, c.unicode(), decimalSeparator))
            return false;
        result.insert(at++, c);
    }
    return true;
}

bool NumericEntryFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *box = qobject_cast<QLineEdit *>(watched);
    if (!box)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        return keyPress(box, event);
    case QEvent::ContextMenu:
        showContextMenu(box, event);
        return true;
    case QEvent::MouseButtonRelease:
        // The middle button pastes the selection where the system keeps one (X11).
        if (static_cast<QMouseEvent *>(event)->button() != Qt::MiddleButton
            || !QGuiApplication::clipboard()->supportsSelection() || box->isReadOnly())
            return false;
        box->deselect();
        paste(box, QClipboard::Selection);
        return true;
    case QEvent::Drop:
        return drop(box, event);
    default:
        return false;
    }
}

bool NumericEntryFilter::keyPress(QLineEdit *box, QEvent *event)
{
    const auto *key = static_cast<QKeyEvent *>(event);
    // Selecting puts nothing into the box; without it a user who pressed Ctrl+A and typed would
    // add to the old number instead of replacing it.
    if (key->matches(QKeySequence::SelectAll)) {
        box->selectAll();
        return true;
    }
    const QString typed = key->text();
    // Shift+Insert, or a keyboard's own Paste key; Ctrl+V brings character 22 and is refused below.
    if (typed.isEmpty()) {
        if (!key->matches(QKeySequence::Paste))
            return false;
        paste(box, QClipboard::Clipboard);
        return true;
    }
    // One key press brings one character; anything longer (a composed sequence) is judged as a
    // whole, character by character, as if typed one after the other.
    const QChar separator = DecimalSeparator();
    QString text = box->text();
    qsizetype caret = box->cursorPosition();
    for (const QChar c : typed) {
        if (!NumericEntryAccepts(text, caret, c.unicode(), separator))
            return true;
        if (!isControl(c)) {
            text.insert(caret, c);
            ++caret;
        }
    }
    return false;
}

// The box's own menu, with its Paste going through the same rules as the keys. Its entries do
// not show keys that the box refuses (the control characters of Ctrl+Z, Ctrl+Y, Ctrl+X, Ctrl+C
// and Ctrl+V): only Select All keeps its Ctrl+A.
void NumericEntryFilter::showContextMenu(QLineEdit *box, QEvent *event)
{
    QMenu *menu = box->createStandardContextMenu();
    // The entries are known by their names (newer Qt) or their texts.
    const auto is = [](const QAction *action, const char *name, const QString &text) {
        return action->objectName() == QLatin1String(name) || action->text().startsWith(text);
    };
    for (QAction *action : menu->actions()) {
        if (is(action, "edit-undo", QLineEdit::tr("&Undo"))
            || is(action, "edit-redo", QLineEdit::tr("&Redo"))
            || is(action, "edit-cut", QLineEdit::tr("Cu&t"))
            || is(action, "edit-copy", QLineEdit::tr("&Copy"))
            || is(action, "edit-paste", QLineEdit::tr("&Paste")))
            action->setText(action->text().section(u'\t', 0, 0));
        if (!is(action, "edit-paste", QLineEdit::tr("&Paste")))
            continue;
        disconnect(action, &QAction::triggered, box, nullptr);
        connect(action, &QAction::triggered, this, [this, target = QPointer<QLineEdit>(box)] {
            if (target)
                paste(target, QClipboard::Clipboard);
        });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
}

// Pasted text replaces the selection, so it is judged as if the selection were gone.
void NumericEntryFilter::paste(QLineEdit *box, QClipboard::Mode mode)
{
    const QString pasted = QGuiApplication::clipboard()->text(mode).trimmed();
    if (pasted.isEmpty())
        return;
    QString text = box->text();
    qsizetype at = box->cursorPosition();
    if (box->hasSelectedText()) {
        at = box->selectionStart();
        text.remove(at, box->selectionLength());
    }
    if (const QString why = refusal(*box, text, at, pasted); !why.isEmpty()) {
        refuse(pasted, why);
        return;
    }
    box->insert(pasted);
}

// A drop that could have been typed at its place goes on to the box, which puts it in.
bool NumericEntryFilter::drop(QLineEdit *box, QEvent *event)
{
    auto *dropped = static_cast<QDropEvent *>(event);
    if (box->isReadOnly() || !dropped->mimeData()->hasText())
        return false;
    const QString text = dropped->mimeData()->text();
    const qsizetype at = box->cursorPositionAt(dropped->position().toPoint());
    const QString why = refusal(*box, box->text(), at, text);
    if (why.isEmpty())
        return false;
    dropped->ignore();
    refuse(text, why);
    return true;
}

// Why inserted may not go into the box's text at position at; empty when it may.
QString NumericEntryFilter::refusal(const QLineEdit &box, QStringView text, qsizetype at,
                                    QStringView inserted)
{
    const QChar separator = DecimalSeparator();
    if (!NumericEntryAcceptsText(text, at, inserted, separator)) {
        const QString separators = separator == u'.' ? QStringLiteral("a point")
                                   : separator == u','
                                       ? QStringLiteral("a point or a comma")
                                       : QStringLiteral("a point or %1").arg(separator);
        return QStringLiteral("A value box takes a number as it is typed: digits, one decimal "
                              "separator (%1) and a minus at the start.")
            .arg(separators);
    }
    // The box would cut it short without a word.
    if (text.size() + inserted.size() > box.maxLength())
        return QStringLiteral("A value box holds at most %1 characters.").arg(box.maxLength());
    return QString();
}

void NumericEntryFilter::refuse(const QString &text, const QString &why)
{
    QString shown = text.simplified();
    if (shown.size() > kShownLength)
        shown = shown.left(kShownLength - 1) + QChar(0x2026);
    Q_EMIT pasteRefused(QStringLiteral("Error: Cannot paste \"%1\" into a value box.").arg(shown),
                        why + QStringLiteral(" The box is unchanged."));
}

} // namespace sdx
