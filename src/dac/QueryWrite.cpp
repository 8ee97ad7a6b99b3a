#include "dac/Connection.h"
#include "dac/PreparedStatement.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace dac {

namespace {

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

// The server's message without its " at row 1": the statement writes one row,
// and the user's record has another number.
QString withoutRowNumber(QString message)
{
    static const QRegularExpression atRow(QStringLiteral(" at row \\d+$"));
    return message.remove(atRow);
}

} // namespace

WriteOutcome runStrictWrite(Session &s, const QByteArray &sql, const StatementParams &params,
                            bool &executing, bool &committing)
{
    s.exec("SET @dorvane_sql_mode = @@SESSION.sql_mode, SESSION sql_mode = CONCAT_WS(',', "
                        "NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES', 'NO_ZERO_DATE', 'NO_ZERO_IN_DATE', "
                        "'ERROR_FOR_DIVISION_BY_ZERO')");
    const bool nested = s.inTransaction();
    const QByteArray undo = nested ? "ROLLBACK TO SAVEPOINT dorvane_write" : "ROLLBACK";
    const QByteArray restoreMode = "SET SESSION sql_mode = @dorvane_sql_mode";
    s.exec(nested ? "SAVEPOINT dorvane_write" : "START TRANSACTION");
    WriteOutcome out;
    auto takeBack = [&] {
        try {
            s.cleanup(undo);
            s.cleanup(restoreMode);
        } catch (const DatabaseError &) {
            // The refusal is what the user needs to read.
        } catch (const Cancelled &) {
            // The session was cut off: the transaction ended with it.
        }
    };
    try {
        out.result = RunPrepared(s, sql, params, executing);
        if (s.warningCount() > 0) {
            for (const auto &w : s.select("SHOW WARNINGS")) {
                if (w.size() < 3)
                    continue;
                // Notes tell nothing about the values, except that one was cut.
                const bool note = w[0].value_or(QByteArray()) == "Note";
                if (!note || w[1].value_or(QByteArray()) == "1265")
                    out.warnings << withoutRowNumber(QString::fromUtf8(w[2].value_or(QByteArray())));
            }
        }
        s.checkCancelled(); // cancelled while the statement finished anyway: it is taken back
    } catch (const DatabaseError &e) {
        if (!IsConnectionLostError(unsigned(e.code())))
            takeBack();
        throw;
    } catch (const Cancelled &) {
        takeBack();
        throw;
    }
    // From here a lost session leaves the outcome open; before, the transaction
    // ends with its session and nothing is stored. Nor can a cancel cut it now.
    const Connection::Uncancellable settling(s.connection());
    committing = true;
    if (!out.warnings.isEmpty()) {
        s.exec(undo);
        out.undone = s.warningCount() == 0; // "some non-transactional tables couldn't be rolled back"
    } else {
        s.exec(nested ? "RELEASE SAVEPOINT dorvane_write" : "COMMIT");
    }
    committing = false;
    try {
        s.exec(restoreMode);
    } catch (const DatabaseError &e) {
        if (!IsConnectionLostError(unsigned(e.code())))
            throw;
        // The write is settled; a session that is gone takes its mode with it.
    }
    return out;
}

QString Query::keyText(const WriteTarget &t, RowId row) const
{
    QStringList key;
    for (int f : t.keyFields)
        key << QuoteIdent(m_fields[size_t(f)]->m_column) + QStringLiteral(" = ")
                       + ValueText(*m_fields[size_t(f)], rowValue(row, f));
    return key.join(QStringLiteral(", "));
}

QString Query::recordName(const WriteTarget &t, RowId row) const
{
    const QString name = QStringLiteral("Record %1").arg(RecNo());
    return t.keyed() ? name + QStringLiteral(" (") + keyText(t, row) + u')' : name;
}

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

QByteArray Query::rowSelect(Session &s, const WriteTarget &t, RowId row, const QByteArray &select,
                            bool exactText) const
{
    const QByteArray where = rowCondition(t.keyFields, row, false, exactText,
                                          [&s](const SqlParam &p) { return s.inlineParam(p); });
    return "SELECT " + select + " FROM " + t.qualifiedName().toUtf8() + " WHERE " + where + " LIMIT 2";
}

