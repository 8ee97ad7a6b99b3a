// The private server that the database tests rely on: reachable over TCP
// with the fixture's account, speaking utf8mb4.
#include "TestSupport.h"

#include <mysql.h>

// Connects with the account that TestServer takes from the environment and compares three server
// settings with the values the tests assume; a refused connection fails with the client library's
// own message.
class TestServerFixture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverAnswers()
    {
        const TestServer server = TestServer::fromEnvironment();
        MYSQL *db = mysql_init(nullptr);
        QVERIFY(db);
        // Options must be set between mysql_init and mysql_real_connect. Without this one, a Unix
        // client given localhost would use the socket file instead of TCP.
        unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(db, MYSQL_OPT_PROTOCOL, &tcp);
        mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const bool ok = mysql_real_connect(db, server.host.toUtf8().constData(), server.user.toUtf8().constData(),
                                           server.password.toUtf8().constData(), nullptr, server.port, nullptr, 0);
        const QString error = QString::fromUtf8(mysql_error(db));
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(mysql_query(db, "SELECT @@character_set_server, @@max_allowed_packet, @@bind_address") == 0);
        MYSQL_RES *result = mysql_store_result(db);
        QVERIFY(result);
        MYSQL_ROW row = mysql_fetch_row(result);
        QCOMPARE(QByteArray(row[0]), QByteArray("utf8mb4"));
        // The server reports this setting in bytes, so the row must read 268435456.
        QCOMPARE(QByteArray(row[1]).toLongLong(), 256LL * 1024 * 1024);
        QCOMPARE(QByteArray(row[2]), QByteArray("127.0.0.1"));
        mysql_free_result(result);
        mysql_close(db);
    }
};

DORVANE_TEST_MAIN(TestServerFixture)
#include "tst_testserver.moc"
