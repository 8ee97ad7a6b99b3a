#include "dac/ResultRows.h"

namespace dac {

ResultRows::ResultRows(Connection &connection, MYSQL *db, Mode mode)
    : m_connection(connection), m_db(db),
      m_result(mode == Mode::Streamed ? mysql_use_result(db) : calls::storeResult(connection, db), Free{&connection})
{
    if (!m_result)
        connection.raise(db);
}

void RunStatement(Connection &c, MYSQL *db, const QByteArray &sql)
{
    c.checkCancelled();
    RunCleanup(c, db, sql);
}

void RunCleanup(Connection &c, MYSQL *db, const QByteArray &sql)
{
    if (calls::realQuery(c, db, sql) != 0)
        c.raise(db);
}

std::vector<std::vector<std::optional<QByteArray>>> SelectRows(Connection &c, MYSQL *db, const QByteArray &sql)
{
    RunStatement(c, db, sql);
    // Streamed: each value is copied once, from the packet as it arrives (a stored
    // result would copy a large value twice).
    ResultRows result(c, db, ResultRows::Mode::Streamed);
    const unsigned n = result.columnCount();
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    result.forEach([&](MYSQL_ROW row, const unsigned long *lengths) {
        auto &out = rows.emplace_back(n);
        for (unsigned i = 0; i < n; ++i)
            if (row[i])
                out[i] = QByteArray(row[i], qsizetype(lengths[i]));
    });
    return rows;
}

QStringList SelectFirstColumn(Connection &c, MYSQL *db, const QByteArray &sql)
{
    RunStatement(c, db, sql);
    ResultRows result(c, db, ResultRows::Mode::Stored);
    QStringList values;
    result.forEach([&](MYSQL_ROW row, const unsigned long *lengths) {
        values << QString::fromUtf8(row[0], qsizetype(lengths[0]));
    });
    return values;
}

void DiscardResult(Connection &c, MYSQL *db)
{
    if (MYSQL_RES *result = calls::storeResult(c, db))
        mysql_free_result(result);
}

} // namespace dac
