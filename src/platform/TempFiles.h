#pragma once

#include <QString>
#include <QStringList>

// Temporary copies of values handed to other applications. They live in a
// folder of this process's own (mode 0700) inside the user's temporary
// directory, each created exclusively with mode 0600, so no other user can
// read them or plant a file or link where one will be written.

// A new empty file "Ko<hex>.<extension>" ("Ko<hex>.tmp" for no extension;
// one leading dot of the extension is dropped). Raises on failure.
QString MakeTempFileName(const QString &extension);
// Every name MakeTempFileName made or moved to, sorted, without duplicates.
QStringList TempFileList();
// Deletes the listed files that exist, then the folder when it is empty.
// What cannot be deleted stays; nothing is reported.
void DeleteTempFiles();
