#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/WriteTarget.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace dac {

QString WriteTarget::qualifiedName() const
{
    return QuoteIdent(database) + u'.' + QuoteIdent(table);
}

bool WriteTarget::belongs(int field) const
{
    return std::find(tableFields.begin(), tableFields.end(), field) != tableFields.end();
}

QByteArray SqlLiteral(st_mysql *db, const QByteArray &value, bool binary)
{
    QByteArray escaped(value.size() * 2 + 1, Qt::Uninitialized);
    const unsigned long n = mysql_real_escape_string(db, escaped.data(), value.constData(),
                                                     (unsigned long)value.size());
    escaped.truncate(qsizetype(n));
    return (binary ? QByteArray("_binary'") : QByteArray("'")) + escaped + '\'';
}

namespace {

// Values above the inline limit go as long data, in chunks well below any
// server's packet limit (1 MiB at the least in practice), so that a value too
// large for the server fails with its error and the session stays.
constexpr qsizetype kInlineLimit = 64 * 1024;
constexpr unsigned long kLongDataChunk = 256 * 1024;

using StatementParams = std::vector<std::pair<std::optional<QByteArray>, bool>>;

// Binds for a prepared statement: text as strings, bytes as blobs, nulls as NULL.
// Values over one chunk are left unbound here and sent as long data.
struct BoundParams
{
    std::vector<MYSQL_BIND> binds;
    std::vector<my_bool> nulls;
    std::vector<unsigned long> lengths;

    explicit BoundParams(const StatementParams &params)
        : binds(params.size()), nulls(params.size()), lengths(params.size())
    {
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND &b = binds[i];
            std::memset(&b, 0, sizeof b);
            const auto &[value, binary] = params[i];
            b.buffer_type = binary ? MYSQL_TYPE_LONG_BLOB : MYSQL_TYPE_STRING;
            nulls[i] = !value.has_value();
            b.is_null = &nulls[i];
            if (value && value->size() <= kInlineLimit) {
                b.buffer = const_cast<char *>(value->constData());
                lengths[i] = (unsigned long)value->size();
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            }
        }
    }

    // Binds to the statement and sends the large values; raises the statement's error.
    void attach(MYSQL_STMT *stmt, const StatementParams &params)
    {
        auto fail = [stmt] {
            throw DatabaseError(QString::fromUtf8(mysql_stmt_error(stmt)), int(mysql_stmt_errno(stmt)));
        };
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0)
            fail();
        for (size_t i = 0; i < params.size(); ++i) {
            const auto &value = params[i].first;
            if (!value || value->size() <= kInlineLimit)
                continue;
            for (qsizetype off = 0; off < value->size(); off += qsizetype(kLongDataChunk)) {
                const unsigned long n = (unsigned long)qMin<qsizetype>(kLongDataChunk, value->size() - off);
                if (mysql_stmt_send_long_data(stmt, unsigned(i), value->constData() + off, n) != 0)
                    fail();
            }
        }
    }
};

struct StatementResult
{
    qint64 affected = 0;
    quint64 insertId = 0;
};

// Runs a prepared statement with string or byte parameters; big values go in
// chunks as long data, so a value over the server's packet limit fails with
// the server's error instead of ending the session.
StatementResult runPrepared(Connection &c, MYSQL *db, const QByteArray &sql, const StatementParams &params)
{
    MYSQL_STMT *stmt = mysql_stmt_init(db);
    if (!stmt)
        c.raise(db);
    struct Close { MYSQL_STMT *s; ~Close() { mysql_stmt_close(s); } } guard{stmt};
    auto fail = [&] {
        throw DatabaseError(QString::fromUtf8(mysql_stmt_error(stmt)), int(mysql_stmt_errno(stmt)));
    };
    if (mysql_stmt_prepare(stmt, sql.constData(), (unsigned long)sql.size()) != 0)
        fail();
    BoundParams bound(params);
    bound.attach(stmt, params);
    if (mysql_stmt_execute(stmt) != 0)
        fail();
    return {qint64(mysql_stmt_affected_rows(stmt)), quint64(mysql_stmt_insert_id(stmt))};
}

