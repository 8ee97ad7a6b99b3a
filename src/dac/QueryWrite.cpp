#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QScopeGuard>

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

bool isNumberText(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            return false;
    return true;
}

// A number parameter when the text is one, else the text itself (the server then decides).
SqlParam numberParam(const std::optional<QByteArray> &value, SqlParam::Type type)
{
    if (!value)
        return {std::nullopt, type};
    bool ok = false;
    const QByteArray digits = value->trimmed();
    if (type == SqlParam::Type::Signed)
        (void)digits.toLongLong(&ok);
    else if (type == SqlParam::Type::Unsigned)
        (void)digits.toULongLong(&ok);
    else
        ok = isNumberText(digits);
    return ok ? SqlParam{digits, type} : SqlParam{value, SqlParam::Type::Text};
}

} // namespace

SqlParam ValueParam(const Field &field, const std::optional<QByteArray> &value)
{
    switch (field.Kind()) {
    case ValueKind::Bit: // held as its bytes, written as its number
        return {value ? std::optional<QByteArray>(QByteArray::number(BitValue(*value))) : std::nullopt,
                SqlParam::Type::Unsigned};
    case ValueKind::Bytes:
        return {value, SqlParam::Type::Bytes};
    default:
        return {value, SqlParam::Type::Text};
    }
}

QByteArray NamingCondition(const Field &field, const std::optional<QByteArray> &value, bool exactText,
                           const ParamSink &sink)
{
    const QByteArray column = QuoteIdent(field.SourceColumn()).toUtf8();
    switch (field.Kind()) {
    case ValueKind::Signed:
        return column + " <=> " + sink(numberParam(value, SqlParam::Type::Signed));
    case ValueKind::Unsigned:
        return column + " <=> " + sink(numberParam(value, SqlParam::Type::Unsigned));
    case ValueKind::Decimal:
        return column + " <=> " + sink(numberParam(value, SqlParam::Type::Decimal));
    case ValueKind::Bit:
        return column + " <=> " + sink(ValueParam(field, value));
    case ValueKind::Float:
        // The server shows a FLOAT rounded to six digits; the value as shown is all the row tells.
        return "CAST(" + column + " AS CHAR) <=> " + sink({value, SqlParam::Type::Text});
    case ValueKind::Bytes:
        return column + " <=> " + sink({value, SqlParam::Type::Bytes});
    case ValueKind::Text:
        if (exactText) // the very characters the server sent, in the session's character set
            return "CAST(CONVERT(" + column + " USING utf8mb4) AS BINARY) <=> " + sink({value, SqlParam::Type::Bytes});
        return column + " <=> " + sink({value, SqlParam::Type::Text});
    default: // doubles (sent in full) and temporal values, converted by the server to the column's type
        return column + " <=> " + sink({value, SqlParam::Type::Text});
    }
}

QByteArray Query::rowCondition(const std::vector<int> &fields, RowId row, bool asSent, bool exactText,
                               const ParamSink &sink) const
{
    QByteArray where;
    for (int f : fields) {
        if (!where.isEmpty())
            where += " AND ";
        where += NamingCondition(*m_fields[size_t(f)], asSent ? m_edit[size_t(f)] : m_store.copy(row, f), exactText,
                                 sink);
    }
    return where.isEmpty() ? QByteArray("1") : where;
}

QByteArray InlineParam(st_mysql *db, const SqlParam &param)
{
    if (!param.value)
        return "NULL";
    switch (param.type) {
    case SqlParam::Type::Bytes:
        return SqlLiteral(db, *param.value, true);
    case SqlParam::Type::Text:
        return SqlLiteral(db, *param.value, false);
    default: // digits checked when the parameter was made
        return *param.value;
    }
}

