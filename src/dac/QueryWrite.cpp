/*
 * Finds a row of the result again on the server by its key columns, to read it back, to hand a
 * record to its writer or to store one value in it. Reading back compares digests first and
 * fetches a large value whole only when its digest differs. Storing one value takes two calls:
 * AddressOf captures the table, the key and the digest at the cursor, and StoreValue later writes
 * by that address alone, so the cursor may have moved in between. StoreValue then looks for the
 * row among those held and refreshes it through rereadRow, which puts the result into the store.
 */
#include "dac/Connection.h"
#include "dac/PreparedStatement.h"
#include "dac/Query.h"
#include "dac/RecordWriter.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace dac {

QString Query::keyText(const WriteTarget &t, RowId row) const
{
    QStringList key;
    for (int f : t.keyFields)
        key << QuoteIdent(m_fields[size_t(f)]->m_column) + QStringLiteral(" = ")
                       + ValueText(*m_fields[size_t(f)], rowValue(row, f));
    return key.join(QStringLiteral(", "));
}

// The number comes from RecNo(), not from row, so the two agree when row is the record under the
// cursor. The key is added just for a keyed target, since otherwise it would not tell the row from
// its twins.
QString Query::recordName(const WriteTarget &t, RowId row) const
{
    const QString name = QStringLiteral("Record %1").arg(RecNo());
    return t.keyed() ? name + QStringLiteral(" (") + keyText(t, row) + u')' : name;
}

// Usable in messages even when the key cannot be had: with no target, or a failure while working
// it out, the plain number is returned and no DatabaseError leaves here. With no record at all the
// name is empty.
QString Query::CurrentRecordName()
{
    if (!m_active || m_rows.empty())
        return {};
    try {
        if (const WriteTarget *t = primaryTarget())
            return recordName(*t, m_rows[size_t(m_cursor.pos())]);
    } catch (const DatabaseError &) {
        // The table's key could not be read: the record goes by its number.
    }
    return QStringLiteral("Record %1").arg(RecNo());
}

// LIMIT 2 is enough to tell one match from several without reading them all: rereadRow accepts
// exactly one row, so a second one already settles it. The values are written into the text
// because the statement goes through Session::select, which is given no parameters.
QByteArray Query::rowSelect(Session &s, const WriteTarget &t, RowId row, const QByteArray &select,
                            bool exactText) const
{
    const QByteArray where = rowCondition(t.keyFields, row, false, exactText,
                                          [&s](const SqlParam &p) { return s.inlineParam(p); });
    return "SELECT " + select + " FROM " + t.qualifiedName().toUtf8() + " WHERE " + where + " LIMIT 2";
}

void Query::writeBack(UpdateKind kind, WriteTarget *deleteFrom)
{
    RecordWriter(*this).write(kind, deleteFrom);
}

// The functions handed over read through this query and the row number when they are called, so
// the result must be used while the query lives and before the store renumbers its rows. The third
// gives a SHA-256 digest for values read when shown and for large ones, and nothing for the rest.
RecordToWrite Query::recordToWrite(const WriteTarget &t, UpdateKind kind, RowId row) const
{
    return {t, kind, [this](int f) -> const Field & { return *m_fields[size_t(f)]; },
            [this, row](int f) { return rowValue(row, f); },
            [this, row](int f) -> std::optional<QByteArray> {
                if (isDeferred(f))
                    return QCryptographicHash::hash(rowValue(row, f).value_or(QByteArray()),
                                                    QCryptographicHash::Sha256);
                if (m_store.isLarge(row, f))
                    return m_store.digest(row, f);
                return std::nullopt;
            },
            m_buffer};
}

// Having no primary target raises an error here even when raiseWhenMissing is false; that flag
// covers a row that is not found.
void Query::rereadRow(RowId row, bool raiseWhenMissing)
{
    WriteTarget *t = primaryTarget();
    if (!t)
        throw DatabaseError(NoTableRefusal(), 0);
    rereadRow(*t, row, raiseWhenMissing);
}

