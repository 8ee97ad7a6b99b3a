#include "lob/Property_U.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/BlobPicture.h"
#include "lob/BlobRecognition.h"
#include "platform/FileTypes.h"
#include "widgets/DesignedForm.h"
#include "widgets/PictureControl.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>

QString BlobSizeText(qint64 size)
{
    const QLocale locale;
    if (size < 1024)
        return locale.toString(size) + QStringLiteral(" Bytes");
    if (size < 1048576)
        return locale.toString(double(size) / 1024.0, 'f', 2) + QStringLiteral(" KB");
    return locale.toString(double(size) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

TProperty_F::TProperty_F(dac::Field *field, dac::Connection *connection, dac::Table *table, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Property_F"));
    setWindowTitle(QStringLiteral("Property"));
    setFixedSize(273, 240);
    UseDesignedFont(this);

    Image1 = new TPictureControl(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 20, 32, 32);
    auto label = [this](const char *text, int left, int top) {
        PlaceLabel(this, nullptr, QLatin1String(text), left, top);
    };
    auto value = [this](const char *name, int left, int top, int width) {
        auto *l = new QLabel(this);
        l->setTextFormat(Qt::PlainText); // names and types from the server, shown as they are
        l->setObjectName(QLatin1String(name));
        l->setGeometry(left, top, width, 13);
        return l;
    };
    label("Extension :", 89, 20);
    LabExtent = value("LabExtent", 149, 20, 116);
    label("Size          :", 90, 40);
    LabSize = value("LabSize", 150, 40, 115);
    label("Type of blob:", 16, 77);
    LabExtType = value("LabExtType", 89, 77, 176);
    label("Server :", 16, 105);
    LabServer = value("LabServer", 104, 105, 161);
    label("Database Name:", 16, 128);
    LabDBName = value("LabDBName", 104, 128, 161);
    label("Table Name      :", 16, 151);
    LabTabName = value("LabTabName", 104, 151, 161);
    auto *ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setGeometry(104, 200, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate(field, connection, table);
}

void TProperty_F::FormCreate(dac::Field *field, dac::Connection *connection, dac::Table *table)
{
    TExtent e;
    GetBlobExtent(field, e);
    TExtension x;
    GetExtensionInfo(e.Extent, x);
    ShowBlobIcon(field, Image1);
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
}
