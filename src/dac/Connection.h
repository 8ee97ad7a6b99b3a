#pragma once

#include <QObject>

namespace dac {

// A session with a MySQL or MariaDB server.
class Connection : public QObject
{
    Q_OBJECT
public:
    explicit Connection(QObject *parent = nullptr) : QObject(parent) {}

    bool Connected() const { return m_connected; }
    // Closes the session; does nothing when it is closed already.
    void Close();

Q_SIGNALS:
    void BeforeConnect();
    void AfterConnect();
    void AfterDisconnect();

private:
    bool m_connected = false;
};

} // namespace dac
