#include "lob/BlobRecognition.h"

#include "dac/Query.h"

#include <QIODevice>

namespace {

struct Signature
{
    const char *hex;
    int position; // 1-based, in hex digits
    const char *extent;
    const char *category;
};

// Tested in this order; a row matches only where the signature's first
// occurrence in the hex text starts at its position.
constexpr Signature kBlobSignatures[] = {
    {"4D5A", 1, ".exe", "EXE"},
    {"47494638", 1, ".gif", "IMAGE"},
    {"424D", 1, ".bmp", "IMAGE"},
    // Every JPEG, whatever its first marker (FF E0 JFIF, FF E1 EXIF, ...).
    {"FFD8FF", 1, ".jpg", "IMAGE"},
    {"00000100", 1, ".ico", "IMAGE"},
    {"89504E47", 1, ".png", "IMAGE"},
    {"49492A", 1, ".tif", "IMAGE"},
    {"2000100A", 6, ".cur", "GRAPHIC"},
    {"D7CDC69A", 1, ".wmf", "IMAGE"},
    {"00000200", 1, ".tga", "GRAPHIC"},
    {"52617221", 1, ".rar", "ARCHIVE"},
    {"504B", 1, ".zip", "ARCHIVE"},
    {"377ABCAF", 1, ".7z", "ARCHIVE"},
    {"506963", 1, ".tar", "ARCHIVE"},
    {"1F8B08", 1, ".tar.gz", "ARCHIVE"},
    {"425A6839", 1, ".tar.bz2", "ARCHIVE"},
    {"2E7261FD", 1, ".ra", "REAL_M"},
    {"2E524D46", 1, ".rm", "REAL_M"},
    {"72747370", 1, ".ram", "REAL_M"},
    {"74797033", 11, ".3gp", "REAL_M"},
    {"004156", 15, ".avi", "WIN_M"},
    {"3026B275", 1, ".wmv", "WIN_M"},
    {"01BA2100", 5, ".mpg", "WIN_M"},
    {"74797069", 11, ".mp4", "REAL_M"},
    {"6D", 9, ".mov", "REAL_M"},
    {"464C5601", 1, ".flv", "REAL_M"},
    {"465753", 1, ".swf", "FLASH"},
    {"494433", 1, ".mp3", "WIN_M"},
    {"FF", 1, ".mp3", "WIN_M"},
    {"2321414D", 1, ".amr", "REAL_M"},
    {"4D414320", 1, ".ape", "AUDIO"},
    {"664C6143", 1, ".flac", "AUDIO"},
    {"18667479", 7, ".m4a", "REAL_M"},
    {"4F676753", 1, ".ogg", "AUDIO"},
    {"5457494E", 1, ".vqf", "AUDIO"},
    {"005741", 15, ".wav", "WIN_M"},
    {"64383A61", 1, ".torrent", "OTHER"},
    {"25504446", 1, ".pdf", "DOCUMENT"},
    {"00537461", 7, ".mdb", "OFFICE"},
    // RIFF size's last byte and "WE" of "WEBP".
    {"005745", 15, ".webp", "IMAGE"},
};

} // namespace

QString HexText(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.first(qMin<qsizetype>(10, bytes.size())).toByteArray().toHex().toUpper());
}

void RecognizeHexText(const QString &hex, TExtent &e)
{
    for (const Signature &s : kBlobSignatures) {
        if (hex.indexOf(QLatin1String(s.hex)) + 1 == s.position) {
            e.Extent = QLatin1String(s.extent);
            e.Category = QLatin1String(s.category);
            return;
        }
    }
}

void GetBlobExtent(dac::Field *field, TExtent &e)
{
    if (!field || !field->IsBlob() || field->IsNull())
        return;
    try {
        auto stream = field->query()->CreateBlobStream(field, dac::Query::StreamMode::Read);
        char head[10];
        const qint64 n = stream->read(head, sizeof head);
        if (n < 0)
            throw DorvaneError(QStringLiteral("read failed"));
        RecognizeHexText(HexText(QByteArrayView(head, n)), e);
    } catch (...) {
        e = TExtent{};
    }
}
