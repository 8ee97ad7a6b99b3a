#include "app/Application.h"

#include "widgets/Failures.h"
#include "widgets/FileIcons.h"

#include <QtGlobal>

DorvaneApplication::DorvaneApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Dorvane"));
    setApplicationDisplayName(QStringLiteral("Dorvane"));
    setApplicationVersion(QStringLiteral(DORVANE_VERSION));
    // Ties the window to its desktop entry where the window system asks for it (Wayland).
    setDesktopFileName(QStringLiteral(DORVANE_APP_ID));
    ChooseIconTheme();
}

bool DorvaneApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Handlers run under Guarded; reaching this point means one was wired without it.
        qWarning("An exception reached the event loop unguarded (receiver %s, event type %d)",
                 receiver ? receiver->metaObject()->className() : "none", event ? int(event->type()) : -1);
        Q_ASSERT_X(false, "DorvaneApplication::notify", "an exception reached the event loop unguarded");
        ShowFailure(std::current_exception());
        return false;
    }
}
