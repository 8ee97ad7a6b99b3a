// A column's values for every record at once, each row named by its key: what
// exporting a column to a folder and importing a folder into it need.

#include "dac/Connection.h"
#include "dac/PreparedStatement.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QIODevice>

#include <algorithm>

namespace dac {

namespace {

// A result column can lack any of these names, an expression for instance, so all three must be
// there before the field counts as a table's column.
bool fromTable(const Field &f)
{
    return !f.SourceDatabase().isEmpty() && !f.SourceTable().isEmpty() && !f.SourceColumn().isEmpty();
}

} // namespace

// Past this call keyFields is not empty, so callers can name a row by it without checking again.
// Both refusals are thrown before any statement that reads or writes the column's values.
WriteTarget &Query::keyedTarget(const Field &f)
{
    if (!fromTable(f))
        throw DatabaseError(QStringLiteral("%1 is no column of a table: its values cannot be named by a row's key")
                                .arg(QuoteIdent(f.FieldName())),
                            0);
    WriteTarget &t = writeTarget(f);
    if (!t.keyed())
        throw DatabaseError(QStringLiteral("The rows of %1 cannot be named by a key: the table has no primary or "
                                           "unique key among the columns shown, so its values cannot be matched "
                                           "to files.")
                                .arg(t.qualifiedName()),
                            0);
    return t;
}

// Called where every row is walked or many are written. ServerValue does without it: it needs one
// record, which it can load through a window.
void Query::refuseWindow() const
{
    // A file per record of millions would be no folder anyone could use.
    if (Windowed())
        throw DorvaneError(QStringLiteral("%1 is too big to be held, and is read a page at a time: its column cannot "
                                          "be handled as a folder of files. Open the columns of fewer rows with a "
                                          "statement of your own (Send Query).")
                               .arg(QuoteIdent(m_own->table)));
}

// Entry p belongs to record p + 1, and its values stand in the order of keyFields, the order
// KeyColumnNames gives the names in. With three rows shown and a key of two columns, the result is
// three lists of two values. Nothing open gives an empty result, not an error.
std::vector<std::vector<QByteArray>> Query::RecordKeys(int field)
{
    if (!m_active)
        return {};
    refuseWindow();
    const WriteTarget &t = keyedTarget(*Fields(field));
    std::vector<std::vector<QByteArray>> keys;
    keys.reserve(m_rows.size());
    for (size_t p = 0; p < m_rows.size(); ++p) {
        std::vector<QByteArray> key;
        for (int f : t.keyFields) // key columns are NOT NULL, and never read when shown
            key.push_back(m_store.copy(m_rows[p], f).value_or(QByteArray()));
        keys.push_back(std::move(key));
    }
    return keys;
}

QStringList Query::KeyColumnNames(int field)
{
    const WriteTarget &t = keyedTarget(*Fields(field));
    QStringList names;
    for (int f : t.keyFields)
        names << m_fields[size_t(f)]->m_column;
    return names;
}

// Three outcomes: found false means the server did not give back exactly one row; found true with
// a null pointer means the value is NULL; otherwise the caller owns the device and reads the value
// from it.
std::unique_ptr<QIODevice> Query::ServerValue(int recNo, int field, bool &found)
{
    if (!m_active || recNo < 1 || size_t(recNo) > m_rows.size())
        throw DorvaneError(QStringLiteral("There is no record %1").arg(recNo));
    const WriteTarget &t = keyedTarget(*Fields(field));
    // Through a window the record may stand on a page not read yet, so this comes before its RowId
    // is taken from m_rows.
    ensureLoaded(recNo - 1);
    ServerRead read = serverValue(t, m_rows[size_t(recNo - 1)], field);
    found = read.rows == 1;
    if (!found || read.null)
        return nullptr;
    return std::move(read.device);
}

// Names the engine only when the server reports it as not transactional: MyISAM comes back by
// name, InnoDB as an empty string. For an engine named here, a rollback in WriteColumnValues
// cannot take back rows already written. Empty also covers a field of no table and an engine that
// could not be determined.
QString Query::EngineWithoutRollback(int field)
{
    const Field &f = *Fields(field);
    if (!fromTable(f))
        return {};
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
        rows = s.select("SELECT t.ENGINE, e.TRANSACTIONS FROM information_schema.TABLES t "
                          "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = "
                              + s.literal(f.SourceDatabase().toUtf8())
                              + " AND t.TABLE_NAME = " + s.literal(f.SourceTable().toUtf8()));
    });
    // A view has a NULL ENGINE, which the join drops, so no row comes back for it.
    if (rows.size() != 1 || rows[0].size() < 2 || !rows[0][0] || !rows[0][1] || *rows[0][1] == "YES")
        return {};
    return QString::fromUtf8(*rows[0][0]);
}