namespace {

// Values above the inline limit go as long data, in chunks well below any
// server's packet limit (1 MiB at the least in practice), so that a value too
// large for the server fails with its error and the session stays.
constexpr qsizetype kInlineLimit = 64 * 1024;
constexpr unsigned long kLongDataChunk = 256 * 1024;

using StatementParams = std::vector<SqlParam>;

// Binds for a prepared statement: text as strings, bytes as blobs, numbers as
// numbers, nulls as NULL. Values over the inline limit are sent as long data.
struct BoundParams
{
    std::vector<MYSQL_BIND> binds;
    std::vector<my_bool> nulls;
    std::vector<unsigned long> lengths;
    std::vector<long long> numbers;

    explicit BoundParams(const StatementParams &params)
        : binds(params.size()), nulls(params.size()), lengths(params.size()), numbers(params.size())
    {
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND &b = binds[i];
            std::memset(&b, 0, sizeof b);
            const SqlParam &p = params[i];
            nulls[i] = !p.value.has_value();
            b.is_null = &nulls[i];
            switch (p.type) {
            case SqlParam::Type::Signed:
            case SqlParam::Type::Unsigned:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.is_unsigned = p.type == SqlParam::Type::Unsigned;
                if (p.value)
                    numbers[i] = b.is_unsigned ? (long long)p.value->toULongLong() : p.value->toLongLong();
                b.buffer = &numbers[i];
                continue;
            case SqlParam::Type::Decimal:
                b.buffer_type = MYSQL_TYPE_NEWDECIMAL;
                break;
            case SqlParam::Type::Bytes:
                b.buffer_type = MYSQL_TYPE_LONG_BLOB;
                break;
            case SqlParam::Type::Text:
                b.buffer_type = MYSQL_TYPE_STRING;
                break;
            }
            if (p.value && p.value->size() <= kInlineLimit) {
                b.buffer = const_cast<char *>(p.value->constData());
                lengths[i] = (unsigned long)p.value->size();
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
            const auto &value = params[i].value;
            if (!value || value->size() <= kInlineLimit || binds[i].buffer_type == MYSQL_TYPE_LONGLONG)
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
    long long firstValue = 0; // of a statement that returns one number
};

// Runs a prepared statement; big values go in chunks as long data, so a value
// over the server's packet limit fails with the server's error instead of
// ending the session. `executing` turns true once the statement may have run.
StatementResult runPrepared(Connection &c, MYSQL *db, const QByteArray &sql, const StatementParams &params,
                            bool &executing, bool readsNumber = false)
{
    MYSQL_STMT *stmt = mysql_stmt_init(db);
    if (!stmt)
        c.raise(db);
    const auto close = qScopeGuard([stmt] { mysql_stmt_close(stmt); });
    auto fail = [&] {
        throw DatabaseError(QString::fromUtf8(mysql_stmt_error(stmt)), int(mysql_stmt_errno(stmt)));
    };
    if (mysql_stmt_prepare(stmt, sql.constData(), (unsigned long)sql.size()) != 0)
        fail();
    BoundParams bound(params);
    bound.attach(stmt, params);
    executing = true;
    if (mysql_stmt_execute(stmt) != 0)
        fail();
    StatementResult result{qint64(mysql_stmt_affected_rows(stmt)), quint64(mysql_stmt_insert_id(stmt)), 0};
    if (readsNumber) {
        MYSQL_BIND out;
        std::memset(&out, 0, sizeof out);
        out.buffer_type = MYSQL_TYPE_LONGLONG;
        out.buffer = &result.firstValue;
        if (mysql_stmt_bind_result(stmt, &out) != 0 || mysql_stmt_fetch(stmt) != 0)
            fail();
    }
    return result;
}

// A sink that collects parameters for a prepared statement.
ParamSink collect(StatementParams &params)
{
    return [&params](const SqlParam &p) {
        params.push_back(p);
        return QByteArray("?");
    };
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

WriteTarget &Query::writeTarget(const Field &field)
{
    for (const auto &known : m_targets)
        if (known->database == field.m_db && known->table == field.m_table && known->alias == field.m_alias)
            return *known;
    auto made = std::make_unique<WriteTarget>();
    WriteTarget &t = *made;
    t.database = field.m_db;
    t.table = field.m_table;
    t.alias = field.m_alias;
    for (const auto &f : m_fields) {
        if (f->m_db != t.database || f->m_table != t.table || f->m_alias != t.alias || f->m_column.isEmpty())
            continue;
        t.tableFields.push_back(f->m_index);
        if (f->m_autoIncrement)
            t.autoIncrementField = f->m_index;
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
            const auto rows = SelectRows(*m_connection, db, "SHOW KEYS FROM " + t.qualifiedName().toUtf8());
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
    t.keyKind = WriteTarget::KeyKind::AllColumns;
    t.keyFields = t.tableFields;
    if (auto it = keys.find(QStringLiteral("PRIMARY")); it != keys.end()) {
        if (auto fields = keyFields(it->second); !fields.empty()) {
            t.keyKind = WriteTarget::KeyKind::Primary;
            t.keyFields = fields;
        }
    }
    for (const QString &name : keyOrder) {
        const Key &k = keys[name];
        if (t.keyKind != WriteTarget::KeyKind::AllColumns || name == u"PRIMARY" || !k.unique || !k.notNull)
            continue;
        if (auto fields = keyFields(k); !fields.empty()) {
            t.keyKind = WriteTarget::KeyKind::Unique;
            t.keyFields = fields;
        }
    }
    m_targets.push_back(std::move(made));
    return t;
}

namespace {
const QString kNoTable = QStringLiteral("The result has no columns of a table and cannot be changed");

bool hasBaseTable(const Field &f)
{
    return !f.SourceDatabase().isEmpty() && !f.SourceTable().isEmpty() && !f.SourceColumn().isEmpty();
}
} // namespace

WriteTarget *Query::primaryTarget()
{
    for (const auto &f : m_fields)
        if (hasBaseTable(*f))
            return &writeTarget(*f);
    return nullptr;
}

WriteTarget &Query::targetOfChanges(UpdateKind kind)
{
    // Each changed field goes to the table it comes from; a save writes one table.
    std::vector<const Field *> tables; // one field of each table written
    if (kind != UpdateKind::ukDelete) {
        for (size_t f = 0; f < m_fields.size(); ++f) {
            if (!m_changed[f])
                continue;
            const Field &field = *m_fields[f];
            if (!hasBaseTable(field))
                throw DatabaseError(QStringLiteral("Field %1 cannot be modified").arg(field.m_name), 0);
            if (std::none_of(tables.begin(), tables.end(), [&](const Field *o) {
                    return o->m_db == field.m_db && o->m_table == field.m_table && o->m_alias == field.m_alias;
                }))
                tables.push_back(&field);
        }
    }
    if (tables.size() > 1) {
        QStringList names;
        for (const Field *f : tables)
            names << QuoteIdent(f->m_alias.isEmpty() ? f->m_table : f->m_alias);
        throw DatabaseError(QStringLiteral("The record cannot be saved: the changed columns belong to more than one "
                                           "table (%1). Change and save the columns of one table at a time.")
                                .arg(names.join(QStringLiteral(", "))),
                            0);
    }
    if (!tables.empty())
        return writeTarget(*tables[0]);
    if (WriteTarget *t = primaryTarget())
        return *t;
    throw DatabaseError(kNoTable, 0);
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
    if (isEditing())
        return;
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    try {
        if (m_order.empty())
            throw DatabaseError(QStringLiteral("Cannot edit: the result holds no record"), 0);
        if (!CanModify())
            throw DatabaseError(kNoTable, 0);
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
        failRecordOp(DatabaseError(kNoTable, 0), OnEditError);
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
    if (!isEditing())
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
        Q_EMIT AfterScroll(); // also when no record is left: the record status follows
    }
}

void Query::ensureBrowseForMove()
{
    if (isEditing()) {
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void Query::failLostWrite(const LostWriteError &error,
                          const std::function<void(Query &, const DatabaseError &, DataAction &)> &handler)
{
    if (!error.readAgain())
        failRecordOp(error, handler);
    // Keeping the record could send it a second time: leave it, and read the result again.
    QString message = error.message();
    if (isEditing())
        Cancel();
    try {
        Refresh();
    } catch (const DatabaseError &e) {
        message += QStringLiteral("\nReading the result again failed: ") + e.message();
    }
    failRecordOp(LostWriteError(message, error.code(), true, error.values()), handler);
}

void Query::Post()
{
    if (!isEditing())
        return;
    const bool inserting = m_state == DatasetState::dsInsert;
    if (!inserting && !m_modified) {
        Cancel();
        return;
    }
    try {
        writeBack(inserting ? UpdateKind::ukInsert : UpdateKind::ukModify);
    } catch (const LostWriteError &e) {
        failLostWrite(e, OnPostError);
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
    std::vector<bool> changed = std::move(m_changed);
    m_state = DatasetState::dsBrowse;
    m_edit.clear();
    m_changed.clear();
    m_modified = false;
    try {
        // The tables the save wrote: the server may have set values of its own.
        for (const auto &t : m_targets)
            for (int f : t->tableFields)
                if (UpdateAllFields || inserting || changed[size_t(f)]) {
                    rereadRow(*t, row, false);
                    break;
                }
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
            throw DatabaseError(kNoTable, 0);
        writeBack(UpdateKind::ukDelete);
    } catch (const LostWriteError &e) {
        failLostWrite(e, OnDeleteError);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnDeleteError);
    }
    const RowId row = m_order[size_t(m_pos)];
    m_order.erase(m_order.begin() + m_pos);
    m_serverOrder.erase(std::remove(m_serverOrder.begin(), m_serverOrder.end(), row), m_serverOrder.end());
    m_pos = qMax(0, qMin(m_pos, RecordCount() - 1));
    m_bof = m_eof = m_order.empty();
    Q_EMIT LayoutChanged();
    Q_EMIT AfterScroll(); // also when no record is left: the record status follows
}

namespace {

// What the user was doing, for the messages about a lost connection.
QString lostWhile(UpdateKind kind)
{
    switch (kind) {
    case UpdateKind::ukInsert:
        return QStringLiteral("The connection to the server was lost while the new record was being saved");
    case UpdateKind::ukDelete:
        return QStringLiteral("The connection to the server was lost while the record was being deleted");
    default:
        return QStringLiteral("The connection to the server was lost while the record was being saved");
    }
}

QString outcome(UpdateKind kind)
{
    return kind == UpdateKind::ukDelete ? QStringLiteral("deleted it") : QStringLiteral("stored it");
}

} // namespace

qint64 Query::countRows(const WriteTarget &t, const QByteArray &where, const StatementParams &params)
{
    qint64 found = 0;
    const QByteArray sql = "SELECT COUNT(*) FROM " + t.qualifiedName().toUtf8() + " WHERE " + where;
    m_connection->run(this, ConnLostCause::clApply, true, [&](st_mysql *db) {
        bool executing = false;
        found = runPrepared(*m_connection, db, sql, params, executing, true).firstValue;
    });
    return found;
}

Query::Fate Query::fateAfterLoss(UpdateKind kind, const WriteTarget &t, RowId row, const std::vector<int> &written)
{
    // The lost session may still be running the statement; only once it has
    // ended is what the server holds final.
    if (!m_connection->EndLostSession())
        return Fate::Unknown;
    const bool noKey = t.keyKind == WriteTarget::KeyKind::AllColumns;
    // Rows named by the key (or every column) and holding the written values, as read or as sent.
    auto count = [&](bool sent, bool withWritten) {
        StatementParams params;
        std::vector<int> fields = t.keyFields;
        if (withWritten)
            for (int f : written)
                if (std::find(fields.begin(), fields.end(), f) == fields.end())
                    fields.push_back(f);
        const QByteArray where = rowCondition(fields, row, sent, noKey || withWritten, collect(params));
        return countRows(t, where, params);
    };
    switch (kind) {
    case UpdateKind::ukDelete:
        return count(false, false) == 0 ? Fate::Done : Fate::NotDone;
    case UpdateKind::ukModify: {
        const qint64 asSent = count(true, true);
        const qint64 asRead = count(false, true);
        if (asSent > 0 && asRead == 0)
            return Fate::Done;
        if (asRead > 0 && asSent == 0)
            return Fate::NotDone;
        bool same = true; // a change to the same values: done either way
        for (int f : written)
            same = same && m_edit[size_t(f)] == m_store.copy(row, f);
        return asSent > 0 && same ? Fate::Done : Fate::Unknown;
    }
    case UpdateKind::ukInsert: {
        // Only a key the user gave tells whether the row is there.
        if (!t.keyed())
            return Fate::Unknown;
        for (int f : t.keyFields)
            if (!m_edit[size_t(f)])
                return Fate::Unknown;
        if (count(true, false) == 0)
            return Fate::NotDone;
        return count(true, true) > 0 ? Fate::Done : Fate::Unknown;
    }
    }
    return Fate::Unknown;
}

void Query::writeBack(UpdateKind kind)
{
    WriteTarget &t = targetOfChanges(kind);
    if (t.keyKind == WriteTarget::KeyKind::None)
        throw DatabaseError(t.refusal, 0);
    const RowId row = m_order[size_t(m_pos)];
    const bool noKey = t.keyKind == WriteTarget::KeyKind::AllColumns;
    auto column = [&](int f) { return QuoteIdent(m_fields[size_t(f)]->m_column).toUtf8(); };

    // The row as read, named by its key, or by every column without one.
    StatementParams whereParams;
    const QByteArray where = rowCondition(t.keyFields, row, false, noKey, collect(whereParams));

    // The fields written: each column once, the changed field first when a column is shown twice.
    std::vector<int> written;
    if (kind != UpdateKind::ukDelete) {
        std::vector<QString> columns;
        auto take = [&](bool changedOnes) {
            for (int f : t.tableFields) {
                const bool changed = m_changed[size_t(f)];
                if (changed != changedOnes || (kind == UpdateKind::ukInsert && !changed))
                    continue;
                if (!changed && !(UpdateAllFields && kind == UpdateKind::ukModify))
                    continue;
                const QString name = m_fields[size_t(f)]->m_column.toLower();
                if (std::find(columns.begin(), columns.end(), name) != columns.end())
                    continue;
                columns.push_back(name);
                written.push_back(f);
            }
        };
        take(true);
        take(false);
        std::sort(written.begin(), written.end());
    }

    StatementParams params;
    QByteArray sql;
    if (kind == UpdateKind::ukModify) {
        QByteArray set;
        for (int f : written) {
            if (!set.isEmpty())
                set += ", ";
            set += column(f) + " = ?";
            params.push_back(ValueParam(*m_fields[size_t(f)], m_edit[size_t(f)]));
        }
        if (set.isEmpty())
            return;
        sql = "UPDATE " + t.qualifiedName().toUtf8() + " SET " + set + " WHERE " + where;
        params.insert(params.end(), whereParams.begin(), whereParams.end());
    } else if (kind == UpdateKind::ukDelete) {
        sql = "DELETE FROM " + t.qualifiedName().toUtf8() + " WHERE " + where;
        params = whereParams;
    } else {
        QByteArray columns, marks;
        for (int f : written) {
            if (!columns.isEmpty()) {
                columns += ", ";
                marks += ", ";
            }
            columns += column(f);
            marks += '?';
            params.push_back(ValueParam(*m_fields[size_t(f)], m_edit[size_t(f)]));
        }
        sql = "INSERT INTO " + t.qualifiedName().toUtf8() + " (" + columns + ") VALUES (" + marks + ")";
    }

    m_connection->ensureAlive(this, ConnLostCause::clApply);
    if (noKey && kind != UpdateKind::ukInsert) {
        // Without a key, first make sure the values name exactly one row, so that
        // a refused save changes nothing; then bound the statement to that row.
        const qint64 found = countRows(t, where, whereParams);
        if (found != 1)
            throw DatabaseError(recordsError(found), 0);
        sql += " LIMIT 1";
    }

    // What the user typed, kept apart (shared, not copied): a closed session takes the edit buffer with it.
    const std::vector<std::optional<QByteArray>> sent = m_edit;
    auto typedText = [&] {
        QStringList typed;
        for (int f : written)
            typed << m_fields[size_t(f)]->m_name + QStringLiteral(": ") + ValueText(*m_fields[size_t(f)], sent[size_t(f)]);
        return typed.join(u'\n');
    };
    StatementResult result;
    for (int attempt = 0;; ++attempt) {
        bool executing = false;
        try {
            m_connection->run(this, ConnLostCause::clApply, false, [&](st_mysql *db) {
                executing = false;
                result = runPrepared(*m_connection, db, sql, params, executing);
            });
            break;
        } catch (const DatabaseError &e) {
            if (!IsConnectionLostError(unsigned(e.code())))
                throw;
            const QString cause = QStringLiteral(" (%1)").arg(e.message());
            const QString values = typedText();
            if (!m_active) // the session could not be made again, and the result went with it
                throw LostWriteError(lostWhile(kind)
                                         + QStringLiteral(" and could not be made again. The server may or may not "
                                                          "have %1. Your values (also on the clipboard):\n")
                                               .arg(outcome(kind))
                                         + values + cause,
                                     e.code(), false, values);
            if (!executing && attempt == 0)
                continue; // it never reached the server: this sending is its first
            const Fate fate = executing ? fateAfterLoss(kind, t, row, written) : Fate::NotDone;
            if (fate == Fate::Done)
                return; // the server has it; the record is saved
            if (fate == Fate::NotDone)
                throw LostWriteError(lostWhile(kind)
                                         + (kind == UpdateKind::ukDelete
                                                ? QStringLiteral(", and the server has not deleted it.")
                                                : QStringLiteral(", and the server has not stored it. The record is "
                                                                 "still being edited: Save stores it, Cancel drops "
                                                                 "the changes."))
                                         + cause,
                                     e.code(), false);
            throw LostWriteError(lostWhile(kind)
                                     + QStringLiteral(". The server may or may not have %1: the result has been read "
                                                      "again so that nothing is sent twice; check the record before "
                                                      "you save it again.")
                                           .arg(outcome(kind))
                                     + (kind == UpdateKind::ukDelete
                                            ? QString()
                                            : QStringLiteral(" Your values (also on the clipboard):\n") + values)
                                     + cause,
                                 e.code(), true, kind == UpdateKind::ukDelete ? QString() : values);
        }
    }
    if (kind != UpdateKind::ukInsert && result.affected != 1)
        throw DatabaseError(recordsError(result.affected), 0);
    if (kind == UpdateKind::ukInsert && t.autoIncrementField >= 0 && result.insertId != 0
        && !m_edit[size_t(t.autoIncrementField)])
        m_edit[size_t(t.autoIncrementField)] = QByteArray::number(result.insertId);
}

void Query::rereadRow(RowId row, bool raiseWhenMissing)
{
    WriteTarget *t = primaryTarget();
    if (!t)
        throw DatabaseError(kNoTable, 0);
    rereadRow(*t, row, raiseWhenMissing);
}

void Query::rereadRow(const WriteTarget &t, RowId row, bool raiseWhenMissing)
{
    if (!t.keyed() && !raiseWhenMissing)
        return; // without a key a row cannot be told from its twins
    if (t.keyKind == WriteTarget::KeyKind::None || t.tableFields.empty())
        throw DatabaseError(t.refusal.isEmpty() ? QStringLiteral("The record cannot be read again") : t.refusal, 0);
    const bool noKey = t.keyKind == WriteTarget::KeyKind::AllColumns;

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
            const QByteArray where = rowCondition(t.keyFields, row, false, noKey,
                                                  [db](const SqlParam &p) { return InlineParam(db, p); });
            rows = SelectRows(*m_connection, db, "SELECT " + select + " FROM " + t.qualifiedName().toUtf8()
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
    const WriteTarget *t = primaryTarget();
    std::vector<int> fields = t && !t->keyFields.empty() ? t->keyFields : std::vector<int>();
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
