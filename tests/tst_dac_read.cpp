// The data access layer as a reader: sessions, result metadata, navigation,
// values, parameters, in-memory sorting and recovery from a lost session.
#include "DacTestSupport.h"

#include "dac/RowStore.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QThread>

using namespace dac;

namespace {
// A default database whose name needs quoting wherever it is used.
const QString kDb = QStringLiteral("tst_dac_read `db` x");
// The second database gives the tests somewhere else to switch to. Its name has a space, so it
// also has to go through QuoteIdent in every statement.
const QString kOtherDb = QStringLiteral("tst_dac_read other");

// Turns an expected order such as "3,2,4" into numbers. Empty parts are skipped, so "" gives an
// empty list, and text that is not a number would become 0 because toInt is not checked.
QList<int> ids(const QString &csv)
{
    QList<int> out;
    for (const QString &p : csv.split(u',', Qt::SkipEmptyParts))
        out << p.toInt();
    return out;
}
} // namespace

// Expected values are mostly read or prepared through m_raw, a session separate from the
// Connection being tested, so the layer is not checked against itself. Qt Test runs the private
// slots as tests, apart from the init, cleanup and _data ones, so helpers must stay in the plain
// private sections. A failing QCOMPARE or QVERIFY inside a guarded lambda returns from that lambda
// only, which is why whole test bodies are placed inside it.
class DacRead : public QObject
{
    Q_OBJECT

    TestServer m_server;
    // Created in initTestCase and used until cleanupTestCase. Its default database is kDb, so
    // unqualified table names in the tests land where openConnection(kDb) finds them; a test must
    // not change that default.
    std::unique_ptr<RawDb> m_raw;

