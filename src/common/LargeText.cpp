#include "common/LargeText.h"

QByteArrayView TextBeginning(QByteArrayView utf8)
{
    const qsizetype limit = qMin(utf8.size(), kTextBeginningBytes);
    // The end of the last whole line within both limits; the editors take CR LF,
    // CR, LF and U+2029 each as one line break.
    qsizetype lineEnd = 0;
    qsizetype lines = 0;
    for (qsizetype i = 0; i < limit && lines < kTextBeginningLines; ++i) {
        const uchar c = uchar(utf8[i]);
        if (c == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') {
                if (i + 1 >= limit)
                    break; // the limit falls inside the pair
                ++i;
            }
        } else if (c == 0xE2 && i + 2 < limit && uchar(utf8[i + 1]) == 0x80 && uchar(utf8[i + 2]) == 0xA9) {
            i += 2;
        } else if (c != '\n') {
            continue;
        }
        lineEnd = i + 1;
        ++lines;
    }
    if (lines == kTextBeginningLines)
        return utf8.first(lineEnd);
    if (limit == utf8.size())
        return utf8;
    // Whole lines, unless that would leave out most of what fits (a few long lines).
    if (lineEnd >= limit / 2)
        return utf8.first(lineEnd);
    qsizetype end = limit;
    while (end > 0 && limit - end < 3 && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end; // not inside a character
    if (end > 0 && utf8[end - 1] == '\r' && utf8[end] == '\n')
        --end; // nor between CR and LF
    return utf8.first(end);
}
