#include "dac/Connection.h"

#include "common/Errors.h"
#include "dac/SessionCalls.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <mysql.h>
#include <errmsg.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace dac {

namespace {

// How long the window may stand still during long work before it is let paint.
constexpr qint64 kBreathMs = 40;
// How long a cancelled statement may take to stop before the session is cut off.
constexpr qint64 kCancelGraceMs = 3000;
// How long the server may be silent before the tool asks what the statement waits for.
constexpr qint64 kWatchAfterMs = 1000;
// Limits of the short second session: it must never hold the window long.
constexpr unsigned kSideTimeout = 5;

// Lets the event loop run for a while (a retry's pause) without freezing the window.
void pause(int ms)
{
    if (!QCoreApplication::instance()) {
        QThread::msleep(ms);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The client library grows its packet buffer to the largest row read and keeps
// it for the session's life, so one large value would be held twice. Between
// statements nothing is pending in it, and it goes back to its first size.
//
// The library offers no call or option for this (its buffer only grows; only
// closing the session frees it), and NET is its own business, not an interface.
// This was checked against Connector/C 3.3.20 (the buffer comes from malloc and
// grows by realloc, its size is max_packet and buff_end, and write_pos is back at
// buff once a packet has gone), and is compiled in only there, on that layout.
// Any other version simply keeps its buffer until the session ends.
#if MARIADB_PACKAGE_VERSION_ID == 30320
constexpr bool kPacketBufferChecked =
        std::is_same_v<decltype(NET::buff), unsigned char *> && std::is_same_v<decltype(NET::buff_end), unsigned char *>
        && std::is_same_v<decltype(NET::write_pos), unsigned char *>
        && std::is_same_v<decltype(NET::read_pos), unsigned char *>
        && std::is_same_v<decltype(NET::max_packet), unsigned long> && UINTPTR_MAX == 0xffffffffffffffffu
        && offsetof(NET, buff) == 8 && offsetof(NET, buff_end) == 16 && offsetof(NET, write_pos) == 24
        && offsetof(NET, read_pos) == 32 && offsetof(NET, max_packet) == 80 && offsetof(NET, compress) == 132
        && sizeof(NET) == 680;
#else
constexpr bool kPacketBufferChecked = false;
#endif

void releasePacketBuffer([[maybe_unused]] MYSQL *db)
{
#if MARIADB_PACKAGE_VERSION_ID == 30320
    if constexpr (kPacketBufferChecked) {
        constexpr unsigned long kKeep = 1 << 20;
        constexpr unsigned long kFirst = 16 * 1024; // a multiple of the library's 4 KiB unit
        if (!db || !PacketBufferReleased())
            return;
        NET &net = db->net;
        if (db->status != MYSQL_STATUS_READY || net.compress || net.max_packet <= kKeep
            || net.write_pos != net.buff)
            return;
        // Same spare room past the end as the library gives its buffer.
        auto *smaller = static_cast<unsigned char *>(
                std::realloc(net.buff, kFirst + NET_HEADER_SIZE + COMP_HEADER_SIZE + 1));
        if (!smaller)
            return; // the large one is still valid
        net.buff = smaller;
        net.max_packet = kFirst;
        net.buff_end = net.buff + net.max_packet;
        net.write_pos = net.read_pos = net.buff;
    }
#endif
}

} // namespace

bool PacketBufferReleased()
{
    // A library updated under the program may lay out its buffer otherwise: left alone then.
    static const bool sameLibrary = qstrcmp(mysql_get_client_info(), MARIADB_PACKAGE_VERSION) == 0;
    return kPacketBufferChecked && sameLibrary;
}

bool IsConnectionLostError(unsigned int code)
{
    // Gone away, lost during a query, the server's own notice of a closed session,
    // and an encrypted session whose peer vanished.
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == 4031
           || code == CR_CONNECTION_ERROR || code == CR_SERVER_LOST_EXTENDED || code == CR_SSL_CONNECTION_ERROR;
}

QString QuoteIdent(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'`', QStringLiteral("``"));
    return u'`' + quoted + u'`';
}

Connection::Connection(QObject *parent) : QObject(parent) {}

Connection::~Connection()
{
    closeSession();
}

st_mysql *Connection::handle()
{
    if (!m_db)
        throw DatabaseError(QStringLiteral("Not connected"), 0);
    return m_db;
}

void Connection::raise(st_mysql *db)
{
    raise(QString::fromUtf8(mysql_error(db)), mysql_errno(db));
}

void Connection::raise(const QString &message, unsigned code)
{
    // Whatever broke off after the user cancelled (the statement stopped by the
    // server, the session cut off) is the cancel itself. Also from a job.
    if (CancelRequested())
        throw Cancelled();
    throw DatabaseError(message, int(code));
}

st_mysql *Connection::connectHandle(bool side)
{
    struct CloseHandle
    {
        void operator()(MYSQL *db) const { mysql_close(db); }
    };
    // Closed on every way out but the successful one.
    std::unique_ptr<MYSQL, CloseHandle> handle(mysql_init(nullptr));
    MYSQL *db = handle.get();
    if (!db)
        throw DatabaseError(QStringLiteral("Out of memory"), CR_OUT_OF_MEMORY);
    // TCP always: "localhost" would otherwise mean the local socket and ignore the port.
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(db, MYSQL_OPT_PROTOCOL, &tcp);
    const unsigned int timeout = side ? qMin(unsigned(ConnectionTimeout), kSideTimeout) : unsigned(ConnectionTimeout);
    mysql_optionsv(db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, Options.UseUnicode ? "utf8mb4" : "latin1");
    // Encrypt whenever the server offers it, as the standard client does; plain
    // otherwise, unless the user's option files require (or verify) encryption.
    const TlsSettings tls = ReadTlsSettings(OptionFiles);
    auto path = [](const QString &p) { return p.isEmpty() ? QByteArray() : QFile::encodeName(p); };
    const QByteArray key = path(tls.key), cert = path(tls.cert), ca = path(tls.ca), caPath = path(tls.caPath);
    auto orNull = [](const QByteArray &b) { return b.isEmpty() ? nullptr : b.constData(); };
    mysql_ssl_set(db, orNull(key), orNull(cert), orNull(ca), orNull(caPath), nullptr);
    // After the paths, which turn encryption on as far as the server offers it;
    // enforcing it is a further step, and switching it "off" would drop encryption altogether.
    const my_bool on = 1, verify = tls.verify;
    if (tls.required)
        mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    // Methods that send the password itself only inside a verified encrypted
    // session: the client library refuses a plain session before logging in only
    // when it verifies the server, so anything else could be stripped on the way.
    // parsec is the salted challenge-response method of newer MariaDB servers.
    QByteArray methods = "mysql_native_password,client_ed25519,parsec,caching_sha2_password,sha256_password,"
                         "auth_gssapi_client";
    if (tls.verify)
        methods += ",mysql_clear_password,dialog";
    mysql_optionsv(db, MARIADB_OPT_RESTRICTED_AUTH, methods.constData());
    const my_bool reconnect = 0; // reconnection is ours, so that state is restored
    mysql_optionsv(db, MYSQL_OPT_RECONNECT, &reconnect);
    // The main session's waits are watched from the event loop (a silent server
    // is found there, and a lock wait the user watches is not cut short); the
    // library's own limit stays for a use without one, and for the side session.
    const bool watched = !side && QCoreApplication::instance();
    const unsigned int waitLimit = side ? kSideTimeout : watched ? 0u : unsigned(qMax(1, ReadWriteTimeout));
    mysql_optionsv(db, MYSQL_OPT_READ_TIMEOUT, &waitLimit);
    mysql_optionsv(db, MYSQL_OPT_WRITE_TIMEOUT, &waitLimit);

    std::optional<Busy> busy;
    if (!side)
        busy.emplace();
    // The attempt owns what it uses: when the user cancels it, it is left to end
    // on the session's thread, and closes its handle there.
    struct Attempt
    {
        MYSQL *db = nullptr;
        QByteArray server, user, password;
        unsigned port = 0;
        std::atomic<bool> abandoned{false};
        bool connected = false;
        ~Attempt()
        {
            if (abandoned && db)
                mysql_close(db);
        }
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->server = Server.toUtf8();
    attempt->user = Username.toUtf8();
    attempt->password = Password.toUtf8();
    attempt->port = unsigned(Port);
    attempt->db = handle.release();
    const bool wasConnecting = m_connecting;
    m_connecting = !side;
    try {
        call([attempt] {
            Attempt &a = *attempt;
            a.connected = mysql_real_connect(a.db, a.server.constData(), a.user.constData(), a.password.constData(),
                                             nullptr, a.port, nullptr, CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS);
        });
    } catch (const Cancelled &) {
        m_connecting = wasConnecting;
        attempt->abandoned = true; // closed by the attempt when it ends
        throw;
    }
    m_connecting = wasConnecting;
    handle.reset(attempt->db);
    attempt->db = nullptr;
    const bool connected = attempt->connected;
    if (!connected) {
        QString message = QString::fromUtf8(mysql_error(db));
        if (tls.required)
            message += QStringLiteral(" (an encrypted session is required by %1)").arg(tls.source);
        raise(message, mysql_errno(db));
    }
    if (tls.required && !mysql_get_ssl_cipher(db)) {
        // Required but not verified: the library lets a plain session through, so it ends here, before any statement.
        throw DatabaseError(QStringLiteral("The server did not offer an encrypted session, and one is required by %1")
                                .arg(tls.source),
                            CR_SSL_CONNECTION_ERROR);
    }
    return handle.release();
}

bool Connection::ServerIdentity::sameServer(const ServerIdentity &other) const
{
    // The start time is worked out from whole seconds of uptime, read a moment apart.
    return host == other.host && port == other.port && serverId == other.serverId
           && clusterNode == other.clusterNode && qAbs(startedAt - other.startedAt) <= 2;
}

Connection::ServerIdentity Connection::readIdentity(st_mysql *db)
{
    ServerIdentity id;
    const auto vars = SelectRows(*this, db, "SELECT @@hostname, @@port, @@server_id, UNIX_TIMESTAMP()");
    qint64 now = 0;
    if (!vars.empty() && vars[0].size() == 4) {
        id.host = QString::fromUtf8(vars[0][0].value_or(QByteArray()));
        id.port = QString::fromUtf8(vars[0][1].value_or(QByteArray()));
        id.serverId = QString::fromUtf8(vars[0][2].value_or(QByteArray()));
        now = vars[0][3].value_or(QByteArray()).toLongLong();
    }
    for (const auto &row : SelectRows(*this, db, "SHOW GLOBAL STATUS WHERE Variable_name IN ('Uptime', "
                                                 "'wsrep_gcomm_uuid')")) {
        if (row.size() < 2)
            continue;
        const QByteArray name = row[0].value_or(QByteArray()).toLower();
        if (name == "uptime")
            id.startedAt = now - row[1].value_or(QByteArray()).toLongLong();
        else if (name == "wsrep_gcomm_uuid")
            id.clusterNode = QString::fromUtf8(row[1].value_or(QByteArray()));
    }
    return id;
}

void Connection::Open()
{
    if (m_db)
        return;
    Task task(*this, QStringLiteral("Connecting to %1").arg(Server));
    if (m_suspended) {
        resume();
        return;
    }
    if (BeforeConnect)
        BeforeConnect();
    m_db = connectHandle();
    try {
        m_identity = readIdentity(m_db);
        restoreDatabase(); // a name set while closed applies from the start
    } catch (...) {
        closeSession();
        throw;
    }
    if (AfterConnect)
        AfterConnect();
}

void Connection::closeSession()
{
    if (m_db) {
        mysql_close(m_db);
        m_db = nullptr;
    }
}

// The session's own thread: runs one job at a time, in order.
class Connection::SessionThread
{
public:
    SessionThread() : m_thread([this] { loop(); }) {}
    ~SessionThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_one();
        m_thread.join(); // a job still running (a connect given up on) ends first
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

namespace {
// What a job left for the waiting thread.
struct JobState
{
    std::atomic<bool> done{false};
    std::atomic<bool> givenUp{false}; // the waiting thread left: the job cleans up after itself
    std::exception_ptr error;
    QEventLoop *loop = nullptr;       // touched on the waiting thread only
};
} // namespace

Connection::Task::Task(Connection &c, const QString &what) : m_c(c)
{
    m_c.beginWork(what);
}

Connection::Task::~Task()
{
    m_c.endWork();
}

Connection::Uncancellable::Uncancellable(Connection &c) : m_c(c), m_was(c.m_activity.cancellable)
{
    m_c.m_activity.cancellable = false;
}

Connection::Uncancellable::~Uncancellable()
{
    m_c.m_activity.cancellable = m_was;
}

void Connection::beginWork(const QString &what)
{
    if (m_depth++ > 0) {
        if (m_activity.what.isEmpty())
            m_activity.what = what;
        return;
    }
    m_activity = Activity{};
    m_activity.what = what;
    m_cancelling = false;
    m_rows = 0;
    m_bytes = 0;
    m_killSent = m_killFailed = m_brokenByCancel = m_sideFailed = false;
    m_workClock.start();
    m_lastWatch.invalidate();
    Q_EMIT WorkStarted();
}

void Connection::endWork()
{
    if (--m_depth > 0)
        return;
    closeSide();
    m_cancelling = false;
    m_activity.waitingFor.clear();
    Q_EMIT WorkFinished();
}

Connection::Activity Connection::CurrentActivity() const
{
    Activity a = m_activity;
    a.rows = m_rows.load(std::memory_order_relaxed);
    a.bytes = m_bytes.load(std::memory_order_relaxed);
    a.cancelling = CancelRequested();
    return a;
}

void Connection::setTotalBytes(qint64 total)
{
    m_activity.totalBytes = total;
}

void Connection::checkCancelled() const
{
    if (CancelRequested())
        throw Cancelled();
}

void Connection::Cancel()
{
    if (!Working() || CancelRequested() || !m_activity.cancellable)
        return;
    m_cancelling = true;
    m_cancelClock.start();
    Q_EMIT WorkProgress();
    // Asked at once when the second session is free; otherwise on the wait's next round.
    if (m_inCall && !m_connecting && !m_sideBusy)
        sendKill();
}

void Connection::call(const std::function<void()> &job)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || WaitInPlace || QThread::currentThread() != app->thread()) {
        job(); // no event loop to keep turning: wait here
        return;
    }
    if (m_inCall && !m_sideBusy)
        throw DorvaneError(QStringLiteral("The session is busy with another statement"));
    const bool side = m_sideBusy;
    std::unique_ptr<SessionThread> &thread = side ? m_sideThread : m_thread;
    if (!thread)
        thread = std::make_unique<SessionThread>();
    if (!m_wake)
        m_wake = new QObject(this);
    auto state = std::make_shared<JobState>();
    QEventLoop loop;
    state->loop = &loop;
    // The session's threads end (joined) before m_wake, a child of this, goes.
    QObject *wake = m_wake;
    thread->post([state, job, wake] {
        try {
            if (!state->givenUp)
                job();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        QMetaObject::invokeMethod(wake, [state] {
            if (state->loop)
                state->loop->quit();
        }, Qt::QueuedConnection);
    });

    const bool outer = !m_inCall;
    const bool connecting = m_connecting;
    m_inCall = true;
    ++m_waiting;
    QElapsedTimer since;
    since.start();
    if (outer) {
        m_lastSign.start();
        m_cut = false;
    }
    QTimer round;
    if (outer) {
        QObject::connect(&round, &QTimer::timeout, &loop, [&] {
            if (connecting && CancelRequested()) {
                // Nothing runs on the server yet: the attempt is left to end on its own.
                state->givenUp = true;
                loop.quit();
                return;
            }
            duringWait(connecting, since);
        });
        round.start(100);
    }
    while (!state->done && !state->givenUp)
        loop.exec();
    state->loop = nullptr;
    --m_waiting;
    if (outer)
        m_inCall = false;
    if (state->givenUp && !state->done)
        throw Cancelled();
    if (state->error)
        std::rethrow_exception(state->error);
}

void Connection::duringWait(bool connecting, const QElapsedTimer &since)
{
    if (m_sideBusy || connecting || !m_db)
        return;
    if (CancelRequested()) {
        if (!m_killSent)
            sendKill();
        // A server that does not stop the statement loses the session instead.
        if (!m_cut && (m_killFailed || m_cancelClock.elapsed() > kCancelGraceMs)) {
            m_brokenByCancel = true;
            cutOff();
        }
        return;
    }
    const qint64 rows = m_rows.load(std::memory_order_relaxed), bytes = m_bytes.load(std::memory_order_relaxed);
    if (rows != m_signRows || bytes != m_signBytes) {
        m_signRows = rows;
        m_signBytes = bytes;
        m_lastSign.start();
    }
    // Nothing arrived for a while: the statement may be waiting for another session.
    if (since.elapsed() >= kWatchAfterMs && m_lastSign.elapsed() >= kWatchAfterMs)
        watchLocks();
    // Silent for the whole read timeout. A statement the server still runs (a lock
    // wait the user is watching, a long sort) is not a lost session; a server that
    // does not answer at all is, as the timeout always said.
    if (!m_cut && m_lastSign.elapsed() >= qint64(qMax(1, ReadWriteTimeout)) * 1000) {
        if (statementStillRuns())
            m_lastSign.start();
        else
            cutOff();
    }
}

void Connection::cutOff()
{
    m_cut = true;
    // The waiting call returns with a lost connection; the descriptor stays the library's to close.
    const my_socket fd = mysql_get_socket(m_db);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

st_mysql *Connection::sideSession()
{
    if (m_side || m_sideFailed)
        return m_side;
    try {
        m_side = connectHandle(true);
    } catch (const DorvaneError &) {
        m_sideFailed = true; // not tried again during this piece of work
    }
    return m_side;
}

void Connection::closeSide()
{
    if (m_side) {
        mysql_close(m_side);
        m_side = nullptr;
    }
    m_sideFailed = false;
}

std::optional<std::vector<std::vector<std::optional<QByteArray>>>> Connection::sideRows(const QByteArray &sql)
{
    MYSQL *side = sideSession();
    if (!side)
        return std::nullopt;
    std::optional<std::vector<std::vector<std::optional<QByteArray>>>> out;
    call([&] {
        if (mysql_real_query(side, sql.constData(), (unsigned long)sql.size()) != 0)
            return;
        MYSQL_RES *result = mysql_store_result(side);
        if (!result) {
            if (mysql_errno(side) == 0)
                out.emplace();
            return;
        }
        out.emplace();
        const unsigned n = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long *lengths = mysql_fetch_lengths(result);
            auto &values = out->emplace_back(n);
            for (unsigned i = 0; i < n; ++i)
                if (row[i])
                    values[i] = QByteArray(row[i], qsizetype(lengths[i]));
        }
        mysql_free_result(result);
    });
    if (!out && mysql_errno(side) != 0 && IsConnectionLostError(mysql_errno(side))) {
        closeSide(); // its own timeout ended it: the server does not answer
        m_sideFailed = true;
    }
    return out;
}

void Connection::sendKill()
{
    if (!m_db || m_sideBusy)
        return;
    m_killSent = true;
    m_sideBusy = true;
    const auto free = qScopeGuard([this] { m_sideBusy = false; });
    // KILL QUERY is allowed on one's own sessions; it stops the statement and keeps the session.
    if (!sideRows("KILL QUERY " + QByteArray::number(qulonglong(mysql_thread_id(m_db)))))
        m_killFailed = true;
}

bool Connection::statementStillRuns()
{
    m_sideBusy = true;
    const auto free = qScopeGuard([this] { m_sideBusy = false; });
    const auto rows = sideRows("SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = "
                               + QByteArray::number(qulonglong(mysql_thread_id(m_db))));
    return rows && !rows->empty() && !rows->front().empty() && rows->front()[0]
           && (*rows->front()[0] == "Query" || *rows->front()[0] == "Execute");
}

void Connection::watchLocks()
{
    if (m_lastWatch.isValid() && m_lastWatch.elapsed() < 1000)
        return;
    m_lastWatch.start();
    m_sideBusy = true;
    const auto free = qScopeGuard([this] { m_sideBusy = false; });
    const QByteArray id = QByteArray::number(qulonglong(mysql_thread_id(m_db)));
    // Who holds the row: the InnoDB tables tell (given the PROCESS privilege);
    // the statement's state tells the other waits (a table's metadata lock).
    std::optional<std::vector<std::vector<std::optional<QByteArray>>>> rows;
    if (m_lockDetails) {
        rows = sideRows("SELECT p.STATE, b.trx_mysql_thread_id, bp.USER, bp.HOST "
                        "FROM information_schema.PROCESSLIST p "
                        "LEFT JOIN information_schema.INNODB_TRX r ON r.trx_mysql_thread_id = p.ID "
                        "AND r.trx_state = 'LOCK WAIT' "
                        "LEFT JOIN information_schema.INNODB_LOCK_WAITS w ON w.requesting_trx_id = r.trx_id "
                        "LEFT JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id "
                        "LEFT JOIN information_schema.PROCESSLIST bp ON bp.ID = b.trx_mysql_thread_id "
                        "WHERE p.ID = " + id + " LIMIT 1");
        m_lockDetails = rows.has_value();
    }
    if (!rows)
        rows = sideRows("SELECT STATE FROM information_schema.PROCESSLIST WHERE ID = " + id);
    QString waiting;
    if (rows && !rows->empty()) {
        const auto &row = rows->front();
        auto text = [&](size_t i) { return i < row.size() && row[i] ? QString::fromUtf8(*row[i]) : QString(); };
        const QString state = text(0), holder = text(1);
        if (!holder.isEmpty()) {
            waiting = QStringLiteral("The row is locked by another session (%1, %2 from %3).")
                              .arg(holder, text(2), text(3));
        } else if (state.contains(QLatin1String("lock"), Qt::CaseInsensitive)) {
            waiting = QStringLiteral("Waiting for another session: %1.").arg(state);
        }
    }
    if (waiting != m_activity.waitingFor) {
        m_activity.waitingFor = waiting;
        Q_EMIT WorkProgress();
    }
}

void Connection::Close()
{
    if (!m_db && !m_suspended)
        return;
    m_suspended = false;
    for (Query *q : QList<Query *>(m_queries))
        q->Close();
    closeSession();
    if (AfterDisconnect)
        AfterDisconnect();
}

void Connection::restoreDatabase()
{
    if (m_database.isEmpty())
        return;
    RunStatement(*this, m_db, "USE " + QuoteIdent(m_database).toUtf8());
}

void Connection::reconnect()
{
    MYSQL *fresh = connectHandle();
    if (m_db)
        rememberLost();
    closeSession();
    m_db = fresh;
    m_identity = readIdentity(m_db);
    restoreDatabase();
}

void Connection::rememberLost()
{
    m_lostSessionId = mysql_thread_id(m_db);
    m_lostIdentity = m_identity;
}

void Connection::resume()
{
    const Busy busy;
    MYSQL *fresh = connectHandle();
    closeSession();
    m_db = fresh;
    m_suspended = false;
    try {
        m_identity = readIdentity(m_db);
        restoreDatabase();
    } catch (...) {
        closeSession();
        m_suspended = true;
        throw;
    }
}

void Connection::run(QObject *component, ConnLostCause cause, bool repeatable,
                     const std::function<void(st_mysql *)> &step)
{
    static const char *const kDoing[] = {"Working", "Running the statement", "Reading the rows",
                                         "Reading the rows again", "Saving", "Asking the server",
                                         "Starting a transaction", "Saving", "Connecting"};
    Task task(*this, QString::fromLatin1(kDoing[int(cause)]));
    checkCancelled();
    if (m_suspended)
        resume();
    // A cancel that had to cut the session off leaves it to be made again by
    // the next statement, as a session lost under a save is.
    const auto cutOff = [this] {
        if (!m_brokenByCancel || !m_db)
            return;
        m_brokenByCancel = false;
        rememberLost();
        closeSession();
        m_suspended = true;
    };
    try {
        const Busy busy;
        step(handle());
        releasePacketBuffer(m_db);
        return;
    } catch (const Cancelled &) {
        cutOff();
        throw;
    } catch (const DatabaseError &e) {
        if (!IsConnectionLostError(unsigned(e.code())) || !m_db)
            throw;
        if (!Options.LocalFailover) {
            Close();
            throw;
        }
        RetryMode mode = RetryMode::rmRaise;
        if (OnConnectionLost)
            OnConnectionLost(component, cause, mode);
        if (mode == RetryMode::rmRaise) {
            Close();
            throw;
        }
        try {
            reconnect();
        } catch (...) {
            if (cause != ConnLostCause::clApply) {
                Close();
                throw;
            }
            // A save keeps its record and the result: the next statement tries again.
            rememberLost();
            closeSession();
            m_suspended = true;
            throw;
        }
        if (mode == RetryMode::rmReconnect || !repeatable)
            throw;
    }
    try {
        const Busy busy;
        step(handle());
        releasePacketBuffer(m_db);
    } catch (const Cancelled &) {
        cutOff();
        throw;
    }
}

void Connection::ensureAlive(QObject *component, ConnLostCause cause)
{
    run(component, cause, true, [this](st_mysql *db) {
        if (calls::ping(*this, db) != 0)
            raise(db);
    });
}

void Connection::SetDatabase(const QString &name)
{
    if (name == m_database)
        return;
    if (m_db && !name.isEmpty()) {
        run(this, ConnLostCause::clServiceQuery, true,
            [&](st_mysql *db) { RunStatement(*this, db, "USE " + QuoteIdent(name).toUtf8()); });
    }
    m_database = name;
}

namespace {
QStringList firstColumn(Connection &c, const QByteArray &sql)
{
    QStringList names;
    c.run(&c, ConnLostCause::clServiceQuery, true, [&](st_mysql *db) { names = SelectFirstColumn(c, db, sql); });
    return names;
}
} // namespace

void Connection::GetDatabaseNames(QStringList &list)
{
    Open();
    list = firstColumn(*this, "SHOW DATABASES");
}

void Connection::GetTableNames(QStringList &list)
{
    Open();
    QStringList names = firstColumn(*this, "SHOW FULL TABLES");
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int ci = a.compare(b, Qt::CaseInsensitive);
        return ci != 0 ? ci < 0 : a < b;
    });
    list = names;
}