// Writes all the values in one transaction, asking for value(k) just before row k is updated.
// failedAt tells which entry of recNos stopped it: if the second of three fails, it is 1 and the
// first is rolled back too. It equals the number of records when no single row is to blame, and
// stays untouched when a check before the first write throws.
void Query::WriteColumnValues(int field, const std::vector<int> &recNos,
                              const std::function<QByteArray(size_t k)> &value, size_t *failedAt)
{
    if (isEditing())
        throw DorvaneError(QStringLiteral("Save or cancel the record being edited first"));
    if (!m_active)
        throw DorvaneError(QStringLiteral("No table is open"));
    refuseWindow();
    Field &target = *Fields(field);
    WriteTarget &t = keyedTarget(target);
    if (std::find(t.keyFields.begin(), t.keyFields.end(), field) != t.keyFields.end())
        throw DorvaneError(QStringLiteral("%1 is part of the key that names the rows: its values cannot be replaced "
                                          "by files named after them")
                               .arg(QuoteIdent(target.m_name)));
    std::vector<RowId> rows;
    // Every number is turned into a RowId first, so a bad one throws before the transaction
    // starts.
    for (int recNo : recNos) {
        if (recNo < 1 || size_t(recNo) > m_rows.size())
            throw DorvaneError(QStringLiteral("There is no record %1").arg(recNo));
        rows.push_back(m_rows[size_t(recNo - 1)]);
    }
    const QByteArray update = "UPDATE " + t.qualifiedName().toUtf8() + " SET "
                              + QuoteIdent(target.m_column).toUtf8() + " = ? WHERE ";
    if (failedAt)
        *failedAt = rows.size();

    // A write is never repeated on its own: after a lost session the user decides.
    m_connection->ensureAlive(this, ConnLostCause::clApply);
    m_connection->run(this, ConnLostCause::clApply, false, [&](Session &s) {
        s.exec("START TRANSACTION");
        bool open = true;
        auto rollBack = [&] {
            if (!open)
                return;
            // Cleared before the statement is sent, so ROLLBACK is tried once at most.
            open = false;
            try {
                s.cleanup("ROLLBACK");
            } catch (const DatabaseError &) {
                // What stopped the import is what the user needs to read.
            } catch (const Cancelled &) {
                // The session was cut off: the transaction ended with it.
            }
        };
        try {
            for (size_t k = 0; k < rows.size(); ++k) {
                m_connection->checkCancelled();
                if (failedAt)
                    *failedAt = k;
                StatementParams params;
                params.push_back(ValueParam(target, value(k)));
                // Placeholders are filled by position: the new value for SET went in first, and
                // the condition adds its key values after it.
                const QByteArray where = rowCondition(t.keyFields, rows[k], false, false, [&](const SqlParam &p) {
                    params.push_back(p);
                    return QByteArray("?");
                });
                bool executing = false, committing = false;
                const WriteOutcome done = runStrictWrite(s, update + where, params, executing,
                                                         committing);
                if (!done.warnings.isEmpty())
                    throw DatabaseError(QStringLiteral("The server would have stored another value than the "
                                                       "file's:\n")
                                            + done.warnings.join(u'\n'),
                                        0);
                if (done.result.affected == 0)
                    throw DatabaseError(QStringLiteral("The row with %1 is gone: another session deleted it or "
                                                       "changed its key. Refresh reads the table again.")
                                            .arg(keyText(t, rows[k])),
                                        0);
            }
            // Every row is written by now, so a failing COMMIT must not be blamed on the last one.
            if (failedAt)
                *failedAt = rows.size();
            // The last point where a cancel still undoes everything; after it, COMMIT runs without
            // being interrupted.
            m_connection->checkCancelled();
            const Connection::Uncancellable settling(*m_connection);
            // Once COMMIT is sent its outcome is the server's, so a failure there is not followed
            // by ROLLBACK.
            open = false;
            s.exec("COMMIT");
        } catch (const DatabaseError &e) {
            // With the connection lost there is no session to send ROLLBACK to, and the server
            // drops an uncommitted transaction when its session ends.
            if (!IsConnectionLostError(unsigned(e.code())))
                rollBack();
            throw;
        } catch (const Cancelled &) {
            rollBack();
            throw;
        } catch (...) {
            rollBack(); // a file that could not be read
            throw;
        }
    });

    // The records show what the server holds now.
    for (RowId row : rows)
        rereadRow(t, row, false);
    // Reading the rows again can end the session and close the result, which leaves nothing to
    // announce.
    if (!m_active)
        return;
    Q_EMIT LayoutChanged();
    Q_EMIT RecordChanged();
}

} // namespace dac
