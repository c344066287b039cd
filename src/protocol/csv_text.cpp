/*
 * Makes text fit for a CSV cell or a mark; a header cell is made inert and guarded before it is
 * quoted.
 */
#include "csv_text.h"

#include "core/inert_text.h"

#include <algorithm>

namespace sdx {

QString CsvField(const QString &text)
{
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
                        || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quoted)
        return text;
    QString field = text;
    // Doubled before the outer quotes are added, which must stay single.
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString CsvHeaderCell(const QString &text)
{
    QString cell = InertText(text);
    // Blanks in front do not keep every spreadsheet from taking the rest for a formula.
    const auto first
        = std::find_if(cell.cbegin(), cell.cend(), [](QChar c) { return !c.isSpace(); });
    // The apostrophe goes before the blanks too: "  =A1" becomes "'  =A1".
    if (first != cell.cend() && QStringView(u"=+-@").contains(*first))
        cell.prepend(QLatin1Char('\''));
    return CsvField(cell);
}

QString MarkText(const QString &text)
{
    QString kept = InertText(text).trimmed();
    if (kept.size() > kMaxMarkText) {
        kept.truncate(kMaxMarkText);
        // A cut between the halves of a surrogate pair would leave a lone half, so 199 units
        // remain.
        if (kept.back().isHighSurrogate())
            kept.chop(1);
    }
    return kept;
}

} // namespace sdx