bool Query::resolveNoMatch(const WriteTarget &t, RowId row, const std::vector<int> &written)
{
    const QString record = recordName(t, row);
    // The row as it is now, by its key alone.
    QByteArray select;
    for (int f : written)
        select += (select.isEmpty() ? "" : ", ") + QuoteIdent(m_fields[size_t(f)]->m_column).toUtf8();
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    m_connection->run(this, ConnLostCause::clRefresh, true,
                      [&](Session &s) { rows = s.select(rowSelect(s, t, row, select)); });
    if (rows.empty())
        throw DatabaseError(record + QStringLiteral(" was not saved: the row was deleted by another session. "
                                                    "Refresh reads the table again; your values stay in the record "
                                                    "until then, and Cancel drops them."),
                            0);
    if (rows.size() > 1)
        throw RowsMatchedError(recordsError(qint64(rows.size())), 0, qint64(rows.size()));
    // An earlier save whose answer was lost may have stored these very values.
    bool ours = true;
    for (size_t k = 0; k < written.size(); ++k)
        ours = ours && rows[0][k] == m_buffer.value(written[k]);
    if (ours)
        return false;
    std::vector<int> both;
    QStringList lines, columns;
    for (size_t k = 0; k < written.size(); ++k) {
        const int f = written[k];
        const Field &field = *m_fields[size_t(f)];
        const auto &theirs = rows[0][k];
        const auto read = rowValue(row, f);
        if (theirs == read)
            continue;
        both.push_back(f);
        columns << field.m_name;
        auto shown = [&](const std::optional<QByteArray> &v) {
            return v ? u'"' + ValueText(field, v) + u'"' : ValueText(field, v);
        };
        lines << QStringLiteral("%1: theirs now %2; yours %3 (it was %4)")
                     .arg(QuoteIdent(field.m_name), shown(theirs), shown(m_buffer.value(f)), shown(read));
    }
    if (both.empty())
        throw RowsMatchedError(record + QStringLiteral(" was not saved: the server found no row that holds the values "
                                                       "it was read with. Refresh reads the table again. (%1)")
                                            .arg(recordsError(0)),
                               0, 0);
    WriteConflict conflict;
    conflict.columns = columns;
    conflict.message = QStringLiteral("The row was changed by another session: %1 was not saved, because another "
                                      "session changed what you changed since the record was read.\n\n%2\n\n"
                                      "Overwrite stores your values over theirs. Take Theirs keeps their values "
                                      "(your changes to other columns are still saved). Keep Editing leaves the "
                                      "record as you left it.")
                           .arg(record.toLower(), lines.join(u'\n'));
    const ConflictChoice choice = OnWriteConflict ? OnWriteConflict(*this, conflict) : ConflictChoice::KeepEditing;
    if (choice == ConflictChoice::KeepEditing) {
        if (!OnWriteConflict)
            throw DatabaseError(conflict.message, 0);
        throw SilentAbort(); // the user has read it and chose to go on editing
    }
    // Their values become what the record was read with; the save then names them.
    std::vector<std::optional<QByteArray>> values(m_fields.size());
    for (size_t i = 0; i < m_fields.size(); ++i)
        values[i] = rowValue(row, int(i));
    for (size_t k = 0; k < written.size(); ++k) {
        const int f = written[k];
        if (std::find(both.begin(), both.end(), f) == both.end())
            continue;
        values[size_t(f)] = rows[0][k];
        if (choice == ConflictChoice::TakeTheirs) {
            m_buffer.takeTheirs(f, rows[0][k]);
        }
    }
    storeRow(row, values, true);
    return true;
}

qint64 Query::countRows(const WriteTarget &t, const QByteArray &where, const StatementParams &params)
{
    qint64 found = 0;
    const QByteArray sql = "SELECT COUNT(*) FROM " + t.qualifiedName().toUtf8() + " WHERE " + where;
    m_connection->run(this, ConnLostCause::clApply, true, [&](Session &s) {
        bool executing = false;
        found = RunPrepared(s, sql, params, executing, true).firstValue;
    });
    return found;
}

