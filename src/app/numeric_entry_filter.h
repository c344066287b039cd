#pragma once

#include <QObject>
#include <QStringView>

namespace sdx {

// Whether a character typed into an outgoing value box may go in, judged on the box's whole text
// and its caret (0 = before the first character), never on the selection:
//   - digits always;
//   - a point while the text holds none;
//   - a minus only with the caret at 0 and while the text holds none;
//   - backspace (8), tab (9) and 127 pass;
//   - every other character is refused: letters, blanks, commas, plus, the exponent letter and
//     the control characters of shortcuts such as Ctrl+V (22) and Ctrl+C (3).
bool NumericEntryAccepts(QStringView text, qsizetype caret, char16_t character);

// The filter on txtOut0..txtOut9: a key press whose character NumericEntryAccepts refuses never
// reaches the box. Keys that produce no character (arrows, Home, End, the Delete key) pass, so
// the caret can still be moved and text deleted.
class NumericEntryFilter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace sdx
