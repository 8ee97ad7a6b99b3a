#pragma once

#include <QMimeType>
#include <QString>

// What the desktop's file-type registry says about an extension.
struct TExtension
{
    QString Extension;   // set only when the registry knows the extension
    QString TypeName;    // the type's description
    QString OpenCommand; // the default application's command; a leading quoted path alone
};

// Fills x for an extension such as ".pdf"; an unknown extension leaves it empty.
void GetExtensionInfo(const QString &extension, TExtension &x);
// The quoting rule of an open command: a command that begins with a double
// quote is cut to what stands between the first two quotes.
QString CutQuotedCommand(const QString &command);
// The MIME type registered for files named only by the extension; invalid for unknown ones.
QMimeType MimeTypeOf(const QString &extension);
