#pragma once

#include "dac/ClientOptions.h"
#include "dac/Session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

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

// A session with a MySQL or MariaDB server over TCP. A call returns when the
// server has answered, but waits for it inside the event loop, so the window
// keeps painting: the client library's waiting calls run on the session's own
// thread while the caller's thread runs its events, and the session has one
// user at a time. The work can be cancelled meanwhile (Cancel), and the layer
// tells what it is doing (WorkStarted, WorkProgress, WorkFinished).
//
// Invariants: the only way to the server is a step of a piece of work (run),
// handed a Session; a second statement while one waits is refused, from any
// thread; what the session's thread shares with the window (progress, the
// size to send, the cancel request) is atomic; the session is closed only
// after its threads have ended. Failures raise DatabaseError with the server's
// or the client library's message and error number; cancelled work raises
// Cancelled.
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
    // Runs the busy hook around work the window waits for.
    struct Busy
    {
        Busy() { if (BusyHook) BusyHook(true); }
        ~Busy() { if (BusyHook) BusyHook(false); }
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;
    };
    // Waits where the call is made, the window standing still: the way before
    // waits went to the event loop, kept for benchmarks to compare against.
    static inline bool WaitInPlace = false;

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

    // The server's number of the session; 0 without one.
    unsigned long SessionId() const;

    // Whether the session is encrypted (the cipher's name, or empty).
    QString SslCipher() const;
    // The protocol version and cipher of the session, or "not encrypted".
    QString Encryption() const;

    // What the session is doing, for a progress window.
    struct Activity
    {
        QString what;           // "Opening `db`.`t`", ...; empty for the layer's own statements
        qint64 rows = 0;        // read so far
        qint64 bytes = 0;       // read or written so far
        qint64 totalBytes = -1; // to write, when known
        QString waitingFor;     // why the server does not answer yet (a lock held by another session)
        bool cancelling = false;
        bool cancellable = true; // false while a step that must not be cut runs (a commit)
    };
    Activity CurrentActivity() const;
    // Work under way: from the first statement of an operation to its end.
    bool Working() const { return m_depth > 0; }
    // Waiting for the server (its events are running meanwhile).
    bool Waiting() const { return m_waiting > 0; }
    // Milliseconds since the work began.
    qint64 WorkTime() const { return m_depth > 0 ? m_workClock.elapsed() : 0; }
    // Asks the server to stop the statement under way; the work then ends with Cancelled.
    void Cancel();
    bool CancelRequested() const { return m_cancelling.load(std::memory_order_relaxed); }

    // Names an operation made of several statements, so that it is one piece of
    // work (one progress window) and says what it does. Nests; the outermost name stays.
    class Task
    {
    public:
        Task(Connection &c, const QString &what);
        ~Task();
        Task(const Task &) = delete;
        Task &operator=(const Task &) = delete;

    private:
        Connection &m_c;
    };
    // Marks a step that must not be cut once started (a commit): Cancel waits for its end.
    class Uncancellable
    {
    public:
        explicit Uncancellable(Connection &c);
        ~Uncancellable();
        Uncancellable(const Uncancellable &) = delete;
        Uncancellable &operator=(const Uncancellable &) = delete;

    private:
        Connection &m_c;
        bool m_was;
    };

    // --- for the layer's own classes ---
    // Runs a step that talks to the server, as one piece of work (it keeps input
    // out and can be cancelled), with busy hook and failover. The step is handed
    // the session. `repeatable`: the step may be run again after a reconnection
    // (a read, or a write that is known not to have reached the server).
    // Refused while another step of this session is under way.
    void run(QObject *component, ConnLostCause cause, bool repeatable, const std::function<void(Session &)> &step);
    [[noreturn]] void raise(const QString &message, unsigned code);
    // Raises Cancelled when the user has cancelled the work.
    void checkCancelled() const;
    // From a job: how far it got, for the progress window.
    void progress(qint64 rows, qint64 bytes)
    {
        m_rows.store(rows, std::memory_order_relaxed);
        m_bytes.store(bytes, std::memory_order_relaxed);
    }
    // From a job: how many bytes it is going to send.
    void setTotalBytes(qint64 total) { m_totalBytes.store(total, std::memory_order_relaxed); }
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

