/*
 * Writes one block of cells as tab-separated text and as an HTML table, and puts both into one
 * QMimeData so that the pasting program can take the form it knows. Both writers put the titles
 * first and show a null cell as nullText. Neither pads a row, so values line up with titles only
 * while each row holds one value per title.
 */
#include "widgets/GridCopy.h"

#include <QMimeData>

namespace {

// Quotes inside are doubled before the outer pair goes on: 5" tall becomes "5"" tall".
QString textCell(const QString &value)
{
    if (!value.contains(u'\t') && !value.contains(u'\n') && !value.contains(u'\r') && !value.contains(u'"'))
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

QString CellsAsText(const CopiedCells &cells, const QString &nullText)
{
    QStringList lines;
    QStringList titles;
    for (const QString &t : cells.titles)
        titles << textCell(t);
    lines << titles.join(u'\t');
    for (const auto &row : cells.rows) {
        QStringList values;
        for (const auto &v : row)
            values << textCell(v.value_or(nullText));
        lines << values.join(u'\t');
    }
    return lines.join(u'\n') + u'\n';
}

QString CellsAsHtml(const CopiedCells &cells, const QString &nullText)
{
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><table>\n<tr>");
    for (const QString &t : cells.titles)
        html += QStringLiteral("<th>") + t.toHtmlEscaped() + QStringLiteral("</th>");
    html += QStringLiteral("</tr>\n");
    for (const auto &row : cells.rows) {
        html += QStringLiteral("<tr>");
        for (const auto &v : row) {
            // Line breaks inside a cell stay inside it.
            QString text = v.value_or(nullText).toHtmlEscaped();
            // Done after the escaping, or the tag itself would be escaped.
            text.replace(u'\n', QStringLiteral("<br>"));
            html += QStringLiteral("<td>") + text + QStringLiteral("</td>");
        }
        html += QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</table></body></html>\n");
}

// The object has no parent: the caller owns it until it passes it on.
QMimeData *CellsAsMime(const CopiedCells &cells, const QString &nullText)
{
    auto *mime = new QMimeData;
    mime->setText(CellsAsText(cells, nullText));
    mime->setHtml(CellsAsHtml(cells, nullText));
    return mime;
}
