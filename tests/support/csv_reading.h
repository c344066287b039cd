#pragma once

// A strict RFC 4180 reader for checking recordings: every row ends with CR LF, a quoted field may
// hold commas, doubled quotes and line breaks, and anything else (a bare LF, a quote inside an
// unquoted field, a file that stops inside a row) makes the whole text unreadable.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sdx::test {

inline std::optional<QList<QStringList>> ReadCsv(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool quoted = false;
    while (i < n) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < n && text[i + 1] == u'"') {
                field += u'"';
                i += 2;
            } else if (c == u'"') {
                quoted = false;
                ++i;
                if (i < n && text[i] != u',' && text[i] != u'\r')
                    return std::nullopt;
            } else {
                field += c;
                ++i;
            }
            continue;
        }
        if (c == u'"') {
            if (!field.isEmpty())
                return std::nullopt;
            quoted = true;
        } else if (c == u',') {
            row.append(std::exchange(field, QString()));
        } else if (c == u'\r') {
            if (i + 1 >= n || text[i + 1] != u'\n')
                return std::nullopt;
            row.append(std::exchange(field, QString()));
            rows.append(std::exchange(row, QStringList()));
            ++i;
        } else if (c == u'\n') {
            return std::nullopt;
        } else {
            field += c;
        }
        ++i;
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        return std::nullopt;
    return rows;
}

// The rows of a recording below its header as short texts: the direction and the cells after
// it, empty cells at the end left out ("in 2 21.5 0.1", "lost"). A single text in angle brackets
// says why there are none: no RFC 4180, or a row without the fourteen fields of a recording.
inline QStringList RowTexts(const QByteArray &recording)
{
    const auto table = ReadCsv(recording);
    if (!table || table->isEmpty())
        return {QStringLiteral("<not RFC 4180>")};
    QStringList rows;
    for (qsizetype i = 1; i < table->size(); ++i) {
        if (table->at(i).size() != 14)
            return {QStringLiteral("<row %1 has %2 fields>").arg(i).arg(table->at(i).size())};
        QStringList cells = table->at(i).mid(2);
        while (!cells.isEmpty() && cells.last().isEmpty())
            cells.removeLast();
        rows.append(cells.join(QLatin1Char(' ')));
    }
    return rows;
}

} // namespace sdx::test
