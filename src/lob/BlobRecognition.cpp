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
    // What the leading hex alone cannot tell; checked on the bytes once the hex matched.
    bool (*fits)(QByteArrayView head) = nullptr;
};

// FF alone is no sign of MPEG audio: the frame sync sets the next byte's top three bits.
// FF FE is the byte-order mark of UTF-16LE text.
bool isFrameSync(QByteArrayView head)
{
    if (head.size() < 2)
        return false;
    const auto second = uchar(head[1]);
    return (second & 0xE0) == 0xE0 && second != 0xFE;
}

// A cursor directory: 1..255 images, and the first entry's reserved byte is zero.
// TGA headers share the first four bytes and rarely pass this.
bool isCursorDirectory(QByteArrayView head)
{
    return head.size() >= 10 && head[4] != 0 && head[5] == 0 && head[9] == 0;
}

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
    {"4D4D002A", 1, ".tif", "IMAGE"},
    {"2000100A", 6, ".cur", "GRAPHIC"},
    {"D7CDC69A", 1, ".wmf", "IMAGE"},
    // The picture decoder's icon reader takes cursors too.
    {"00000200", 1, ".cur", "IMAGE", isCursorDirectory},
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
    // ISO media (an "ftyp" box first) by its major brand; unknown brands fall through.
    {"6674797068656963", 9, ".heic", "IMAGE"}, // heic
    {"6674797068656978", 9, ".heic", "IMAGE"}, // heix
    {"667479706D696631", 9, ".heic", "IMAGE"}, // mif1
    {"6674797061766966", 9, ".avif", "IMAGE"},
    {"667479704D344120", 9, ".m4a", "REAL_M"},  // "M4A "
    {"667479707174", 9, ".mov", "REAL_M"},      // "qt"
    {"6674797069736F6D", 9, ".mp4", "REAL_M"},  // isom
    {"667479706D703431", 9, ".mp4", "REAL_M"},  // mp41
    {"667479706D703432", 9, ".mp4", "REAL_M"},  // mp42
    {"74797033", 11, ".3gp", "REAL_M"},
    {"004156", 15, ".avi", "WIN_M"},
    {"3026B275", 1, ".wmv", "WIN_M"},
    {"01BA2100", 5, ".mpg", "WIN_M"},
    {"74797069", 11, ".mp4", "REAL_M"},
    // QuickTime without "ftyp": the first atom's name follows its 4-byte size.
    {"6D6F6F76", 9, ".mov", "REAL_M"}, // moov
    {"6D646174", 9, ".mov", "REAL_M"}, // mdat
    {"77696465", 9, ".mov", "REAL_M"}, // wide
    {"66726565", 9, ".mov", "REAL_M"}, // free
    {"736B6970", 9, ".mov", "REAL_M"}, // skip
    {"706E6F74", 9, ".mov", "REAL_M"}, // pnot
    {"464C5601", 1, ".flv", "REAL_M"},
    {"465753", 1, ".swf", "FLASH"},
    {"494433", 1, ".mp3", "WIN_M"},
    {"FF", 1, ".mp3", "WIN_M", isFrameSync},
    {"2321414D", 1, ".amr", "REAL_M"},
    {"4D414320", 1, ".ape", "AUDIO"},
    {"664C6143", 1, ".flac", "AUDIO"},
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
    return QString::fromLatin1(bytes.first(qMin(kHeadBytes, bytes.size())).toByteArray().toHex().toUpper());
}

void RecognizeHexText(const QString &hex, TExtent &e)
{
    const QByteArray head = QByteArray::fromHex(hex.toLatin1());
    for (const Signature &s : kBlobSignatures) {
        if (hex.indexOf(QLatin1String(s.hex)) + 1 == s.position && (!s.fits || s.fits(head))) {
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
        char head[kHeadBytes];
        const qint64 n = stream->read(head, sizeof head);
        if (n < 0)
            throw DorvaneError(QStringLiteral("read failed"));
        RecognizeHexText(HexText(QByteArrayView(head, n)), e);
    } catch (...) {
        // Recognition's rule: a value that cannot be read is of no known kind; reading it
        // for real (open, save) reports the failure.
        e = TExtent{};
    }
}

TExtent ValueExtent(const dac::Field &field, QByteArrayView head)
{
    TExtent e;
    if (field.Kind() == dac::ValueKind::Bytes) {
        RecognizeHexText(HexText(head), e);
        return e;
    }
    e.Extent = head.startsWith("{\\rtf") ? QStringLiteral(".rtf") : QStringLiteral(".txt");
    e.Category = QStringLiteral("DOCUMENT");
    return e;
}

TExtent ValueExtent(dac::Field *field)
{
    if (field->DataType() != dac::DataTypeCode::Memo) {
        TExtent e;
        GetBlobExtent(field, e);
        return e;
    }
    return ValueExtent(*field, field->AsBytes()); // a large value is shared, not copied
}
