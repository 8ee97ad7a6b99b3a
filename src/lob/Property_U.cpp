/*
 * Shows what a binary value is: its kind, size, origin, picture dimensions and SHA-256 digest. The
 * constructor lays out captions and empty value labels at fixed places, then calls FormCreate,
 * which fills them from the field's current record. BlobSizeText and PictureText turn the raw
 * numbers into the text shown. The labels must exist before FormCreate runs, since it writes to
 * them without checking.
 */
#include "lob/Property_U.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobPicture.h"
#include "lob/BlobRecognition.h"
#include "platform/FileTypes.h"
#include "widgets/DesignedForm.h"
#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

// The unit changes at 1024 and at 1048576 bytes, and the two larger units have two decimals: 1536
// gives 1.50 KB. Rounding comes after the unit is chosen, so 1048575 reads as 1,024.00 KB, not as
// 1.00 MB.
QString BlobSizeText(qint64 size)
{
    const QLocale locale;
    if (size < 1024)
        return locale.toString(size) + QStringLiteral(" Bytes");
    if (size < 1048576)
        return locale.toString(double(size) / 1024.0, 'f', 2) + QStringLiteral(" KB");
    return locale.toString(double(size) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

namespace {

// Rows added below the table's name, and the distance between rows.
constexpr int kExtraRows = 5;
// Four captions use five extra rows because the digest takes two lines. Its row starts at 151 + 4
// * 23 = 243, and the button moves down to 200 + 5 * 23 = 315.
constexpr int kRowStep = 23;

// "40 × 30 pixels, 1 frame" as it is shown (turned as its EXIF orientation says); empty when no picture.
QString PictureText(const QByteArray &value)
{
    QBuffer buffer;
    buffer.setData(value);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the dimensions without decoding the pixels. Empty data or a format the reader does
    // not know gives an invalid size, which FormCreate shows as "Not a picture".
    QSize size = reader.size();
    if (!size.isValid())
        return {};
    // The size is reported before orientation is applied. This bit is part of each quarter turn,
    // mirrored or not, so 4000 × 3000 is then given as 3000 × 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // Formats that cannot count their images report 0, which is shown as one frame.
    const int frames = qMax(1, reader.imageCount());
    const QLocale locale;
    return QStringLiteral("%1 × %2 pixels, %3 %4")
        .arg(locale.toString(size.width()), locale.toString(size.height()), locale.toString(frames),
             frames == 1 ? QStringLiteral("frame") : QStringLiteral("frames"));
}

} // namespace

TProperty_F::TProperty_F(dac::Field *field, dac::Connection *connection, dac::Table *table, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Property_F"));
    setWindowTitle(QStringLiteral("Property"));
    setFixedSize(273, 240 + kExtraRows * kRowStep);
    // Comes before the rows are made, because their positions are worked out from font metrics.
    UseDesignedFont(this);

    Image1 = new TPictureControl(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 20, 32, 32);
    // A value starts at its designed place, or after its caption when the caption is wider.
    auto row = [this](const char *caption, int captionLeft, const char *name, int left, int top) {
        QLabel *c = PlaceLabel(this, nullptr, QLatin1String(caption), captionLeft, top);
        auto *l = new QLabel(this);
        l->setTextFormat(Qt::PlainText); // names and types from the server, shown as they are
        l->setObjectName(QLatin1String(name));
        // A caption that ends at 110 moves its value from the designed 104 to 115, so the two
        // never overlap. The width then leaves 8 pixels free at the right edge: at 104 in a dialog
        // 273 wide that is 161.
        const int x = qMax(left, c->geometry().right() + 5);
        l->setGeometry(x, top, width() - 8 - x, qMax(13, l->fontMetrics().height()));
        return l;
    };
    LabExtent = row("Extension :", 89, "LabExtent", 149, 20);
    LabSize = row("Size          :", 90, "LabSize", 150, 40);
    LabExtType = row("Type of blob:", 16, "LabExtType", 89, 77);
    LabServer = row("Server :", 16, "LabServer", 104, 105);
    LabDBName = row("Database Name:", 16, "LabDBName", 104, 128);
    LabTabName = row("Table Name      :", 16, "LabTabName", 104, 151);
    // Which value of which row this is, and what makes it up.
    LabColumn = row("Column            :", 16, "LabColumn", 104, 151 + kRowStep);
    LabRecord = row("Record            :", 16, "LabRecord", 104, 151 + 2 * kRowStep);
    LabPicture = row("Picture           :", 16, "LabPicture", 104, 151 + 3 * kRowStep);
    LabSha256 = row("SHA-256          :", 16, "LabSha256", 104, 151 + 4 * kRowStep);
    // Sixty-four digits on two lines, in a font whose digits line up; selectable to copy.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(font().pointSize());
    LabSha256->setFont(fixed);
    LabSha256->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Measures 32 digits because FormCreate breaks the 64 hex digits after the 32nd; a change to
    // one must be made in the other.
    const int shaWidth = LabSha256->fontMetrics().horizontalAdvance(QString(32, u'0')) + 4;
    LabSha256->resize(shaWidth, 2 * LabSha256->fontMetrics().height() + 2);
    // The dialog widens to the digest's lines where the font needs it.
    setFixedSize(qMax(width(), LabSha256->x() + shaWidth + 8), height());
    auto *ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setGeometry(104, 200 + kExtraRows * kRowStep, 75, 25);
    FitCaption(ok);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Runs last, once all labels and the picture control exist.
    FormCreate(field, connection, table);
}

void TProperty_F::FormCreate(dac::Field *field, dac::Connection *connection, dac::Table *table)
{
    TExtent e;
    GetBlobExtent(field, e);
    TExtension x;
    GetExtensionInfo(e.Extent, x);
    ShowBlobIcon(field, Image1);
    // An empty extension means the kind was not recognised, and both labels then say so.
    if (!e.Extent.isEmpty()) {
        LabExtent->setText(e.Extent);
        LabExtType->setText(x.TypeName);
    } else {
        LabExtent->setText(QStringLiteral("UnKnown"));
        LabExtType->setText(QStringLiteral("UnKnown"));
    }
    LabSize->setText(BlobSizeText(field->Size()));
    LabServer->setText(connection->Server);
    LabDBName->setText(connection->Database());
    LabTabName->setText(table->TableName());
    LabColumn->setText(field->FieldName());
    LabRecord->setText(field->query()->CurrentRecordName());
    const QByteArray value = field->AsBytes(); // shared, not copied
    const QString picture = PictureText(value);
    LabPicture->setText(picture.isEmpty() ? QStringLiteral("Not a picture") : picture);
    // An empty value that is not NULL shows the digest of zero bytes; NULL is named as such, so
    // the two can be told apart.
    const QByteArray digest = QCryptographicHash::hash(value, QCryptographicHash::Sha256).toHex();
    LabSha256->setText(field->IsNull() ? QStringLiteral("NULL")
                                       : QString::fromLatin1(digest.left(32) + '\n' + digest.mid(32)));
}
