#pragma once

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QTableWidget;
class QWidget;
class TFileDialog;

namespace dac {
class Connection;
class Query;
} // namespace dac

// The file name (without extension) that stands for a row's key: the key
// values joined with "_", each kept as typed where a file name can hold it and
// percent-encoded where it cannot ("%", "/", "\", NUL and other control
// characters, the characters other systems refuse, "_" between several values,
// a leading "."), so that KeyOfFileName gives the very values back.
QString KeyFileName(const std::vector<QByteArray> &key);
// The key values of `parts` columns a file's base name stands for; nullopt when
// it does not split into that many.
std::optional<std::vector<QByteArray>> KeyOfFileName(const QString &baseName, size_t parts);

// What an import will do, shown before anything is written: which file goes
// into which record, and which files match none.
class TImportPreview : public QDialog
{
    Q_OBJECT
public:
    struct Match
    {
        QString file;
        qint64 size = 0;
        QString record; // "`id` = 17"
    };
    struct Miss
    {
        QString file;
        QString why;
    };
    // `engine`: the table's engine when it cannot take writes back, else empty.
    TImportPreview(const QString &folder, const QString &column, const std::vector<Match> &matched,
                   const std::vector<Miss> &unmatched, const QString &engine, const QString &scope,
                   QWidget *parent);

private:
    QTableWidget *m_matched;   // ListMatched
    QTableWidget *m_unmatched; // ListUnmatched
};

// Exports a column of the open result to a folder, a file per record named by
// the record's key, and imports a folder into a column by the same names.
class TColumnFiles : public QObject
{
    Q_OBJECT
public:
    TColumnFiles(dac::Connection *connection, dac::Query *query, QWidget *window, QObject *parent = nullptr);

    // The commands on a field of the open result (by its position).
    void ExportColumn(int field);
    void ImportFolder(int field);

    // How long the work runs before its progress window shows.
    static inline int ShowProgressAfterMs = 500;

private:
    dac::Connection *m_connection;
    dac::Query *m_query;
    QWidget *m_window;
    TFileDialog *m_folderDialog; // FolderDlg
};
