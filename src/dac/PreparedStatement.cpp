#include "dac/PreparedStatement.h"

#include "common/Errors.h"
#include "dac/Connection.h"

#include <QScopeGuard>

#include <mysql.h>

#include <cstring>

namespace dac {

namespace {

// Values above the inline limit go as long data, in chunks well below any
// server's packet limit (1 MiB at the least in practice), so that a value too
// large for the server fails with its error and the session stays.
constexpr qsizetype kInlineLimit = 64 * 1024;
constexpr unsigned long kLongDataChunk = 256 * 1024;

// Binds for a prepared statement: text as strings, bytes as blobs, numbers as
// numbers, nulls as NULL. Values over the inline limit are sent as long data.
struct BoundParams
{
    std::vector<MYSQL_BIND> binds;
    std::vector<my_bool> nulls;
    std::vector<unsigned long> lengths;
    std::vector<long long> numbers;

    explicit BoundParams(const StatementParams &params)
        : binds(params.size()), nulls(params.size()), lengths(params.size()), numbers(params.size())
    {
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND &b = binds[i];
            std::memset(&b, 0, sizeof b);
            const SqlParam &p = params[i];
            nulls[i] = !p.value.has_value();
            b.is_null = &nulls[i];
            switch (p.type) {
            case SqlParam::Type::Signed:
            case SqlParam::Type::Unsigned:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.is_unsigned = p.type == SqlParam::Type::Unsigned;
                if (p.value)
                    numbers[i] = b.is_unsigned ? (long long)p.value->toULongLong() : p.value->toLongLong();
                b.buffer = &numbers[i];
                continue;
            case SqlParam::Type::Decimal:
                b.buffer_type = MYSQL_TYPE_NEWDECIMAL;
                break;
            case SqlParam::Type::Bytes:
                b.buffer_type = MYSQL_TYPE_LONG_BLOB;
                break;
            case SqlParam::Type::Text:
                b.buffer_type = MYSQL_TYPE_STRING;
                break;
            }
            if (p.value && p.value->size() <= kInlineLimit) {
                b.buffer = const_cast<char *>(p.value->constData());
                lengths[i] = (unsigned long)p.value->size();
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            }
        }
    }

    // Binds to the statement and sends the large values; raises the statement's error.
    void attach(Connection &c, MYSQL_STMT *stmt, const StatementParams &params)
    {
        auto fail = [&] { c.raise(QString::fromUtf8(mysql_stmt_error(stmt)), mysql_stmt_errno(stmt)); };
        qint64 total = 0, sent = 0;
        for (const auto &p : params)
            if (p.value && p.value->size() > kInlineLimit)
                total += p.value->size();
        if (total > 0)
            c.setTotalBytes(total);
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0)
            fail();
        for (size_t i = 0; i < params.size(); ++i) {
            const auto &value = params[i].value;
            if (!value || value->size() <= kInlineLimit || binds[i].buffer_type == MYSQL_TYPE_LONGLONG)
                continue;
            for (qsizetype off = 0; off < value->size(); off += qsizetype(kLongDataChunk)) {
                const unsigned long n = (unsigned long)qMin<qsizetype>(kLongDataChunk, value->size() - off);
                if (mysql_stmt_send_long_data(stmt, unsigned(i), value->constData() + off, n) != 0)
                    fail();
                sent += qint64(n);
                c.progress(0, sent);
                c.checkCancelled(); // stops here when cancelled: nothing has run yet
            }
        }
    }
};

} // namespace

StatementResult PreparedCall::run(Session &s, const QByteArray &sql, const StatementParams &params, bool &executing,
                                  bool readsNumber)
{
    Connection &c = s.connection();
    MYSQL *db = s.handle();
    c.checkCancelled();
    BoundParams bound(params);
    StatementResult result;
    // From the statement's preparation to its close, on the session's thread.
    s.call([&] {
        MYSQL_STMT *stmt = mysql_stmt_init(db);
        if (!stmt)
            c.raise(db);
        const auto close = qScopeGuard([stmt] { mysql_stmt_close(stmt); });
        auto fail = [&] { c.raise(QString::fromUtf8(mysql_stmt_error(stmt)), mysql_stmt_errno(stmt)); };
        if (mysql_stmt_prepare(stmt, sql.constData(), (unsigned long)sql.size()) != 0)
            fail();
        bound.attach(c, stmt, params);
        executing = true;
        if (mysql_stmt_execute(stmt) != 0)
            fail();
        result = {qint64(mysql_stmt_affected_rows(stmt)), quint64(mysql_stmt_insert_id(stmt)), 0};
        if (readsNumber) {
            MYSQL_BIND out;
            std::memset(&out, 0, sizeof out);
            out.buffer_type = MYSQL_TYPE_LONGLONG;
            out.buffer = &result.firstValue;
            if (mysql_stmt_bind_result(stmt, &out) != 0 || mysql_stmt_fetch(stmt) != 0)
                fail();
        }
    });
    return result;
}

} // namespace dac
