// The proxy that other tests use to break connections: sessions through it are
// plain and work, and each rule breaks the statement it names the way it says.
#include "FaultProxy.h"
#include "TestSupport.h"

#include <errmsg.h>
#include <mysql.h>

#include <cstring>
#include <memory>

namespace {
// Goes into statements unquoted, so it must stay a plain identifier.
const QString kDb = QStringLiteral("tst_faultproxy");

// The library reports a broken connection in two ways, depending on whether it notices while
// sending or while waiting for the reply. Tests accept both, as the timing is not fixed.
bool lostConnection(unsigned code)
{
    return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR;
}

// A session of the client library opened the way the layer opens its own:
// encrypted whenever the server offers it. The read timeout turns a reply that
// never comes into a failure instead of a hung test.
struct Session
{
    MYSQL *db = mysql_init(nullptr);
    bool ok = false;

    // Does not fail by itself: the caller checks ok and reads error(). The port decides whether
    // the session goes through the proxy or straight to the server; the timeout is in seconds.
    explicit Session(int port, unsigned readTimeout = 30)
    {
        const TestServer s = TestServer::fromEnvironment();
        // For the host name localhost the library would otherwise use a local socket and ignore
        // the port, which would bypass the proxy.
        const unsigned tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(db, MYSQL_OPT_PROTOCOL, &tcp);
        mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const my_bool no = 0;
        // Encryption is asked for but not demanded, so the login still succeeds through the proxy,
        // where none is offered.
        mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &no);
        mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
        mysql_ssl_set(db, nullptr, nullptr, nullptr, nullptr, nullptr);
        mysql_optionsv(db, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        ok = mysql_real_connect(db, s.host.toUtf8().constData(), s.user.toUtf8().constData(),
                                s.password.toUtf8().constData(), kDb.toUtf8().constData(), unsigned(port), nullptr, 0);
    }
    ~Session() { mysql_close(db); }
    // A copy would close the same handle a second time.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    QByteArray error() const { return QByteArray::number(mysql_errno(db)) + ' ' + mysql_error(db); }

    // Runs the statement and drops any result; false on error.
    bool exec(const char *sql)
    {
        if (mysql_query(db, sql) != 0)
            return false;
        // A null result is normal for statements such as UPDATE but also follows a failed read, so
        // the error number decides at the end.
        if (MYSQL_RES *r = mysql_store_result(db))
            mysql_free_result(r);
        return mysql_errno(db) == 0;
    }

    // The first cell of the result, null on error.
    QByteArray value(const char *sql)
    {
        QByteArray v;
        if (mysql_query(db, sql) != 0)
            return v;
        if (MYSQL_RES *r = mysql_store_result(db)) {
            // The length comes from the library, because a cell may contain zero bytes. An SQL
            // NULL and an empty result both leave v null, as an error does.
            if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0])
                v = QByteArray(row[0], qsizetype(mysql_fetch_lengths(r)[0]));
            mysql_free_result(r);
        }
        return v;
    }
};
} // namespace

class FaultProxyTest : public QObject
{
    Q_OBJECT

    TestServer m_server;
    std::unique_ptr<FaultProxy> m_proxy;

    // Reads over a direct connection, so it shows what the server did even when the session
    // through the proxy is broken.
    QStringList serverRows()
    {
        RawDb raw(kDb);
        return raw.rows(QStringLiteral("SELECT id, v FROM t ORDER BY id"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = TestServer::fromEnvironment();
        RawDb raw;
        raw.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb));
        raw.exec(QStringLiteral("CREATE DATABASE %1").arg(kDb));
        raw.exec(QStringLiteral("CREATE TABLE %1.t (id INT PRIMARY KEY, v INT)").arg(kDb));
    }

    // A fresh proxy for each test means its counters start at zero and no rule is left over from
    // the test before.
    void init()
    {
        RawDb(kDb).exec(QStringLiteral("DELETE FROM t"));
        m_proxy = std::make_unique<FaultProxy>(m_server.host, m_server.port);
    }

    void cleanup() { m_proxy.reset(); }

