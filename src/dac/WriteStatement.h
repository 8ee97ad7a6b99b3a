#pragma once

// Internal to the data access layer: the statement that writes one record back.
//
// Built from the record alone, without a server, so that its rules are tested
// apart: only the columns the user changed are written, each column once; an
// update names its row by the key and by the values the written columns were
// read with (a large value by its digest), so another session's change is
// never overwritten unseen; without a key, every column names the row,
// compared exactly.

#include "dac/EditBuffer.h"
#include "dac/PreparedStatement.h"
#include "dac/WriteTarget.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

namespace dac {

class Field;
enum class UpdateKind { ukModify, ukInsert, ukDelete };

// What a write needs to know of the record.
struct RecordToWrite
{
    const WriteTarget &target;
    UpdateKind kind;
    std::function<const Field &(int)> field;
    // The value as the record was read.
    std::function<std::optional<QByteArray>(int)> read;
    // The SHA-256 (raw bytes) of a large value as read, by which the update names
    // it; nullopt when the value itself is compared.
    std::function<std::optional<QByteArray>(int)> readDigest;
    const EditBuffer &edit;
};

struct WriteStatement
{
    QByteArray sql;             // empty: nothing to write (an update of no changed column)
    StatementParams params;
    QByteArray where;           // names the row as read ("1" for an insert)
    StatementParams whereParams;
    std::vector<int> written;   // the fields written, in field order
    bool keyless = false;       // the row is named by every column: its count is checked first
};

// Where a condition's values go: "?" and a parameter of the statement.
ParamSink CollectParams(StatementParams &params);

WriteStatement BuildWriteStatement(const RecordToWrite &record);

// After a lost reply, what the server did is found by counting rows: this is
// the condition that names the row by its key (or every column) and, with
// `withWritten`, also by the written columns' values, as sent (`sent`) or as
// read. Values are compared exactly.
QByteArray LostReplyCondition(const RecordToWrite &record, const std::vector<int> &written, bool sent,
                              bool withWritten, StatementParams &params);

} // namespace dac
