#pragma once

#include "dac/Query.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <vector>

class QWidget;

// Copies of values opened in other applications, each tied to its row. When an
// application saves one, the user is asked whether the file goes back into the
// row it came from, whatever record is current by then.
class TOpenFiles : public QObject
{
    Q_OBJECT
public:
    TOpenFiles(dac::Query *query, QWidget *window, QObject *parent = nullptr);

    // Watches `path`, a copy of the value at `address`, opened by process `pid` (0: unknown).
    void Watch(const QString &path, const dac::Query::ValueAddress &address, qint64 pid);
    // The files whose application still runs, or that hold changes not stored, as the user reads them.
    QStringList StillOpen() const;
    // Asks before the program ends and removes the copies, when some are still
    // open; false keeps the program running.
    bool CloseQuery();

Q_SIGNALS:
    // A file went back into its row: the viewers show the record again.
    void Stored();

private:
    struct OpenFile
    {
        QString path;
        dac::Query::ValueAddress address;
        qint64 pid = 0;
        QByteArray stored; // SHA-256 of what the row was given last (or held when opened)
        QByteArray seen;   // SHA-256 of the file when last looked at
    };
    void check();
    void offer(OpenFile &file, const QByteArray &bytes, const QByteArray &digest);
    QString describe(const OpenFile &file) const;

    dac::Query *m_query;
    QWidget *m_window;
    std::vector<OpenFile> m_files;
    QFileSystemWatcher m_watcher;
    QTimer m_settle; // applications write in pieces, and often by a new file renamed over the old
    bool m_checking = false;
    bool m_again = false;
};