Query::Fate Query::fateAfterLoss(UpdateKind kind, const WriteTarget &t, RowId row, const std::vector<int> &written)
{
    // The lost session may still be running the statement; only once it has
    // ended is what the server holds final.
    if (!m_connection->EndLostSession())
        return Fate::Unknown;
    const RecordToWrite record = recordToWrite(t, kind, row);
    // Rows named by the key (or every column) and holding the written values, as read or as sent.
    auto count = [&](bool sent, bool withWritten) {
        StatementParams params;
        const QByteArray where = LostReplyCondition(record, written, sent, withWritten, params);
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
            same = same && m_buffer.value(f) == rowValue(row, f);
        return asSent > 0 && same ? Fate::Done : Fate::Unknown;
    }
    case UpdateKind::ukInsert: {
        // Only a key the user gave tells whether the row is there.
        if (!t.keyed())
            return Fate::Unknown;
        for (int f : t.keyFields)
            if (!m_buffer.value(f))
                return Fate::Unknown;
        if (count(true, false) == 0)
            return Fate::NotDone;
        return count(true, true) > 0 ? Fate::Done : Fate::Unknown;
    }
    }
    return Fate::Unknown;
}

void Query::writeBack(UpdateKind kind, WriteTarget *deleteFrom)
{
    // A conflict the user resolved (Overwrite, Take Theirs) makes the record's
    // values as read what the row holds now, and the save goes again.
    while (writeOnce(kind, deleteFrom) == WriteStep::Again) {
    }
}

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

Query::WriteStep Query::writeOnce(UpdateKind kind, WriteTarget *deleteFrom)
{
    WriteTarget &t = deleteFrom ? *deleteFrom : targetOfChanges(kind);
    if (t.keyKind == WriteTarget::KeyKind::None)
        throw DatabaseError(t.refusal, 0);
    const RowId row = m_rows[size_t(m_cursor.pos())];
    const WriteStatement w = BuildWriteStatement(recordToWrite(t, kind, row));
    if (w.sql.isEmpty())
        return WriteStep::Done;

    const QString record = kind == UpdateKind::ukInsert ? QStringLiteral("The new record") : recordName(t, row);
    const QString notDone = kind == UpdateKind::ukDelete ? QStringLiteral(" was not deleted: ")
                                                         : QStringLiteral(" was not saved: ");
    try {
        m_connection->ensureAlive(this, ConnLostCause::clApply);
    } catch (const DatabaseError &e) {
        if (!m_active || !IsConnectionLostError(unsigned(e.code())))
            throw;
        throw LostWriteError(record + notDone + QStringLiteral("the connection to the server was lost, and it could "
                                                               "not be made again yet. The record is still being "
                                                               "edited with all your values: Save tries again once "
                                                               "the server is back, Cancel drops the changes. (%1)")
                                                    .arg(e.message()),
                             e.code(), false);
    }
    if (w.keyless && kind != UpdateKind::ukInsert) {
        // Without a key, first make sure the values name exactly one row, so that
        // a refused save changes nothing; then bound the statement to that row.
        const qint64 found = countRows(t, w.where, w.whereParams);
        if (found == 0)
            throw RowsMatchedError(record + notDone
                                    + QStringLiteral("no row holds the values it was read with any more; another "
                                                     "session changed or deleted it. Refresh reads the table again. "
                                                     "(%1)").arg(recordsError(found)),
                                0, found);
        if (found > 1)
            throw RowsMatchedError(record + notDone
                                    + QStringLiteral("%1 rows hold the same values, and the table has no key that "
                                                     "tells them apart. (%2)").arg(found).arg(recordsError(found)),
                                0, found);
    }

    const std::optional<WriteOutcome> done = send(kind, t, row, w, record);
    if (!done)
        return WriteStep::Done; // the reply was lost, but the server has it
    const StatementResult &result = done->result;
    if (!done->warnings.isEmpty()) {
        const QString said = done->warnings.join(u'\n');
        if (done->undone)
            throw DatabaseError(record + notDone + QStringLiteral("the server would have stored other values than "
                                                                 "yours:\n") + said
                                    + QStringLiteral("\nNothing was stored; correct the values and save again."),
                                0);
        Q_EMIT WriteChangedByServer(record + QStringLiteral(" was stored, but the server changed the values, and the "
                                                            "table cannot take the change back:\n")
                                    + said + QStringLiteral("\nThe record shows what the server holds now."));
    }
    if (kind == UpdateKind::ukModify && result.affected == 0 && !w.keyless)
        return resolveNoMatch(t, row, w.written) ? WriteStep::Again : WriteStep::Done;
    if (kind == UpdateKind::ukDelete && result.affected == 0 && !w.keyless)
        throw DatabaseError(record + QStringLiteral(" was not deleted: the row was deleted by another session "
                                                    "already. Refresh reads the table again."),
                            0);
    if (kind != UpdateKind::ukInsert && result.affected != 1)
        throw RowsMatchedError(recordsError(result.affected), 0, result.affected);
    if (kind == UpdateKind::ukInsert && t.autoIncrementField >= 0 && result.insertId != 0
        && !m_buffer.value(t.autoIncrementField))
        m_buffer.fill(t.autoIncrementField, QByteArray::number(result.insertId));
    return WriteStep::Done;
}


