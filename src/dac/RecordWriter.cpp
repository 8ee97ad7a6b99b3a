#include "dac/RecordWriter.h"

#include "dac/Connection.h"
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

bool RecordWriter::resolveNoMatch(const WriteTarget &t, RowId row, const std::vector<int> &written)
{
    const QString record = m_q.recordName(t, row);
    // The row as it is now, by its key alone.
    QByteArray select;
    for (int f : written)
        select += (select.isEmpty() ? "" : ", ") + QuoteIdent(m_q.m_fields[size_t(f)]->SourceColumn()).toUtf8();
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    m_q.m_connection->run(&m_q, ConnLostCause::clRefresh, true,
                      [&](Session &s) { rows = s.select(m_q.rowSelect(s, t, row, select)); });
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
        ours = ours && rows[0][k] == m_q.m_buffer.value(written[k]);
    if (ours)
        return false;
    std::vector<int> both;
    QStringList lines, columns;
    for (size_t k = 0; k < written.size(); ++k) {
        const int f = written[k];
        const Field &field = *m_q.m_fields[size_t(f)];
        const auto &theirs = rows[0][k];
        const auto read = m_q.rowValue(row, f);
        if (theirs == read)
            continue;
        both.push_back(f);
        columns << field.FieldName();
        auto shown = [&](const std::optional<QByteArray> &v) {
            return v ? u'"' + ValueText(field, v) + u'"' : ValueText(field, v);
        };
        lines << QStringLiteral("%1: theirs now %2; yours %3 (it was %4)")
                     .arg(QuoteIdent(field.FieldName()), shown(theirs), shown(m_q.m_buffer.value(f)), shown(read));
    }
    if (both.empty())
        throw RowsMatchedError(record + QStringLiteral(" was not saved: the server found no row that holds the values "
                                                       "it was read with. Refresh reads the table again. (%1)")
                                            .arg(recordsError(0)),
                               0, 0);
    Query::WriteConflict conflict;
    conflict.columns = columns;
    conflict.message = QStringLiteral("The row was changed by another session: %1 was not saved, because another "
                                      "session changed what you changed since the record was read.\n\n%2\n\n"
                                      "Overwrite stores your values over theirs. Take Theirs keeps their values "
                                      "(your changes to other columns are still saved). Keep Editing leaves the "
                                      "record as you left it.")
                           .arg(record.toLower(), lines.join(u'\n'));
    const Query::ConflictChoice choice = m_q.OnWriteConflict ? m_q.OnWriteConflict(m_q, conflict) : Query::ConflictChoice::KeepEditing;
    if (choice == Query::ConflictChoice::KeepEditing) {
        if (!m_q.OnWriteConflict)
            throw DatabaseError(conflict.message, 0);
        throw SilentAbort(); // the user has read it and chose to go on editing
    }
    // Their values become what the record was read with; the save then names them.
    std::vector<std::optional<QByteArray>> values(m_q.m_fields.size());
    for (size_t i = 0; i < m_q.m_fields.size(); ++i)
        values[i] = m_q.rowValue(row, int(i));
    for (size_t k = 0; k < written.size(); ++k) {
        const int f = written[k];
        if (std::find(both.begin(), both.end(), f) == both.end())
            continue;
        values[size_t(f)] = rows[0][k];
        if (choice == Query::ConflictChoice::TakeTheirs) {
            m_q.m_buffer.takeTheirs(f, rows[0][k]);
        }
    }
    m_q.storeRow(row, values, true);
    return true;
}

qint64 RecordWriter::countRows(const WriteTarget &t, const QByteArray &where, const StatementParams &params)
{
    qint64 found = 0;
    const QByteArray sql = "SELECT COUNT(*) FROM " + t.qualifiedName().toUtf8() + " WHERE " + where;
    m_q.m_connection->run(&m_q, ConnLostCause::clApply, true, [&](Session &s) {
        bool executing = false;
        found = RunPrepared(s, sql, params, executing, true).firstValue;
    });
    return found;
}