// Without a key the row is looked up by all its columns, and just for a caller that wants an error
// when the match is not a single row. The row in the store is replaced at the very end, so an
// error or a missing row on the way leaves it as it was.
void Query::rereadRow(const WriteTarget &t, RowId row, bool raiseWhenMissing)
{
    if (!t.keyed() && !raiseWhenMissing)
        return; // without a key a row cannot be told from its twins
    if (t.keyKind == WriteTarget::KeyKind::None || t.tableFields.empty())
        throw DatabaseError(t.refusal.isEmpty() ? QStringLiteral("The record cannot be read again") : t.refusal, 0);
    const bool noKey = t.keyKind == WriteTarget::KeyKind::AllColumns;

    // Large values come back as their digest: one the layer already holds is
    // kept, so reading a row again after saving a large value costs no copy.
    // Values read when shown are compared only when held: the others are read
    // when the record shows them.
    const LargeValues *held = m_deferred.empty() ? nullptr : m_recent.peek(row);
    // Both lists run parallel to t.tableFields: k is a place in that list, not a field number.
    std::vector<bool> digested(t.tableFields.size(), false);
    std::vector<bool> wanted(t.tableFields.size(), true);
    // Columns that are not wanted are left out of the list, so a place in the row read is not k.
    // Whoever reads the result has to skip the same columns in the same order.
    auto selectList = [&](const std::vector<bool> &asDigest, const std::vector<bool> &wanted) {
        QByteArray select;
        for (size_t k = 0; k < t.tableFields.size(); ++k) {
            if (!wanted[k])
                continue;
            if (!select.isEmpty())
                select += ", ";
            const Field &f = *m_fields[size_t(t.tableFields[k])];
            select += asDigest[k] ? DigestExpr(f.m_column, f.m_binary) : QuoteIdent(f.m_column).toUtf8();
        }
        return select;
    };
    // For a small, a large and a deferred field with nothing held, digested becomes false, true,
    // true and wanted true, true, false: the small value and the large one's digest are read, the
    // deferred one is not.
    for (size_t k = 0; k < t.tableFields.size(); ++k) {
        const int f = t.tableFields[k];
        digested[k] = isDeferred(f) || m_store.isLarge(row, f);
        wanted[k] = !isDeferred(f) || held;
    }
    auto fetch = [&](const QByteArray &select) {
        std::vector<std::vector<std::optional<QByteArray>>> rows;
        m_connection->run(this, ConnLostCause::clRefresh, true, [&](Session &s) {
            rows = s.select(rowSelect(s, t, row, select, noKey));
        });
        return rows;
    };
    const auto rows = fetch(selectList(digested, wanted));
    // None means the row is gone or its key has changed; two means the condition does not name one
    // row.
    if (rows.size() != 1) {
        if (raiseWhenMissing)
            throw DatabaseError(QStringLiteral("Refresh failed. Found %1 records").arg(rows.size()), 0);
        return;
    }
    // Starts from what is held for all fields, because storeRow takes the whole row: fields that
    // do not belong to this target keep their values.
    std::vector<std::optional<QByteArray>> values(m_fields.size());
    for (size_t i = 0; i < m_fields.size(); ++i)
        values[i] = isDeferred(int(i)) ? (held ? held->values[size_t(m_slotOf[i])] : std::nullopt)
                                       : m_store.copy(row, int(i));
    // The digest of a value held: the store works it out once, a value read when shown here.
    auto digestOf = [&](int f) {
        if (!isDeferred(f))
            return m_store.digest(row, f);
        const auto &v = values[size_t(f)];
        return v ? QCryptographicHash::hash(*v, QCryptographicHash::Sha256) : QByteArray();
    };
    std::vector<bool> stale(t.tableFields.size(), false);
    bool anyStale = false;
    // Counts the columns read, not those of the target: with wanted true, false, true, the field
    // at k = 2 is found in rows[0][1].
    size_t at = 0;
    for (size_t k = 0; k < t.tableFields.size(); ++k) {
        if (!wanted[k])
            continue;
        const auto &read = rows[0][at++];
        auto &value = values[size_t(t.tableFields[k])];
        if (!digested[k]) {
            value = read;
        } else if (!read) {
            // NULL has no digest to compare, so it is settled here and needs no second read.
            value.reset(); // NULL now
        } else if (!value || digestOf(t.tableFields[k]).toHex() != read->toLower()) {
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
    // The last argument tells whether the deferred entries are real values; with nothing held they
    // are mere gaps, not NULLs read from the server.
    storeRow(row, values, held != nullptr);
}

// Fills in refusal instead of throwing when the value has no row to be stored in; key then stays
// null, which is what StoreValue tests. Until the key is known, record holds the plain record
// number.
Query::ValueAddress Query::AddressOf(const Field *field, const QByteArray &digest, bool isNull)
{
    ValueAddress a;
    a.field = field->m_name;
    a.column = field->m_column;
    a.binary = field->m_binary;
    a.digest = digest;
    a.wasNull = isNull;
    a.record = QString::number(RecNo());
    if (!m_active || m_rows.empty() || m_buffer.inserting()) {
        a.refusal = QStringLiteral("The value is not stored in a row yet");
        return a;
    }
    WriteTarget *t = nullptr;
    try {
        t = &writeTarget(*field);
    } catch (const DatabaseError &e) {
        a.refusal = e.message();
        return a;
    }
    a.table = t->qualifiedName();
    if (!t->keyed()) {
        a.refusal = t->keyKind == WriteTarget::KeyKind::None
                        ? t->refusal
                        : QStringLiteral("%1 has no primary or unique key that names the row").arg(a.table);
        return a;
    }
    const RowId row = m_rows[size_t(m_cursor.pos())];
    a.record = keyText(*t, row); // its number changes with the order; its key does not
    // The condition and its parameters serve the UPDATE and the counts; the columns and raw values
    // are kept beside them so that showRowOf can find the row again without the server.
    auto key = std::make_shared<RowKey>();
    key->where = rowCondition(t->keyFields, row, false, false, CollectParams(key->params));
    for (int f : t->keyFields) {
        key->columns << m_fields[size_t(f)]->m_column;
        key->values.push_back(rowValue(row, f));
    }
    a.key = std::move(key);
    return a;
}

// An address without a key raises its refusal. Otherwise the outcome tells a stored value from a
// row that is gone and from one that now holds something else; the last two are returned, not
// thrown, so the caller can go on from there.
Query::StoreOutcome Query::StoreValue(const ValueAddress &a, const QByteArray &bytes, bool overwrite)
{
    if (!a.key)
        throw DatabaseError(a.refusal, 0);
    const RowKey &key = *a.key;
    const QByteArray digestExpr = DigestExpr(a.column, a.binary);
    const QByteArray from = " FROM " + a.table.toUtf8() + " WHERE " + key.where;
    // The order follows the question marks in the statement: the new value in SET, then the key's,
    // then the old digest when it is checked.
    StatementParams params{{bytes, a.binary ? SqlParam::Type::Bytes : SqlParam::Type::Text}};
    params.insert(params.end(), key.params.begin(), key.params.end());
    QByteArray sql = "UPDATE " + a.table.toUtf8() + " SET " + QuoteIdent(a.column).toUtf8() + " = ? WHERE "
                     + key.where;
    if (!overwrite) {
        // Changed only while it holds what was read: another session's value is never replaced unseen.
        sql += " AND " + digestExpr + " <=> ?";
        // A value that was NULL is sent as NULL. The operator <=> holds between two NULLs, where a
        // plain = would never match and a NULL could not be replaced.
        params.push_back({a.wasNull ? std::nullopt : std::optional(a.digest.toHex()), SqlParam::Type::Text});
    }
    const QString where = QStringLiteral("%1 of %2").arg(QuoteIdent(a.field), a.record);
    const Connection::Task task(*m_connection, QStringLiteral("Storing the file in %1").arg(where));
    WriteOutcome done;
    m_connection->run(this, ConnLostCause::clApply, false, [&](Session &s) {
        bool executing = false, committing = false;
        done = runStrictWrite(s, sql, params, executing, committing);
    });
    // Warnings with the write undone end in an error; when it could not be undone the value is in
    // the table, so the user is told and the store goes on as done.
    if (!done.warnings.isEmpty()) {
        const QString said = done.warnings.join(u'\n');
        if (done.undone)
            throw DatabaseError(QStringLiteral("The file was not stored in %1: the server would have stored "
                                               "something else:\n%2").arg(where, said),
                                0);
        Q_EMIT WriteChangedByServer(QStringLiteral("The file was stored in %1, but the server changed it, and "
                                                   "the table cannot take the change back:\n%2").arg(where, said));
    }
    if (done.result.affected == 0) {
        // Nothing changed: the row holds these very bytes already, holds another value, or is gone.
        auto count = [&](const QByteArray &condition, StatementParams more) {
            StatementParams p = key.params;
            p.insert(p.end(), more.begin(), more.end());
            qint64 found = 0;
            m_connection->run(this, ConnLostCause::clApply, true, [&](Session &s) {
                bool executing = false;
                found = RunPrepared(s, "SELECT COUNT(*)" + from + condition, p, executing, true)
                            .firstValue;
            });
            return found;
        };
        // The key alone is counted first, to tell a missing row from one whose value did not
        // match.
        if (count({}, {}) == 0)
            return StoreOutcome::RowGone;
        const QByteArray mine = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        // If another session has already put the same bytes there, the check on the old digest
        // fails but this count finds the row, and the value counts as stored. A column that is
        // NULL does not match, so it is reported as changed.
        if (count(" AND " + digestExpr + " = ?", {{mine, SqlParam::Type::Text}}) == 0) {
            showRowOf(a); // the user decides on what the row holds now
            return StoreOutcome::ChangedOnServer;
        }
    }
    showRowOf(a);
    return StoreOutcome::Stored;
}

// The result may have been closed or opened on another table since the address was taken, so table
// and key columns must agree before key values are compared; otherwise nothing is refreshed.
void Query::showRowOf(const ValueAddress &a)
{
    const RowKey &key = *a.key;
    WriteTarget *t = m_active ? primaryTarget() : nullptr;
    if (!t || t->qualifiedName() != a.table || t->keyFields.size() != size_t(key.columns.size()))
        return;
    for (size_t k = 0; k < t->keyFields.size(); ++k)
        if (m_fields[size_t(t->keyFields[k])]->m_column.compare(key.columns[qsizetype(k)], Qt::CaseInsensitive) != 0)
            return;
    // A window is searched among the rows it holds, with no page read for the purpose.
    for (RowId row : m_rows.windowed() ? m_rows.window().held() : m_rows.all()) {
        bool same = true;
        for (size_t k = 0; same && k < t->keyFields.size(); ++k)
            same = rowValue(row, t->keyFields[k]) == key.values[k];
        if (!same)
            continue;
        // A row that has vanished meanwhile raises no error here, as the outcome of the store is
        // already decided.
        rereadRow(*t, row, false);
        if (!m_rows.empty() && m_rows[size_t(m_cursor.pos())] == row)
            Q_EMIT RecordChanged();
        return;
    }
}

} // namespace dac
