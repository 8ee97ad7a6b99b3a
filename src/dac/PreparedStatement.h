#pragma once

// Internal to the data access layer: statements sent with their values apart.

#include "dac/WriteTarget.h"

#include <QByteArray>

#include <mysql.h>

#include <vector>

namespace dac {

class Connection;

using StatementParams = std::vector<SqlParam>;

struct StatementResult
{
    qint64 affected = 0;
    quint64 insertId = 0;
    long long firstValue = 0; // of a statement that returns one number
};

// Runs a prepared statement; big values go in chunks as long data, so a value
// over the server's packet limit fails with the server's error instead of
// ending the session. `executing` turns true once the statement may have run.
StatementResult RunPrepared(Connection &c, MYSQL *db, const QByteArray &sql, const StatementParams &params,
                            bool &executing, bool readsNumber = false);

} // namespace dac
