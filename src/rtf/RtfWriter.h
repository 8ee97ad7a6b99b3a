#pragma once

#include <QByteArray>

class QTextDocument;

// Writes a text document as RTF that word processors and ReadRtf read back to
// the same text and formatting: paragraphs with their alignment, line breaks,
// tabs, bold, italic, underline, strike-through, size, font, colours.
QByteArray WriteRtf(const QTextDocument &document);