// Rows of a text-protocol statement, all columns as optional bytes.
std::vector<std::vector<std::optional<QByteArray>>> selectRows(Connection &c, MYSQL *db, const QByteArray &sql)
{
    if (mysql_real_query(db, sql.constData(), (unsigned long)sql.size()) != 0)
        c.raise(db);
    MYSQL_RES *res = mysql_store_result(db);
    if (!res)
        c.raise(db);
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long *len = mysql_fetch_lengths(res);
        auto &out = rows.emplace_back(n);
        for (unsigned i = 0; i < n; ++i)
            if (row[i])
                out[i] = QByteArray(row[i], qsizetype(len[i]));
    }
    mysql_free_result(res);
    return rows;
}

QString recordsError(qint64 found)
{
    return QStringLiteral("Update failed. Found %1 records").arg(found);
}

} // namespace

bool Query::CanModify() const
{
    // Rows of a base table or a view can be written; how a row is named is
    // read from the server only when a write needs it.
    if (!m_active)
        return false;
    for (const auto &f : m_fields)
        if (!f->m_db.isEmpty() && !f->m_table.isEmpty() && !f->m_column.isEmpty())
            return true;
    return false;
}

void Query::resolveWriteTarget()
{
    if (m_target)
        return;
    m_target = std::make_unique<WriteTarget>();
    WriteTarget &t = *m_target;
    for (const auto &f : m_fields) {
        if (f->m_db.isEmpty() || f->m_table.isEmpty() || f->m_column.isEmpty())
            continue;
        if (t.table.isEmpty()) {
            t.database = f->m_db;
            t.table = f->m_table;
        }
        if (f->m_db == t.database && f->m_table == t.table) {
            t.tableFields.push_back(f->m_index);
            if (f->m_autoIncrement)
                t.autoIncrementField = f->m_index;
        }
    }
    if (t.table.isEmpty()) {
        t.refusal = QStringLiteral("The result has no columns of a table and cannot be changed");
        return;
    }
    auto fieldOfColumn = [&](const QString &column) -> int {
        for (int i : t.tableFields)
            if (m_fields[size_t(i)]->m_column.compare(column, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    // Keys in index order: name -> (unique, columns, all NOT NULL).
    struct Key { bool unique = false; bool notNull = true; std::map<int, QString> columns; };
    std::map<QString, Key> keys;
    std::vector<QString> keyOrder;
    try {
        m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](st_mysql *db) {
            keys.clear();
            keyOrder.clear();
            const auto rows = selectRows(*m_connection, db, "SHOW KEYS FROM " + t.qualifiedName().toUtf8());
            for (const auto &r : rows) {
                if (r.size() < 10 || !r[2] || !r[4])
                    continue;
                const QString name = QString::fromUtf8(*r[2]);
                if (!keys.count(name))
                    keyOrder.push_back(name);
                Key &k = keys[name];
                k.unique = r[1] && *r[1] == "0";
                k.columns[r[3] ? r[3]->toInt() : 0] = QString::fromUtf8(*r[4]);
                if (r[9] && *r[9] == "YES")
                    k.notNull = false;
            }
        });
    } catch (const DatabaseError &e) {
        // Views have no keys of their own: their rows are named by all their columns.
        if (IsConnectionLostError(unsigned(e.code())))
            throw;
    }
    auto keyFields = [&](const Key &k) {
        std::vector<int> fields;
        for (const auto &[seq, column] : k.columns) {
            const int f = fieldOfColumn(column);
            if (f < 0)
                return std::vector<int>();
            fields.push_back(f);
        }
        return fields;
    };
    if (auto it = keys.find(QStringLiteral("PRIMARY")); it != keys.end()) {
        if (auto fields = keyFields(it->second); !fields.empty()) {
            t.keyKind = WriteTarget::KeyKind::Primary;
            t.keyFields = fields;
            return;
        }
    }
    for (const QString &name : keyOrder) {
        const Key &k = keys[name];
        if (name == u"PRIMARY" || !k.unique || !k.notNull)
            continue;
        if (auto fields = keyFields(k); !fields.empty()) {
            t.keyKind = WriteTarget::KeyKind::Unique;
            t.keyFields = fields;
            return;
        }
    }
    t.keyKind = WriteTarget::KeyKind::AllColumns;
    t.keyFields = t.tableFields;
}

void Query::failRecordOp(const DatabaseError &error,
                         const std::function<void(Query &, const DatabaseError &, DataAction &)> &handler)
{
    DataAction action = DataAction::daFail;
    if (handler)
        handler(*this, error, action);
    if (action == DataAction::daAbort)
        throw SilentAbort();
    throw error;
}

void Query::Edit()
{
    if (m_state == DatasetState::dsEdit || m_state == DatasetState::dsInsert)
        return;
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    try {
        if (m_order.empty())
            throw DatabaseError(QStringLiteral("Cannot edit: the result holds no record"), 0);
        if (!CanModify())
            throw DatabaseError(m_target && !m_target->refusal.isEmpty() ? m_target->refusal
                                    : QStringLiteral("Cannot modify a read-only dataset"), 0);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnEditError);
    }
    const RowId row = m_order[size_t(m_pos)];
    m_edit.assign(m_fields.size(), std::nullopt);
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_edit[i] = m_store.copy(row, int(i));
    m_changed.assign(m_fields.size(), false);
    m_modified = false;
    m_state = DatasetState::dsEdit;
    Q_EMIT StateChanged();
}

