#include "inert_text.h"

namespace sdx {

namespace {

constexpr char16_t kControlPictures = u'\u2400';
constexpr char16_t kDeletePicture = u'\u2421';
constexpr char16_t kReplacement = u'\uFFFD';

// The replacement for c, or c itself when it is not a control.
char16_t inert(char16_t c)
{
    if (c < 0x20)
        return char16_t(kControlPictures + c);
    if (c == 0x7F)
        return kDeletePicture;
    if ((c >= 0x80 && c <= 0x9F) || c == u'\u2028' || c == u'\u2029')
        return kReplacement;
    return c;
}

} // namespace

QString InertText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        if (const char16_t replaced = inert(c.unicode()); replaced != c.unicode())
            c = QChar(replaced);
    }
    return shown;
}

} // namespace sdx
