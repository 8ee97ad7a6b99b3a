#include "dac/Query.h"
#include "dac/WriteTarget.h"

#include <algorithm>

namespace dac {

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
        if (m_rows.empty())
            throw DatabaseError(QStringLiteral("Cannot edit: the result holds no record"), 0);
        if (!CanModify())
            throw DatabaseError(NoTableRefusal(), 0);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnEditError);
    }
    const RowId row = m_rows[size_t(m_cursor.pos())];
    // A save may send every value of the record: a large value that could not be
    // read must not go back as the empty stand-in it reads as.
    if (!m_deferred.empty() && &largeValues(row, true) == &m_none)
        failRecordOp(DatabaseError(QStringLiteral("The record cannot be changed: its large values could not be read. "
                                                  "Refresh reads the table again."),
                                   0),
                     OnEditError);
    std::vector<std::optional<QByteArray>> values(m_fields.size());
    for (size_t i = 0; i < m_fields.size(); ++i)
        values[i] = rowValue(row, int(i));
    m_buffer.beginEdit(std::move(values));
    Q_EMIT StateChanged();
}

void Query::Insert()
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    ensureBrowseForMove();
    if (!CanModify())
        failRecordOp(DatabaseError(NoTableRefusal(), 0), OnEditError);
    m_buffer.beginInsert(m_fields.size());
    // A placeholder row shows the new record where it will stand.
    const RowId placeholder = m_store.append(m_buffer.values());
    const int at = m_rows.empty() ? 0 : m_cursor.pos();
    m_rows.showNew(size_t(at), placeholder);
    m_cursor.moved(at);
    m_cursor.setEnds(false, false);
    Q_EMIT LayoutChanged();
    Q_EMIT StateChanged();
    Q_EMIT AfterScroll();
}

void Query::Append()
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    ensureBrowseForMove();
    if (!m_rows.empty())
        m_cursor.moved(ensureLoaded(RecordCount() - 1)); // through a window, the last page is read
    Insert();
    // Move the new record to the end.
    if (RecordCount() > 1) {
        m_rows.moveToEnd(size_t(m_cursor.pos()));
        m_cursor.moved(RecordCount() - 1);
        Q_EMIT LayoutChanged();
        Q_EMIT AfterScroll();
    }
}

void Query::setValue(int field, std::optional<QByteArray> value)
{
    if (!isEditing())
        throw DorvaneError(QStringLiteral("Dataset not in edit or insert mode"));
    m_buffer.set(field, std::move(value));
    Q_EMIT RecordChanged();
}

void Query::Cancel()
{
    if (m_buffer.state() == DatasetState::dsEdit) {
        m_buffer.cancel();
        Q_EMIT StateChanged();
        Q_EMIT RecordChanged();
    } else if (m_buffer.inserting()) {
        m_buffer.cancel();
        m_rows.dropNew(size_t(m_cursor.pos()));
        m_cursor.keepNear(RecordCount());
        reachCurrent();
        readCurrentLargeValues();
        Q_EMIT LayoutChanged();
        Q_EMIT StateChanged();
        Q_EMIT AfterScroll(); // also when no record is left: the record status follows
    }
}

void Query::reachCurrent()
{
    // Through a window the record that takes the place of one gone may stand on a page not read yet.
    if (!Windowed() || m_rows.empty() || m_rows.loaded(size_t(m_cursor.pos())))
        return;
    try {
        m_cursor.moved(ensureLoaded(m_cursor.pos()));
    } catch (const DorvaneError &) {
        // Read when the grid paints it or the user moves; its values read as empty meanwhile.
    } catch (const Cancelled &) {
    }
}

void Query::ensureBrowseForMove()
{
    if (isEditing()) {
        if (PendingChanges())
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
    Q_EMIT UpdateRecord(); // an editor still open puts its text into the record first
    const bool inserting = m_buffer.inserting();
    if (!inserting && !m_buffer.modified()) {
        Cancel();
        return;
    }
    const Connection::Task task(*m_connection, QStringLiteral("Saving record %1").arg(RecNo()));
    try {
        writeBack(inserting ? UpdateKind::ukInsert : UpdateKind::ukModify);
    } catch (const LostWriteError &e) {
        failLostWrite(e, OnPostError);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnPostError);
    }
    const RowId row = m_rows[size_t(m_cursor.pos())];
    storeRow(row, m_buffer.values(), true);
    if (inserting)
        m_rows.keepNew(size_t(m_cursor.pos()));
    const std::vector<bool> changed = m_buffer.saved();
    try {
        // The tables the save wrote: the server may have set values of its own.
        for (const auto &t : m_targets)
            for (int f : t->tableFields)
                if (inserting || changed[size_t(f)]) {
                    rereadRow(*t, row, false);
                    break;
                }
    } catch (const DatabaseError &) {
        // The row is saved; showing the stored values is a nicety that can fail.
    } catch (const Cancelled &) {
        // Or that the user can stop.
    }
    Q_EMIT StateChanged();
    Q_EMIT RecordChanged();
}

