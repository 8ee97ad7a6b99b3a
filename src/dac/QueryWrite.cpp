#include "dac/Connection.h"
#include "dac/PreparedStatement.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QCryptographicHash>

#include <algorithm>

namespace dac {

namespace {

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
        found = RunPrepared(*m_connection, db, sql, params, executing, true).firstValue;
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
            same = same && m_edit[size_t(f)] == rowValue(row, f);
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
                result = RunPrepared(*m_connection, db, sql, params, executing);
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
        throw DatabaseError(NoTableRefusal(), 0);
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
    // Values read when shown are compared only when held: the others are read
    // when the record shows them.
    const LargeValues *held = m_deferred.empty() ? nullptr : m_recent.peek(row);
    std::vector<bool> digested(t.tableFields.size(), false);
    std::vector<bool> wanted(t.tableFields.size(), true);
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
    for (size_t k = 0; k < t.tableFields.size(); ++k) {
        const int f = t.tableFields[k];
        digested[k] = isDeferred(f) || m_store.isLarge(row, f);
        wanted[k] = !isDeferred(f) || held;
    }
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
    const auto rows = fetch(selectList(digested, wanted));
    if (rows.size() != 1) {
        if (raiseWhenMissing)
            throw DatabaseError(QStringLiteral("Refresh failed. Found %1 records").arg(rows.size()), 0);
        return;
    }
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
    size_t at = 0;
    for (size_t k = 0; k < t.tableFields.size(); ++k) {
        if (!wanted[k])
            continue;
        const auto &read = rows[0][at++];
        auto &value = values[size_t(t.tableFields[k])];
        if (!digested[k]) {
            value = read;
        } else if (!read) {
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
    storeRow(row, values, held != nullptr);
}

} // namespace dac
