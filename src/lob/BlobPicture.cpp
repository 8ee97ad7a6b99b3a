#include "lob/BlobPicture.h"

#include "dac/Query.h"
#include "lob/BlobRecognition.h"
#include "platform/FileTypes.h"
#include "widgets/FileIcons.h"
#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QGroupBox>
#include <QIODevice>
#include <QImageReader>
#include <QLayout>

TFit FitPicture(int gw, int gh, int pw, int ph, bool stretched)
{
    TFit fit;
    fit.stretch = stretched;
    if (gw > gh) {
        int height = ph;
        int top = 0;
        if (stretched) {
            height = int(double(gh) / double(gw) * double(pw)); // truncated toward zero
            top = (ph - height) / 2;
        }
        fit.geometry = QRect(0, top, pw, height);
    } else {
        int width = pw;
        int left = 0;
        if (stretched) {
            // A picture of height 0 has nothing to scale.
            width = gh == 0 ? 0 : int(double(gw) / double(gh) * double(ph));
            left = (pw - width) / 2;
        }
        fit.geometry = QRect(left, 0, width, ph);
    }
    return fit;
}

namespace {

// The value comes from a database: every read below checks its bounds first.
quint32 readUint(QByteArrayView bytes, qsizetype at, int width, bool littleEndian)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i) {
        const quint32 b = quint8(bytes[at + (littleEndian ? width - 1 - i : i)]);
        v = v << 8 | b;
    }
    return v;
}

// The Orientation tag (1..8) of TIFF-structured EXIF data; 0 when absent or malformed.
int exifOrientation(QByteArrayView exif)
{
    if (exif.startsWith(QByteArrayView("Exif\0\0", 6))) // some writers keep the JPEG APP1 header
        exif = exif.sliced(6);
    if (exif.size() < 8)
        return 0;
    bool le;
    if (exif.startsWith("II"))
        le = true;
    else if (exif.startsWith("MM"))
        le = false;
    else
        return 0;
    if (readUint(exif, 2, 2, le) != 42)
        return 0;
    const qint64 ifd = readUint(exif, 4, 4, le);
    if (ifd + 2 > exif.size())
        return 0;
    const qint64 count = readUint(exif, ifd, 2, le);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = ifd + 2 + 12 * i;
        if (entry + 12 > exif.size())
            return 0;
        if (readUint(exif, entry, 2, le) != 0x0112)
            continue;
        // One SHORT, held in the first two bytes of the value field.
        if (readUint(exif, entry + 2, 2, le) != 3 || readUint(exif, entry + 4, 4, le) != 1)
            return 0;
        const int orientation = int(readUint(exif, entry + 8, 2, le));
        return orientation >= 1 && orientation <= 8 ? orientation : 0;
    }
    return 0;
}

// The EXIF data of a PNG (eXIf chunk) or a WebP (EXIF chunk of the RIFF container).
QByteArrayView exifData(QByteArrayView bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        // length, type, data, CRC; the CRC is the decoder's business
        for (qint64 at = 8; at + 12 <= bytes.size();) {
            const qint64 length = readUint(bytes, at, 4, false);
            const QByteArrayView type = bytes.sliced(at + 4, 4);
            if (length > bytes.size() - at - 12 || type == "IEND")
                break;
            if (type == "eXIf")
                return bytes.sliced(at + 8, length);
            at += 12 + length;
        }
    } else if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP") {
        // FourCC, little-endian size, data padded to an even length
        for (qint64 at = 12; at + 8 <= bytes.size();) {
            const qint64 length = readUint(bytes, at + 4, 4, true);
            if (length > bytes.size() - at - 8)
                break;
            if (bytes.sliced(at, 4) == "EXIF")
                return bytes.sliced(at + 8, length);
            at += 8 + length + (length & 1);
        }
    }
    return {};
}