    void cleanupTestCase() { RawDb().exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb)); }

    void plainThroughProxy()
    {
        Session direct(m_server.port);
        QVERIFY2(direct.ok, direct.error());
        // Shows that the server does offer encryption, so the missing cipher below is the proxy's
        // doing.
        QVERIFY(mysql_get_ssl_cipher(direct.db));

        Session proxied(m_proxy->port());
        QVERIFY2(proxied.ok, proxied.error());
        QCOMPARE(mysql_get_ssl_cipher(proxied.db), nullptr);
        // The server agrees: this session is not encrypted.
        QCOMPARE(proxied.value("SELECT variable_value FROM information_schema.session_status"
                               " WHERE variable_name = 'Ssl_cipher'"),
                 QByteArray(""));
        QCOMPARE(m_proxy->connectionsAccepted(), 1);
    }

    void cutEndsResultEarly()
    {
        Session s(m_proxy->port());
        QVERIFY2(s.ok, s.error());
        m_proxy->cutReplyAfter("select seq", 100000);
        // Differs from the rule's text at the quote, so it must pass untouched and leave the count
        // at 0.
        QCOMPARE(s.value("SELECT 'seq'"), QByteArray("seq"));
        QCOMPARE(m_proxy->firedCount(), 0);

        // The leading blanks, the line break and the capital S must not keep the rule from
        // matching.
        const char *sql = " \n Select seq, REPEAT('x', 100) FROM seq_1_to_100000";
        QCOMPARE(mysql_query(s.db, sql), 0);
        // Rows are read as they arrive, so those before the cut can be counted.
        // mysql_store_result() would fail as a whole and show none.
        MYSQL_RES *r = mysql_use_result(s.db);
        QVERIFY2(r, s.error());
        int rows = 0;
        while (mysql_fetch_row(r))
            ++rows;
        const unsigned code = mysql_errno(s.db);
        mysql_free_result(r);
        QVERIFY2(lostConnection(code), s.error());
        QVERIFY2(rows > 0 && rows < 100000, qPrintable(QString::number(rows)));
        QCOMPARE(m_proxy->firedCount(), 1);

        // The rule fired once; the same statement now comes through whole.
        Session again(m_proxy->port());
        QVERIFY2(again.ok, again.error());
        // This statement also begins with the rule's text and would be cut if the rule were still
        // active. Descending order puts 100000 in the first cell.
        QCOMPARE(again.value("SELECT seq FROM seq_1_to_100000 ORDER BY seq DESC"), QByteArray("100000"));
    }

    // The client sees a failure although the server has done the work, once for a prepared
    // statement and once for a plain one; serverRows() proves that both changes were made.
    void swallowAfterServerRanIt()
    {
        {
            Session s(m_proxy->port());
            QVERIFY2(s.ok, s.error());
            m_proxy->swallowReplyTo("insert into t");
            MYSQL_STMT *stmt = mysql_stmt_init(s.db);
            const char *sql = "INSERT INTO t (id, v) VALUES (?, 7)";
            QCOMPARE(mysql_stmt_prepare(stmt, sql, std::strlen(sql)), 0);
            // Preparing the statement must not use up the rule; it fires on the execute.
            QCOMPARE(m_proxy->firedCount(), 0);
            int id = 1;
            MYSQL_BIND param{};
            param.buffer_type = MYSQL_TYPE_LONG;
            param.buffer = &id;
            mysql_stmt_bind_param(stmt, &param);
            const bool failed = mysql_stmt_execute(stmt) != 0;
            // Read before the close, which frees the statement and its error with it.
            const unsigned code = mysql_stmt_errno(stmt);
            mysql_stmt_close(stmt);
            QVERIFY(failed);
            QVERIFY2(lostConnection(code), qPrintable(QString::number(code)));
        }
        QCOMPARE(serverRows(), QStringList{QStringLiteral("1|7")});

        Session s(m_proxy->port());
        QVERIFY2(s.ok, s.error());
        m_proxy->swallowReplyTo("UPDATE t");
        QVERIFY(!s.exec("UPDATE t SET v = 8 WHERE id = 1"));
        QVERIFY2(lostConnection(mysql_errno(s.db)), s.error());
        QCOMPARE(serverRows(), QStringList{QStringLiteral("1|8")});
        QCOMPARE(m_proxy->firedCount(), 2);
    }

    // The client sees a lost connection in both halves, so lastStallEndedByClient() is what tells
    // who gave up: first a wait of 2 seconds against a hold of 60, then 60 against 1.
    void stallUntilClientGivesUp()
    {
        // Held longer than the client waits: the client library gives up and drops the socket by itself.
        {
            Session s(m_proxy->port(), 2);
            QVERIFY2(s.ok, s.error());
            m_proxy->stallReplyTo("select 'held'", 60);
            QVERIFY(s.value("SELECT 'held'").isNull());
            QVERIFY2(lostConnection(mysql_errno(s.db)), s.error());
            QVERIFY(m_proxy->waitForStallsEnded(1));
            QVERIFY(m_proxy->lastStallEndedByClient());
        }

        // Held shorter than the client waits: the proxy gives up.
        Session s(m_proxy->port(), 60);
        QVERIFY2(s.ok, s.error());
        m_proxy->stallReplyTo("select 'held'", 1);
        QVERIFY(s.value("SELECT 'held'").isNull());
        QVERIFY2(lostConnection(mysql_errno(s.db)), s.error());
        // The count covers the proxy's whole life, so the second stall is number 2.
        QVERIFY(m_proxy->waitForStallsEnded(2));
        QVERIFY(!m_proxy->lastStallEndedByClient());
        QCOMPARE(m_proxy->firedCount(), 2);
    }
};

DORVANE_TEST_MAIN(FaultProxyTest)
#include "tst_faultproxy.moc"
