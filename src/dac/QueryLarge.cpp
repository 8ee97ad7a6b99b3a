// Large values read a record at a time: the tool's own statement leaves the
// large-object columns out of the rows when a key names each row.

#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/TextMatch.h"
#include "dac/WriteTarget.h"

#include <QIODevice>

#include <mysql.h>

#include <algorithm>
#include <cstring>

namespace dac {

namespace {

QByteArray columnList(const QStringList &columns)
{
    QByteArray list;
    for (const QString &c : columns) {
        if (!list.isEmpty())
            list += ", ";
        list += QuoteIdent(c).toUtf8();
    }
    return list;
}

// A value read from the server whole, handed out from the client library's own
// buffer: saving it to a file takes no second copy.
class ServerValueDevice : public QIODevice
{
public:
    explicit ServerValueDevice(std::unique_ptr<ResultRows> result, const char *data, qint64 size)
        : m_result(std::move(result)), m_data(data), m_size(size)
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *to, qint64 max) override
    {
        const qint64 n = qMin(max, m_size - pos());
        if (n > 0)
            std::memcpy(to, m_data + pos(), size_t(n));
        return qMax<qint64>(n, 0);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<ResultRows> m_result;
    const char *m_data;
    qint64 m_size;
};

} // namespace

void Query::SetTableColumns(const QString &table, const QStringList &columns)
{
    SetSQL(QStringLiteral("SELECT %1 FROM %2").arg(QString::fromUtf8(columnList(columns)), QuoteIdent(table)));
    m_own = OwnStatement{table, columns};
}

void Query::PrepareStatement(const QString &sql)
{
    m_sql = sql;
    m_own.reset();
}

void Query::PrepareTableColumns(const QString &table, const QStringList &columns)
{
    m_sql = columns.isEmpty() ? QStringLiteral("SELECT * FROM %1").arg(QuoteIdent(table))
                              : QStringLiteral("SELECT %1 FROM %2")
                                        .arg(QString::fromUtf8(columnList(columns)), QuoteIdent(table));
    m_own = OwnStatement{table, columns};
}

void Query::OpenTable(const QString &table, const QStringList &columns)
{
    // The result shown stays until the new one replaces it: one change for the grid.
    Params.clear();
    PrepareTableColumns(table, columns);
    Execute();
}

std::vector<int> Query::planDeferred(QByteArray &statement)
{
    const QByteArray from = " FROM " + QuoteIdent(m_own->table).toUtf8();
    const bool ordinaryOnly = m_own->columns.isEmpty();
    // The fields as the statement gives them, without a row: the server reads none.
    // Every column, for the table's ordinary columns, read anew on every open.
    m_connection->run(this, ConnLostCause::clOpen, true, [&](Session &s) {
        s.exec("SELECT " + (ordinaryOnly ? QByteArray("*") : columnList(m_own->columns)) + from + " LIMIT 0");
        ResultRows rows(s, ResultRows::Mode::Stored);
        readFields(rows);
    });
    if (ordinaryOnly) {
        QStringList ordinary;
        for (const auto &f : m_fields)
            if (!f->IsBlob())
                ordinary << f->m_name;
        statement = ordinary.isEmpty() ? QByteArray() : "SELECT " + columnList(ordinary) + from;
        return {};
    }
    statement = "SELECT " + columnList(m_own->columns) + from;
    std::vector<int> deferred;
    QStringList kept;
    for (const auto &f : m_fields) {
        // Every large-object column, short values too: leaving them out of the rows
        // halves the open even when no value exceeds 255 bytes, for a read of
        // about 1.5 ms per record shown (bench_smalllob).
        if (f->IsBlob())
            deferred.push_back(f->m_index);
        else if (f->m_index < m_own->columns.size())
            kept << m_own->columns.at(f->m_index);
    }
    if (deferred.empty() || kept.isEmpty() || m_fields.size() != size_t(m_own->columns.size()))
        return {};
    // Only a key tells which row to read the values from; without one every value comes with the rows.
    const WriteTarget *t = primaryTarget();
    if (!t || !t->keyed() || t->tableFields.size() != m_fields.size())
        return {};
    for (int f : t->keyFields)
        if (std::find(deferred.begin(), deferred.end(), f) != deferred.end())
            return {};
    statement = "SELECT " + columnList(kept) + from;
    return deferred;
}

QString Query::missingRowMessage(const WriteTarget &t, RowId row) const
{
    QStringList key;
    for (int f : t.keyFields)
        key << m_fields[size_t(f)]->m_name + QStringLiteral(" = ") + ValueText(*m_fields[size_t(f)], m_store.copy(row, f));
    return QStringLiteral("The large values of this record cannot be shown: %1 has no row with %2 any more. It was "
                          "deleted, or its key changed, since the table was read; Refresh reads the table again.")
        .arg(t.qualifiedName(), key.join(QStringLiteral(", ")));
}

const LargeValues &Query::largeValues(RowId row, bool raise)
{
    if (const LargeValues *held = m_recent.find(row))
        return *held;
    if (m_unavailable.count(row))
        return m_none;
    QString failure;
    LargeValues read{row, {}};
    try {
        const WriteTarget *t = primaryTarget(); // keyed: checked when the result was opened
        if (!t)
            throw DatabaseError(NoTableRefusal(), 0);
        QStringList columns;
        for (int f : m_deferred)
            columns << m_fields[size_t(f)]->m_column;
        std::vector<std::vector<std::optional<QByteArray>>> rows;
        m_connection->run(this, ConnLostCause::clRefresh, true, [&](Session &s) {
            rows = s.select(rowSelect(s, *t, row, columnList(columns)));
        });
        if (rows.size() == 1)
            read.values = std::move(rows.front());
        else
            failure = missingRowMessage(*t, row);
    } catch (const DatabaseError &e) {
        if (raise && IsConnectionLostError(unsigned(e.code())))
            throw;
        failure = QStringLiteral("The large values of this record cannot be shown: %1").arg(e.message());
    }
    if (failure.isEmpty()) {
        // The record on its way to becoming current stays, as does the current one.
        const std::optional<RowId> current = m_rows.empty() ? std::nullopt : std::optional(m_rows[size_t(m_cursor.pos())]);
        return m_recent.put(std::move(read), current);
    }
    if (m_active)
        m_unavailable.insert(row);
    Q_EMIT LargeValuesUnavailable(failure);
    return m_none;
}

const std::optional<QByteArray> &Query::largeValue(RowId row, int field) const
{
    static const std::optional<QByteArray> none;
    const size_t slot = size_t(m_slotOf[size_t(field)]);
    // Reading a value does not change the result, only what is held of it.
    const LargeValues &values = const_cast<Query *>(this)->largeValues(row, false);
    // The session may have ended during the read, closing the result.
    return m_active && slot < values.values.size() ? values.values[slot] : none;
}

std::optional<QByteArray> Query::rowValue(RowId row, int field) const
{
    return isDeferred(field) ? largeValue(row, field) : m_store.copy(row, field);
}

void Query::readCurrentLargeValues()
{
    if (!m_deferred.empty() && m_active && !m_rows.empty() && !isEditing() && m_rows.loaded(size_t(m_cursor.pos())))
        largeValues(m_rows[size_t(m_cursor.pos())], false);
}

void Query::storeRow(RowId row, const std::vector<std::optional<QByteArray>> &values, bool large)
{
    if (m_filterIndex)
        m_filterIndex->stale.push_back(row);
    if (m_deferred.empty()) {
        m_store.replace(row, values);
        return;
    }
    std::vector<std::optional<QByteArray>> stored = values;
    LargeValues shown{row, {}};
    for (int f : m_deferred) {
        shown.values.push_back(std::move(stored[size_t(f)]));
        stored[size_t(f)].reset();
    }
    m_store.replace(row, stored);
    if (!large)
        return;
    m_unavailable.erase(row);
    m_recent.put(std::move(shown), m_rows.empty() ? std::nullopt : std::optional(m_rows[size_t(m_cursor.pos())]));
}

Query::ServerRead Query::serverValue(const WriteTarget &t, RowId row, int field)
{
    std::unique_ptr<ResultRows> result;
    const char *data = nullptr;
    qint64 size = 0;
    qsizetype found = 0;
    m_connection->run(this, ConnLostCause::clRefresh, true, [&](Session &s) {
        s.exec(rowSelect(s, t, row, QuoteIdent(m_fields[size_t(field)]->m_column).toUtf8()));
        result = std::make_unique<ResultRows>(s, ResultRows::Mode::Stored);
        found = 0;
        data = nullptr;
        size = 0;
        // A stored result keeps its rows until it is freed: the device reads them in place.
        result->forEach([&](MYSQL_ROW r, const unsigned long *lengths) {
            if (found++ == 0) {
                data = r[0];
                size = qint64(lengths[0]);
            }
        });
    });
    ServerRead read;
    read.rows = found;
    read.null = found == 1 && !data;
    if (found == 1)
        read.device = std::make_unique<ServerValueDevice>(std::move(result), data ? data : "", size);
    return read;
}

std::unique_ptr<QIODevice> Query::serverValueStream(RowId row, int field)
{
    const WriteTarget *t = primaryTarget();
    if (!t)
        throw DatabaseError(NoTableRefusal(), 0);
    ServerRead read = serverValue(*t, row, field);
    if (read.rows != 1)
        throw DatabaseError(missingRowMessage(*t, row), 0);
    return std::move(read.device);
}

} // namespace dac
