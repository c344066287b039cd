#pragma once

#include <QChar>
#include <QClipboard>
#include <QObject>
#include <QStringView>

class QLineEdit;

namespace sdx {

// Whether a character typed into an outgoing value box may go in, judged on the box's whole text
// and its caret (0 = before the first character), never on the selection:
//   - digits always;
//   - a decimal separator while the text holds none: the point, or decimalSeparator (the locale's,
//     such as the comma), which sending reads as the point; either one, once per box;
//   - a minus only with the caret at 0 and while the text holds none;
//   - backspace (8), tab (9) and 127 pass;
//   - every other character is refused: letters, blanks, other commas, plus, the exponent letter
//     and the control characters of shortcuts such as Ctrl+V (22) and Ctrl+C (3).
bool NumericEntryAccepts(QStringView text, qsizetype caret, char16_t character,
                         QChar decimalSeparator = u'.');

// Whether inserted may go into text at position at, judged as if its characters were typed there
// one after the other. Control characters, which typing would not put in, are refused.
bool NumericEntryAcceptsText(QStringView text, qsizetype at, QStringView inserted,
                             QChar decimalSeparator = u'.');

// The filter on txtOut0..txtOut9, with the decimal separator of the user's locale:
//   - a key press whose character NumericEntryAccepts refuses never reaches the box. Keys that
//     produce no character (arrows, Home, End, the Delete key) pass, so the caret can still be
//     moved and text deleted. Select All (Ctrl+A) selects the whole text and puts nothing in;
//     the box's menu shows no key for its entries whose keys are refused.
//   - pasted text (Shift+Insert, the context menu's Paste, the middle button's paste of the
//     selection) and dropped text go in whole or not at all: whole when it could have been typed
//     at its place, once any selection it replaces is gone; blanks and line ends around it are
//     dropped. Otherwise the box stays as it was and pasteRefused says why.
// Text put in by a program (Load) and by an input method is not filtered.
class NumericEntryFilter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void pasteRefused(const QString &message, const QString &detail);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyPress(QLineEdit *box, QEvent *event);
    void showContextMenu(QLineEdit *box, QEvent *event);
    void paste(QLineEdit *box, QClipboard::Mode mode);
    bool drop(QLineEdit *box, QEvent *event);
    static QString refusal(const QLineEdit &box, QStringView text, qsizetype at,
                           QStringView inserted);
    void refuse(const QString &text, const QString &why);
};

} // namespace sdx
