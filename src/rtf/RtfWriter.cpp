/*
 * Turns a text document into RTF in one pass over its blocks and fragments. The body is built
 * first in its own buffer, because the font and colour tables that precede it in the output are
 * filled only as fragments name fonts and colours. The indexes already written into the body refer
 * to list positions, so the lists must keep their order until the tables are written from them.
 */
#include "rtf/RtfWriter.h"

#include "rtf/RtfText.h"

#include <QColor>
#include <QList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <cmath>

namespace {

int indexOf(QList<QString> &list, const QString &value)
{
    qsizetype i = list.indexOf(value);
    if (i < 0) {
        list.append(value);
        i = list.size() - 1;
    }
    return int(i);
}

// The first colour added gets 1, and the same colour met again gets 1 again.
int indexOf(QList<QColor> &list, const QColor &value)
{
    qsizetype i = list.indexOf(value);
    if (i < 0) {
        list.append(value);
        i = list.size() - 1;
    }
    return int(i) + 1; // entry 0 of the table is the automatic colour
}

} // namespace

QByteArray WriteRtf(const QTextDocument &document)
{
    // The default family takes index 0, the one \deff0 in the header names, so fragments without a
    // family fall back to it.
    QList<QString> fonts{document.defaultFont().family()};
    QList<QColor> colors;
    QByteArray body;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        body += "\\pard";
        switch (block.blockFormat().alignment() & Qt::AlignHorizontal_Mask) {
        case Qt::AlignHCenter: body += "\\qc"; break;
        case Qt::AlignRight: body += "\\qr"; break;
        case Qt::AlignJustify: body += "\\qj"; break;
        default: body += "\\ql"; break;
        }
        body += ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (f.isImageFormat())
                continue; // pictures are not written back
            // The braces and \plain keep one fragment's formatting from reaching the next, so only
            // properties that are set need writing.
            body += "{\\plain";
            const QStringList families = f.fontFamilies().toStringList();
            if (!families.isEmpty())
                body += "\\f" + QByteArray::number(indexOf(fonts, families.first()));
            if (f.fontWeight() >= QFont::Bold)
                body += "\\b";
            if (f.fontItalic())
                body += "\\i";
            if (f.fontUnderline())
                body += "\\ul";
            if (f.fontStrikeOut())
                body += "\\strike";
            // RTF counts sizes in half points: 10.5 pt becomes \fs21. A size not set in points
            // reads as 0 and is left out.
            if (f.fontPointSize() > 0)
                body += "\\fs" + QByteArray::number(qRound(f.fontPointSize() * 2));
            if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
                body += "\\cf" + QByteArray::number(indexOf(colors, f.foreground().color()));
            if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
                body += "\\highlight" + QByteArray::number(indexOf(colors, f.background().color()));
            body += ' ';
            AppendRtfText(body, fragment.text());
            body += '}';
        }
        // The mark separates blocks, so the last one gets none.
        if (block.next().isValid())
            body += "\\par\n";
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (int i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(i) + ' ';
        AppendRtfText(out, fonts.at(i));
        out += ";}";
    }
    out += "}\n{\\colortbl ;";
    for (const QColor &c : colors)
        out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue"
               + QByteArray::number(c.blue()) + ';';
    out += "}\n" + body + "}\n";
    return out;
}