void Query::Insert()
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    ensureBrowseForMove();
    if (!CanModify())
        failRecordOp(DatabaseError(m_target && !m_target->refusal.isEmpty() ? m_target->refusal
                                       : QStringLiteral("Cannot modify a read-only dataset"), 0),
                     OnEditError);
    m_edit.assign(m_fields.size(), std::nullopt);
    m_changed.assign(m_fields.size(), false);
    m_modified = false;
    // A placeholder row shows the new record where it will stand.
    const RowId placeholder = m_store.append(m_edit);
    const int at = m_order.empty() ? 0 : m_pos;
    m_order.insert(m_order.begin() + at, placeholder);
    m_pos = at;
    m_bof = m_eof = false;
    m_state = DatasetState::dsInsert;
    Q_EMIT LayoutChanged();
    Q_EMIT StateChanged();
    Q_EMIT AfterScroll();
}

void Query::Append()
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    ensureBrowseForMove();
    if (!m_order.empty())
        m_pos = RecordCount() - 1;
    Insert();
    // Move the new record to the end.
    if (RecordCount() > 1) {
        const RowId placeholder = m_order[size_t(m_pos)];
        m_order.erase(m_order.begin() + m_pos);
        m_order.push_back(placeholder);
        m_pos = RecordCount() - 1;
        Q_EMIT LayoutChanged();
        Q_EMIT AfterScroll();
    }
}

void Query::setValue(int field, std::optional<QByteArray> value)
{
    if (m_state != DatasetState::dsEdit && m_state != DatasetState::dsInsert)
        throw DorvaneError(QStringLiteral("Dataset not in edit or insert mode"));
    m_edit.at(size_t(field)) = std::move(value);
    m_changed.at(size_t(field)) = true;
    m_modified = true;
    Q_EMIT RecordChanged();
}

void Query::Cancel()
{
    if (m_state == DatasetState::dsEdit) {
        m_state = DatasetState::dsBrowse;
        m_edit.clear();
        m_modified = false;
        Q_EMIT StateChanged();
        Q_EMIT RecordChanged();
    } else if (m_state == DatasetState::dsInsert) {
        m_state = DatasetState::dsBrowse;
        m_edit.clear();
        m_modified = false;
        m_order.erase(m_order.begin() + m_pos);
        m_pos = qMax(0, qMin(m_pos, RecordCount() - 1));
        m_bof = m_eof = m_order.empty();
        Q_EMIT LayoutChanged();
        Q_EMIT StateChanged();
        if (!m_order.empty())
            Q_EMIT AfterScroll();
    }
}

