#include "dac/Connection.h"

namespace dac {

void Connection::Close()
{
    if (!m_connected)
        return;
    m_connected = false;
    Q_EMIT AfterDisconnect();
}

} // namespace dac
