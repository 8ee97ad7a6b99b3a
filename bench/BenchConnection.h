#pragma once

// The layer's connection to the benchmark server, for the programs that measure the layer.

#include "BenchServer.h"

#include "dac/Connection.h"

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
