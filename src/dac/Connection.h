#pragma once

#include "dac/ClientOptions.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct st_mysql;

namespace dac {

class Query;

// Why an operation found the session broken.
enum class ConnLostCause { clUnknown, clExecute, clOpen, clRefresh, clApply, clServiceQuery, clTransStart,
                           clConnectionApply, clConnect };
// What to do about it: report, reconnect and report, or reconnect and repeat the operation.
enum class RetryMode { rmRaise, rmReconnect, rmReconnectExecute };

// Options of a connection.
struct ConnectionOptions
{
    bool UseUnicode = true;
    bool LocalFailover = true;
};

// A session with a MySQL or MariaDB server over TCP. Every call blocks until
// the server answers. Failures raise DatabaseError with the server's or the
// client library's message and error number.
class Connection : public QObject
{
    Q_OBJECT
public:
    explicit Connection(QObject *parent = nullptr);
    ~Connection() override;

    QString Server;
    int Port = 3306;
    QString Username;
    QString Password;
    int ConnectionTimeout = 15; // seconds
    // How long a read or a write on the session may wait for the server before
    // the session counts as lost; long enough for real statements, short enough
    // that a server which stopped answering does not freeze the window for ever.
    static constexpr int kDefaultReadWriteTimeout = 60;
    int ReadWriteTimeout = kDefaultReadWriteTimeout; // seconds
    ConnectionOptions Options;
    // Option files whose client settings about encryption apply (ssl-mode, ssl-ca, ...).
    QStringList OptionFiles = StandardOptionFiles();

    // Events. A failure raised by BeforeConnect stops the connect.
    std::function<void()> BeforeConnect;
    std::function<void()> AfterConnect;
    std::function<void()> AfterDisconnect;
    // Decides what happens after a lost connection (see RetryMode); the proposal is rmRaise.
    std::function<void(QObject *component, ConnLostCause cause, RetryMode &mode)> OnConnectionLost;
    // Told true before and false after each call that waits for the server.
    static inline std::function<void(bool busy)> BusyHook;

    // Also while a session lost under a save waits to be made again: the results
    // and the record being edited stay, and the next statement reconnects.
    bool Connected() const { return m_db != nullptr || m_suspended; }
    // A session was lost and could not be made again yet.
    bool Suspended() const { return m_suspended; }
    // Opens the session (BeforeConnect, connect, AfterConnect); nothing when open already.
    void Open();
    // Closes every open result on this connection, ends the session, then AfterDisconnect.
    void Close();

    QString Database() const { return m_database; }
    // While connected, makes the name the server's default database; the same name again does nothing.
    void SetDatabase(const QString &name);

    // "SHOW DATABASES", in the server's order; opens the session first when needed.
    // The list is left alone when anything fails.
    void GetDatabaseNames(QStringList &list);
    // Tables and views of the default database, sorted by name.
    void GetTableNames(QStringList &list);
    // The server's estimate of a table of the default database: rows and bytes of
    // data; nothing for a view or when the server does not tell.
    struct TableSize
    {
        qint64 rows = 0;
        qint64 bytes = 0;
    };
    std::optional<TableSize> EstimateTableSize(const QString &table);

    // Whether the session is encrypted (the cipher's name, or empty).
    QString SslCipher() const;
    // The protocol version and cipher of the session, or "not encrypted".
    QString Encryption() const;

    // --- for the layer's own classes ---
    st_mysql *handle();
    // Runs a step that talks to the server, with busy hook and failover.
    // `repeatable`: the step may be run again after a reconnection (a read, or
    // a write that is known not to have reached the server).
    void run(QObject *component, ConnLostCause cause, bool repeatable, const std::function<void(st_mysql *)> &step);
    // Raises the handle's last error.
    [[noreturn]] void raise(st_mysql *db) const;
    // Checks the session before a write, so that a write goes out only on a live session.
    void ensureAlive(QObject *component, ConnLostCause cause);
    void attach(Query *query);
    void detach(Query *query);
    // After a reconnection: makes sure the session that was lost no longer runs
    // anything on the server (it may still be busy with the statement that was
    // cut off), so that what is read now is final. False when that cannot be confirmed.
    bool EndLostSession();

    // Which running server a session reached: another node behind the same
    // address, or the same server started again, is another server.
    struct ServerIdentity
    {
        QString host;       // @@hostname
        QString port;       // @@port: the server's own, not the address dialled
        QString serverId;   // @@server_id
        QString clusterNode; // wsrep_gcomm_uuid of a Galera node, empty elsewhere
        qint64 startedAt = 0; // seconds since the epoch, from Uptime
        bool operator==(const ServerIdentity &) const = default;
        bool sameServer(const ServerIdentity &other) const;
    };

private:
    st_mysql *connectHandle(); // a new session with the current settings; raises on failure
    void reconnect();
    void resume(); // makes the session of a suspended connection again; raises when it cannot
    void rememberLost(); // the session about to be replaced, for EndLostSession
    ServerIdentity readIdentity(st_mysql *db);
    void restoreDatabase(); // USE the remembered default database, if any
    void closeSession();

    st_mysql *m_db = nullptr;
    unsigned long m_lostSessionId = 0; // the server's id of the session replaced by the last reconnection
    ServerIdentity m_identity;          // of the server the session reached
    ServerIdentity m_lostIdentity;      // of the server the lost session ran on
    bool m_suspended = false;
    QString m_database;
    QList<Query *> m_queries;
};

bool IsConnectionLostError(unsigned int code);
// Whether a session gives its packet buffer back after a large value. Only the
// client library version it was checked against allows it; elsewhere the
// largest packet read stays held until the session ends.
bool PacketBufferReleased();

// A MySQL identifier in backticks, inner backticks doubled.
QString QuoteIdent(const QString &name);

} // namespace dac
