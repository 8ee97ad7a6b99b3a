#pragma once

#include <QIcon>
#include <QString>

// Chosen once at start-up: without a desktop session no icon theme is set,
// and the packaged one still serves.
void ChooseIconTheme();
// The desktop's icon for files with the extension (32 x 32 when large), never empty.
QIcon GetExtensionIcon(const QString &extension, bool large = true);
