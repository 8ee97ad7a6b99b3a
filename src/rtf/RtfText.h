#pragma once

#include <QByteArray>
#include <QStringView>

// Text as 7-bit RTF: the three special characters escaped, tabs, breaks and
// no-break characters as their control words, anything else outside ASCII as
// \uN followed by as many fallback characters as the \ucN in force asks for
// (a space ends the word when it asks for none).
inline void AppendRtfText(QByteArray &out, QStringView text, int unicodeSkip = 1)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += char(u);
        } else if (u == u'\t') {
            out += "\\tab ";
        } else if (u == QChar::ParagraphSeparator) {
            out += "\\par ";
        } else if (u == QChar::LineSeparator || u == u'\n') {
            out += "\\line ";
        } else if (u == 0xA0) {
            out += "\\~";
        } else if (u == 0x2011) {
            out += "\\_";
        } else if (u >= 0x20 && u < 0x7F) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(qint16(u));
            out += unicodeSkip > 0 ? QByteArray(unicodeSkip, '?') : QByteArray(" ");
        }
    }
}