void Query::ensureBrowseForMove()
{
    if (m_state == DatasetState::dsEdit || m_state == DatasetState::dsInsert) {
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void Query::Post()
{
    if (m_state != DatasetState::dsEdit && m_state != DatasetState::dsInsert)
        return;
    const bool inserting = m_state == DatasetState::dsInsert;
    if (!inserting && !m_modified) {
        Cancel();
        return;
    }
    try {
        writeBack(inserting ? UpdateKind::ukInsert : UpdateKind::ukModify);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnPostError);
    }
    const RowId row = m_order[size_t(m_pos)];
    m_store.replace(row, m_edit);
    if (inserting) {
        // Keep the server's order in step: the new row goes where it was inserted.
        const size_t at = std::min(m_serverOrder.size(), size_t(m_pos));
        m_serverOrder.insert(m_serverOrder.begin() + qsizetype(at), row);
    }
    m_state = DatasetState::dsBrowse;
    m_edit.clear();
    m_modified = false;
    try {
        rereadRow(row, false);
    } catch (const DatabaseError &) {
        // The row is saved; showing the stored values is a nicety that can fail.
    }
    Q_EMIT StateChanged();
    Q_EMIT RecordChanged();
}

void Query::Delete()
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (m_state == DatasetState::dsInsert) {
        Cancel();
        return;
    }
    if (m_state == DatasetState::dsEdit)
        Cancel();
    try {
        if (m_order.empty())
            throw DatabaseError(QStringLiteral("Cannot delete: the result holds no record"), 0);
        if (!CanModify())
            throw DatabaseError(m_target && !m_target->refusal.isEmpty() ? m_target->refusal
                                    : QStringLiteral("Cannot modify a read-only dataset"), 0);
        writeBack(UpdateKind::ukDelete);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnDeleteError);
    }
    const RowId row = m_order[size_t(m_pos)];
    m_order.erase(m_order.begin() + m_pos);
    m_serverOrder.erase(std::remove(m_serverOrder.begin(), m_serverOrder.end(), row), m_serverOrder.end());
    m_pos = qMax(0, qMin(m_pos, RecordCount() - 1));
    m_bof = m_eof = m_order.empty();
    Q_EMIT LayoutChanged();
    if (!m_order.empty())
        Q_EMIT AfterScroll();
}

