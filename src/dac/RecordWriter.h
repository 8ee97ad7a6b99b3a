#pragma once

// Internal to the data access layer: writing a result's current record back to
// its table: save, insert and delete, another session's change found and
// resolved, a lost reply's outcome found by reading.
//
// Invariants: the server is changed only by the statement BuildWriteStatement
// makes, sent by runStrictWrite (strict SQL mode, in a transaction or under a
// savepoint, taken back when the server would store something else); a write
// is sent again only when it is known not to have reached the server; after a
// lost reply, what the server holds decides, never a guess; a conflict is
// saved again only when the user chose so, and then with the row's values as
// they are now.

#include "dac/PreparedStatement.h"
#include "dac/RowStore.h"
#include "dac/WriteStatement.h"

#include <QString>

#include <optional>
#include <vector>

namespace dac {

class Query;

class RecordWriter
{
public:
    explicit RecordWriter(Query &query) : m_q(query) {}
    // Writes the record being edited (save, insert) or the current one (delete,
    // from `deleteFrom` or the table of the changes).
    void write(UpdateKind kind, WriteTarget *deleteFrom);

private:
    enum class WriteStep { Done, Again };
    enum class Fate { Done, NotDone, Unknown };
    WriteStep writeOnce(UpdateKind kind, WriteTarget *deleteFrom);
    // Sends a write, and after a lost reply finds out what the server did: the
    // outcome, nothing when the server has it already, or the error to report.
    std::optional<WriteOutcome> send(UpdateKind kind, const WriteTarget &t, RowId row, const WriteStatement &w,
                                     const QString &record);
    // After a save matched no row: why, and the user's way on. True when the
    // user chose to save again over what the row holds now; raises when the save stops.
    bool resolveNoMatch(const WriteTarget &t, RowId row, const std::vector<int> &written);
    Fate fateAfterLoss(UpdateKind kind, const WriteTarget &t, RowId row, const std::vector<int> &written);
    qint64 countRows(const WriteTarget &t, const QByteArray &where, const StatementParams &params);

    Query &m_q;
};

} // namespace dac
