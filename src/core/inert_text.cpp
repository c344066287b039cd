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
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown.at(i).unicode();
        if (breaksOrSpaces(c))
            shown[i] = QLatin1Char(' ');
        else if (isControl(c))
            shown[i] = QChar(kReplacement);
    }
    return shown;
}

} // namespace sdx
