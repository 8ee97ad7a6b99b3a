/*
 * Sets a fallback icon theme and turns a file extension into an icon of one size, trying ever more
 * general icons until one is found.
 */
#include "widgets/FileIcons.h"

#include "platform/FileTypes.h"

#include <QApplication>
#include <QStyle>

void ChooseIconTheme()
{
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor")
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon GetExtensionIcon(const QString &extension, bool large)
{
    const int size = large ? 32 : 16;
    const QMimeType type = MimeTypeOf(extension);
    QIcon icon;
    // The default MIME type means that nothing is known of the extension, so its icon names are
    // skipped.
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
