#pragma once

#include <string>

namespace platform {

// The command line of the desktop's default application for a MIME type; empty when none.
// Kept apart from Qt headers: GLib's headers clash with Qt's keywords.
std::string defaultAppCommand(const std::string &mimeType);

} // namespace platform
