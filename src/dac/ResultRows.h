#pragma once

// Internal to the data access layer: running a statement and reading its rows.

#include "dac/Connection.h"

#include <QByteArray>
#include <QStringList>

#include <mysql.h>

#include <memory>
#include <optional>
#include <vector>

namespace dac {

// The result the session's last statement opened, freed when this goes.
class ResultRows
{
public:
    // Stored: all rows are read at once. Streamed: each row is read from the
    // session as it is walked, and nothing else may run on the session meanwhile.
    enum class Mode { Stored, Streamed };

    // Raises the session's error when the statement opened no result.
    ResultRows(Connection &connection, MYSQL *db, Mode mode);

    unsigned columnCount() const { return mysql_num_fields(m_result.get()); }
    const MYSQL_FIELD *columns() const { return mysql_fetch_fields(m_result.get()); }

    // Hands every row to onRow(values, lengths), a null value being NULL; raises
    // when the rows broke off. Inline, as opening a large result runs through it.
    template<typename OnRow>
    void forEach(OnRow &&onRow)
    {
        MYSQL_RES *result = m_result.get();
        while (MYSQL_ROW row = mysql_fetch_row(result))
            onRow(row, mysql_fetch_lengths(result));
        // The end of the rows and a broken read look the same to the row loop; the
        // session tells them apart (a streamed result forgets its session at the end).
        if (mysql_errno(m_db) != 0)
            m_connection.raise(m_db);
    }

private:
    struct Free
    {
        void operator()(MYSQL_RES *result) const { mysql_free_result(result); }
    };
    Connection &m_connection;
    MYSQL *m_db;
    std::unique_ptr<MYSQL_RES, Free> m_result;
};

// Sends a statement through the text protocol; raises its error.
void RunStatement(Connection &c, MYSQL *db, const QByteArray &sql);

// The rows of a statement, every value as its bytes (nullopt for NULL).
std::vector<std::vector<std::optional<QByteArray>>> SelectRows(Connection &c, MYSQL *db, const QByteArray &sql);

// The first value of each row of a statement, as text.
QStringList SelectFirstColumn(Connection &c, MYSQL *db, const QByteArray &sql);

// Reads and drops the result the session's last statement left, if any.
void DiscardResult(MYSQL *db);

} // namespace dac
