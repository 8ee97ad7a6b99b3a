#include "lob/BlobPicture.h"

#include "dac/Query.h"
#include "lob/BlobRecognition.h"
#include "platform/FileTypes.h"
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
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        picture.natural.transpose();
    picture.decodable = picture.natural.isValid();
    if (!picture.decodable) {
        // Some formats (icons) tell their size only by decoding.
        const QImage image = reader.read();
        picture.natural = image.size();
        picture.decodable = !image.isNull();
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
    control->SetEncoded(picture.bytes, picture.natural, picture.animated, wanted, picture.format);
    if (!control->HasPicture()) {
        showIcon(control, e.Extent);
        control->setToolTip(QStringLiteral("This value could not be decoded as a picture."));
        applyFit(control, false);
    }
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
    // The group box shows the whole fitted picture below its caption band.
    auto *box = panel ? qobject_cast<QGroupBox *>(panel->parentWidget()) : nullptr;
    const int chrome = box ? box->height() - panel->height() : 0;
    if (box && chrome >= 0 && control->height() > 0) {
        box->setFixedHeight(control->height() + chrome);
        if (box->layout())
            box->layout()->activate();
        applyFit(control, stretched);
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
