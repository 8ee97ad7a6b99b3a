/*
 * Looks an extension up in the MIME database through a made-up file name, then adds the default
 * application's command, cut by the quoting rule.
 */
#include "platform/FileTypes.h"

#include "platform/DefaultApp.h"

#include <QMimeDatabase>

QString CutQuotedCommand(const QString &command)
{
    if (!command.startsWith(u'"'))
        return command;
    const qsizetype end = command.indexOf(u'"', 1);
    // For "/opt/a b/v" in quotes followed by %f, the result is /opt/a b/v; without a closing quote
    // it is empty.
    return end < 0 ? QString() : command.mid(1, end - 1);
}

// The MIME type registered for files named only by the extension; none for unknown ones.
QMimeType MimeTypeOf(const QString &extension)
{
    if (extension.isEmpty())
        return {};
    const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x") + extension);
    return types.isEmpty() ? QMimeType() : types.first();
}

void GetExtensionInfo(const QString &extension, TExtension &x)
{
    const QMimeType type = MimeTypeOf(extension);
    if (!type.isValid() || type.isDefault())
        return;
    x.Extension = extension;
    x.TypeName = type.comment();
    x.OpenCommand = CutQuotedCommand(QString::fromStdString(platform::defaultAppCommand(type.name().toStdString())));
}
