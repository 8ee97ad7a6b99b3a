/*
 * Maps a MIME type to GIO's content type, finds its default application and copies the command
 * line into a std::string before dropping the reference that owns it.
 */
#include "platform/DefaultApp.h"

#include <gio/gio.h>

namespace platform {

std::string defaultAppCommand(const std::string &mimeType)
{
    gchar *contentType = g_content_type_from_mime_type(mimeType.c_str());
    if (!contentType)
        return {};
    GAppInfo *app = g_app_info_get_default_for_type(contentType, FALSE);
    g_free(contentType);
    if (!app)
        return {};
    const char *line = g_app_info_get_commandline(app);
    std::string command = line ? line : "";
    g_object_unref(app);
    return command;
}

} // namespace platform
