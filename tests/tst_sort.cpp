// Sorting text in memory against the server's own ORDER BY, collation by
// collation, with names from many scripts.
#include "DacTestSupport.h"

#include "dac/ResultRows.h"

#include <QScopeGuard>

using namespace dac;

namespace {
// Sorts query results in memory through Query and compares the resulting order of ids with what
// the server returns for an equivalent ORDER BY, or with a fixed list where the order is known
// beforehand. One raw connection, opened in initTestCase, creates the database and tables and
// supplies the reference orders; the code under test works over a connection of its own. Tables
// are filled by the raw connection before Query reads them. Every test body runs inside guarded,
// so a failed check or a skip leaves only the lambda, and nothing after it in the test may rely on
// its having finished.
const QString kDb = QStringLiteral("tst_sort");

// Accents, case, expansions, other scripts, blanks and things that weigh nothing.
const QStringList kNames = {
    QStringLiteral("Zoë"), QStringLiteral("ábaco"), QStringLiteral("abaco"), QStringLiteral("Abacus"),
    QStringLiteral("zoe"), QStringLiteral("Zoe "), QStringLiteral("Straße"), QStringLiteral("strasse"),
    QStringLiteral("Strasse"), QStringLiteral("strase"), QStringLiteral("Ärger"), QStringLiteral("arger"),
    QStringLiteral("Øre"), QStringLiteral("oere"), QStringLiteral("Æble"), QStringLiteral("aeble"),
    QStringLiteral("Ñandú"), QStringLiteral("nandu"), QStringLiteral("Łódź"), QStringLiteral("lodz"),
    QStringLiteral("Œuvre"), QStringLiteral("oeuvre"), QStringLiteral("İstanbul"), QStringLiteral("ıstanbul"),
    QStringLiteral("ﬁn"), QStringLiteral("fin"), QStringLiteral("Ａbc"), QStringLiteral("e\u0301te"),
    QStringLiteral("éte"), QStringLiteral("a\u00ADb"), QStringLiteral("Ёлка"), QStringLiteral("елка"),
    QStringLiteral("Елена"), QStringLiteral("жук"), QStringLiteral("Жук"), QStringLiteral("Ωμέγα"),
    QStringLiteral("ωμεγα"), QStringLiteral("άλφα"), QStringLiteral("Αλφα"), QStringLiteral("東京"),
    QStringLiteral("京都"), QStringLiteral("日本"), QStringLiteral("😀 smile"), QStringLiteral("🎉"),
    QStringLiteral("€uro"), QStringLiteral("euro"), QStringLiteral("ab"), QStringLiteral("ab "),
    QStringLiteral("ab  "), QStringLiteral("ab\t"), QStringLiteral("ab \t"), QStringLiteral("a b"),
    QStringLiteral("a\tb"), QStringLiteral("a"), QStringLiteral(""), QStringLiteral(" "), QString(),
    QStringLiteral("APPLE"), QStringLiteral("apple"), QStringLiteral("Apple"), QStringLiteral("10"),
    QStringLiteral("9"), QString(), QStringLiteral("-x"), QStringLiteral("_x"), QStringLiteral("ab\n"),
};

// The ids of a query's records in its current order.
QStringList idOrder(Query &q)
{
    // Records count from 1 and columns from 0, so the id has to be the first column selected. The
    // ids stay text, ready to compare with the raw connection's rows.
    QStringList out;
    for (int r = 1; r <= q.RecordCount(); ++r)
        out << q.CellText(r, 0);
    return out;
}
} // namespace

// The raw connection is kept for the whole run because USE and sql_mode last only as long as its
// session, and the later statements name their tables without a database.
class SortTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_raw;

