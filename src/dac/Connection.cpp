#include "dac/Connection.h"

#include "common/Errors.h"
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

st_mysql *Connection::newHandle(HandleUse use, bool &tlsRequired, QString &tlsSource)
{
    const bool side = use == HandleUse::Side;
    MYSQL *db = mysql_init(nullptr);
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
    // Work the window does not wait for is stopped by KILL instead: a long sort
    // on the server may keep it silent for minutes.
    const bool watched = use == HandleUse::Background || (use == HandleUse::Main && QCoreApplication::instance());
    const unsigned int waitLimit = side ? kSideTimeout : watched ? 0u : unsigned(qMax(1, ReadWriteTimeout));
    mysql_optionsv(db, MYSQL_OPT_READ_TIMEOUT, &waitLimit);
    mysql_optionsv(db, MYSQL_OPT_WRITE_TIMEOUT, &waitLimit);
    tlsRequired = tls.required;
    tlsSource = tls.source;
    return db;
}

Connection::Login Connection::login() const
{
    return Login{Server.toUtf8(), Username.toUtf8(), Password.toUtf8(), unsigned(Port)};
}

st_mysql *Connection::connectHandle(bool side)
{
    struct CloseHandle
    {
        void operator()(MYSQL *db) const { mysql_close(db); }
    };
    bool tlsRequired = false;
    QString tlsSource;
    // Closed on every way out but the successful one.
    std::unique_ptr<MYSQL, CloseHandle> handle(newHandle(side ? HandleUse::Side : HandleUse::Main, tlsRequired,
                                                         tlsSource));
    MYSQL *db = handle.get();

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
    const Login who = login();
    attempt->server = who.server;
    attempt->user = who.user;
    attempt->password = who.password;
    attempt->port = who.port;
    attempt->db = handle.release();
    const bool wasConnecting = m_connecting;
    m_connecting = !side;
    try {
        const auto connect = [attempt] {
            Attempt &a = *attempt;
            a.connected = mysql_real_connect(a.db, a.server.constData(), a.user.constData(), a.password.constData(),
                                             nullptr, a.port, nullptr, CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS);
        };
        if (side)
            callSide(connect);
        else
            call(connect);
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
        if (tlsRequired)
            message += QStringLiteral(" (an encrypted session is required by %1)").arg(tlsSource);
        raise(message, mysql_errno(db));
    }
    if (tlsRequired && !mysql_get_ssl_cipher(db)) {
        // Required but not verified: the library lets a plain session through, so it ends here, before any statement.
        throw DatabaseError(QStringLiteral("The server did not offer an encrypted session, and one is required by %1")
                                .arg(tlsSource),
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
    Session s(*this, db);
    const auto vars = s.select("SELECT @@hostname, @@port, @@server_id, UNIX_TIMESTAMP()");
    qint64 now = 0;
    if (!vars.empty() && vars[0].size() == 4) {
        id.host = QString::fromUtf8(vars[0][0].value_or(QByteArray()));
        id.port = QString::fromUtf8(vars[0][1].value_or(QByteArray()));
        id.serverId = QString::fromUtf8(vars[0][2].value_or(QByteArray()));
        now = vars[0][3].value_or(QByteArray()).toLongLong();
    }
    for (const auto &row : s.select("SHOW GLOBAL STATUS WHERE Variable_name IN ('Uptime', "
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
    Session(*this, m_db).exec("USE " + QuoteIdent(m_database).toUtf8());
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
                     const std::function<void(Session &)> &step)
{
    static const char *const kDoing[] = {"Working", "Running the statement", "Reading the rows",
                                         "Reading the rows again", "Saving", "Asking the server",
                                         "Starting a transaction", "Saving", "Connecting"};
    // A handler that runs while a step waits (a timer, a queued call) finds the session busy.
    if (m_steps > 0 || m_inCall)
        throw DorvaneError(QStringLiteral("The session is busy with another statement"));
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
        Session session(*this, handle());
        ++m_steps;
        const auto stepped = qScopeGuard([this] { --m_steps; });
        step(session);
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
        Session session(*this, handle());
        ++m_steps;
        const auto stepped = qScopeGuard([this] { --m_steps; });
        step(session);
        releasePacketBuffer(m_db);
    } catch (const Cancelled &) {
        cutOff();
        throw;
    }
}

void Connection::ensureAlive(QObject *component, ConnLostCause cause)
{
    run(component, cause, true, [](Session &s) {
        if (!s.ping())
            s.raise();
    });
}

void Connection::SetDatabase(const QString &name)
{
    if (name == m_database)
        return;
    if (m_db && !name.isEmpty()) {
        run(this, ConnLostCause::clServiceQuery, true,
            [&](Session &s) { s.exec("USE " + QuoteIdent(name).toUtf8()); });
    }
    m_database = name;
}

namespace {
QStringList firstColumn(Connection &c, const QByteArray &sql)
{
    QStringList names;
    c.run(&c, ConnLostCause::clServiceQuery, true, [&](Session &s) { names = s.firstColumn(sql); });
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
    run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
        const QByteArray sql = "SELECT TABLE_ROWS, DATA_LENGTH FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                               "DATABASE() AND TABLE_NAME = " + s.literal(table.toUtf8())
                               + " AND TABLE_TYPE <> 'VIEW'";
        rows = s.select(sql);
    });
    if (rows.size() != 1 || rows[0].size() != 2 || !rows[0][0] || !rows[0][1])
        return std::nullopt;
    return TableSize{rows[0][0]->toLongLong(), rows[0][1]->toLongLong()};
}

unsigned long Connection::SessionId() const
{
    return m_db ? mysql_thread_id(m_db) : 0;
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
    run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
        // Refused when it has ended already; either way the list below decides.
        try {
            s.exec("KILL CONNECTION " + id);
            s.discardResult();
        } catch (const DatabaseError &e) {
            if (IsConnectionLostError(unsigned(e.code())))
                throw;
        }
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
