#include "platform/FileTypes.h"

#include "platform/DefaultApp.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

QString CutQuotedCommand(const QString &command)
{
    if (!command.startsWith(u'"'))
        return command;
    const qsizetype end = command.indexOf(u'"', 1);
    return end < 0 ? QString() : command.mid(1, end - 1);
}

namespace {

// The MIME type registered for files named only by the extension; none for unknown ones.
QMimeType mimeTypeOf(const QString &extension)
{
    if (extension.isEmpty())
        return {};
    const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x") + extension);
    return types.isEmpty() ? QMimeType() : types.first();
}

} // namespace

void GetExtensionInfo(const QString &extension, TExtension &x)
{
    const QMimeType type = mimeTypeOf(extension);
    if (!type.isValid() || type.isDefault())
        return;
    x.Extension = extension;
    x.TypeName = type.comment();
    x.OpenCommand = CutQuotedCommand(QString::fromStdString(platform::defaultAppCommand(type.name().toStdString())));
}

QIcon GetExtensionIcon(const QString &extension, bool large)
{
    // Without a desktop session no theme is set; the packaged one still serves.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor")
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    const int size = large ? 32 : 16;
    const QMimeType type = mimeTypeOf(extension);
    QIcon icon;
    if (type.isValid() && !type.isDefault()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return QIcon(icon.pixmap(size, size));
}
