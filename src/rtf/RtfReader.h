#pragma once

#include <QByteArrayView>

class QTextDocument;

// Reads RTF as word processors write it into a text document: paragraphs, line
// breaks, tabs, bold, italic, underline, strike-through, font size and face,
// colours, alignment, Unicode and code-page characters, table cells as text,
// PNG and JPEG pictures. Malformed input never fails: what can be read is kept.
void ReadRtf(QByteArrayView rtf, QTextDocument &document);