Q_SIGNALS:
    void WorkStarted();
    void WorkProgress();
    void WorkFinished();

private:
    friend class Task;
    // The session code: the only users of the client library's handle.
    friend class Session;
    friend class ResultRows;
    friend class PreparedCall;
    // Benchmarks only: the client library alone on the same session, as their baseline.
    friend struct BaselineAccess;
    // A session of its own on a thread of its own, for a walk the window does not wait for.
    friend class KeyWalk;
    st_mysql *handle();
    [[noreturn]] void raise(st_mysql *db);
    // Runs `job` (the client library's waiting calls on this session) on the
    // session's own thread while this thread runs its event loop; what the job
    // throws comes back here. The job touches nothing the events may touch.
    // Called from the session's thread (a compute job's statements) it runs in place.
    void call(const std::function<void()> &job);
    // The same on the short second session (cancel, lock watch), during a call.
    void callSide(const std::function<void()> &job);
    class SessionThread;
    struct JobState;
    // Waits for a job posted to `thread`, turning the event loop; `watch`: cancel
    // and watch the main session meanwhile.
    void waitFor(SessionThread &thread, const std::function<void()> &job, bool watch);
    void beginWork(const QString &what);
    void endWork();
    // A new session with the current settings; raises on failure. `side`: a
    // short session of the layer's own (cancel, lock watch) with no events.
    st_mysql *connectHandle(bool side = false);
    // A handle with this connection's options, not connected yet. Background:
    // a session of its own for work the window does not wait for (KeyWalk).
    enum class HandleUse { Main, Side, Background };
    st_mysql *newHandle(HandleUse use, bool &tlsRequired, QString &tlsSource);
    struct Login
    {
        QByteArray server, user, password;
        unsigned port = 0;
    };
    Login login() const;
    st_mysql *sideSession(); // made on first use during a piece of work; nullptr when it cannot be
    void closeSide();
    // A short statement's rows on the side session; nullopt when it failed.
    std::optional<SelectedRows> sideRows(const QByteArray &sql);
    void sendKill();            // KILL QUERY for the running statement, through the side session
    void watchLocks();          // what the statement waits for, through the side session
    bool statementStillRuns();  // the server is alive and still runs our statement
    void cutOff();              // ends the session's connection under the waiting call
    // While a call waits: cancels, watches locks, and finds a server that stopped answering.
    void duringWait(bool connecting, const QElapsedTimer &since);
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
    Activity m_activity;
    std::atomic<bool> m_cancelling{false};
    std::atomic<qint64> m_rows{0}, m_bytes{0}, m_totalBytes{-1};
    QElapsedTimer m_lastSign;      // since the running call last showed progress
    qint64 m_signRows = 0, m_signBytes = 0;
    std::unique_ptr<SessionThread> m_thread, m_sideThread;
    QObject *m_wake = nullptr; // lives on the window's thread; jobs wake the waiting loop through it
    bool m_inCall = false;      // a job of the main session is under way
    bool m_inSideCall = false;  // a job of the side session is under way
    bool m_computing = false;   // the job is CPU work, not a statement
    std::thread::id m_inPlace;  // the thread a job runs on in place, without an event loop
    int m_steps = 0;            // steps of run under way
    bool m_cut = false;
    QElapsedTimer m_workClock;
    QElapsedTimer m_cancelClock;
    int m_depth = 0;
    int m_waiting = 0;
    bool m_killSent = false;
    bool m_killFailed = false;
    bool m_brokenByCancel = false; // a cancel had to cut the session off
    st_mysql *m_side = nullptr;
    bool m_sideBusy = false;
    bool m_sideFailed = false;
    bool m_connecting = false; // the main session is being made
    QElapsedTimer m_lastWatch;
    bool m_lockDetails = true; // the server lets this user see other sessions' locks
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