void Query::writeBack(UpdateKind kind)
{
    resolveWriteTarget();
    const WriteTarget &t = *m_target;
    if (t.keyKind == WriteTarget::KeyKind::None)
        throw DatabaseError(t.refusal, 0);
    const RowId row = m_order[size_t(m_pos)];
    const bool noKey = t.keyKind == WriteTarget::KeyKind::AllColumns;
    auto column = [&](int f) { return QuoteIdent(m_fields[size_t(f)]->m_column).toUtf8(); };
    auto isBinary = [&](int f) { return m_fields[size_t(f)]->m_binary; };

    StatementParams params;
    QByteArray sql;
    QByteArray where;
    StatementParams whereParams;
    for (int f : t.keyFields) {
        if (!where.isEmpty())
            where += " AND ";
        // FLOAT values travel rounded as text; compare them the same way.
        const bool asText = m_fields[size_t(f)]->m_mysqlType == MYSQL_TYPE_FLOAT;
        where += asText ? "CAST(" + column(f) + " AS CHAR) <=> ?" : column(f) + " <=> ?";
        whereParams.emplace_back(m_store.copy(row, f), isBinary(f));
    }
    if (where.isEmpty())
        where = "1";

    if (kind == UpdateKind::ukModify) {
        QByteArray set;
        for (int f : t.tableFields) {
            if (!UpdateAllFields && !m_changed[size_t(f)])
                continue;
            if (!set.isEmpty())
                set += ", ";
            set += column(f) + " = ?";
            params.emplace_back(m_edit[size_t(f)], isBinary(f));
        }
        for (size_t f = 0; f < m_fields.size(); ++f)
            if (m_changed[f] && !t.belongs(int(f)))
                throw DatabaseError(QStringLiteral("Field %1 cannot be modified").arg(m_fields[f]->m_name), 0);
        if (set.isEmpty())
            return;
        sql = "UPDATE " + t.qualifiedName().toUtf8() + " SET " + set + " WHERE " + where;
        params.insert(params.end(), whereParams.begin(), whereParams.end());
    } else if (kind == UpdateKind::ukDelete) {
        sql = "DELETE FROM " + t.qualifiedName().toUtf8() + " WHERE " + where;
        params = whereParams;
    } else {
        QByteArray columns, marks;
        for (int f : t.tableFields) {
            if (!m_changed[size_t(f)])
                continue;
            if (!columns.isEmpty()) {
                columns += ", ";
                marks += ", ";
            }
            columns += column(f);
            marks += '?';
            params.emplace_back(m_edit[size_t(f)], isBinary(f));
        }
        sql = "INSERT INTO " + t.qualifiedName().toUtf8() + " (" + columns + ") VALUES (" + marks + ")";
    }

    m_connection->ensureAlive(this, ConnLostCause::clApply);
    if (noKey && kind != UpdateKind::ukInsert) {
        // Without a key, first make sure the values name exactly one row, so that
        // a refused save changes nothing; then bound the statement to that row.
        qint64 found = 0;
        QByteArray count = "SELECT COUNT(*) FROM " + t.qualifiedName().toUtf8() + " WHERE " + where;
        m_connection->run(this, ConnLostCause::clApply, true, [&](st_mysql *db) {
            // The count reads through a prepared statement with the same parameters.
            MYSQL_STMT *stmt = mysql_stmt_init(db);
            struct Close { MYSQL_STMT *s; ~Close() { mysql_stmt_close(s); } } guard{stmt};
            BoundParams bound(whereParams);
            long long value = 0;
            MYSQL_BIND out;
            std::memset(&out, 0, sizeof out);
            out.buffer_type = MYSQL_TYPE_LONGLONG;
            out.buffer = &value;
            auto fail = [&] {
                throw DatabaseError(QString::fromUtf8(mysql_stmt_error(stmt)), int(mysql_stmt_errno(stmt)));
            };
            if (mysql_stmt_prepare(stmt, count.constData(), (unsigned long)count.size()) != 0)
                fail();
            bound.attach(stmt, whereParams);
            if (mysql_stmt_execute(stmt) != 0 || mysql_stmt_bind_result(stmt, &out) != 0
                || mysql_stmt_fetch(stmt) != 0)
                fail();
            found = value;
        });
        if (found != 1)
            throw DatabaseError(recordsError(found), 0);
        sql += " LIMIT 1";
    }

    StatementResult result;
    m_connection->run(this, ConnLostCause::clApply, false, [&](st_mysql *db) {
        result = runPrepared(*m_connection, db, sql, params);
    });
    if (kind != UpdateKind::ukInsert && result.affected != 1)
        throw DatabaseError(recordsError(result.affected), 0);
    if (kind == UpdateKind::ukInsert && t.autoIncrementField >= 0 && result.insertId != 0
        && !m_edit[size_t(t.autoIncrementField)])
        m_edit[size_t(t.autoIncrementField)] = QByteArray::number(result.insertId);
}

