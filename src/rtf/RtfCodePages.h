#pragma once

// Internal to the RTF reader: the code pages RTF text bytes are written in.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <map>

namespace rtf {

// The code page a font's \fcharset stands for; 0 when it names none.
int charsetCodePage(int charset);

// Whether the byte starts a two-byte character in one of the East Asian code pages.
bool isLeadByte(int codePage, uchar b);

// Bytes in a Windows, Mac or DOS code page to text, one decoder per code page met.
class CodePages
{
public:
    QString decode(int number, const QByteArray &bytes);

    // Decodes each piece by itself, carrying what a piece leaves unfinished into the next:
    // which characters came from which piece. Empty when the pieces do not decode as the whole does.
    QList<QString> decodePieces(int number, const QList<QByteArray> &pieces, const QString &whole);

private:
    static QStringDecoder decoderFor(int number, QStringConverter::Flags flags = QStringConverter::Flag::Stateless);

    std::map<int, QStringDecoder> m_decoders;
};

} // namespace rtf
