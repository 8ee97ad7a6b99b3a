#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// What the tool remembers between runs, per user, through QSettings (on Linux
// ~/.config/Dorvane/Dorvane.conf). Remembering is off until the program turns
// it on, so that tests and benchmarks start blank unless they ask for it.
// A password is never among it.
namespace settings {

void SetEnabled(bool on);
bool Enabled();

// The stored value, or `fallback` when there is none or remembering is off.
QVariant Value(const QString &key, const QVariant &fallback = {});
// Stores a value; nothing when remembering is off.
void SetValue(const QString &key, const QVariant &value);

// A server the user connected to.
struct RecentConnection
{
    QString host;
    QString user;
    int port = 3306;
    bool operator==(const RecentConnection &) const = default;
};
// The servers connected to, the latest first.
QList<RecentConnection> RecentConnections();
// Puts a connection first among the recent ones (the oldest go past kRecentKept).
void RememberConnection(const RecentConnection &connection);
constexpr int kRecentKept = 8;

} // namespace settings