void Query::rereadRow(RowId row, bool raiseWhenMissing)
{
    resolveWriteTarget();
    const WriteTarget &t = *m_target;
    if (t.keyKind != WriteTarget::KeyKind::Primary && t.keyKind != WriteTarget::KeyKind::Unique
        && !raiseWhenMissing)
        return; // without a key a row cannot be told from its twins
    if (t.keyKind == WriteTarget::KeyKind::None || t.tableFields.empty())
        throw DatabaseError(t.refusal.isEmpty() ? QStringLiteral("The record cannot be read again") : t.refusal, 0);

    // Large values come back as their digest: one the layer already holds is
    // kept, so reading a row again after saving a large value costs no copy.
    std::vector<bool> digested(t.tableFields.size(), false);
    auto selectList = [&](const std::vector<bool> &asDigest, const std::vector<bool> &wanted) {
        QByteArray select;
        for (size_t k = 0; k < t.tableFields.size(); ++k) {
            if (!wanted[k])
                continue;
            if (!select.isEmpty())
                select += ", ";
            const Field &f = *m_fields[size_t(t.tableFields[k])];
            const QByteArray col = QuoteIdent(f.m_column).toUtf8();
            if (!asDigest[k])
                select += col;
            else // text arrives in the session's character set; hash what would arrive
                select += f.m_binary ? "SHA2(" + col + ", 256)" : "SHA2(CONVERT(" + col + " USING utf8mb4), 256)";
        }
        return select;
    };
    for (size_t k = 0; k < t.tableFields.size(); ++k)
        digested[k] = m_store.isLarge(row, t.tableFields[k]);
    auto fetch = [&](const QByteArray &select) {
        std::vector<std::vector<std::optional<QByteArray>>> rows;
        m_connection->run(this, ConnLostCause::clRefresh, true, [&](st_mysql *db) {
            QByteArray where;
            for (int f : t.keyFields) {
                if (!where.isEmpty())
                    where += " AND ";
                const auto value = m_store.copy(row, f);
                const QByteArray col = QuoteIdent(m_fields[size_t(f)]->m_column).toUtf8();
                const QByteArray lhs = m_fields[size_t(f)]->m_mysqlType == MYSQL_TYPE_FLOAT
                                           ? "CAST(" + col + " AS CHAR)" : col;
                where += lhs + " <=> " + (value ? SqlLiteral(db, *value, m_fields[size_t(f)]->m_binary) : "NULL");
            }
            rows = selectRows(*m_connection, db, "SELECT " + select + " FROM " + t.qualifiedName().toUtf8()
                                                     + " WHERE " + where + " LIMIT 2");
        });
        return rows;
    };
    const auto rows = fetch(selectList(digested, std::vector<bool>(t.tableFields.size(), true)));
    if (rows.size() != 1) {
        if (raiseWhenMissing)
            throw DatabaseError(QStringLiteral("Refresh failed. Found %1 records").arg(rows.size()), 0);
        return;
    }
    std::vector<std::optional<QByteArray>> values(m_fields.size());
    for (size_t i = 0; i < m_fields.size(); ++i)
        values[i] = m_store.copy(row, int(i));
    std::vector<bool> stale(t.tableFields.size(), false);
    bool anyStale = false;
    for (size_t k = 0; k < t.tableFields.size(); ++k) {
        auto &value = values[size_t(t.tableFields[k])];
        if (!digested[k]) {
            value = rows[0][k];
        } else if (!rows[0][k]) {
            value.reset(); // NULL now
        } else if (m_store.digest(row, t.tableFields[k]).toHex() != rows[0][k]->toLower()) {
            stale[k] = anyStale = true;
        }
    }
    if (anyStale) {
        // Changed on the server since: read those values whole.
        const auto whole = fetch(selectList(std::vector<bool>(t.tableFields.size(), false), stale));
        if (whole.size() == 1) {
            size_t at = 0;
            for (size_t k = 0; k < t.tableFields.size(); ++k)
                if (stale[k])
                    values[size_t(t.tableFields[k])] = whole[0][at++];
        }
    }
    m_store.replace(row, values);
}

void Query::RefreshRecord()
{
    if (!m_active || m_order.empty())
        return;
    if (m_state == DatasetState::dsInsert)
        return;
    if (m_state == DatasetState::dsEdit)
        Cancel();
    rereadRow(m_order[size_t(m_pos)], true);
    Q_EMIT RecordChanged();
}

void Query::Refresh()
{
    if (!m_active)
        return;
    ensureBrowseForMove();
    // Remember the record by its key, or by all its values without one.
    resolveWriteTarget();
    std::vector<int> fields = m_target && !m_target->keyFields.empty() ? m_target->keyFields : std::vector<int>();
    if (fields.empty())
        for (int i = 0; i < FieldCount(); ++i)
            fields.push_back(i);
    std::vector<std::optional<QByteArray>> remembered;
    if (!m_order.empty())
        for (int f : fields)
            remembered.push_back(m_store.copy(m_order[size_t(m_pos)], f));
    Execute();
    if (remembered.empty() || m_order.empty())
        return;
    for (size_t p = 0; p < m_order.size(); ++p) {
        bool same = true;
        for (size_t k = 0; k < fields.size() && same; ++k)
            same = fields[k] < FieldCount() && m_store.copy(m_order[p], fields[k]) == remembered[k];
        if (same) {
            moveTo(int(p));
            return;
        }
    }
}

} // namespace dac