private Q_SLOTS:
    void initTestCase()
    {
        guarded([&] {
            m_raw = std::make_unique<RawDb>();
            // Clears away what an interrupted run may have left, since cleanupTestCase did not get
            // to run then.
            m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb));
            m_raw->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(kDb));
            m_raw->exec(QStringLiteral("USE %1").arg(kDb));
            // Characters a narrow character set cannot hold are stored as "?", as a lenient server does.
            m_raw->exec(QStringLiteral("SET SESSION sql_mode = ''"));
        });
    }

    void cleanupTestCase()
    {
        guarded([&] { m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb)); });
    }

    void serverOrder_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("collation");
        // Pairs with and without "nopad" differ over trailing blanks. Padding collations treat
        // "ab", "ab " and "ab  " (ids 47, 48, 49) as equal, so under "name DESC, id" they stay 47,
        // 48, 49; a nopad one puts the longest first: 49, 48, 47.
        for (const char *c : {"utf8mb4_general_ci", "utf8mb4_unicode_ci", "utf8mb4_unicode_520_ci",
                              "utf8mb4_uca1400_ai_ci", "utf8mb4_uca1400_as_cs", "utf8mb4_uca1400_as_ci",
                              "utf8mb4_uca1400_ai_cs", "utf8mb4_uca1400_nopad_as_cs", "utf8mb4_bin",
                              "utf8mb4_nopad_bin", "utf8mb4_general_nopad_ci", "utf8mb4_unicode_nopad_ci"})
            QTest::newRow(c) << "utf8mb4" << c;
        for (const char *c : {"utf8mb3_general_ci", "utf8mb3_unicode_ci", "utf8mb3_bin"})
            QTest::newRow(c) << "utf8mb3" << c;
        for (const char *c : {"latin1_swedish_ci", "latin1_german2_ci", "latin1_bin", "latin1_swedish_nopad_ci"})
            QTest::newRow(c) << "latin1" << c;
    }

    // The layer's order equals ORDER BY the column under its collation, ties in id
    // order; ids ascend in fetch order, so that is also the order ties keep.
    void serverOrder()
    {
        QFETCH(QString, charset);
        QFETCH(QString, collation);
        guarded([&] {
            const QString table = QStringLiteral("t_") + collation;
            // Both columns are searched because the server may list a collation under a short name
            // shared by several character sets, with the prefixed name only in the full one. Any
            // row at all means it is known.
            const bool known = !m_raw->rows(QStringLiteral("SELECT 1 FROM information_schema.COLLATION_CHARACTER_SET_"
                                                           "APPLICABILITY WHERE FULL_COLLATION_NAME = '%1'"
                                                           " OR COLLATION_NAME = '%1'").arg(collation))
                                        .isEmpty();
            if (!known)
                QSKIP("the server does not have this collation");
            // CREATE OR REPLACE, because a failed comparison leaves before the DROP at the end and
            // the table would still be there on the next run.
            m_raw->exec(QStringLiteral("CREATE OR REPLACE TABLE %1 (id INT PRIMARY KEY, grp INT,"
                                       " name VARCHAR(40) CHARACTER SET %2 COLLATE %3)")
                                .arg(table, charset, collation));
            QStringList values;
            for (int i = 0; i < kNames.size(); ++i) {
                QString literal = kNames[i];
                // Backslashes are doubled before the quotes are escaped. The other way round, the
                // backslash added before a quote would be doubled as well, and the quote would end
                // the literal.
                literal.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
                // Ids start at 1 and grp cycles through 0, 1, 2: "Straße", at index 6, becomes (7,
                // 0, ...). A null QString is stored as NULL and an empty one as '', so both are
                // sorted. The _utf8mb4 prefix tells the server how to read the bytes before it
                // converts them to the column's character set.
                values << QStringLiteral("(%1, %2, %3)")
                                  .arg(i + 1)
                                  .arg(i % 3)
                                  .arg(kNames[i].isNull() ? QStringLiteral("NULL") : "_utf8mb4'" + literal + "'");
            }
            m_raw->exec(QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, values.join(u',')));

            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL(QStringLiteral("SELECT id, grp, name FROM %1 ORDER BY id").arg(table));
            q.Execute();
            struct Order
            {
                QString keys;   // empty: SortByField on the name
                QString server; // ORDER BY of the same order
            };
            // Covers one key, a descending key, a leading number key with many equal values, and
            // ties reversed by an explicit id. In "name;id DESC" the direction belongs to id
            // alone, as the server's text beside it shows.
            const Order orders[] = {{QString(), "name, id"},
                                    {"name DESC", "name DESC, id"},
                                    {"grp;name", "grp, name, id"},
                                    {"name;id DESC", "name, id DESC"}};
            for (const Order &o : orders) {
                if (o.keys.isEmpty())
                    q.SortByField(2);
                else
                    q.SetIndexFieldNames(o.keys);
                // Each reference order ends in id, which is unique, so the server has exactly one
                // right answer even where names weigh the same.
                const QStringList expected = m_raw->rows(
                        QStringLiteral("SELECT id FROM %1 ORDER BY %2").arg(table, o.server));
                QCOMPARE(idOrder(q), expected);
            }
            m_raw->exec(QStringLiteral("DROP TABLE %1").arg(table));
        });
    }

    void manyCharacters_data()
    {
        QTest::addColumn<QString>("collation");
        // The first collation compares base letters only; the second also tells accents and case
        // apart, so more weights are needed for each character.
        QTest::newRow("one level") << "utf8mb4_unicode_ci";
        QTest::newRow("three levels") << "utf8mb4_uca1400_as_cs";
    }

    // More distinct characters than one statement asks about.
    void manyCharacters()
    {
        QFETCH(QString, collation);
        guarded([&] {
            m_raw->exec(QStringLiteral("CREATE OR REPLACE TABLE many (id INT PRIMARY KEY, name VARCHAR(10) COLLATE %1)")
                                .arg(collation));
            // Ideographs of two blocks whose weights do not follow their code points.
            m_raw->exec(QStringLiteral("INSERT INTO many SELECT seq, CONVERT(CONCAT("
                                       "CHAR(IF(seq % 2, 0x3400 + MOD(seq * 7919, 6000), 0x4E00 + MOD(seq, 6000))"
                                       " USING utf32), CHAR(0x4E00 + MOD(seq * 31, 6000) USING utf32)) USING utf8mb4)"
                                       " FROM seq_1_to_6000"));
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL(QStringLiteral("SELECT id, name FROM many ORDER BY id"));
            q.Execute();
            // Here the name is column 1, as this query selects no grp.
            q.SortByField(1);
            QCOMPARE(idOrder(q), m_raw->rows(QStringLiteral("SELECT id FROM many ORDER BY name, id")));
            m_raw->exec(QStringLiteral("DROP TABLE many"));
        });
    }

    // A sort shows the busy cursor while it works, and takes it away after, also
    // when it fails; restoring the server's order needs no sorting.
    void sortShowsItIsBusy()
    {
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL(QStringLiteral("SELECT seq AS id, seq % 7 AS n FROM seq_1_to_2000"));
            q.Execute();
            QList<bool> calls;
            QList<int> orderWhenBusy;
            // Set only after Execute, so the list holds calls made by the sorts and not by running
            // the query.
            Connection::BusyHook = [&](bool busy) {
                calls << busy;
                if (busy)
                    orderWhenBusy << q.CellText(1, 0).toInt(); // still the server's order: the sort is yet to come
            };
            // The hook is static and holds references to locals of this block. Declared last, the
            // guard is destroyed first and clears the hook before they go, also when a check
            // returns early.
            const auto restore = qScopeGuard([] { Connection::BusyHook = nullptr; });
            q.SortByField(1);
            QCOMPARE(calls, QList<bool>({true, false}));
            // The first row still had id 1 when the hook was called, so the cursor changes before
            // the work starts. Afterwards the first n is 0, which the server's first row (1 % 7 =
            // 1) did not have.
            QCOMPARE(orderWhenBusy, QList<int>({1}));
            QCOMPARE(q.CellText(1, 1), QStringLiteral("0"));
            calls.clear();
            q.SetIndexFieldNames(QString());
            QCOMPARE(calls, QList<bool>());
            QVERIFY(thrown<DorvaneError>([&] { q.SetIndexFieldNames(QStringLiteral("n BOGUS")); }));
            // A bad key may be refused before or after the cursor is set, so the number of calls
            // is left open; what counts is that every "busy" was followed by its end.
            QCOMPARE(calls.count(true), calls.count(false));
        });
    }

    // Where the collation cannot be asked about, the column is still sorted.
    void expressionColumn()
    {
        guarded([&] {
            auto c = openConnection(kDb);
            Query q(c.get());
            q.SetSQL(QStringLiteral("SELECT 1 AS id, _utf8mb4'b' AS v UNION ALL SELECT 2, 'Á' UNION ALL SELECT 3, 'a'"
                                    " UNION ALL SELECT 4, 'B'"));
            q.Execute();
            q.SortByField(1);
            // "Á" and "a" weigh the same and so do "b" and "B"; each pair keeps its fetch order,
            // giving 2, 3 and then 1, 4. Ordering by code point would give 4, 3, 1, 2.
            QCOMPARE(idOrder(q), QStringList({"2", "3", "1", "4"}));
        });
    }

    // An expression takes the session's collation (newer servers default to a
    // uca1400 one, which results name by a stand-in of another Unicode version):
    // sorted as the server orders it. Letters and signs of later Unicode versions
    // are where the versions disagree.
    void expressionInTheSessionCollation_data()
    {
        QTest::addColumn<QString>("collation"); // empty: the server's default
        QTest::newRow("server default") << QString();
        QTest::newRow("uca1400_ai_ci") << "utf8mb4_uca1400_ai_ci";
        QTest::newRow("uca1400_as_cs") << "utf8mb4_uca1400_as_cs";
        QTest::newRow("unicode_ci") << "utf8mb4_unicode_ci";
    }

    void expressionInTheSessionCollation()
    {
        QFETCH(QString, collation);
        guarded([&] {
            const QStringList values = {"b", "Á", "a", "B", "😀", "я", "ԥ", "п", "ꞵ", "β", "€", "₿", "ǆ", "dz"};
            QStringList selects;
            for (int i = 0; i < values.size(); ++i)
                selects << QStringLiteral("SELECT %1 AS id, '%2' AS v").arg(i + 1).arg(values[i]);
            // The same text goes to both sides: Query sorts its rows in memory, while the server
            // wraps it as a derived table and orders that.
            const QString statement = selects.join(QStringLiteral(" UNION ALL "));
            auto c = openConnection(kDb);
            Query q(c.get());
            // A session of its own, because the SET NAMES below would otherwise change the
            // collation of the shared raw connection for later tests.
            RawDb server(kDb);
            if (!collation.isEmpty()) {
                const QString set = QStringLiteral("SET NAMES utf8mb4 COLLATE %1").arg(collation);
                try {
                    // Doubles as the test for support: a server that lacks the collation refuses
                    // the statement, and the row is skipped.
                    server.exec(set);
                } catch (const std::exception &) {
                    QSKIP("the server does not have this collation");
                }
                // The layer's session needs the same setting as the reference one. A literal takes
                // its collation from the session, so with only one of them changed the two orders
                // could rightly differ.
                c->run(c.get(), dac::ConnLostCause::clServiceQuery, true,
                       [&](dac::Session &s) { s.exec(set.toUtf8()); });
            }
            q.SetSQL(statement);
            q.Execute();
            q.SortByField(1);
            QCOMPARE(idOrder(q), server.rows(QStringLiteral("SELECT id FROM (%1) t ORDER BY v, id").arg(statement)));
        });
    }
};

// No window system is needed: the busy cursor is observed through the hook, so a core application
// is enough.
QTEST_GUILESS_MAIN(SortTest)
#include "tst_sort.moc"