bool Query::PendingChanges()
{
    if (!isEditing())
        return false;
    Q_EMIT UpdateRecord(); // what an open editor holds counts
    return m_buffer.modified();
}

void Query::Delete(int source)
{
    if (!m_active)
        throw DorvaneError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (m_buffer.inserting()) {
        Cancel();
        return;
    }
    if (m_buffer.editing())
        Cancel();
    const Connection::Task task(*m_connection, QStringLiteral("Deleting record %1").arg(RecNo()));
    try {
        if (m_rows.empty())
            throw DatabaseError(QStringLiteral("Cannot delete: the result holds no record"), 0);
        if (!CanModify())
            throw DatabaseError(NoTableRefusal(), 0);
        WriteTarget *from = nullptr;
        if (source >= 0) {
            const auto targets = recordTargets();
            if (size_t(source) >= targets.size())
                throw DatabaseError(QStringLiteral("The record has no table %1 to delete from").arg(source + 1), 0);
            from = targets[size_t(source)];
        }
        writeBack(UpdateKind::ukDelete, from);
    } catch (const LostWriteError &e) {
        failLostWrite(e, OnDeleteError);
    } catch (const DatabaseError &e) {
        failRecordOp(e, OnDeleteError);
    }
    const RowId row = m_rows[size_t(m_cursor.pos())];
    m_recent.drop(row);
    m_rows.remove(size_t(m_cursor.pos()));
    m_cursor.keepNear(RecordCount());
    reachCurrent();
    readCurrentLargeValues();
    if (!m_active)
        return; // the session ended on the way, and the result with it
    Q_EMIT LayoutChanged();
    Q_EMIT AfterScroll(); // also when no record is left: the record status follows
}

void Query::RefreshRecord()
{
    if (!m_active || m_rows.empty())
        return;
    if (m_buffer.inserting())
        return;
    if (m_buffer.editing())
        Cancel();
    rereadRow(m_rows[size_t(m_cursor.pos())], true);
    Q_EMIT RecordChanged();
}

bool Query::CanRefresh() const
{
    return m_active || (m_reopenable && m_connection && m_connection->Connected());
}

void Query::Refresh()
{
    if (!m_active) {
        // An open that failed or was cancelled: its statement is read again.
        if (CanRefresh()) {
            Execute();
            Q_EMIT AfterRefresh();
        }
        return;
    }
    const Connection::Task task(*m_connection, QStringLiteral("Reading the rows again"));
    ensureBrowseForMove();
    // Remember the record by its key, or by all its values without one.
    const WriteTarget *t = primaryTarget();
    std::vector<int> fields = t && !t->keyFields.empty() ? t->keyFields : std::vector<int>();
    if (fields.empty())
        for (int i = 0; i < FieldCount(); ++i)
            fields.push_back(i);
    std::vector<std::optional<QByteArray>> remembered;
    if (!m_rows.empty())
        for (int f : fields)
            remembered.push_back(m_store.copy(m_rows[size_t(m_cursor.pos())], f));
    // The filter typed stays; the rows it keeps are found again.
    const QString filter = m_filterText;
    const int filterField = m_filterField;
    const bool windowed = Windowed();
    const int at = m_cursor.pos();
    Execute();
    if (!filter.isEmpty())
        SetFilter(filter, filterField);
    if (windowed && Windowed()) {
        // Too many records to look for the one shown: the same place in the order.
        if (!m_rows.empty())
            moveTo(at);
    } else if (!remembered.empty()) {
        for (size_t p = 0; p < m_rows.size(); ++p) {
            bool same = true;
            for (size_t k = 0; k < fields.size() && same; ++k)
                same = fields[k] < FieldCount() && m_store.copy(m_rows[p], fields[k]) == remembered[k];
            if (same) {
                moveTo(int(p));
                break;
            }
        }
    }
    Q_EMIT AfterRefresh();
}

} // namespace dac
