#include "app/Application.h"

#include "common/Errors.h"
#include "common/FUNC_PROC_U.h"
#include "common/Prompter.h"
#include "platform/Sounds.h"

DorvaneApplication::DorvaneApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Dorvane"));
    setApplicationDisplayName(QStringLiteral("Dorvane"));
    setApplicationVersion(QStringLiteral("2.1"));
}

bool DorvaneApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowFailure(std::current_exception());
        return false;
    }
}

void ShowDefaultError(const QString &message)
{
    platform::playSound(platform::SoundKind::Error);
    prompter().message(QApplication::activeWindow(), QMessageBox::Critical, QStringLiteral("Dorvane"),
                       WithFullStop(message), QMessageBox::Ok, QMessageBox::Ok);
}

void ShowFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SilentAbort &) {
        // The user has been told already.
    } catch (const DorvaneError &e) {
        ShowDefaultError(e.message());
    } catch (const std::exception &e) {
        ShowDefaultError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowDefaultError(QStringLiteral("Unknown error"));
    }
}

bool Guarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        ShowFailure(std::current_exception());
        return false;
    }
}
