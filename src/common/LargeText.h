#pragma once

#include <QByteArrayView>

// Text values up to this size open in the editable text pages. A text editor
// lays out every line of what it is given (a few microseconds and some hundred
// bytes a line), so a larger value shows only its beginning, read-only, and is
// changed or seen whole through the blob commands (a file).
inline constexpr qint64 kLargestEditableText = 8 << 20;

// What of a larger value is shown: at most this many bytes and lines, which lay
// out in a few milliseconds.
inline constexpr qsizetype kTextBeginningBytes = 64 << 10;
inline constexpr qsizetype kTextBeginningLines = 1000;

// Whether a text value of `bytes` bytes is shown only from its beginning.
inline bool IsShownFromBeginning(qint64 bytes)
{
    return bytes > kLargestEditableText;
}

// The beginning of `utf8` that is shown: whole lines when it has line breaks,
// never part of a character or of a CR LF pair, within the limits above.
QByteArrayView TextBeginning(QByteArrayView utf8);
