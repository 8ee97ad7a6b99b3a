/*
 * Offers files edited in other applications back to the rows they were copied from. Watch records
 * a copy with two digests, one for what the row holds and one for what the file held when last
 * looked at. Notices from the file watcher only start a timer; when it runs out, check hashes the
 * watched files and passes new content to offer, which asks the user and stores it. StillOpen and
 * CloseQuery compare the same files with the stored digest before the program ends.
 */
#include "lob/OpenFiles.h"

#include "common/Errors.h"
#include "dac/Connection.h"
#include "platform/DesktopApps.h"
#include "widgets/Failures.h"
#include "widgets/Prompter.h"
#include "widgets/Sounds.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace {

// Each notice restarts the timer, so check runs 400 ms after the last of a burst: notices at 0,
// 150 and 300 ms lead to one check at 700 ms.
constexpr int kSettleMs = 400;

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

TOpenFiles::TOpenFiles(dac::Query *query, QWidget *window, QObject *parent)
    : QObject(parent), m_query(query), m_window(window)
{
    setObjectName(QStringLiteral("OpenFiles"));
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    // The overload without arguments drops the path the watcher reports, which is why check goes
    // through the whole list instead of one file.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, [this] { Guarded([this] { check(); }); });
}

// Both digests start equal to the file as it was opened, so nothing is offered until the content
// differs. A file that cannot be read throws before it is added to the list.
void TOpenFiles::Watch(const QString &path, const dac::Query::ValueAddress &address, qint64 pid)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DorvaneError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray digest = sha256(file.readAll());
    m_files.push_back({path, address, pid, digest, digest});
    m_watcher.addPath(path);
    // A file saved by renaming a new one over it is seen through its folder.
    m_watcher.addPath(QFileInfo(path).absolutePath());
}

void TOpenFiles::check()
{
    if (m_checking) { // a question is open: look again once it is answered
        m_again = true;
        return;
    }
    if (dac::Connection *c = m_query->connection(); c && c->Working()) {
        // Rearming the timer makes this a poll, repeated every 400 ms until the connection is
        // idle. Without a connection the check goes on, and offer reports the failure.
        m_settle.start(); // the session is busy: asked once its work is done
        return;
    }
    m_checking = true;
    // Clears the flag also when offer throws; left set, it would make later checks return at the
    // top.
    const auto done = qScopeGuard([this] { m_checking = false; });
    do {
        m_again = false;
        for (size_t i = 0; i < m_files.size(); ++i) {
            OpenFile &f = m_files[i];
            QFile file(f.path);
            if (!file.exists())
                continue; // being replaced: its folder's change comes next
            // The watcher drops a path once its file is removed or replaced, so it is added again
            // here.
            if (!m_watcher.files().contains(f.path))
                m_watcher.addPath(f.path); // a renamed-over file is a new one to watch
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            const QByteArray digest = sha256(bytes);
            if (digest == f.seen)
                continue;
            // Set before the question, so a change answered with No is not asked about again until
            // the content differs once more. With A stored, saving B asks; after a No, saving A
            // again only updates this digest, because A equals the stored one.
            f.seen = digest;
            if (digest == f.stored)
                continue;
            offer(f, bytes, digest);
        }
    } while (m_again);
}

void TOpenFiles::offer(OpenFile &f, const QByteArray &bytes, const QByteArray &digest)
{
    const QString where = QStringLiteral("%1 of record %2").arg(f.address.field, f.address.record);
    if (prompter().message(m_window, QMessageBox::Question, QStringLiteral("Confirm"),
                           QStringLiteral("Store the changed file in %1?").arg(where),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        != QMessageBox::Yes)
        return;
    if (!f.address.key)
        throw DorvaneError(QStringLiteral("The file cannot be stored in %1: %2").arg(where, f.address.refusal));
    dac::Connection *connection = m_query->connection();
    if (!connection)
        throw DorvaneError(QStringLiteral("The file cannot be stored in %1: not connected").arg(where));
    using Outcome = dac::Query::StoreOutcome;
    // The first attempt passes false and may come back as ChangedOnServer; only a Yes to the
    // second question repeats it with true. Each early return leaves the stored digest as it was,
    // so StillOpen goes on listing the file.
    Outcome outcome = m_query->StoreValue(f.address, bytes, false);
    if (outcome == Outcome::ChangedOnServer) {
        playSound(SoundKind::Warning);
        if (prompter().message(m_window, QMessageBox::Warning, QStringLiteral("Warning"),
                               QStringLiteral("Another session changed %1 since the file was opened. Store the "
                                              "changed file over it?").arg(where),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        outcome = m_query->StoreValue(f.address, bytes, true);
    }
    if (outcome == Outcome::RowGone)
        throw DorvaneError(QStringLiteral("The file was not stored: record %1 is no longer in %2.")
                               .arg(f.address.record, f.address.table));
    // What the row holds now is what the next save must find there.
    f.stored = digest;
    f.address.digest = digest;
    f.address.wasNull = false;
    Q_EMIT Stored();
}

QString TOpenFiles::describe(const OpenFile &f) const
{
    return QStringLiteral("%1 (%2 of record %3)").arg(QFileInfo(f.path).fileName(), f.address.field, f.address.record);
}

// Compares with the stored digest, not the seen one, so a change the user declined still counts as
// unstored. Copies that no longer exist are left out, and one that cannot be read is listed only
// while its process runs.
QStringList TOpenFiles::StillOpen() const
{
    QStringList open;
    for (const OpenFile &f : m_files) {
        if (!QFileInfo::exists(f.path))
            continue;
        QFile file(f.path);
        const bool unstored = file.open(QIODevice::ReadOnly) && sha256(file.readAll()) != f.stored;
        if (platform::ProcessRunning(f.pid) || unstored)
            open << describe(f);
    }
    return open;
}

bool TOpenFiles::CloseQuery()
{
    const QStringList open = StillOpen();
    if (open.isEmpty())
        return true;
    playSound(SoundKind::Warning);
    return prompter().message(m_window, QMessageBox::Warning, QStringLiteral("Warning"),
                              QStringLiteral("These files opened from the database are still open in other "
                                             "applications, or hold changes that were not stored:\n\n%1\n\n"
                                             "They are removed when the program ends; what is saved in them "
                                             "afterwards is lost. End the program?")
                                  .arg(open.join(u'\n')),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}
