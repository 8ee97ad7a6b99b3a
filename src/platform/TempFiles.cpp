/*
 * Hands out new, empty files in one private folder per process and deletes them on request. A name
 * is first claimed by exclusive creation under a counter, then moved to the wanted extension by
 * hard link, so neither step overwrites an existing file. Folder, counter and the list of names
 * share one static state without a lock, so calls from several threads need outside ordering.
 */
#include "platform/TempFiles.h"

#include "common/Errors.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct State
{
    QString folder;
    QStringList list; // sorted, no duplicates
    quint32 next = 0;
};

State &state()
{
    static State s;
    return s;
}

// Inserts at the position found by binary search, which keeps the list sorted and drops a repeated
// name.
void remember(const QString &name)
{
    QStringList &list = state().list;
    const auto at = std::lower_bound(list.begin(), list.end(), name);
    if (at == list.end() || *at != name)
        list.insert(at, name);
}

// Reads errno, so call it before anything else can change that value.
[[noreturn]] void fail(const QString &what)
{
    throw DorvaneError(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno))));
}

const QString &folder()
{
    State &s = state();
    if (s.folder.isEmpty()) {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/dorvane-XXXXXX"));
        // mkdtemp replaces the X characters in the buffer itself, so the folder's real name is
        // read back from pattern.
        if (!mkdtemp(pattern.data())) // mode 0700
            fail(QStringLiteral("Cannot create a temporary folder"));
        s.folder = QFile::decodeName(pattern);
        // Process 4660 (0x1234) starts at 0x123400, so its first file is Ko123401.tmp.
        s.next = quint32(getpid()) << 8;
    }
    return s.folder;
}

// Creates a new empty file "Ko<hex>.tmp" that did not exist before.
QString uniqueFile()
{
    const QString &dir = folder();
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const QString name = dir + QStringLiteral("/Ko") + QString::number(++state().next, 16).toUpper()
                             + QStringLiteral(".tmp");
        const int fd = ::open(QFile::encodeName(name).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // A taken name only moves on to the next number; other errors would repeat, so they end
        // the search.
        if (errno != EEXIST)
            fail(QStringLiteral("Cannot create a temporary file"));
    }
    fail(QStringLiteral("Cannot create a temporary file"));
}

} // namespace

QString MakeTempFileName(const QString &extension)
{
    if (extension.isEmpty()) {
        const QString t = uniqueFile();
        remember(t);
        return t;
    }
    const QString x = extension.startsWith(u'.') ? extension.mid(1) : extension;
    for (;;) {
        const QString t = uniqueFile();
        remember(t);
        const QString candidate = t.left(t.lastIndexOf(u'.') + 1) + x;
        // link() never replaces what stands at the new name.
        if (::link(QFile::encodeName(t).constData(), QFile::encodeName(candidate).constData()) == 0) {
            ::unlink(QFile::encodeName(t).constData());
            // The .tmp name stays listed too, though its file is gone; DeleteTempFiles passes over
            // names that no longer exist.
            remember(candidate);
            return candidate;
        }
        if (errno != EEXIST)
            fail(QStringLiteral("Cannot name a temporary file"));
    }
}

QStringList TempFileList()
{
    return state().list;
}

// The list is not emptied, so a later call tries again what could not be deleted.
void DeleteTempFiles()
{
    for (const QString &name : state().list)
        if (QFileInfo::exists(name))
            ::unlink(QFile::encodeName(name).constData());
    // The folder goes only when empty; a later copy then makes a new one.
    if (!state().folder.isEmpty() && ::rmdir(QFile::encodeName(state().folder).constData()) == 0)
        state().folder.clear();
}
