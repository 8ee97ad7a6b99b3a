#pragma once

// Internal to the data access layer's session code: reading a statement's rows.

#include "dac/Connection.h"
#include "dac/Session.h"

#include <QByteArray>

#include <mysql.h>

#include <memory>

namespace dac {

// The result the session's last statement opened, freed when this goes. A
// streamed one must be walked and freed within the step that opened it; a
// stored one may outlive the step (its rows stay where they are until freed).
class ResultRows
{
public:
    // Stored: all rows are read at once. Streamed: each row is read from the
    // session as it is walked, and nothing else may run on the session meanwhile.
    enum class Mode { Stored, Streamed };

    // Raises the session's error when the statement opened no result.
    ResultRows(Session &session, Mode mode);

    unsigned columnCount() const { return mysql_num_fields(m_result.get()); }
    const MYSQL_FIELD *columns() const { return mysql_fetch_fields(m_result.get()); }

    // Hands every row to onRow(values, lengths), a null value being NULL; raises
    // when the rows broke off. Inline, as opening a large result runs through it.
    // The rows are read on the session's thread: onRow may touch only what the
    // window's thread leaves alone meanwhile (the rows being read), and what it
    // throws comes back to the caller.
    template<typename OnRow>
    void forEach(OnRow &&onRow)
    {
        MYSQL_RES *result = m_result.get();
        Connection &c = m_connection;
        bool stopped = false;
        c.call([&] {
            qint64 rows = 0, bytes = 0;
            const unsigned n = mysql_num_fields(result);
            while (MYSQL_ROW row = mysql_fetch_row(result)) {
                const unsigned long *lengths = mysql_fetch_lengths(result);
                onRow(row, lengths);
                ++rows;
                for (unsigned i = 0; i < n; ++i)
                    bytes += qint64(lengths[i]);
                if ((rows & 0x3ff) == 0) {
                    c.progress(rows, bytes);
                    if (c.CancelRequested()) {
                        stopped = true; // the rest is read and dropped with the result
                        break;
                    }
                }
            }
            c.progress(rows, bytes);
        });
        // The end of the rows and a broken read look the same to the row loop; the
        // session tells them apart (a streamed result forgets its session at the end).
        if (!stopped && mysql_errno(m_db) != 0)
            c.raise(m_db);
        c.checkCancelled();
    }

private:
    // A streamed result still being sent is read to its end (a cancelled
    // statement stops sending soon) on the session's thread; a stored one is
    // only memory.
    struct Free
    {
        Connection *connection;
        bool streamed;
        void operator()(MYSQL_RES *result) const
        {
            if (streamed)
                connection->call([result] { mysql_free_result(result); });
            else
                mysql_free_result(result);
        }
    };
    Connection &m_connection;
    MYSQL *m_db;
    std::unique_ptr<MYSQL_RES, Free> m_result;
};

} // namespace dac
