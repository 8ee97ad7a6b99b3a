/*
 * Keeps settings and the list of recent connections in a per-user QSettings file, behind a switch
 * that starts off. While it is off, reads give the fallback or an empty list and writes are
 * dropped. Each access opens its own short-lived QSettings, whose destructor writes out pending
 * changes.
 */
#include "platform/Settings.h"

#include <QSettings>

#include <memory>

namespace settings {

namespace {
bool g_enabled = false;
const QString kRecent = QStringLiteral("connection/recent");

// The user's own file, whatever the application object is called.
std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorvane"),
                                       QStringLiteral("Dorvane"));
}
} // namespace

void SetEnabled(bool on)
{
    g_enabled = on;
}

bool Enabled()
{
    return g_enabled;
}

QVariant Value(const QString &key, const QVariant &fallback)
{
    if (!g_enabled)
        return fallback;
    return store()->value(key, fallback);
}

void SetValue(const QString &key, const QVariant &value)
{
    if (g_enabled)
        store()->setValue(key, value);
}

QList<RecentConnection> RecentConnections()
{
    QList<RecentConnection> out;
    if (!g_enabled)
        return out;
    const auto stored = store();
    QSettings &s = *stored;
    const int n = s.beginReadArray(kRecent);
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        RecentConnection c;
        c.host = s.value(QStringLiteral("host")).toString();
        c.user = s.value(QStringLiteral("user")).toString();
        c.port = s.value(QStringLiteral("port"), 3306).toInt();
        // Entries without a host are dropped, and of equal ones the first, most recent, stays.
        if (!c.host.isEmpty() && !out.contains(c))
            out << c;
    }
    s.endArray();
    return out;
}

void RememberConnection(const RecentConnection &connection)
{
    if (!g_enabled)
        return;
    QList<RecentConnection> list = RecentConnections();
    // Removing an equal entry first moves it to the front instead of doubling it: with A, B, C
    // stored, remembering C gives C, A, B.
    list.removeAll(connection);
    list.prepend(connection);
    while (list.size() > kRecentKept)
        list.removeLast();
    const auto stored = store();
    QSettings &s = *stored;
    // The size is stored with the array, so entries left from a longer list are not read back.
    s.beginWriteArray(kRecent, int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("host"), list[i].host);
        s.setValue(QStringLiteral("user"), list[i].user);
        s.setValue(QStringLiteral("port"), list[i].port);
    }
    s.endArray();
}

} // namespace settings
