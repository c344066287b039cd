/*
 * Replaces characters of a string one for one, in a copy.
 */
#include "inert_text.h"

namespace sdx {

namespace {

constexpr char16_t kReplacement = u'\uFFFD';

bool breaksOrSpaces(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString InertText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        // Tested first, because tab to carriage return and U+0085 also pass isControl and would
        // become U+FFFD.
        if (breaksOrSpaces(c.unicode()))
            c = QLatin1Char(' ');
        else if (isControl(c.unicode()))
            c = QChar(kReplacement);
    }
    return shown;
}

} // namespace sdx
