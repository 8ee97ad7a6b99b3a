#include "widgets/Failures.h"

#include "common/Errors.h"
#include "common/FUNC_PROC_U.h"
#include "widgets/Prompter.h"
#include "widgets/Sounds.h"

#include <QApplication>

void ShowDefaultError(const QString &message)
{
    playSound(SoundKind::Error);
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
        // Whatever was thrown, the user learns that the action failed.
        ShowDefaultError(QStringLiteral("Unknown error"));
    }
}

bool Guarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        // Every failure goes to the display, which decides what the user sees.
        ShowFailure(std::current_exception());
        return false;
    }
}
