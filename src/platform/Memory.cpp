#include "platform/Memory.h"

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
    const qulonglong pages = fields.at(1).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return std::nullopt;
    return std::uint64_t(pages) * std::uint64_t(pageSize);
}

void trimHeap()
{
    malloc_trim(0);
}

} // namespace platform
