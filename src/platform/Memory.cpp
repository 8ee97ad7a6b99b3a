/*
 * Reads memory counters from /proc text files, turns them into bytes, formats them for display and
 * returns free heap memory to the system. A counter that cannot be read or parsed travels as
 * nullopt and ends up as an empty text or a skipped trim.
 */
#include "platform/Memory.h"

#include <cmath>

#include <QFile>

#include <malloc.h>
#include <unistd.h>

namespace platform {

std::optional<std::uint64_t> residentBytes(const QString &statmPath)
{
    QFile file(statmPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // statm: size resident shared text lib data dt, in pages.
    const QList<QByteArray> fields = file.readLine(256).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    // The second field counts resident pages: with 4096-byte pages, "5000 1200" gives 1200 * 4096
    // = 4915200 bytes.
    const qulonglong pages = fields.at(1).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return std::nullopt;
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

std::optional<std::uint64_t> availableBytes(const QString &meminfoPath)
{
    QFile file(meminfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "MemAvailable:   12345678 kB". A /proc file says it is empty: read until nothing comes.
    for (QByteArray line = file.readLine(256); !line.isEmpty(); line = file.readLine(256)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || fields.at(0) != "MemAvailable:")
            continue;
        bool ok = false;
        const qulonglong kb = fields.at(1).toULongLong(&ok);
        // A number that does not parse ends the search with nothing; later lines are not tried.
        return ok ? std::optional<std::uint64_t>(std::uint64_t(kb) * 1024) : std::nullopt;
    }
    return std::nullopt;
}

void trimHeap()
{
    malloc_trim(0);
}

} // namespace platform

QString FormatMemoryUsed(std::uint64_t bytes, const QLocale &locale)
{
    // Rounding in whole tenths lets the carry reach the integer part: 1536 bytes give 15, shown as
    // 1.5, while 2047 bytes give 20, shown as 2 without a decimal.
    const auto tenths = static_cast<qulonglong>(std::llround(double(bytes) / 1024.0 * 10.0));
    QString text = locale.toString(qulonglong(tenths / 10));
    if (const auto fraction = tenths % 10; fraction != 0)
        text += locale.decimalPoint() + locale.toString(fraction);
    return QStringLiteral("Memory Used:  ") + text + QStringLiteral(" KB");
}

QString GetMemoryUsedText(const QString &statmPath)
{
    const auto bytes = platform::residentBytes(statmPath);
    return bytes ? FormatMemoryUsed(*bytes) : QString();
}

QString GetMemoryUsedText()
{
    const auto bytes = platform::residentBytes();
    return bytes ? FormatMemoryUsed(*bytes) : QString();
}

void TrimWorkingSet()
{
    // The value itself is not used, only whether it could be read.
    if (platform::residentBytes())
        platform::trimHeap();
}
