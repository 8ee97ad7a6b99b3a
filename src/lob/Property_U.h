#pragma once

#include <QDialog>

class QLabel;
class TPictureControl;

namespace dac {
class Connection;
class Field;
class Table;
} // namespace dac

// "1,023 Bytes", "1.00 KB", "1.00 MB" with the locale's separators.
QString BlobSizeText(qint64 size);

// What a binary value is: its kind, size and where it comes from.
class TProperty_F : public QDialog
{
    Q_OBJECT
public:
    TProperty_F(dac::Field *field, dac::Connection *connection, dac::Table *table, QWidget *parent = nullptr);

    void FormCreate(dac::Field *field, dac::Connection *connection, dac::Table *table);

private:
    // Under their designed names, which say what they show.
    TPictureControl *Image1 = nullptr;
    QLabel *LabExtent = nullptr;
    QLabel *LabSize = nullptr;
    QLabel *LabExtType = nullptr;
    QLabel *LabServer = nullptr;
    QLabel *LabDBName = nullptr;
    QLabel *LabTabName = nullptr;
    QLabel *LabColumn = nullptr;
    QLabel *LabRecord = nullptr;
    QLabel *LabPicture = nullptr; // pixel size and frames, when the value is a picture
    QLabel *LabSha256 = nullptr;
};
