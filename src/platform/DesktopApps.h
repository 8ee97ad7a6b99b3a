#pragma once

#include <QString>

#include <vector>

namespace platform {

// An application the desktop registers for a type of file.
struct DesktopApp
{
    QString id;   // its desktop entry, "org.gnome.eog.desktop"
    QString name; // as the desktop shows it
    QString icon; // an icon theme name, or a file; may be empty
};

// The applications registered for a MIME type, the default one first.
std::vector<DesktopApp> AppsForType(const QString &mimeType);

// Starts an application on a file through the desktop's application registry
// (no helper program such as xdg-open is needed): the one with desktop id
// `appId`, or the default for `mimeType` when it is empty. Returns the started
// process, 0 when the desktop does not tell it (an application that is started
// by a message to its running instance), and -1 when the desktop has no
// application for the type. Raises when the application fails to start.
qint64 LaunchApp(const QString &appId, const QString &mimeType, const QString &path);

// Whether a process LaunchApp started still runs.
bool ProcessRunning(qint64 pid);

} // namespace platform
