#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// Resident set size of this process in bytes, read from a statm-format file;
// nothing when the file cannot be read or parsed.
std::optional<std::uint64_t> residentBytes(const QString &statmPath = QStringLiteral("/proc/self/statm"));

// Hands freed heap memory back to the system.
void trimHeap();

} // namespace platform