RecordWriter::Fate RecordWriter::fateAfterLoss(UpdateKind kind, const WriteTarget &t, RowId row, const std::vector<int> &written)
{
    // The lost session may still be running the statement; only once it has
    // ended is what the server holds final.
    if (!m_q.m_connection->EndLostSession())
        return Fate::Unknown;
    const RecordToWrite record = m_q.recordToWrite(t, kind, row);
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
            same = same && m_q.m_buffer.value(f) == m_q.rowValue(row, f);
        return asSent > 0 && same ? Fate::Done : Fate::Unknown;
    }
    case UpdateKind::ukInsert: {
        // Only a key the user gave tells whether the row is there.
        if (!t.keyed())
            return Fate::Unknown;
        for (int f : t.keyFields)
            if (!m_q.m_buffer.value(f))
                return Fate::Unknown;
        if (count(true, false) == 0)
            return Fate::NotDone;
        return count(true, true) > 0 ? Fate::Done : Fate::Unknown;
    }
    }
    return Fate::Unknown;
}

void RecordWriter::write(UpdateKind kind, WriteTarget *deleteFrom)
{
    // A conflict the user resolved (Overwrite, Take Theirs) makes the record's
    // values as read what the row holds now, and the save goes again.
    while (writeOnce(kind, deleteFrom) == WriteStep::Again) {
    }
}

RecordWriter::WriteStep RecordWriter::writeOnce(UpdateKind kind, WriteTarget *deleteFrom)
{
    WriteTarget &t = deleteFrom ? *deleteFrom : m_q.targetOfChanges(kind);
    if (t.keyKind == WriteTarget::KeyKind::None)
        throw DatabaseError(t.refusal, 0);
    const RowId row = m_q.m_rows[size_t(m_q.m_cursor.pos())];
    const WriteStatement w = BuildWriteStatement(m_q.recordToWrite(t, kind, row));
    if (w.sql.isEmpty())
        return WriteStep::Done;

    const QString record = kind == UpdateKind::ukInsert ? QStringLiteral("The new record") : m_q.recordName(t, row);
    const QString notDone = kind == UpdateKind::ukDelete ? QStringLiteral(" was not deleted: ")
                                                         : QStringLiteral(" was not saved: ");
    try {
        m_q.m_connection->ensureAlive(&m_q, ConnLostCause::clApply);
    } catch (const DatabaseError &e) {
        if (!m_q.m_active || !IsConnectionLostError(unsigned(e.code())))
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
        Q_EMIT m_q.WriteChangedByServer(record + QStringLiteral(" was stored, but the server changed the values, and the "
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
        && !m_q.m_buffer.value(t.autoIncrementField))
        m_q.m_buffer.fill(t.autoIncrementField, QByteArray::number(result.insertId));
    return WriteStep::Done;
}


std::optional<WriteOutcome> RecordWriter::send(UpdateKind kind, const WriteTarget &t, RowId row, const WriteStatement &w,
                                        const QString &record)
{
    const QString notDone = kind == UpdateKind::ukDelete ? QStringLiteral(" was not deleted: ")
                                                         : QStringLiteral(" was not saved: ");
    // What the user typed, kept apart (shared, not copied): a closed session takes the edit buffer with it.
    const std::vector<std::optional<QByteArray>> sent = m_q.m_buffer.values();
    auto typedText = [&] {
        QStringList typed;
        for (int f : w.written)
            typed << m_q.m_fields[size_t(f)]->FieldName() + QStringLiteral(": ") + ValueText(*m_q.m_fields[size_t(f)], sent[size_t(f)]);
        return typed.join(u'\n');
    };
    WriteOutcome done;
    for (int attempt = 0;; ++attempt) {
        bool executing = false;
        bool committing = false;
        try {
            m_q.m_connection->run(&m_q, ConnLostCause::clApply, false, [&](Session &s) {
                executing = committing = false;
                done = runStrictWrite(s, w.sql, w.params, executing, committing);
            });
            return done;
        } catch (const DatabaseError &e) {
            if (!IsConnectionLostError(unsigned(e.code())))
                throw DatabaseError(record + notDone + withoutRowNumber(e.message()), e.code());
            const QString cause = QStringLiteral(" (%1)").arg(e.message());
            const QString values = typedText();
            if (!m_q.m_active) // the session could not be made again, and the result went with it
                throw LostWriteError(lostWhile(kind)
                                         + QStringLiteral(" and could not be made again. The server may or may not "
                                                          "have %1. Your values (also on the clipboard):\n")
                                               .arg(outcome(kind))
                                         + values + cause,
                                     e.code(), false, values);
            const bool suspended = m_q.m_connection->Suspended();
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
                    m_q.m_connection->EndLostSession();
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

} // namespace dac
