#include "rtf/RtfCodePages.h"

#include <QMap>

namespace rtf {

// The code page a font's \fcharset stands for; 0 when it names none.
int charsetCodePage(int charset)
{
    static const QMap<int, int> pages = {{0, 1252},   {128, 932},  {129, 949},  {134, 936},  {136, 950},
                                         {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
                                         {186, 1257}, {204, 1251}, {222, 874},  {238, 1250}};
    return pages.value(charset, 0);
}

// Whether the byte starts a two-byte character in one of the East Asian code pages.
bool isLeadByte(int codePage, uchar b)
{
    switch (codePage) {
    case 932:
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
        return b >= 0x81 && b <= 0xFE;
    default:
        return false;
    }
}

QString CodePages::decode(int number, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    auto it = m_decoders.find(number);
    if (it == m_decoders.end())
        it = m_decoders.emplace(number, decoderFor(number)).first;
    return it->second(bytes);
}

QList<QString> CodePages::decodePieces(int number, const QList<QByteArray> &pieces, const QString &whole)
{
    QStringDecoder decoder = decoderFor(number, QStringConverter::Flag::Default);
    QList<QString> out;
    QString joined;
    for (const QByteArray &piece : pieces) {
        out.append(decoder(piece));
        joined += out.back();
    }
    if (joined != whole)
        return {};
    return out;
}

QStringDecoder CodePages::decoderFor(int number, QStringConverter::Flags flags)
{
    const QByteArray n = QByteArray::number(number);
    // ICU's names; "windows-N" covers the rest of the Windows code pages.
    const QByteArray name = number == 932     ? "windows-31j"
                            : number == 10000 ? "macintosh"
                            : number == 437   ? "IBM437"
                                              : "windows-" + n;
    for (const QByteArray &candidate : {name, "cp" + n}) {
        QStringDecoder decoder(candidate.constData(), flags);
        if (decoder.isValid())
            return decoder;
    }
    return QStringDecoder("windows-1252", flags);
}

} // namespace rtf
