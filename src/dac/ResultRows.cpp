/*
 * Opens the session's last result: stored, every row is read within session.call; streamed, rows
 * wait for forEach. A null result raises the session's error.
 */
#include "dac/ResultRows.h"

namespace dac {

ResultRows::ResultRows(Session &session, Mode mode)
    : m_connection(session.connection()), m_db(session.handle()),
      m_result(nullptr, Free{&session.connection(), mode == Mode::Streamed})
{
    MYSQL_RES *result = nullptr;
    if (mode == Mode::Streamed)
        result = mysql_use_result(m_db);
    else
        session.call([&] { result = mysql_store_result(m_db); });
    m_result.reset(result);
    if (!m_result)
        session.raise();
}

} // namespace dac