std::optional<WriteOutcome> Query::send(UpdateKind kind, const WriteTarget &t, RowId row, const WriteStatement &w,
                                        const QString &record)
{
    const QString notDone = kind == UpdateKind::ukDelete ? QStringLiteral(" was not deleted: ")
                                                         : QStringLiteral(" was not saved: ");
    // What the user typed, kept apart (shared, not copied): a closed session takes the edit buffer with it.
    const std::vector<std::optional<QByteArray>> sent = m_buffer.values();
    auto typedText = [&] {
        QStringList typed;
        for (int f : w.written)
            typed << m_fields[size_t(f)]->m_name + QStringLiteral(": ") + ValueText(*m_fields[size_t(f)], sent[size_t(f)]);
        return typed.join(u'\n');
    };
    WriteOutcome done;
    for (int attempt = 0;; ++attempt) {
        bool executing = false;
        bool committing = false;
        try {
            m_connection->run(this, ConnLostCause::clApply, false, [&](Session &s) {
                executing = committing = false;
                done = runStrictWrite(s, w.sql, w.params, executing, committing);
            });
            return done;
        } catch (const DatabaseError &e) {
            if (!IsConnectionLostError(unsigned(e.code())))
                throw DatabaseError(record + notDone + withoutRowNumber(e.message()), e.code());
            const QString cause = QStringLiteral(" (%1)").arg(e.message());
            const QString values = typedText();
            if (!m_active) // the session could not be made again, and the result went with it
                throw LostWriteError(lostWhile(kind)
                                         + QStringLiteral(" and could not be made again. The server may or may not "
                                                          "have %1. Your values (also on the clipboard):\n")
                                               .arg(outcome(kind))
                                         + values + cause,
                                     e.code(), false, values);
            const bool suspended = m_connection->Suspended();
            if (!executing && attempt == 0 && !suspended)
                continue; // it never reached the server: this sending is its first
            // Until the commit went out, the write's transaction ends with its session.
            const Fate fate = !committing ? Fate::NotDone
                              : suspended ? Fate::Unknown
                                          : fateAfterLoss(kind, t, row, w.written);
            if (fate == Fate::Done)
                return {}; // the server has it; the record is saved
            if (fate == Fate::NotDone && executing && !suspended) {
                // The lost session may still hold the row's locks, which would hold up the next save.
                try {
                    m_connection->EndLostSession();
                } catch (const DatabaseError &) {
                }
            }
            const QString lost = lostWhile(kind) + (suspended ? QStringLiteral(", and it could not be made again yet")
                                                              : QString());
            const QString again = suspended ? QStringLiteral(" once the server is back") : QString();
            if (fate == Fate::NotDone)
                throw LostWriteError(lost
                                         + (kind == UpdateKind::ukDelete
                                                ? QStringLiteral(". The server has not deleted it: Delete tries "
                                                                 "again%1.").arg(again)
                                                : QStringLiteral(". The server has not stored it. The record is "
                                                                 "still being edited with all your values: Save "
                                                                 "stores it%1, Cancel drops the changes.").arg(again))
                                         + cause,
                                     e.code(), false);
            // Saving an update again is safe: it changes the row only while it holds
            // the values read before, and finds its own earlier write.
            if (kind == UpdateKind::ukModify || suspended)
                throw LostWriteError(lost
                                         + QStringLiteral(". The server may or may not have %1. The record is still "
                                                          "being edited with all your values: Save%2 checks the row "
                                                          "first, Cancel drops the changes.")
                                               .arg(outcome(kind), again)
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
            select += asDigest[k] ? DigestExpr(f.m_column, f.m_binary) : QuoteIdent(f.m_column).toUtf8();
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
        m_connection->run(this, ConnLostCause::clRefresh, true, [&](Session &s) {
            rows = s.select(rowSelect(s, t, row, select, noKey));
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
    auto key = std::make_shared<RowKey>();
    key->where = rowCondition(t->keyFields, row, false, false, CollectParams(key->params));
    for (int f : t->keyFields) {
        key->columns << m_fields[size_t(f)]->m_column;
        key->values.push_back(rowValue(row, f));
    }
    a.key = std::move(key);
    return a;
}

Query::StoreOutcome Query::StoreValue(const ValueAddress &a, const QByteArray &bytes, bool overwrite)
{
    if (!a.key)
        throw DatabaseError(a.refusal, 0);
    const RowKey &key = *a.key;
    const QByteArray digestExpr = DigestExpr(a.column, a.binary);
    const QByteArray from = " FROM " + a.table.toUtf8() + " WHERE " + key.where;
    StatementParams params{{bytes, a.binary ? SqlParam::Type::Bytes : SqlParam::Type::Text}};
    params.insert(params.end(), key.params.begin(), key.params.end());
    QByteArray sql = "UPDATE " + a.table.toUtf8() + " SET " + QuoteIdent(a.column).toUtf8() + " = ? WHERE "
                     + key.where;
    if (!overwrite) {
        // Changed only while it holds what was read: another session's value is never replaced unseen.
        sql += " AND " + digestExpr + " <=> ?";
        params.push_back({a.wasNull ? std::nullopt : std::optional(a.digest.toHex()), SqlParam::Type::Text});
    }
    const QString where = QStringLiteral("%1 of %2").arg(QuoteIdent(a.field), a.record);
    const Connection::Task task(*m_connection, QStringLiteral("Storing the file in %1").arg(where));
    WriteOutcome done;
    m_connection->run(this, ConnLostCause::clApply, false, [&](Session &s) {
        bool executing = false, committing = false;
        done = runStrictWrite(s, sql, params, executing, committing);
    });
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
        if (count({}, {}) == 0)
            return StoreOutcome::RowGone;
        const QByteArray mine = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        if (count(" AND " + digestExpr + " = ?", {{mine, SqlParam::Type::Text}}) == 0) {
            showRowOf(a); // the user decides on what the row holds now
            return StoreOutcome::ChangedOnServer;
        }
    }
    showRowOf(a);
    return StoreOutcome::Stored;
}

void Query::showRowOf(const ValueAddress &a)
{
    const RowKey &key = *a.key;
    WriteTarget *t = m_active ? primaryTarget() : nullptr;
    if (!t || t->qualifiedName() != a.table || t->keyFields.size() != size_t(key.columns.size()))
        return;
    for (size_t k = 0; k < t->keyFields.size(); ++k)
        if (m_fields[size_t(t->keyFields[k])]->m_column.compare(key.columns[qsizetype(k)], Qt::CaseInsensitive) != 0)
            return;
    for (RowId row : m_rows.all()) {
        bool same = true;
        for (size_t k = 0; same && k < t->keyFields.size(); ++k)
            same = rowValue(row, t->keyFields[k]) == key.values[k];
        if (!same)
            continue;
        rereadRow(*t, row, false);
        if (!m_rows.empty() && m_rows[size_t(m_cursor.pos())] == row)
            Q_EMIT RecordChanged();
        return;
    }
}

} // namespace dac