    // The sort fixture: server order is id order, each key sorts it differently.
    void createSortTable(const QString &name)
    {
        // ci and bin hold the same words under a case-insensitive and a binary collation, so any
        // difference in their order comes from the collation alone. The column `x;y z` contains a
        // semicolon and a space, both of which have a meaning in a list of sort keys.
        m_raw->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, n INT NULL,"
                                   " ci VARCHAR(20) COLLATE utf8mb4_general_ci,"
                                   " bin VARCHAR(20) COLLATE utf8mb4_bin, dt DATETIME NULL,"
                                   " `x;y z` INT, grp INT, d DECIMAL(8,2) NULL)")
                        .arg(QuoteIdent(name)));
        // The rows include ties and NULLs on purpose: ids 2 and 4 share n = 2, id 3 has no n or
        // dt, and id 4 has no d. Changing a value here changes the orders written out in sort_data
        // and the positions in sortKeepsCurrentRecord.
        m_raw->exec(QStringLiteral("INSERT INTO %1 VALUES"
                                   " (1, 10, 'cherry', 'cherry', '2024-01-02 00:00:00', 20, 1, -1.5),"
                                   " (2, 2, 'apple', 'apple', '2023-12-31 23:59:59', 30, 2, 10.25),"
                                   " (3, NULL, 'Banana', 'Banana', NULL, 10, 1, 2.5),"
                                   " (4, 2, 'banana', 'banana', '2024-01-01 12:00:00', 10, 2, NULL),"
                                   " (5, 100, 'Apple', 'Apple', '2024-01-01 09:00:00', 20, 1, -10)")
                        .arg(QuoteIdent(name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = TestServer::fromEnvironment();
        guarded([&] {
            m_raw = std::make_unique<RawDb>();
            // An interrupted run can leave these databases behind, and CREATE DATABASE would then
            // fail, so they are dropped first.
            for (const QString &db : {kDb, kOtherDb})
                m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QuoteIdent(db)));
            m_raw->exec(QStringLiteral("CREATE DATABASE %1").arg(QuoteIdent(kDb)));
            m_raw->exec(QStringLiteral("CREATE DATABASE %1").arg(QuoteIdent(kOtherDb)));
            // Must come before the unqualified CREATE TABLE statements, which would otherwise have
            // no database to go to.
            m_raw->exec(QStringLiteral("USE %1").arg(QuoteIdent(kDb)));
            m_raw->exec(QStringLiteral("CREATE TABLE nums (id INT PRIMARY KEY, label VARCHAR(20))"));
            m_raw->exec(QStringLiteral("INSERT INTO nums VALUES (1,'one'),(2,'two'),(3,'three'),(4,'four'),(5,'five')"));
            // The tests that use this table only read it. The one that edits rows builds its own
            // copy, so the order of the tests does not matter.
            createSortTable(QStringLiteral("sorted"));
        });
    }

    void cleanupTestCase()
    {
        guarded([&] {
            // Dropping the databases also removes the tables that individual tests leave in kDb.
            for (const QString &db : {kDb, kOtherDb})
                m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QuoteIdent(db)));
        });
    }

    // ---- sessions ----

    void openEmitsBeforeAndAfterConnect()
    {
        guarded([&] {
            Connection c;
            c.Server = m_server.host;
            c.Port = m_server.port;
            c.Username = m_server.user;
            c.Password = m_server.password;
            QStringList events;
            // The event text records Connected() at the moment of the call, so the comparison
            // checks both the order of the handlers and that the session opens between them.
            c.BeforeConnect = [&] { events << QStringLiteral("BeforeConnect") + (c.Connected() ? "(open)" : "(closed)"); };
            c.AfterConnect = [&] { events << QStringLiteral("AfterConnect") + (c.Connected() ? "(open)" : "(closed)"); };
            c.Open();
            QCOMPARE(events, QStringList({"BeforeConnect(closed)", "AfterConnect(open)"}));
            c.Open(); // already open: nothing happens
            QCOMPARE(events.size(), 2);
        });
    }

    void getDatabaseNamesOpensAndKeepsServerOrder()
    {
        guarded([&] {
            Connection c;
            c.Server = m_server.host;
            c.Port = m_server.port;
            c.Username = m_server.user;
            c.Password = m_server.password;
            int connected = 0;
            c.AfterConnect = [&] { ++connected; };
            // The old entry must be gone afterwards: the list is replaced, not appended to.
            QStringList names{"stale"};
            // The connection has not been opened yet. The call has to open it by itself, and the
            // count of 1 shows that AfterConnect runs for such an implicit open too.
            c.GetDatabaseNames(names);
            QVERIFY(c.Connected());
            QCOMPARE(connected, 1);
            QStringList expected;
            // SHOW DATABASES has one column, so each row is just a name. Neither list is sorted
            // before the comparison, which is how the server's order is checked.
            for (const QString &row : m_raw->rows("SHOW DATABASES"))
                expected << row;
            QCOMPARE(names, expected);
            QVERIFY(names.contains(kDb));
        });
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port"); // 0: the test server's
        QTest::addColumn<int>("code"); // 0: any client library error
        // 1045 is the server's "access denied" error, so this attempt reaches the server and is
        // refused there. The quotes and the backslash in the password make it a demanding text to
        // carry through unchanged.
        QTest::newRow("wrong password") << QStringLiteral("Wr0ng'pw\\\"x?") << 0 << 1045;
        // This attempt fails before any server answers, so the error comes from the client
        // library, and connectFailures accepts any code from 2000 to 2999.
        QTest::newRow("nobody listening") << QStringLiteral("n0body-h3re") << 1 << 0;
    }

    void connectFailures()
    {
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(int, code);
        guarded([&] {
            Connection c;
            c.Server = m_server.host;
            c.Port = port ? port : m_server.port;
            c.Username = m_server.user;
            c.Password = password;
            c.ConnectionTimeout = 5;
            int connected = 0;
            c.AfterConnect = [&] { ++connected; };
            // A list that already has content shows whether a failed call clears or changes it; it
            // must come back as it was.
            QStringList names{"kept"};
            const auto e = thrown<DatabaseError>([&] { c.GetDatabaseNames(names); });
            QVERIFY(e);
            if (code)
                QCOMPARE(e->code(), code);
            else
                QVERIFY2(e->code() >= 2000 && e->code() < 3000, qPrintable(QString::number(e->code())));

            // The client library's own words for the same attempt must reach the user.
            MYSQL *db = mysql_init(nullptr);
            // Without this option the client library may use a local socket for the host
            // "localhost" and ignore the port, and the reference attempt would then fail in
            // another way or not at all.
            const unsigned int tcp = MYSQL_PROTOCOL_TCP;
            mysql_optionsv(db, MYSQL_OPT_PROTOCOL, &tcp);
            // The result is ignored because this attempt is meant to fail like the one above. The
            // reason stays on the handle.
            mysql_real_connect(db, c.Server.toUtf8().constData(), c.Username.toUtf8().constData(),
                               password.toUtf8().constData(), nullptr, unsigned(c.Port), nullptr, 0);
            // The text belongs to the handle, so it is copied into a QString before mysql_close
            // frees it.
            const QString reference = QString::fromUtf8(mysql_error(db));
            mysql_close(db);
            // The check is for containment, which leaves the layer free to put words of its own
            // around the library's message.
            QVERIFY2(e->message().contains(reference), qPrintable(e->message() + " / " + reference));

            // The message may be shown to a user, so it must not carry the password, and the same
            // holds for the text from what() checked next.
            QVERIFY2(!e->message().contains(password), qPrintable(e->message()));
            QVERIFY(!QString::fromUtf8(e->what()).contains(password));
            QCOMPARE(names, QStringList{"kept"});
            QVERIFY(!c.Connected());
            QCOMPARE(connected, 0);
        });
    }

    void setDatabase()
    {
        guarded([&] {
            auto c = openConnection();
            c->SetDatabase(kDb);
            QCOMPARE(c->Database(), kDb);
            // Database() is the layer's own record, while SELECT DATABASE() is the server's
            // answer. Both are compared because they could drift apart.
            QCOMPARE(layerValue(*c, "SELECT DATABASE()"), kDb);
            c->SetDatabase(kOtherDb);
            QCOMPARE(layerValue(*c, "SELECT DATABASE()"), kOtherDb);

            // The server refuses the change with 1049, "unknown database". The previous default
            // must then survive on both sides, so Database() may not take the new name before the
            // server has accepted it.
            const auto e = thrown<DatabaseError>([&] { c->SetDatabase("tst_dac_read no such db"); });
            QVERIFY(e);
            QCOMPARE(e->code(), 1049);
            QVERIFY2(e->message().contains("tst_dac_read no such db"), qPrintable(e->message()));
            QCOMPARE(c->Database(), kOtherDb);
            QCOMPARE(layerValue(*c, "SELECT DATABASE()"), kOtherDb);
        });
    }

    void getTableNamesListsTablesAndViewsSorted()
    {
        guarded([&] {
            const QString db = QStringLiteral("tst_dac_read tables");
            // A failed check further down returns before the final DROP, so a leftover from an
            // earlier run is cleared here.
            m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QuoteIdent(db)));
            m_raw->exec(QStringLiteral("CREATE DATABASE %1").arg(QuoteIdent(db)));
            // A session of its own on the new database lets the unqualified names below resolve
            // there, while m_raw keeps kDb as its default.
            RawDb raw(db);
            // Created out of order; the expected order is the same case-sensitively or not.
            raw.exec("CREATE TABLE `select` (a INT)");
            // Inside backticks a doubled backtick stands for one, so this table is called gamma
            // `g` 'q'.
            raw.exec("CREATE TABLE `gamma ``g`` 'q'` (a INT)");
            raw.exec("CREATE TABLE `alpha` (a INT)");
            raw.exec("CREATE VIEW `beta view` AS SELECT a FROM alpha");
            // The C++ literal yields a single backslash, and backtick quoting keeps it as an
            // ordinary character of the name.
            raw.exec("CREATE TABLE `delta\\d` (a INT)");

            auto c = openConnection(db);
            QStringList names{"stale"};
            c->GetTableNames(names);
            QCOMPARE(names, QStringList({"alpha", "beta view", "delta\\d", "gamma `g` 'q'", "select"}));
            m_raw->exec(QStringLiteral("DROP DATABASE %1").arg(QuoteIdent(db)));
        });
    }

    void closeClosesQueriesFirst()
    {
        guarded([&] {
            auto c = openConnection(kDb);
            // Only the first query is executed. The second shows that a query with no open result
            // sends no AfterClose when its connection closes.
            Query open(c.get()), idle(c.get());
            QStringList events;
            connect(&open, &Query::AfterClose, [&] { events << "query AfterClose"; });
            connect(&idle, &Query::AfterClose, [&] { events << "idle AfterClose"; });
            c->AfterDisconnect = [&] { events << "AfterDisconnect"; };
            open.SetSQL("SELECT * FROM nums");
            open.Execute();
            c->Close();
            // The query's AfterClose has to come before AfterDisconnect, so its listeners run
            // before the connection reports that it has gone. The second Close below adds no
            // event.
            QCOMPARE(events, QStringList({"query AfterClose", "AfterDisconnect"}));
            QVERIFY(!open.Active());
            QVERIFY(!c->Connected());
            c->Close();
            QCOMPARE(events.size(), 2);
        });
    }

    void sslCipherMatchesServer()
    {
        guarded([&] {
            // The columns of a row are joined with "|", giving "have_ssl|YES". A server without
            // this variable returns no row, value(0) is then empty, and the check for a non-empty
            // cipher is skipped.
            const bool serverHasTls = m_raw->rows("SHOW VARIABLES LIKE 'have_ssl'").value(0) == "have_ssl|YES";
            auto c = openConnection();
            Query q(c.get());
            q.SetSQL("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
            q.Execute();
            QCOMPARE(q.RecordCount(), 1);
            // Field 0 is the name of the status variable and field 1 its value. The query runs on
            // the same connection, so both sides describe the same session.
            QCOMPARE(c->SslCipher(), q.Fields(1)->AsString());
            if (serverHasTls)
                QVERIFY(!c->SslCipher().isEmpty());
            c->Close();
            QCOMPARE(c->SslCipher(), QString());
        });
    }

    // ---- result metadata ----

    void dataTypeCodes_data()
    {
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<int>("code"); // 13, 30, or 0 for "no large object"
        QTest::addColumn<bool>("dateTime");
        const QString col = QStringLiteral("c");
        // TEXT CHARACTER SET binary belongs here because the server turns such a column into a
        // BLOB.
        for (const char *t : {"TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB", "GEOMETRY", "POINT",
                              "TEXT CHARACTER SET binary"})
            QTest::newRow(t) << QString::fromLatin1(t) << col << 13 << false;
        // The utf8mb4_bin row separates a binary collation from binary data: the column compares
        // by code but still holds text, so it must give 30 and not 13.
        for (const char *t : {"TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT",
                              "TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", "JSON"})
            QTest::newRow(t) << QString::fromLatin1(t) << col << 30 << false;
        // The column is a BLOB but the expression yields text. The code therefore has to follow
        // the type of the result, not that of the column it was read from.
        QTest::newRow("CAST(blob AS CHAR)") << QStringLiteral("BLOB") << QStringLiteral("CAST(c AS CHAR)") << 30 << false;
        // These must not count as large objects even when they hold raw bytes, as VARBINARY and
        // BINARY do. DATE is also here with dateTime false; only DATETIME and TIMESTAMP below
        // expect true.
        for (const char *t : {"VARCHAR(20)", "CHAR(3)", "VARBINARY(8)", "BINARY(4)", "BIT(3)", "ENUM('a','b')",
                              "SET('x','y')", "INT", "DATE", "VARCHAR(20) COLLATE utf8mb4_bin"})
            QTest::newRow(t) << QString::fromLatin1(t) << col << 0 << false;
        QTest::newRow("DATETIME") << QStringLiteral("DATETIME") << col << 0 << true;
        QTest::newRow("TIMESTAMP") << QStringLiteral("TIMESTAMP NULL") << col << 0 << true;
    }

    void dataTypeCodes()
    {
        QFETCH(QString, definition);
        QFETCH(QString, expression);
        QFETCH(int, code);
        QFETCH(bool, dateTime);
        guarded([&] {
            // The table is built anew for each data row, since the column definition is what
            // varies.
            m_raw->exec(QStringLiteral("DROP TABLE IF EXISTS types"));
            m_raw->exec(QStringLiteral("CREATE TABLE types (c %1)").arg(definition));
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL(QStringLiteral("SELECT %1 FROM types").arg(expression));
            // The table has no rows, so the field's type can only come from the metadata of the
            // result.
            q.Execute();
            QCOMPARE(q.FieldCount(), 1);
            Field *f = q.Fields(0);
            if (code) {
                QCOMPARE(f->DataType(), code);
                QVERIFY(f->IsBlob());
            } else {
                // For the other types only the two large-object codes are ruled out; the code they
                // do have is not fixed by this test.
                QVERIFY2(f->DataType() != 13 && f->DataType() != 30, qPrintable(QString::number(f->DataType())));
                QVERIFY(!f->IsBlob());
            }
            QCOMPARE(f->fieldType() == FieldType::ftDateTime, dateTime);
        });
    }

    void fieldByName()
    {
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT 1 AS `Select`, 2 AS `a b`, 3 AS `it's`");
            q.Execute();
            QCOMPARE(q.GetFieldNames(), QStringList({"Select", "a b", "it's"}));
            QCOMPARE(q.FieldByName("a b")->AsInteger(), 2);
            QCOMPARE(q.FieldByName("it's")->Index(), 2);
            // Names are matched with their case: "Select" exists, "select" does not. FindField
            // answers a miss with null, while FieldByName throws.
            QVERIFY(!q.FindField("select"));
            const auto e = thrown<DorvaneError>([&] { q.FieldByName("select"); });
            QVERIFY(e);
            QCOMPARE(e->message(), QStringLiteral("Field select not found"));
        });
    }

    // ---- opening and navigating ----

    void executeOpens_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("expectedSignals");
        QTest::addColumn<int>("count");
        QTest::newRow("rows") << "SELECT * FROM nums ORDER BY id" << QStringList{"AfterOpen", "AfterScroll"} << 5;
        // With no record to land on, opening sends AfterOpen but no AfterScroll.
        QTest::newRow("empty") << "SELECT * FROM nums WHERE id < 0" << QStringList{"AfterOpen"} << 0;
    }

    void executeOpens()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, expectedSignals);
        QFETCH(int, count);
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            QStringList events;
            connect(&q, &Query::AfterOpen, [&] { events << "AfterOpen"; });
            connect(&q, &Query::AfterScroll, [&] { events << "AfterScroll"; });
            q.SetSQL(sql);
            q.Execute();
            QCOMPARE(events, expectedSignals);
            QVERIFY(q.Active());
            QCOMPARE(q.State(), DatasetState::dsBrowse);
            QCOMPARE(q.RecordCount(), count);
            QCOMPARE(q.IsEmpty(), count == 0);
            // Records count from 1, and 0 means there is no current record. An empty result is at
            // its beginning and its end at once, so Bof and Eof are both true.
            QCOMPARE(q.RecNo(), count ? 1 : 0);
            QVERIFY(q.Bof());
            QCOMPARE(q.Eof(), count == 0);
            QCOMPARE(q.FieldCount(), 2);
        });
    }

    void executeRunsStatements()
    {
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `run me`");
            m_raw->exec("CREATE TABLE `run me` (id INT, `desc` VARCHAR(10))");
            m_raw->exec("INSERT INTO `run me` VALUES (1,'a'),(2,'b'),(3,'c')");
            auto c = openConnection(kDb);
            Query q(c.get());
            QSignalSpy opened(&q, &Query::AfterOpen);
            // Rows 1 and 2 match and really change, so RowsAffected is 2 however the server counts
            // unchanged rows. There is no result set, so the query stays inactive and AfterOpen is
            // not sent.
            q.SetSQL("UPDATE `run me` SET `desc` = 'z' WHERE id <= 2");
            q.Execute();
            QCOMPARE(q.RowsAffected(), 2);
            QVERIFY(!q.Active());
            QCOMPARE(opened.count(), 0);
            QCOMPARE(m_raw->rows("SELECT * FROM `run me` ORDER BY id"), QStringList({"1|z", "2|z", "3|c"}));

            // A new statement closes the open result and forgets its fields.
            q.SetSQL("SELECT * FROM `run me`");
            q.Execute();
            // The spy is created only after the SELECT has been opened, so the single signal it
            // counts is the close caused by SetSQL, before anything new is executed.
            QSignalSpy closed(&q, &Query::AfterClose);
            q.SetSQL("SELECT 1");
            QCOMPARE(closed.count(), 1);
            QVERIFY(!q.Active());
            QCOMPARE(q.FieldCount(), 0);
            QCOMPARE(q.RecNo(), 0);
        });
    }

    void navigation()
    {
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT id FROM nums ORDER BY id");
            q.Execute();
            // The pointer is fetched once and read after many moves: a Field shows the value of
            // whichever record is current.
            Field *id = q.FieldByName("id");
            QCOMPARE(columnValues(q, "id"), QStringList({"1", "2", "3", "4", "5"}));
            QVERIFY(q.Eof());
            QCOMPARE(q.RecNo(), 5); // Next at the end stays on the last record

            QStringList backwards;
            // Prior on record 1 stays there and sets Bof, while merely arriving on record 1 does
            // not. That is why the loop also collects "1" before it ends.
            for (q.Last(); !q.Bof(); q.Prior())
                backwards << id->AsString();
            QCOMPARE(backwards, QStringList({"5", "4", "3", "2", "1"}));
            QCOMPARE(q.RecNo(), 1);

            q.First();
            QVERIFY(q.Bof());
            QVERIFY(!q.Eof());
            q.Next();
            QVERIFY(!q.Bof());
            QCOMPARE(id->AsInteger(), 2);
            // Last sets Eof at once although the last record can still be read, so a loop that
            // stops on Eof must not start from here.
            q.Last();
            QVERIFY(q.Eof());
            QCOMPARE(q.RecNo(), 5);

            QSignalSpy scrolled(&q, &Query::AfterScroll);
            q.SetRecNo(3);
            QCOMPARE(id->AsInteger(), 3);
            QCOMPARE(scrolled.count(), 1);
            QCOMPARE(q.MoveBy(1), 1);
            QCOMPARE(q.RecNo(), 4);
            QCOMPARE(q.MoveBy(-2), -2);
            QCOMPARE(id->AsInteger(), 2);
            // MoveBy returns the signed distance it really moved. From record 2 a step of 10 stops
            // at record 5 and returns 3; from there -10 stops at record 1 and returns -4.
            QCOMPARE(q.MoveBy(10), 3);
            QCOMPARE(q.RecNo(), 5);
            QVERIFY(q.Eof());
            QCOMPARE(q.MoveBy(-10), -4);
            QCOMPARE(q.RecNo(), 1);
            QVERIFY(q.Bof());
        });
    }

    void valuesAndNulls()
    {
        guarded([&] {
            const QByteArray bytes = QByteArray::fromHex("00fffe0061626380c328"); // zeros, not UTF-8
            const QString text = QStringLiteral("café ñ 日本語 😀 'q' \"d\" \\");
            m_raw->exec("DROP TABLE IF EXISTS `values`");
            m_raw->exec("CREATE TABLE `values` (id INT PRIMARY KEY, s VARCHAR(50) NULL, n INT NULL, b BLOB NULL)");
            // One record has every value, one has NULLs and one has empty or zero values. The
            // bytes are sent as a hex literal, so no quoting or character set conversion can
            // change them.
            m_raw->exec(QStringLiteral("INSERT INTO `values` VALUES (1, %1, -42, %2), (2, NULL, NULL, NULL), (3, '', 0, '')")
                            .arg(m_raw->quote(text), RawDb::hex(bytes)));
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT s, n, b FROM `values` ORDER BY id");
            q.Execute();
            Field *s = q.FieldByName("s"), *n = q.FieldByName("n"), *b = q.FieldByName("b");

            QCOMPARE(s->AsString(), text);
            QVERIFY(!s->IsNull());
            QCOMPARE(n->AsInteger(), -42);
            QCOMPARE(n->AsString(), QStringLiteral("-42"));
            QCOMPARE(b->AsBytes(), bytes);
            QCOMPARE(b->Size(), qint64(bytes.size()));

            // NULL reads as "", 0 or no bytes, the same as the record after it, so IsNull is what
            // tells the two apart.
            q.Next();
            for (Field *f : {s, n, b})
                QVERIFY(f->IsNull());
            QCOMPARE(s->AsString(), QString(""));
            QCOMPARE(n->AsInteger(), 0);
            QVERIFY(b->AsBytes().isEmpty());

            q.Next(); // empty text and zero are values, not NULL
            for (Field *f : {s, n, b})
                QVERIFY(!f->IsNull());

            // Any record can be read without moving.
            QSignalSpy scrolled(&q, &Query::AfterScroll);
            q.First();
            // First may itself scroll; clearing the spy makes the later count cover the cell reads
            // only.
            scrolled.clear();
            // Records count from 1 here and columns from 0, so (3, 1) below is n in the third
            // record.
            QCOMPARE(q.CellText(1, 0), text);
            QVERIFY(q.CellIsNull(2, 1));
            QVERIFY(!q.CellIsNull(3, 1));
            QCOMPARE(q.CellText(3, 1), QStringLiteral("0"));
            QCOMPARE(q.CellBytes(1, 2).toByteArray(), bytes);
            QCOMPARE(q.RecNo(), 1);
            QCOMPARE(scrolled.count(), 0);
        });
    }

    void params_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QStringList>("expected"); // a null entry means NULL

        // The value contains a question mark itself, so text that has been filled in must not be
        // searched for placeholders again.
        const QString tricky = QStringLiteral("it's \"q\" \\ ? \\' `b` ;");
        QTest::newRow("quotes, backslash, ?") << "SELECT ? AS v" << QStringList{tricky} << QStringList{tricky};
        QTest::newRow("two in order") << "SELECT ? AS a, ? AS b" << QStringList{"first", "second"}
                                      << QStringList{"first", "second"};
        // The statement has two question marks but one parameter. Only the mark outside the
        // literal is a placeholder, and the literal's own mark must come back unchanged.
        QTest::newRow("? in single quotes") << "SELECT '?' AS lit, ? AS v" << QStringList{"x"}
                                            << QStringList{"?", "x"};
        QTest::newRow("? in double quotes") << "SELECT \"a?\" AS lit, ? AS v" << QStringList{"x"}
                                            << QStringList{"a?", "x"};
        QTest::newRow("doubled quote before ?") << "SELECT 'it''s ?' AS lit, ? AS v" << QStringList{"x"}
                                                << QStringList{"it's ?", "x"};
        // The SQL text is 'a\'?', where the backslash keeps the literal open. A scan that ignored
        // the backslash would end it at the second quote and take the next mark for the
        // placeholder.
        QTest::newRow("escaped quote before ?") << "SELECT 'a\\'?' AS lit, ? AS v" << QStringList{"x"}
                                                << QStringList{"a'?", "x"};
        // All three comment styles follow the placeholder. The -- comment ends at the line break,
        // so the scan must resume there and then recognise the # comment on the next line.
        QTest::newRow("? in comments") << "SELECT ? AS v /* a? */ -- b?\n# c?\n" << QStringList{"x"}
                                       << QStringList{"x"};
        QTest::newRow("? in backticks") << "SELECT ? AS `q?`" << QStringList{"x"} << QStringList{"x"};
        QTest::newRow("non-ASCII") << "SELECT ? AS v" << QStringList{"日本 😀 é"} << QStringList{"日本 😀 é"};
        // A null QString becomes NULL, while an empty one stays an empty string; the expected list
        // keeps the same distinction.
        QTest::newRow("null") << "SELECT ? AS v, ? AS w" << QStringList{QString(), ""} << QStringList{QString(), ""};
        // The value "9" matches no id in nums, so only the label matches and the result has the
        // single record that params() requires.
        QTest::newRow("in a WHERE") << "SELECT label FROM nums WHERE label = ? OR id = ?" << QStringList{"two", "9"}
                                    << QStringList{"two"};
    }

    void rowStoreCells()
    {
        // Values around the size above which they are kept apart, next to NULL and empty cells.
        const std::size_t edge = RowStore::kLargeValue;
        RowStore store;
        store.reset(5);
        // The first two cells lie on either side of the limit: exactly kLargeValue bytes is still
        // a small value, one byte more is a large one.
        const std::vector<std::optional<QByteArray>> row = {
            QByteArray(qsizetype(edge), 'a'), QByteArray(qsizetype(edge + 1), 'b'), std::nullopt, QByteArray(""),
            QByteArray(qsizetype(3 * edge), 'c')};
        const RowId first = store.append(row);
        const RowId second = store.append(row);
        for (RowId r : {first, second}) {
            for (int c = 0; c < 5; ++c) {
                // A NULL and an empty cell both have size 0, so isNull and the optional returned
                // by copy have to keep them apart.
                QCOMPARE(store.isNull(r, c), !row[size_t(c)].has_value());
                QCOMPARE(store.copy(r, c), row[size_t(c)]);
                QCOMPARE(store.value(r, c).size(), row[size_t(c)] ? row[size_t(c)]->size() : 0);
            }
            QVERIFY(!store.isLarge(r, 0));
            QVERIFY(store.isLarge(r, 1));
            QVERIFY(store.isLarge(r, 4));
        }
        // Large values are shared with whoever holds them, not copied.
        QCOMPARE(quintptr(store.copy(first, 4)->constData()), quintptr(row[4]->constData()));
        // For a large cell the digest is the SHA-256 of its bytes. A small cell has none and
        // returns an empty array, which callers must be ready for.
        QCOMPARE(store.digest(first, 1), QCryptographicHash::hash(*row[1], QCryptographicHash::Sha256));
        QVERIFY(store.digest(first, 0).isEmpty());

        // Replacing a row lets its large values go at once; the other row keeps its own.
        const std::size_t before = store.memoryUsed();
        store.replace(first, {QByteArray("x"), std::nullopt, std::nullopt, std::nullopt, QByteArray("y")});
        // The replaced row held large values of edge + 1 and 3 * edge bytes, together 4 * edge +
        // 1. The figure must fall by more than 4 * edge - 64, which leaves some room for the new
        // small cells. It falls even though the local row still holds the same bytes.
        QVERIFY(store.memoryUsed() + 4 * edge - 64 < before);
        QCOMPARE(store.copy(first, 4), std::optional<QByteArray>(QByteArray("y")));
        QVERIFY(store.isNull(first, 1));
        QCOMPARE(store.copy(second, 4), row[4]);
        // A freed slot is used again without disturbing the other row.
        const RowId third = store.append(row);
        QCOMPARE(store.copy(third, 1), row[1]);
        QCOMPARE(store.copy(second, 1), row[1]);
    }

    void params()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, params);
        QFETCH(QStringList, expected);
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL(sql);
            // Parameters are matched to placeholders by position, so the order of this list
            // matters.
            q.Params = params;
            q.Execute();
            QCOMPARE(q.RecordCount(), 1);
            QCOMPARE(q.FieldCount(), expected.size());
            for (int i = 0; i < expected.size(); ++i) {
                QCOMPARE(q.Fields(i)->IsNull(), expected[i].isNull());
                QCOMPARE(q.Fields(i)->AsString(), expected[i].isNull() ? QString("") : expected[i]);
            }
            if (sql.contains("`q?`"))
                QCOMPARE(q.Fields(0)->FieldName(), QStringLiteral("q?"));
        });
    }

    // ---- sorting in memory ----

    void sort_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("order"); // ids, first to last
        // NULL sorts below every number, so id 3 comes first. Ids 2 and 4 both have n = 2 and stay
        // in server order, giving 3,2,4,1,5.
        QTest::newRow("int, NULL first") << "n" << "3,2,4,1,5";
        QTest::newRow("int ASC") << "n ASC" << "3,2,4,1,5";
        // Descending is not the ascending list reversed: 100, 10, 2, 2, NULL gives 5,1,2,4,3,
        // where the tied ids 2 and 4 still keep their server order.
        QTest::newRow("int DESC, NULL last") << "n DESC" << "5,1,2,4,3";
        // apple and Apple compare equal here, as do Banana and banana, so each pair stays in id
        // order: 2,5 then 3,4.
        QTest::newRow("_ci column") << "ci" << "2,5,3,4,1";
        QTest::newRow("_ci column DESC") << "ci DESC" << "1,3,4,2,5";
        // With a binary collation capitals come before small letters: Apple, Banana, apple,
        // banana, cherry. CIS in the next row makes the same column ignore case.
        QTest::newRow("_bin column") << "bin" << "5,3,2,4,1";
        QTest::newRow("_bin column CIS") << "bin CIS" << "2,5,3,4,1";
        QTest::newRow("datetime") << "dt" << "3,2,5,4,1";
        // Compared as text, "10.25" would come before "2.5" and "-1.5" before "-10". By number the
        // order is NULL, -10, -1.5, 2.5, 10.25.
        QTest::newRow("decimal, negatives") << "d" << "4,5,1,3,2";
        // Each key has its own direction. Group 1 holds n = 10, NULL and 100 and gives 5,1,3;
        // group 2 is a tie and gives 2,4.
        QTest::newRow("two keys") << "grp;n DESC" << "5,1,3,2,4";
        // Inside backticks the semicolon and the space belong to the name. The row after this one
        // shows that a comma separates keys just as a semicolon does.
        QTest::newRow("quoted name") << "`x;y z`" << "3,4,1,5,2";
        QTest::newRow("quoted name DESC, comma") << "`x;y z` DESC,id" << "2,1,5,3,4";
        QTest::newRow("empty restores") << "" << "1,2,3,4,5";
    }

    void sort()
    {
        QFETCH(QString, keys);
        QFETCH(QString, order);
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT * FROM sorted ORDER BY id");
            q.Execute();
            q.SetIndexFieldNames("bin DESC"); // some other order first, so that "" has something to undo
            q.SetIndexFieldNames(keys);
            QCOMPARE(q.IndexFieldNames(), keys);
            QStringList expected;
            for (int id : ids(order))
                expected << QString::number(id);
            QCOMPARE(columnValues(q, "id"), expected);
            // Reading cells by record number follows the sorted order too, not the order in which
            // the server sent the rows.
            QCOMPARE(q.CellText(1, 0), expected.first());
            QCOMPARE(q.CellText(5, 0), expected.last());
        });
    }

    void sortKeepsCurrentRecord()
    {
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT * FROM sorted ORDER BY id");
            q.Execute();
            Field *id = q.FieldByName("id");
            q.SetRecNo(4); // id 4
            // The sort gives 5,1,2,4,3, so id 4 happens to stay at position 4. The later steps
            // move the record's position and so show that the record is kept, not its number.
            q.SetIndexFieldNames("n DESC");
            QCOMPARE(id->AsInteger(), 4);
            QCOMPARE(q.RecNo(), 4);
            q.First(); // id 5
            q.SetIndexFieldNames("bin");
            QCOMPARE(id->AsInteger(), 5);
            QCOMPARE(q.RecNo(), 1);
            q.Last(); // id 1
            // Id 1 was last in the bin order and is first in the server's order. The current
            // record stays the same while RecNo goes from 5 to 1, and sorting by dt then takes it
            // back to 5.
            q.SetIndexFieldNames("");
            QCOMPARE(id->AsInteger(), 1);
            QCOMPARE(q.RecNo(), 1);
            q.SetIndexFieldNames("dt");
            QCOMPARE(id->AsInteger(), 1);
            QCOMPARE(q.RecNo(), 5);
        });
    }

    void sortErrors_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown field") << "nope" << "Field nope not found";
        // A valid first key does not hide a bad second one, and the message names the field
        // without its option.
        QTest::newRow("unknown second field") << "n;nope DESC" << "Field nope not found";
        QTest::newRow("field name with other case") << "ID" << "Field ID not found";
        QTest::newRow("bad option") << "n SIDEWAYS" << "Invalid IndexFieldNames format!";
        QTest::newRow("bad option after quoted name") << "`x;y z` UP" << "Invalid IndexFieldNames format!";
    }

    void sortErrors()
    {
        QFETCH(QString, keys);
        QFETCH(QString, message);
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT * FROM sorted ORDER BY id");
            q.Execute();
            const auto e = thrown<DorvaneError>([&] { q.SetIndexFieldNames(keys); });
            QVERIFY(e);
            QCOMPARE(e->message(), message);
        });
    }

    void sortPostsPendingEdit()
    {
        guarded([&] {
            // This test changes rows on the server, so it works on its own table and leaves the
            // shared one alone.
            createSortTable("sort edit");
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL("SELECT * FROM `sort edit` ORDER BY id");
            q.Execute();
            q.SetRecNo(3); // id 3, "Banana"
            q.Edit();
            q.FieldByName("ci")->SetAsString("aardvark");
            // The sort needs final values, so the pending edit is posted first. The new order then
            // starts with the edited record: aardvark, apple, Apple, banana, cherry, which is
            // 3,2,5,4,1.
            q.SetIndexFieldNames("ci");
            QCOMPARE(q.State(), DatasetState::dsBrowse);
            // Read through the other session, this shows that the edit reached the server and not
            // just the rows in memory.
            QCOMPARE(m_raw->value("SELECT ci FROM `sort edit` WHERE id = 3"), QByteArray("aardvark"));
            QCOMPARE(q.FieldByName("id")->AsInteger(), 3);
            QCOMPARE(q.RecNo(), 1);
            QCOMPARE(columnValues(q, "id"), QStringList({"3", "2", "5", "4", "1"}));
            m_raw->exec("DROP TABLE `sort edit`");
        });
    }

    // ---- a lost session ----

    void lostConnection_data()
    {
        QTest::addColumn<bool>("failover");
        QTest::addColumn<RetryMode>("mode");
        QTest::addColumn<bool>("raises");
        QTest::addColumn<bool>("connectedAfter");
        QTest::addColumn<int>("handlerCalls");
        QTest::newRow("reconnect and execute") << true << RetryMode::rmReconnectExecute << false << true << 1;
        // The session is restored but the statement is not run again, so the caller still gets the
        // error, on a connection that is open once more.
        QTest::newRow("reconnect") << true << RetryMode::rmReconnect << true << true << 1;
        QTest::newRow("raise") << true << RetryMode::rmRaise << true << false << 1;
        // With LocalFailover off the handler is not asked at all, so the mode in this row has no
        // effect and the connection ends up closed.
        QTest::newRow("no failover") << false << RetryMode::rmReconnectExecute << true << false << 0;
    }

    void lostConnection()
    {
        QFETCH(bool, failover);
        QFETCH(RetryMode, mode);
        QFETCH(bool, raises);
        QFETCH(bool, connectedAfter);
        QFETCH(int, handlerCalls);
        guarded([&] {
            auto c = openConnection(kDb);
            c->Options.LocalFailover = failover;
            int calls = 0;
            // The handler decides through the reference m, and the value it leaves there selects
            // what happens next.
            c->OnConnectionLost = [&](QObject *, ConnLostCause, RetryMode &m) {
                ++calls;
                m = mode;
            };
            int disconnected = 0;
            c->AfterDisconnect = [&] { ++disconnected; };
            const QString session = layerValue(*c, "SELECT CONNECTION_ID()");
            // The session is ended from outside, so the layer learns of the loss only when the
            // next statement fails.
            killSession(session);

            Query q(c.get());
            q.SetSQL("SELECT DATABASE(), CONNECTION_ID()");
            const auto e = thrown<DatabaseError>([&] { q.Execute(); });
            QCOMPARE(bool(e), raises);
            if (e)
                QVERIFY2(IsConnectionLostError(unsigned(e->code())), qPrintable(e->message() + " code " + QString::number(e->code())));
            QCOMPARE(calls, handlerCalls);
            QCOMPARE(c->Connected(), connectedAfter);
            if (!connectedAfter)
                QCOMPARE(disconnected, 1);
            if (!raises) {
                QCOMPARE(q.Fields(0)->AsString(), kDb);
                // The server gives each session its own id, so a different one proves that the
                // statement ran in a new session.
                QVERIFY(q.Fields(1)->AsString() != session);
            }
            if (connectedAfter) // the default database came back with the new session
                QCOMPARE(layerValue(*c, "SELECT DATABASE()"), kDb);
        });
    }

private:
    // Ends a session from outside and waits until the server has let go of it.
    void killSession(const QString &id)
    {
        m_raw->exec(QStringLiteral("KILL %1").arg(id));
        // KILL returns before the session has really ended, so the process list is polled for up
        // to 200 times 25 ms, about five seconds. Going on earlier could let the next statement
        // still meet the old session.
        for (int i = 0; i < 200; ++i) {
            if (m_raw->value(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1").arg(id))
                == "0")
                return;
            QThread::msleep(25);
        }
        QFAIL("the killed session did not go away");
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so the code moc generates
// for it has to be included after the class.
DORVANE_TEST_MAIN(DacRead)
#include "tst_dac_read.moc"
