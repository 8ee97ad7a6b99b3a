#pragma once

// The layer's connection to the benchmark server, for the programs that measure the layer.

#include "BenchServer.h"

#include "dac/Connection.h"

namespace dac {
// The client library's handle of the layer's own session, for a baseline that
// runs the library alone with the same options (TLS, character set).
struct BaselineAccess
{
    static st_mysql *handle(Connection &c) { return c.handle(); }
};
} // namespace dac

namespace bench {

inline void openConnection(dac::Connection &conn, const ServerSettings &s)
{
    conn.Server = QString::fromStdString(s.host);
    conn.Port = s.port;
    conn.Username = QString::fromStdString(s.user);
    conn.Password = QString::fromStdString(s.password);
    conn.Open();
    conn.SetDatabase(QString::fromLatin1(kDatabase));
}

} // namespace bench
