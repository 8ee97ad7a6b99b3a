/*
 * Finds the table a result's fields come from, decides which of its columns name a row, and builds
 * the SQL conditions that do so. The target of a save comes from targetOfChanges(), which accepts
 * changes to one table only; writeTarget() reads that table's keys from the server and keeps the
 * answer in m_targets for later calls. NamingCondition() compares with <=>, so a NULL can name a
 * row too, and hands one value per condition to the sink, so parameters follow the order of the
 * conditions.
 */
#include "dac/WriteTarget.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"

#include <mysql.h>

#include <algorithm>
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

namespace {

bool isNumberText(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    // Looks at the characters alone: 1.5e3 and -2 pass, while nan or 1,5 go to the server as text.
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
    // Overflow clears ok as well: 18446744073709551615 passes as Unsigned but not as Signed, where
    // it is sent as text, untrimmed.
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
    // exactText matters for text columns only; the other kinds compare the same way with or
    // without it.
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
    // A FLOAT of 0.1 compared as a number is widened to about 0.10000000149 and does not equal
    // 0.1, so the column is compared as text.
    case ValueKind::Float:
        // The server shows a FLOAT rounded to six digits; the value as shown is all the row tells.
        return "CAST(" + column + " AS CHAR) <=> " + sink({value, SqlParam::Type::Text});
    case ValueKind::Bytes:
        return column + " <=> " + sink({value, SqlParam::Type::Bytes});
    case ValueKind::Text:
        if (exactText) // the very characters the server sent, in the session's character set
            return "CAST(CONVERT(" + column + " USING utf8mb4) AS BINARY) <=> " + sink({value, SqlParam::Type::Bytes});
        // Compared by the column's own collation, under which a unique key is unique, and without
        // a function around the column, so that the server can use its index.
        return column + " <=> " + sink({value, SqlParam::Type::Text});
    default: // doubles (sent in full) and temporal values, converted by the server to the column's type
        return column + " <=> " + sink({value, SqlParam::Type::Text});
    }
}

// With asSent the values come from the edit buffer, else from the row as read. An empty field list
// gives "1", which holds for each row.
QByteArray Query::rowCondition(const std::vector<int> &fields, RowId row, bool asSent, bool exactText,
                               const ParamSink &sink) const
{
    QByteArray where;
    for (int f : fields) {
        if (!where.isEmpty())
            where += " AND ";
        where += NamingCondition(*m_fields[size_t(f)], asSent ? m_buffer.value(f) : rowValue(row, f), exactText,
                                 sink);
    }
    return where.isEmpty() ? QByteArray("1") : where;
}

QByteArray DigestExpr(const QString &column, bool binary)
{
    // SHA2 returns lowercase hexadecimal digits, so the value compared must be the digest as hex,
    // not raw. Text is hashed as utf8mb4: é in a latin1 column is stored as E9 but hashed as C3
    // A9.
    const QByteArray col = QuoteIdent(column).toUtf8();
    return binary ? "SHA2(" + col + ", 256)" : "SHA2(CONVERT(" + col + " USING utf8mb4), 256)";
}


bool Query::CanModify() const
{
    // Rows of a base table or a view can be written; how a row is named is
    // read from the server only when a write needs it.
    if (!m_active)
        return false;
    // One field from a table column is enough; a computed one beside it does no harm, and
    // targetOfChanges() refuses a change to it.
    for (const auto &f : m_fields)
        if (!f->m_db.isEmpty() && !f->m_table.isEmpty() && !f->m_column.isEmpty())
            return true;
    return false;
}

WriteTarget &Query::writeTarget(const Field &field)
{
    // The alias is part of the match, so that in a self-join each side gets its own target.
    for (const auto &known : m_targets)
        if (known->database == field.m_db && known->table == field.m_table && known->alias == field.m_alias)
            return *known;
    auto made = std::make_unique<WriteTarget>();
    // t refers to the object that `made` owns, so it stays valid when the pointer moves into
    // m_targets and when that list grows.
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
    // The map sorts by name; this list keeps the order in which the server lists the keys, which
    // decides among several usable unique keys.
    std::vector<QString> keyOrder;
    // A lost connection is passed on before the target is stored, so the next call asks again.
    // Another database error leaves no keys, and the target is kept with all its columns naming
    // the row.
    try {
        m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
            keys.clear();
            keyOrder.clear();
            const auto rows = s.select("SHOW KEYS FROM " + t.qualifiedName().toUtf8());
            for (const auto &r : rows) {
                if (r.size() < 10 || !r[2] || !r[4])
                    continue;
                const QString name = QString::fromUtf8(*r[2]);
                if (!keys.count(name))
                    keyOrder.push_back(name);
                Key &k = keys[name];
                k.unique = r[1] && *r[1] == "0";
                k.columns[r[3] ? r[3]->toInt() : 0] = QString::fromUtf8(*r[4]);
                // One nullable column rules the key out: a unique key admits several rows with
                // NULL, so it could name more than one.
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
        // A key counts only if the result shows all its columns: with key (a, b) and only a
        // selected, the list comes back empty.
        for (const auto &[seq, column] : k.columns) {
            const int f = fieldOfColumn(column);
            if (f < 0)
                return std::vector<int>();
            fields.push_back(f);
        }
        return fields;
    };
    // The fallback, replaced by the primary key if the result holds it, else by the first unique
    // key without nullable columns that it holds.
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

QString NoTableRefusal()
{
    return QStringLiteral("The result has no columns of a table and cannot be changed");
}

namespace {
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

std::vector<WriteTarget *> Query::recordTargets()
{
    std::vector<WriteTarget *> targets;
    for (const auto &f : m_fields) {
        if (!hasBaseTable(*f))
            continue;
        // Fields of one table get the same object from writeTarget(), so comparing pointers is
        // enough to list each table once.
        WriteTarget *t = &writeTarget(*f);
        if (t->keyKind != WriteTarget::KeyKind::None && std::find(targets.begin(), targets.end(), t) == targets.end())
            targets.push_back(t);
    }
    return targets;
}

std::vector<Query::RecordSource> Query::RecordSources()
{
    std::vector<RecordSource> sources;
    if (!m_active || m_rows.empty())
        return sources;
    const RowId row = m_rows[size_t(m_cursor.pos())];
    for (const WriteTarget *t : recordTargets())
        sources.push_back({t->qualifiedName(),
                           t->keyed() ? keyText(*t, row) : QStringLiteral("holding the values shown")});
    return sources;
}

WriteTarget &Query::targetOfChanges(UpdateKind kind)
{
    // Each changed field goes to the table it comes from; a save writes one table.
    std::vector<const Field *> tables; // one field of each table written
    // A deletion looks at no changed fields, so it goes to the first table of the result, as does
    // a save without changes.
    if (kind != UpdateKind::ukDelete) {
        for (size_t f = 0; f < m_fields.size(); ++f) {
            if (!m_buffer.changed(f))
                continue;
            const Field &field = *m_fields[f];
            if (!hasBaseTable(field))
                throw DatabaseError(QStringLiteral("Field %1 cannot be modified").arg(field.m_name), 0);
            // These are the three names writeTarget() compares: changes to both sides of a
            // self-join count as two tables and are refused.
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
    throw DatabaseError(NoTableRefusal(), 0);
}

} // namespace dac
