#pragma once

// Internal to the data access layer: statements sent with their values apart.

#include "dac/Session.h"
#include "dac/WriteTarget.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace dac {

using StatementParams = std::vector<SqlParam>;

struct StatementResult
{
    qint64 affected = 0;
    quint64 insertId = 0;
    long long firstValue = 0; // of a statement that returns one number
};

// Session code: a prepared statement from its preparation to its close.
class PreparedCall
{
public:
    static StatementResult run(Session &s, const QByteArray &sql, const StatementParams &params, bool &executing,
                               bool readsNumber);
};

// Runs a prepared statement; big values go in chunks as long data, so a value
// over the server's packet limit fails with the server's error instead of
// ending the session. `executing` turns true once the statement may have run.
inline StatementResult RunPrepared(Session &s, const QByteArray &sql, const StatementParams &params,
                                   bool &executing, bool readsNumber = false)
{
    return PreparedCall::run(s, sql, params, executing, readsNumber);
}

// How a write went: the statement's result and what the server said about the values.
struct WriteOutcome
{
    StatementResult result;
    QStringList warnings; // the server stored something other than what was sent
    bool undone = true;   // and took it back (a table that cannot roll back keeps it)
};

// Runs one of the tool's own writes in a strict SQL mode, added to the
// session's for this statement only, so that a value the column cannot hold is
// refused instead of quietly changed; and inside a transaction (a savepoint
// when the session has one open), so that a write that still comes back with
// warnings is taken back. `executing`: the statement may have run;
// `committing`: its end (commit or roll back) went out.
WriteOutcome runStrictWrite(Session &s, const QByteArray &sql, const StatementParams &params,
                            bool &executing, bool &committing);

} // namespace dac