// The turn that shows a picture with this EXIF orientation upright, as Qt's JPEG decoder makes it.
QImageIOHandler::Transformations orientationTurn(int orientation)
{
    switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

TPicture load(dac::Field *field, const QByteArray &format)
{
    TPicture picture;
    if (!field || !field->IsBlob())
        return picture;
    // The value is read once, whole, through a stream.
    auto stream = field->query()->CreateBlobStream(field, dac::Query::StreamMode::Read);
    picture.bytes = stream->readAll();
    picture.format = format;
    QBuffer buffer(&picture.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    // canRead() is not trusted: the icon decoder says no and then decodes fine.
    picture.natural = reader.size();
    // A photo stored sideways with an EXIF turn is shown upright: its size as shown.
    const QImageIOHandler::Transformations readerTurn = reader.transformation();
    if (readerTurn & QImageIOHandler::TransformationRotate90)
        picture.natural.transpose();
    picture.decodable = picture.natural.isValid();
    if (!picture.decodable) {
        // Some formats (icons) tell their size only by decoding.
        const QImage image = reader.read();
        picture.natural = image.size();
        picture.decodable = !image.isNull();
    }
    // Qt's PNG and WebP decoders ignore the orientation their files can carry.
    if (picture.decodable && readerTurn == QImageIOHandler::TransformationNone) {
        picture.turn = orientationTurn(exifOrientation(exifData(picture.bytes)));
        if (picture.turn & QImageIOHandler::TransformationRotate90)
            picture.natural.transpose();
    }
    picture.animated = picture.decodable && format == "gif" && reader.supportsAnimation() && reader.imageCount() > 1;
    return picture;
}

void showIcon(TPictureControl *control, const QString &extent)
{
    control->SetPixmap(GetExtensionIcon(extent, true).pixmap(32, 32));
}

void applyFit(TPictureControl *control, bool stretched)
{
    QWidget *panel = control->parentWidget();
    if (!panel)
        return;
    const QSize g = control->PictureSize();
    const TFit fit = FitPicture(g.width(), g.height(), panel->width(), panel->height(), stretched);
    control->setGeometry(fit.geometry);
    control->SetStretch(fit.stretch);
}

} // namespace

TPicture LoadGifPicture(dac::Field *field) { return load(field, "gif"); }
TPicture LoadPngPicture(dac::Field *field) { return load(field, "png"); }
TPicture LoadOlePicture(dac::Field *field)
{
    // The recognised kind names the decoder to try first (icons are not found by content alone).
    TExtent e;
    GetBlobExtent(field, e);
    QByteArray format = e.Extent.mid(1).toLatin1();
    if (format == "jpg")
        format = "jpeg";
    else if (format == "tif")
        format = "tiff";
    return load(field, format);
}

void ShowBlobPicture(dac::Field *field, TPictureControl *control)
{
    if (field->IsNull() || field->Size() == 0) {
        control->Clear();
        control->setToolTip(QString());
        return;
    }
    TExtent e;
    GetBlobExtent(field, e);
    control->setToolTip(QString());
    control->Clear(); // the old picture's bytes go before the new ones are read
    TPicture picture;
    if (e.Extent == u".gif")
        picture = LoadGifPicture(field);
    else if (e.Extent == u".png")
        picture = LoadPngPicture(field);
    else if (e.Category != u"IMAGE") {
        showIcon(control, e.Extent);
        applyFit(control, false);
        return;
    } else
        picture = LoadOlePicture(field);

    if (!picture.decodable) {
        // A value its decoder refuses shows the icon of its kind; the refresh goes on.
        showIcon(control, e.Extent);
        control->setToolTip(QStringLiteral("This value could not be decoded as a picture."));
        applyFit(control, false);
        return;
    }
    QWidget *panel = control->parentWidget();
    const TFit fit = FitPicture(picture.natural.width(), picture.natural.height(), panel ? panel->width() : 0,
                                panel ? panel->height() : 0, true);
    control->setGeometry(fit.geometry);
    control->SetStretch(true);
    // A panel not laid out yet has no size: decode whole, the refit will scale.
    const QSize wanted = fit.geometry.size().isEmpty() ? QSize() : fit.geometry.size();
    control->SetEncoded(picture.bytes, picture.natural, picture.animated, wanted, picture.format, picture.turn);
    if (!control->HasPicture()) {
        showIcon(control, e.Extent);
        control->setToolTip(QStringLiteral("This value could not be decoded as a picture."));
        applyFit(control, false);
    }
}

namespace {
// Room the control's group box takes around the picture's panel: its frame, its
// caption band and its layout's margins. Fixed for a box, whatever its size.
QMargins boxChrome(const QGroupBox *box)
{
    QMargins m = box->contentsMargins();
    if (box->layout())
        m += box->layout()->contentsMargins();
    return m;
}

const QGroupBox *pictureBox(const TPictureControl *control)
{
    const QWidget *panel = control->parentWidget();
    return panel ? qobject_cast<const QGroupBox *>(panel->parentWidget()) : nullptr;
}
} // namespace

int FittedBoxHeight(const TPictureControl *control, int boxWidth)
{
    const QGroupBox *box = pictureBox(control);
    if (!box)
        return 0;
    const QMargins chrome = boxChrome(box);
    const int panelWidth = boxWidth - chrome.left() - chrome.right();
    const int panelHeight = box->height() - chrome.top() - chrome.bottom();
    if (!control->HasPicture() || !control->Stretch() || panelWidth <= 0 || panelHeight <= 0)
        return box->height();
    const QSize g = control->PictureSize();
    const int fitted = FitPicture(g.width(), g.height(), panelWidth, panelHeight, true).geometry.height();
    return fitted > 0 ? fitted + chrome.top() + chrome.bottom() : box->height();
}

void RefitPicture(TPictureControl *control)
{
    QWidget *panel = control->parentWidget();
    if (!control->HasPicture() || !panel || panel->width() <= 0 || panel->height() <= 0)
        return;
    const bool stretched = control->Stretch();
    applyFit(control, stretched);
    if (!stretched)
        return;
    // The group box shows the whole fitted picture below its caption band. Its
    // height follows from the panel's width only (the picture column decides
    // beforehand whether it scrolls), so fitting again at this width changes nothing.
    auto *box = qobject_cast<QGroupBox *>(panel->parentWidget());
    if (box) {
        const int height = FittedBoxHeight(control, box->width());
        if (height != box->height()) {
            box->setFixedHeight(height);
            if (box->layout())
                box->layout()->activate();
            applyFit(control, stretched);
        }
    }
    control->SharpenTo(control->size());
}

void ShowBlobIcon(dac::Field *field, TPictureControl *control)
{
    if (field->IsNull()) {
        control->Clear();
        return;
    }
    TExtent e;
    GetBlobExtent(field, e);
    showIcon(control, e.Extent);
}
