/*
 * Sends statements on one client handle and collects what they leave. Waiting calls pass through
 * call, which hands them to the connection, and a failed statement raises the handle's last error.
 * exec checks for a cancel and then sends through cleanup; select and firstColumn build on exec
 * and walk the rows with ResultRows. Getters such as affectedRows and warningCount read the handle
 * directly, so ask them before the next statement replaces the answer.
 */
#include "dac/Session.h"

#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QScopeGuard>

#include <mysql.h>

namespace dac {

void Session::call(const std::function<void()> &job)
{
    m_c.call(job);
}

void Session::raise() const
{
    m_c.raise(m_db);
}

void Session::exec(const QByteArray &sql)
{
    m_c.checkCancelled();
    cleanup(sql);
}

void Session::cleanup(const QByteArray &sql)
{
    int failed = 0;
    call([&] { failed = mysql_real_query(m_db, sql.constData(), (unsigned long)sql.size()); });
    if (failed != 0)
        raise();
}

SelectedRows Session::select(const QByteArray &sql)
{
    exec(sql);
    // Streamed: each value is copied once, from the packet as it arrives (a stored
    // result would copy a large value twice).
    ResultRows result(*this, ResultRows::Mode::Streamed);
    const unsigned n = result.columnCount();
    SelectedRows rows;
    result.forEach([&](MYSQL_ROW row, const unsigned long *lengths) {
        auto &out = rows.emplace_back(n);
        for (unsigned i = 0; i < n; ++i)
            if (row[i])
                out[i] = QByteArray(row[i], qsizetype(lengths[i]));
    });
    return rows;
}

QStringList Session::firstColumn(const QByteArray &sql)
{
    exec(sql);
    ResultRows result(*this, ResultRows::Mode::Stored);
    QStringList values;
    result.forEach([&](MYSQL_ROW row, const unsigned long *lengths) {
        // A NULL has length 0 and becomes a null string, so the list keeps one entry per row.
        values << QString::fromUtf8(row[0], qsizetype(lengths[0]));
    });
    return values;
}

void Session::discardResult()
{
    MYSQL_RES *result = nullptr;
    call([&] { result = mysql_store_result(m_db); });
    if (result)
        mysql_free_result(result);
}

void Session::discardMoreResults()
{
    while (mysql_more_results(m_db)) {
        int next = 0;
        call([&] { next = mysql_next_result(m_db); });
        // mysql_next_result gives 0 for another result, -1 for no more and a positive number for
        // an error.
        if (next > 0)
            raise();
        discardResult();
    }
}

unsigned Session::fieldCount() const
{
    return mysql_field_count(m_db);
}

qint64 Session::affectedRows() const
{
    return qint64(mysql_affected_rows(m_db));
}

unsigned Session::warningCount() const
{
    return mysql_warning_count(m_db);
}

bool Session::inTransaction() const
{
    unsigned int status = 0;
    mariadb_get_infov(m_db, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return status & SERVER_STATUS_IN_TRANS;
}

unsigned long Session::threadId() const
{
    return mysql_thread_id(m_db);
}

bool Session::ping()
{
    int failed = 0;
    call([&] { failed = mysql_ping(m_db); });
    return failed == 0;
}

QByteArray Session::literal(const QByteArray &value, bool binary) const
{
    // Escaping can double every byte and adds a terminating zero: a'b needs room for 7 bytes,
    // comes out as 4, and is cut to that before the quotes go on.
    QByteArray escaped(value.size() * 2 + 1, Qt::Uninitialized);
    const unsigned long n = mysql_real_escape_string(m_db, escaped.data(), value.constData(),
                                                     (unsigned long)value.size());
    escaped.truncate(qsizetype(n));
    return (binary ? QByteArray("_binary'") : QByteArray("'")) + escaped + '\'';
}

QByteArray Session::inlineParam(const SqlParam &param) const
{
    if (!param.value)
        return "NULL";
    switch (param.type) {
    case SqlParam::Type::Bytes:
        return literal(*param.value, true);
    case SqlParam::Type::Text:
        return literal(*param.value, false);
    default: // digits checked when the parameter was made
        return *param.value;
    }
}

void Session::compute(const std::function<void()> &job)
{
    // The earlier value is put back rather than false, so a compute inside another leaves the flag
    // set for the outer job; the guard does this when the job throws too.
    const bool was = m_c.m_computing;
    m_c.m_computing = true;
    const auto restore = qScopeGuard([&] { m_c.m_computing = was; });
    call(job);
    // A cancel that the job itself did not look for is raised here, once it has ended.
    m_c.checkCancelled();
}

void Session::progress(qint64 rows, qint64 bytes)
{
    m_c.progress(rows, bytes);
}

void Session::checkCancelled() const
{
    m_c.checkCancelled();
}

} // namespace dac
