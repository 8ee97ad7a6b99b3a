#pragma once

#include <QString>

#include <exception>
#include <functional>

// The one way a failure reaches the user: handlers run under Guarded, and a
// widget that catches a failure itself hands it to ShowFailure.

// Shows the default error box for a failure (nothing for a silent abort).
void ShowFailure(std::exception_ptr failure);
// The error box itself: error sound, title "Dorvane", error icon, OK.
void ShowDefaultError(const QString &message);
// Runs a handler and shows what it lets through; false when it failed.
bool Guarded(const std::function<void()> &handler);
