#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <vector>

class QTextDocument;

// What a shown character is in the source, as far as changing it in place goes.
enum class RtfPiece : quint8 {
    Text,      // text, an escaped or Unicode character, a symbol word
    Tab,       // \tab
    Line,      // \line
    Paragraph, // \par
    Page,      // \page
    Section,   // \sect
    Cell,      // \cell, \nestcell
    Row,       // \row, \nestrow
    Picture,   // a picture group
    Generated, // inside a field result, a list number, a shape: the word processor makes it
};

// Where a shown character came from: its own tokens (after \u, its fallback too;
// never a brace; a picture: its groups) and the state in force there.
struct RtfChar
{
    qsizetype begin = 0;
    qsizetype end = 0;
    RtfPiece piece = RtfPiece::Text;
    qint8 unicodeSkip = 1; // \ucN
    bool inTable = false;  // \intbl
};

// The characters a reading shows, each with its source.
struct RtfMap
{
    QString text;               // as the document's raw text: U+2029 between paragraphs, U+FFFC for pictures
    std::vector<RtfChar> chars; // one per character of text
    std::vector<qsizetype> bareWordEnds; // ascending: where a control word ends with no space after it
    RtfChar end;                // just before the document's closing brace; Generated when text there is not shown
    QHash<QByteArray, bool> pictures; // whether a picture's data decodes, by its digest: read once
};

// Reads RTF as word processors write it into a text document: paragraphs, line
// breaks, tabs, bold, italic, underline, strike-through, font size and face,
// colours, alignment, Unicode and code-page characters, table cells as text,
// PNG and JPEG pictures. Malformed input never fails: what can be read is kept.
// With `map`, also notes where each character shown came from.
void ReadRtf(QByteArrayView rtf, QTextDocument &document, RtfMap *map = nullptr);

// The same reading without a document: only the characters and their sources.
// Pictures already looked at in `known` are not decoded again.
RtfMap MapRtf(QByteArrayView rtf, const RtfMap *known = nullptr);
