#include "dac/WriteStatement.h"

#include "dac/Connection.h"
#include "dac/Query.h"

#include <algorithm>

namespace dac {

ParamSink CollectParams(StatementParams &params)
{
    return [&params](const SqlParam &p) {
        params.push_back(p);
        return QByteArray("?");
    };
}

WriteStatement BuildWriteStatement(const RecordToWrite &r)
{
    const WriteTarget &t = r.target;
    WriteStatement out;
    out.keyless = t.keyKind == WriteTarget::KeyKind::AllColumns;
    auto column = [&](int f) { return QuoteIdent(r.field(f).SourceColumn()).toUtf8(); };

    // The row as read, named by its key, or by every column without one.
    for (int f : t.keyFields) {
        if (!out.where.isEmpty())
            out.where += " AND ";
        out.where += NamingCondition(r.field(f), r.read(f), out.keyless, CollectParams(out.whereParams));
    }
    if (out.where.isEmpty())
        out.where = "1";

    // The fields written: the changed ones, each column once. Only they: a column
    // written back unchanged would revert what another session stored there.
    if (r.kind != UpdateKind::ukDelete) {
        std::vector<QString> columns;
        for (int f : t.tableFields) {
            if (!r.edit.changed(f))
                continue;
            const QString name = r.field(f).SourceColumn().toLower();
            if (std::find(columns.begin(), columns.end(), name) != columns.end())
                continue;
            columns.push_back(name);
            out.written.push_back(f);
        }
        std::sort(out.written.begin(), out.written.end());
    }
    // A save changes the row only while the columns it writes still hold what the
    // record was read with. A large value is named by its digest: the old value does not travel again.
    QByteArray where = out.where;
    StatementParams whereParams = out.whereParams;
    if (r.kind == UpdateKind::ukModify && !out.keyless) {
        auto sink = CollectParams(whereParams);
        for (int f : out.written) {
            const Field &field = r.field(f);
            const std::optional<QByteArray> read = r.read(f);
            const std::optional<QByteArray> digest = r.readDigest(f);
            if (!digest) {
                where += " AND " + NamingCondition(field, read, true, sink);
                continue;
            }
            where += " AND " + DigestExpr(field.SourceColumn(), field.IsBinary()) + " <=> "
                     + sink({read ? std::optional(digest->toHex()) : std::nullopt, SqlParam::Type::Text});
        }
    }

    const QByteArray table = t.qualifiedName().toUtf8();
    if (r.kind == UpdateKind::ukModify) {
        QByteArray set;
        for (int f : out.written) {
            if (!set.isEmpty())
                set += ", ";
            set += column(f) + " = ?";
            out.params.push_back(ValueParam(r.field(f), r.edit.value(f)));
        }
        if (set.isEmpty())
            return out;
        out.sql = "UPDATE " + table + " SET " + set + " WHERE " + where;
        out.params.insert(out.params.end(), whereParams.begin(), whereParams.end());
    } else if (r.kind == UpdateKind::ukDelete) {
        out.sql = "DELETE FROM " + table + " WHERE " + where;
        out.params = whereParams;
    } else {
        QByteArray columns, marks;
        for (int f : out.written) {
            if (!columns.isEmpty()) {
                columns += ", ";
                marks += ", ";
            }
            columns += column(f);
            marks += '?';
            out.params.push_back(ValueParam(r.field(f), r.edit.value(f)));
        }
        out.sql = "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
    }
    // Without a key the statement is bound to the one row its values name (checked before it goes).
    if (out.keyless && r.kind != UpdateKind::ukInsert)
        out.sql += " LIMIT 1";
    return out;
}

QByteArray LostReplyCondition(const RecordToWrite &r, const std::vector<int> &written, bool sent, bool withWritten,
                              StatementParams &params)
{
    const WriteTarget &t = r.target;
    std::vector<int> fields = t.keyFields;
    if (withWritten)
        for (int f : written)
            if (std::find(fields.begin(), fields.end(), f) == fields.end())
                fields.push_back(f);
    const bool exact = t.keyKind == WriteTarget::KeyKind::AllColumns || withWritten;
    QByteArray where;
    for (int f : fields) {
        if (!where.isEmpty())
            where += " AND ";
        where += NamingCondition(r.field(f), sent ? r.edit.value(f) : r.read(f), exact, CollectParams(params));
    }
    return where.isEmpty() ? QByteArray("1") : where;
}

} // namespace dac
