#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// Resident set size of this process in bytes, read from a statm-format file;
// nothing when the file cannot be read or parsed.
std::optional<std::uint64_t> residentBytes(const QString &statmPath = QStringLiteral("/proc/self/statm"));

// Memory the system can give without swapping (MemAvailable, in bytes), read from a
// meminfo-format file; nothing when it cannot be read.
std::optional<std::uint64_t> availableBytes(const QString &meminfoPath = QStringLiteral("/proc/meminfo"));

// Hands freed heap memory back to the system.
void trimHeap();

} // namespace platform

// "Memory Used:  24,576 KB": the size in kilobytes with the locale's group
// separators and at most one decimal, left out when it rounds to 0.
QString FormatMemoryUsed(std::uint64_t bytes, const QLocale &locale = QLocale());

// The memory line of the status bar; empty when the counters cannot be read.
QString GetMemoryUsedText();
QString GetMemoryUsedText(const QString &statmPath);

// Gives freed memory back to the system; skipped when the counters are unreadable.
void TrimWorkingSet();
