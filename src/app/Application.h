#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// The one place that catches what an event handler lets through and shows
// the default error box; the event loop then goes on.
class DorvaneApplication : public QApplication
{
    Q_OBJECT
public:
    DorvaneApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

// Shows the default error box for a failure (nothing for a silent abort).
void ShowFailure(std::exception_ptr failure);
// The error box itself: error sound, title "Dorvane", error icon, OK.
void ShowDefaultError(const QString &message);
// Runs a handler under the same guard as the event loop; false when it failed.
bool Guarded(const std::function<void()> &handler);
