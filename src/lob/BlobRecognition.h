#pragma once

#include <QByteArrayView>
#include <QString>

namespace dac {
class Field;
}

// What a binary large object holds, judged from its first bytes.
struct TExtent
{
    QString Extent;   // ".jpg"; empty when nothing matched
    QString Category; // "IMAGE"; empty when nothing matched
};

// How many leading bytes recognition looks at: an ISO media brand ends at byte 12.
inline constexpr qsizetype kHeadBytes = 12;

// The first bytes (at most kHeadBytes) as upper-case hexadecimal pairs.
QString HexText(QByteArrayView bytes);
// Matches the hex text against the signature table; e is left alone when no row matches.
void RecognizeHexText(const QString &hex, TExtent &e);
// Reads at most ten bytes of the field's value; nothing for null or non-blob fields.
void GetBlobExtent(dac::Field *field, TExtent &e);
// The kind of file a value is written to, judged from its first bytes (at least
// kHeadBytes when it has them): a text value is text, or RTF when it starts as
// one (the rich-text page's rule); other values as recognised.
TExtent ValueExtent(const dac::Field &field, QByteArrayView head);
// The same for the field's value in the current record.
TExtent ValueExtent(dac::Field *field);
