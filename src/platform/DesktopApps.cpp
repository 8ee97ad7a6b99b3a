// GLib's headers go first: Qt's keyword macros would break them.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/DesktopApps.h"

#include "common/Errors.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <memory>

#include <signal.h>

namespace platform {

namespace {

// Lets a unique_ptr own one GObject reference. unique_ptr never calls its deleter on null, so
// g_object_unref needs no check here.
template <typename T>
struct Unref
{
    void operator()(T *p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

QString gstring(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

GPtr<GAppInfo> defaultFor(const QString &mimeType)
{
    gchar *type = g_content_type_from_mime_type(mimeType.toUtf8().constData());
    if (!type)
        return {};
    GPtr<GAppInfo> app(g_app_info_get_default_for_type(type, FALSE));
    g_free(type);
    return app;
}

QString iconName(GAppInfo *app)
{
    GIcon *icon = g_app_info_get_icon(app); // not ours
    if (!icon)
        return {};
    // The text is null for an icon that cannot be written as a string; gstring makes that empty,
    // and g_free accepts null.
    gchar *text = g_icon_to_string(icon);
    const QString name = gstring(text);
    g_free(text);
    return name;
}

void rememberPid(GDesktopAppInfo *, GPid pid, gpointer data)
{
    *static_cast<qint64 *>(data) = qint64(pid);
}

} // namespace

std::vector<DesktopApp> AppsForType(const QString &mimeType)
{
    std::vector<DesktopApp> apps;
    gchar *type = g_content_type_from_mime_type(mimeType.toUtf8().constData());
    if (!type)
        return apps;
    const GPtr<GAppInfo> chosen(g_app_info_get_default_for_type(type, FALSE));
    GList *all = g_app_info_get_all_for_type(type);
    g_free(type);
    // Stays empty when there is no default or it has no id; the list then keeps GLib's order.
    const QString defaultId = chosen ? gstring(g_app_info_get_id(chosen.get())) : QString();
    for (GList *at = all; at; at = at->next) {
        auto *app = static_cast<GAppInfo *>(at->data);
        if (!g_app_info_should_show(app))
            continue;
        DesktopApp a{gstring(g_app_info_get_id(app)), gstring(g_app_info_get_display_name(app)), iconName(app)};
        // With A, B, C registered and B the default, A is appended, B goes in front of it and C
        // follows: B, A, C.
        if (!defaultId.isEmpty() && a.id == defaultId)
            apps.insert(apps.begin(), std::move(a));
        else
            apps.push_back(std::move(a));
    }
    // The list owns a reference to each application as well as its nodes; the entries built above
    // hold copies, so both can go.
    g_list_free_full(all, g_object_unref);
    return apps;
}

qint64 LaunchApp(const QString &appId, const QString &mimeType, const QString &path)
{
    GPtr<GAppInfo> app;
    if (!appId.isEmpty())
        app.reset(G_APP_INFO(g_desktop_app_info_new(appId.toUtf8().constData())));
    else
        app = defaultFor(mimeType);
    // Only a missing default gives -1; an id that was asked for by name and not found raises
    // below.
    if (!app && appId.isEmpty())
        return -1;
    if (!app)
        throw DorvaneError(QStringLiteral("The application %1 is not installed").arg(appId));
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GList uris{const_cast<char *>(uri.constData()), nullptr, nullptr};
    GError *error = nullptr;
    // Stays 0 unless rememberPid is called, which is how a start without a known process is
    // reported.
    qint64 pid = 0;
    gboolean started;
    if (G_IS_DESKTOP_APP_INFO(app.get()))
        started = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
                                                            G_SPAWN_SEARCH_PATH, nullptr, nullptr, rememberPid,
                                                            &pid, &error);
    else
        started = g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
    if (!started) {
        // Copied before g_clear_error frees the message.
        const QString why = error ? gstring(error->message) : QString();
        g_clear_error(&error);
        throw DorvaneError(QStringLiteral("%1 could not be started: %2")
                               .arg(gstring(g_app_info_get_display_name(app.get())), why));
    }
    return pid;
}

bool ProcessRunning(qint64 pid)
{
    // Covers LaunchApp's 0 and -1. To kill(), these would mean the caller's process group and
    // every process it may signal.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing; it only tests whether the process can be signalled.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    // A finished child not yet reaped still answers; its state tells.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or ")", so the last one
    // counts: in "12 (a) b) Z 1" the state is two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

} // namespace platform
