#pragma once

#include <QObject>
#include <QString>

#include <memory>

// A control of a window or dialog found by its design name; a missing one ends the run.
template <typename T>
T *ctl(const QObject *owner, const char *name)
{
    T *found = owner->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("No %s named %s", T::staticMetaObject.className(), name);
    return found;
}
template <typename T, typename Owner>
T *ctl(const std::unique_ptr<Owner> &owner, const char *name)
{
    return ctl<T>(owner.get(), name);
}
