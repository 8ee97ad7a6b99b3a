#pragma once

// Internal to the data access layer: the client library's calls that wait for
// the server, each run on the session's own thread (Connection::call) while
// the window's thread waits in the event loop.

#include "dac/Connection.h"

#include <QByteArray>

#include <mysql.h>

namespace dac::calls {

inline int realQuery(Connection &c, MYSQL *db, const QByteArray &sql)
{
    int ret = 0;
    c.call([&] { ret = mysql_real_query(db, sql.constData(), (unsigned long)sql.size()); });
    return ret;
}

inline MYSQL_RES *storeResult(Connection &c, MYSQL *db)
{
    MYSQL_RES *ret = nullptr;
    c.call([&] { ret = mysql_store_result(db); });
    return ret;
}

// Frees a result; a streamed one first reads what the server still sends.
inline void freeResult(Connection &c, MYSQL_RES *result)
{
    c.call([&] { mysql_free_result(result); });
}

inline int nextResult(Connection &c, MYSQL *db)
{
    int ret = 0;
    c.call([&] { ret = mysql_next_result(db); });
    return ret;
}

inline int ping(Connection &c, MYSQL *db)
{
    int ret = 0;
    c.call([&] { ret = mysql_ping(db); });
    return ret;
}

} // namespace dac::calls