std::optional<Connection::TableSize> Connection::EstimateTableSize(const QString &table)
{
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    run(this, ConnLostCause::clServiceQuery, true, [&](st_mysql *db) {
        const QByteArray sql = "SELECT TABLE_ROWS, DATA_LENGTH FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                               "DATABASE() AND TABLE_NAME = " + SqlLiteral(db, table.toUtf8(), false)
                               + " AND TABLE_TYPE <> 'VIEW'";
        rows = SelectRows(*this, db, sql);
    });
    if (rows.size() != 1 || rows[0].size() != 2 || !rows[0][0] || !rows[0][1])
        return std::nullopt;
    return TableSize{rows[0][0]->toLongLong(), rows[0][1]->toLongLong()};
}

QString Connection::SslCipher() const
{
    if (!m_db)
        return {};
    const char *cipher = mysql_get_ssl_cipher(m_db);
    return cipher ? QString::fromUtf8(cipher) : QString();
}

bool Connection::EndLostSession()
{
    if (m_lostSessionId == 0)
        return true;
    if (m_suspended)
        resume();
    // Only the server the lost session ran on knows it: the same number elsewhere
    // (another node behind the address, the server started again) is someone else's.
    // There it is left alone, and whether it still runs cannot be told.
    if (!m_identity.sameServer(m_lostIdentity) || mysql_thread_id(m_db) <= m_lostSessionId)
        return false;
    const QByteArray id = QByteArray::number(qulonglong(m_lostSessionId));
    run(this, ConnLostCause::clServiceQuery, true, [&](st_mysql *db) {
        // Refused when it has ended already; either way the list below decides.
        if (calls::realQuery(*this, db, "KILL CONNECTION " + id) == 0)
            DiscardResult(*this, db);
    });
    const QByteArray count = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0)
            pause(100); // a killed statement takes a moment to roll back
        if (firstColumn(*this, count).value(0) == u"0") {
            m_lostSessionId = 0;
            return true;
        }
    }
    return false;
}

QString Connection::Encryption() const
{
    const QString cipher = SslCipher();
    if (cipher.isEmpty())
        return QStringLiteral("not encrypted");
    const char *version = nullptr;
    mariadb_get_infov(m_db, MARIADB_CONNECTION_TLS_VERSION, &version);
    return version ? QString::fromUtf8(version) + QStringLiteral(", ") + cipher : cipher;
}

void Connection::attach(Query *query)
{
    if (!m_queries.contains(query))
        m_queries.append(query);
}

void Connection::detach(Query *query)
{
    m_queries.removeAll(query);
}

} // namespace dac
