// The data access layer as an editor: saving, inserting and deleting rows of
// tables with and without keys, failures on save, re-reading, and large objects.
#include "DacTestSupport.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QRandomGenerator>
#include <QSignalSpy>

using namespace dac;

namespace {
// Spaces, backquotes and single quotes sit in the name on purpose, so a statement that pastes it
// in without QuoteIdent breaks. The suite drops this database before and after its run, so the
// name must never match one that holds data worth keeping.
const QString kDb = QStringLiteral("tst_dac_write `w` 'q'");

// Tables identified the way the layer must find a row again, all with awkward names.
struct Kind
{
    // The bare name. makeTable passes it through QuoteIdent before it enters SQL.
    QString table;
    // SQL pasted unchanged into CREATE TABLE. It defines `id` and may carry a further table clause
    // after a comma, as the UNIQUE KEY kind does.
    QString key;
};

// A name other than the first two falls through to the table without a key, so a new kind needs
// its own branch above the last return.
Kind kind(const QString &name)
{
    if (name == u"primary key")
        return {QStringLiteral("my `odd` table"), QStringLiteral("`id` INT AUTO_INCREMENT PRIMARY KEY")};
    if (name == u"unique not null")
        return {QStringLiteral("uniq \"t\" 'x'"), QStringLiteral("`id` INT NOT NULL, UNIQUE KEY `u k` (`id`)")};
    // The doubled backslash gives a real backslash followed by the letter t, not a tab. The
    // nullable `id` has no index, so the row can be identified only by its values.
    return {QStringLiteral("no key\\t"), QStringLiteral("`id` INT NULL")};
}

void addKinds()
{
    // QFETCH looks a column up by this name and type, so both must match the fetch in each test
    // that uses these rows. There the fetched local hides the function kind(), which is why those
    // tests hand the name to makeTable.
    QTest::addColumn<QString>("kind");
    for (const char *k : {"primary key", "unique not null", "no key"})
        QTest::newRow(k) << QString::fromLatin1(k);
}

// Both quote characters, a backslash, a question mark, a backquote and a non-ASCII letter would
// each expose a different slip in escaping, placeholders or encoding. It must stay free of "|",
// which separates the cells in the expected rows, and within the 60 characters of the test
// columns.
const QString kTricky = QStringLiteral("zwei 'q' \"d\" \\ ? `b` é");
} // namespace

// Edits go through the layer's Query on its own connection, while m_raw, a second connection,
// builds the tables, plays the other session and reads back what the server holds. A typical test
// creates its table, opens a query, changes a record, posts, then compares both the fields and the
// server's rows. m_raw is shared by all tests and needs initTestCase to have selected the
// database. Tests drop and recreate the tables they use, so they don't depend on one another's
// order.
class DacWrite : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_raw;

    // A fresh table of the kind with three rows; returns its quoted name.
    QString makeTable(const QString &kindName)
    {
        const Kind k = kind(kindName);
        const QString t = QuoteIdent(k.table);
        // Several tests and data rows reuse the same table name, so the previous one has to go
        // first.
        m_raw->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(t));
        // `select` is a reserved word and the last column has a backslash in its name, so SQL the
        // layer builds for these columns fails unless it quotes them.
        m_raw->exec(QStringLiteral("CREATE TABLE %1 (%2, `select` VARCHAR(60) NULL, `a\\b` VARCHAR(60) NULL)")
                        .arg(t, k.key));
        // The ids match the record numbers once the rows are ordered by `id`, so record 2 is the
        // row with id 2. Its NULL matters for the table without a key: a plain `=` comparison with
        // NULL never matches, so finding the row needs a NULL-aware test.
        m_raw->exec(QStringLiteral("INSERT INTO %1 (`id`, `select`, `a\\b`) VALUES"
                                   " (1, 'one', 'x'), (2, 'two', NULL), (3, 'three', 'z')")
                        .arg(t));
        return t;
    }

    // Every column as the server holds it, byte for byte.
    QStringList serverHex(const QString &table)
    {
        // HEX of a text column shows its stored bytes, so a change that a collation or a decoding
        // step would hide still shows. For the integer `id` it gives the number in base 16: 40
        // would read 28.
        return m_raw->rows(QStringLiteral("SELECT HEX(`id`), HEX(`select`), HEX(`a\\b`) FROM %1 ORDER BY `id`, "
                                          "HEX(`select`)").arg(table));
    }

    QStringList serverRows(const QString &table)
    {
        // A row comes back as one string with its cells joined by "|" and NULL written out, such
        // as "2|two|NULL". Ordering by the numeric `id` puts 20 after 3, which the expected lists
        // rely on.
        return m_raw->rows(QStringLiteral("SELECT `id`, `select`, `a\\b` FROM %1 ORDER BY `id`, `select`").arg(table));
    }

    // The layer's connection with one query open on the table, ordered by id.
    struct Open
    {
        // Declared before the query because members are destroyed in reverse order: the query,
        // built on a pointer to this connection, goes first. Moving the struct out of open()
        // leaves that pointer valid, since the Connection itself stays where it is on the heap.
        std::unique_ptr<Connection> c;
        std::unique_ptr<Query> q;
    };
    Open open(const QString &table)
    {
        Open o;
        o.c = openConnection(kDb);
        o.q = std::make_unique<Query>(o.c.get());
        // The name is pasted in unchanged, so callers pass it already quoted, as makeTable returns
        // it. The ordering is what lets tests address rows by record number.
        o.q->SetSQL(QStringLiteral("SELECT * FROM %1 ORDER BY `id`").arg(table));
        o.q->Execute();
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        guarded([&] {
            m_raw = std::make_unique<RawDb>();
            m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QuoteIdent(kDb)));
            m_raw->exec(QStringLiteral("CREATE DATABASE %1").arg(QuoteIdent(kDb)));
            // Later statements on this connection name their tables without a database, so they
            // depend on this selection.
            m_raw->exec(QStringLiteral("USE %1").arg(QuoteIdent(kDb)));
        });
    }

    void cleanupTestCase()
    {
        guarded([&] { m_raw->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QuoteIdent(kDb))); });
    }

    void editWritesExactlyThatRow_data() { addKinds(); }
    void editWritesExactlyThatRow()
    {
        QFETCH(QString, kind);
        // QCOMPARE and QVERIFY leave by a plain return, which inside this lambda ends the lambda
        // and not the test method. The whole body stays inside it so that no check runs after a
        // failed one.
        guarded([&] {
            const QString t = makeTable(kind);
            Open o = open(t);
            Query &q = *o.q;
            QVERIFY(q.CanModify());
            // Record numbers count from 1, so this is the row with id 2, with a neighbour on
            // either side to show that the save hit nothing else.
            q.SetRecNo(2);
            q.Edit();
            QCOMPARE(q.State(), DatasetState::dsEdit);
            q.FieldByName("select")->SetAsString(kTricky);
            q.FieldByName("a\\b")->SetAsString("now set"); // was NULL: the row must still be found
            QVERIFY(q.Modified());
            q.Post();
            QCOMPARE(q.State(), DatasetState::dsBrowse);
            // The field and the server are checked separately: text damaged on the way out and
            // repaired on the way back would pass a check of the field alone.
            QCOMPARE(q.FieldByName("select")->AsString(), kTricky);
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "2|" + kTricky + "|now set", "3|three|z"}));

            // Again on the same record: it is found by the values just saved.
            q.Edit();
            // Clear makes the column NULL, not empty text. The server row must then end in
            // "|NULL", where an empty string would end in a bare "|".
            q.FieldByName("a\\b")->Clear();
            q.Post();
            QVERIFY(q.FieldByName("a\\b")->IsNull());
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "2|" + kTricky + "|NULL", "3|three|z"}));
        });
    }

    void insertPicksUpNewRow_data()
    {
        // Four of the six possible pairs of kind and insert mode are run; the primary key gets
        // both modes.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("append");
        QTest::newRow("primary key, append") << "primary key" << true;
        QTest::newRow("primary key, insert") << "primary key" << false;
        QTest::newRow("unique not null, append") << "unique not null" << true;
        QTest::newRow("no key, insert") << "no key" << false;
    }

    void insertPicksUpNewRow()
    {
        QFETCH(QString, kind);
        QFETCH(bool, append);
        guarded([&] {
            const QString t = makeTable(kind);
            const bool autoIncrement = kind == u"primary key";
            if (autoIncrement) // far from the row count, so a guessed id shows
                m_raw->exec(QStringLiteral("ALTER TABLE %1 AUTO_INCREMENT = 40").arg(t));
            Open o = open(t);
            Query &q = *o.q;
            q.SetRecNo(2);
            // The cursor was put on record 2 first, so the two calls start from the middle of the
            // result and not from an end, where their difference could go unnoticed.
            append ? q.Append() : q.Insert();
            QCOMPARE(q.State(), DatasetState::dsInsert);
            // The new record must start out blank and not as a copy of record 2.
            QVERIFY(q.FieldByName("id")->IsNull());
            // Without AUTO_INCREMENT the id has to be typed. Using 40 here too lets all kinds
            // share one expected result.
            if (!autoIncrement)
                q.FieldByName("id")->SetAsString("40");
            q.FieldByName("select")->SetAsString("new 'row'");
            q.Post();
            QCOMPARE(q.State(), DatasetState::dsBrowse);
            QCOMPARE(q.RecordCount(), 4);
            // For the primary key nobody typed this number. The server generated it from the
            // counter set above, so seeing 40 proves that the layer took the generated key back
            // into the record.
            QCOMPARE(q.FieldByName("id")->AsInteger(), 40);
            QCOMPARE(q.FieldByName("select")->AsString(), QStringLiteral("new 'row'"));
            // Just the place of an appended row is fixed: after three rows it is record 4. Where
            // Insert leaves the new record is not asserted.
            if (append)
                QCOMPARE(q.RecNo(), 4);
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "2|two|NULL", "3|three|z", "40|new 'row'|NULL"}));
        });
    }

    void deleteRemovesExactlyThatRow_data() { addKinds(); }
    void deleteRemovesExactlyThatRow()
    {
        QFETCH(QString, kind);
        guarded([&] {
            const QString t = makeTable(kind);
            Open o = open(t);
            Query &q = *o.q;
            q.SetRecNo(2);
            // Delete acts on the server at once, with no Post after it.
            q.Delete();
            QCOMPARE(q.RecordCount(), 2);
            // The record after the deleted one becomes current, so place 2 now holds id 3.
            QCOMPARE(q.FieldByName("id")->AsInteger(), 3);
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "3|three|z"}));
        });
    }

    void cancelRestores()
    {
        guarded([&] {
            const QString t = makeTable("primary key");
            Open o = open(t);
            Query &q = *o.q;
            q.SetRecNo(2);
            q.Edit();
            q.FieldByName("select")->SetAsString("changed");
            q.FieldByName("a\\b")->SetAsString("set");
            q.Cancel();
            QCOMPARE(q.State(), DatasetState::dsBrowse);
            QCOMPARE(q.FieldByName("select")->AsString(), QStringLiteral("two"));
            // The old value was NULL and must come back as NULL. Comparing text alone could not
            // tell it from an empty string.
            QVERIFY(q.FieldByName("a\\b")->IsNull());

            // Cancelling an insert has more to undo than cancelling an edit: the extra record must
            // vanish, bringing the count back to 3, and the cursor must return to id 2, where it
            // stood before.
            q.Insert();
            q.FieldByName("select")->SetAsString("never");
            q.Cancel();
            QCOMPARE(q.RecordCount(), 3);
            QCOMPARE(q.FieldByName("id")->AsInteger(), 2);
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "2|two|NULL", "3|three|z"}));
        });
    }

    void identicalRowsAreNotTouched_data()
    {
        QTest::addColumn<bool>("handler");
        QTest::newRow("no handler") << false;
        QTest::newRow("OnPostError") << true;
    }

    void identicalRowsAreNotTouched()
    {
        QFETCH(bool, handler);
        guarded([&] {
            // No local named kind is fetched in this test, so the name still means the function
            // here.
            const QString t = QuoteIdent(kind("no key").table);
            m_raw->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(t));
            m_raw->exec(QStringLiteral("CREATE TABLE %1 (`id` INT NULL, `select` VARCHAR(60) NULL, `a\\b` VARCHAR(60) NULL)").arg(t));
            // The first two rows agree in every column and the table has no key, so no condition
            // can pick out one of them. A save has to be refused, since it would change both or an
            // arbitrary one.
            m_raw->exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'same', NULL), (1, 'same', NULL), (2, 'other', 'o')").arg(t));
            const QStringList before = serverRows(t);
            Open o = open(t);
            Query &q = *o.q;
            QStringList seen;
            // The handler records the message and leaves the action as it was passed in. Post must
            // then still throw, just as it does with no handler set.
            if (handler)
                q.OnPostError = [&](Query &, const DatabaseError &e, DataAction &) { seen << e.message(); };
            // No SetRecNo is needed: after Execute the query stands on the first record, one of
            // the two equal rows.
            q.Edit();
            q.FieldByName("select")->SetAsString("changed");
            const auto e = thrown<DatabaseError>([&] { q.Post(); });
            QVERIFY(e);
            QVERIFY2(e->message().contains("Found 2 records"), qPrintable(e->message()));
            if (handler) {
                QCOMPARE(seen.size(), 1);
                QVERIFY2(seen[0].contains("Found 2 records"), qPrintable(seen[0]));
            }
            QCOMPARE(serverRows(t), before);
            // A refused save leaves the record in edit with the typed text, so the user can
            // correct it or give up. Cancel then brings back "same".
            QCOMPARE(q.State(), DatasetState::dsEdit);
            QCOMPARE(q.FieldByName("select")->AsString(), QStringLiteral("changed"));
            q.Cancel();
            QCOMPARE(q.FieldByName("select")->AsString(), QStringLiteral("same"));
        });
    }

    void rowChangedMeanwhile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("meanwhile");
        // A statement for the other session, with %1 standing for the quoted table name that the
        // test fills in.
        QTest::addColumn<QString>("told");
        QTest::newRow("primary key, deleted")
            << "primary key" << "DELETE FROM %1 WHERE `id` = 2" << "the row was deleted by another session";
        QTest::newRow("no key, deleted") << "no key" << "DELETE FROM %1 WHERE `id` = 2" << "changed or deleted it";
        QTest::newRow("no key, changed")
            << "no key" << "UPDATE %1 SET `a\\b` = 'other' WHERE `id` = 2" << "changed or deleted it";
    }

    void rowChangedMeanwhile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, meanwhile);
        QFETCH(QString, told);
        guarded([&] {
            const QString t = makeTable(kind);
            Open o = open(t);
            Query &q = *o.q;
            // The query has already read its rows, so from here on its record 2 is out of date.
            m_raw->exec(meanwhile.arg(t));
            // Taken after the other session's change, so the later comparison shows what Post did
            // and nothing else.
            const QStringList before = serverHex(t);
            q.SetRecNo(2);
            q.Edit();
            q.FieldByName("select")->SetAsString("lost");
            const auto e = thrown<DatabaseError>([&] { q.Post(); });
            QVERIFY(e);
            // The wording depends on the key. With a primary key the layer can tell that the row
            // is gone. Without one it searches by the old values, and a deleted row and a changed
            // row both simply fail to match, so the message has to name both possibilities.
            QVERIFY2(e->message().startsWith("Record 2") && e->message().contains(told), qPrintable(e->message()));
            QCOMPARE(serverHex(t), before);
            QCOMPARE(q.State(), DatasetState::dsEdit);
        });
    }

    // Another session changed the column being saved: never overwritten unseen.
    void sameColumnChangedMeanwhile_data()
    {
        QTest::addColumn<int>("choice"); // -1 no handler
        // The two text columns of row 1 after the attempt, joined by "|". "theirs|x" means nothing
        // was written, "mine|also mine" that both typed values were.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("saved");
        QTest::newRow("no handler") << -1 << "theirs|x" << false;
        QTest::newRow("keep editing") << int(Query::ConflictChoice::KeepEditing) << "theirs|x" << false;
        QTest::newRow("overwrite") << int(Query::ConflictChoice::Overwrite) << "mine|also mine" << true;
        // Their value stays; the user's change to another column is still saved.
        QTest::newRow("take theirs") << int(Query::ConflictChoice::TakeTheirs) << "theirs|also mine" << true;
    }

    void sameColumnChangedMeanwhile()
    {
        QFETCH(int, choice);
        QFETCH(QString, stored);
        QFETCH(bool, saved);
        guarded([&] {
            const QString t = makeTable("primary key");
            Open o = open(t);
            Query &q = *o.q;
            QStringList asked;
            // With -1 no handler is installed and Post has nobody to ask. Otherwise the number is
            // turned back into the enum value it was cast from.
            if (choice >= 0)
                q.OnWriteConflict = [&](Query &, const Query::WriteConflict &c) {
                    asked << c.message;
                    return Query::ConflictChoice(choice);
                };
            m_raw->exec(QStringLiteral("UPDATE %1 SET `select` = 'theirs' WHERE `id` = 1").arg(t));
            // Row 1 comes first in the ordering, so mid(1) keeps rows 2 and 3 as the ones that
            // must stay untouched.
            const QStringList others = serverHex(t).mid(1);
            q.SetRecNo(1);
            q.Edit();
            q.FieldByName("select")->SetAsString("mine");
            q.FieldByName("a\\b")->SetAsString("also mine");
            bool failed = false;
            // Two exceptions count as a refusal. SilentAbort is accepted as it is, while a
            // DatabaseError must tell the user the column, the typed value and the value now
            // stored.
            try {
                q.Post();
            } catch (const DatabaseError &e) {
                failed = true;
                QVERIFY2(e.message().contains("changed by another session") && e.message().contains("theirs")
                             && e.message().contains("mine") && e.message().contains("`select`"),
                         qPrintable(e.message()));
            } catch (const SilentAbort &) {
                failed = true;
            }
            QCOMPARE(failed, !saved);
            QCOMPARE(asked.size(), choice >= 0 ? 1 : 0);
            QCOMPARE(m_raw->rows(QStringLiteral("SELECT `select`, `a\\b` FROM %1 WHERE `id` = 1").arg(t)),
                     QStringList{stored});
            QCOMPARE(serverHex(t).mid(1), others);
            QCOMPARE(q.State(), saved ? DatasetState::dsBrowse : DatasetState::dsEdit);
            // The record must show the outcome and not just what was typed. With "take theirs" the
            // field that held "mine" now reads "theirs", while the other column keeps "also mine".
            if (saved)
                QCOMPARE(q.FieldByName("select")->AsString() + "|" + q.FieldByName("a\\b")->AsString(), stored);
        });
    }

    void saveErrorKeepsTheEdit_data()
    {
        QTest::addColumn<int>("handler"); // -1 none, else the DataAction it chooses
        QTest::newRow("no handler") << -1;
        QTest::newRow("daFail") << int(DataAction::daFail);
        QTest::newRow("daAbort") << int(DataAction::daAbort);
    }

    void saveErrorKeepsTheEdit()
    {
        QFETCH(int, handler);
        guarded([&] {
            const QString t = makeTable("primary key");
            Open o = open(t);
            Query &q = *o.q;
            QList<int> codes;
            if (handler >= 0)
                q.OnPostError = [&](Query &, const DatabaseError &e, DataAction &action) {
                    codes << e.code();
                    action = DataAction(handler);
                };
            q.SetRecNo(2);
            q.Edit();
            q.FieldByName("id")->SetAsString("3"); // taken
            q.FieldByName("select")->SetAsString("typed");
            bool silent = false;
            // Keeps a copy of the exception, so that it can be examined after the catch block has
            // ended.
            std::optional<DatabaseError> error;
            try {
                q.Post();
            } catch (const DatabaseError &e) {
                error = e;
            } catch (const SilentAbort &) {
                silent = true;
            }
            // daAbort ends Post with an exception that carries no database error. The other two
            // cases must deliver the server's own code, 1062 for a duplicate key, because id 3
            // belongs to the third row.
            if (handler == int(DataAction::daAbort)) {
                QVERIFY(silent);
            } else {
                QVERIFY(error);
                QCOMPARE(error->code(), 1062);
            }
            // The handler must run exactly once for the failed save, so the list holds a single
            // code, or nothing when no handler was set.
            QCOMPARE(codes, handler >= 0 ? QList<int>{1062} : QList<int>{});
            QCOMPARE(q.State(), DatasetState::dsEdit);
            QCOMPARE(q.FieldByName("id")->AsString(), QStringLiteral("3"));
            QCOMPARE(q.FieldByName("select")->AsString(), QStringLiteral("typed"));
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "2|two|NULL", "3|three|z"}));

            // Corrected, the same edit goes through.
            q.FieldByName("id")->SetAsString("20");
            // The row has to be found by the id it was read with, 2, and not by the 20 now in the
            // field. The old row 2 is therefore gone from the result and "typed" appears under 20.
            q.Post();
            QCOMPARE(serverRows(t), QStringList({"1|one|x", "3|three|z", "20|typed|NULL"}));
        });
    }

    void serverSetValuesAreReread()
    {
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `stamped`");
            // A fixed default far in the past gives the row a known old stamp, so the time set by
            // ON UPDATE is bound to differ from it, without any waiting.
            m_raw->exec("CREATE TABLE `stamped` (`id` INT PRIMARY KEY, `when` VARCHAR(10),"
                        " `changed at` TIMESTAMP NOT NULL DEFAULT '2001-02-03 04:05:06' ON UPDATE CURRENT_TIMESTAMP)");
            m_raw->exec("INSERT INTO `stamped` (`id`, `when`) VALUES (1, 'then')");
            Open o = open("`stamped`");
            Query &q = *o.q;
            // The same Field pointer is read before and after Post, so the test also relies on the
            // field object surviving the save.
            Field *stamp = q.FieldByName("changed at");
            QCOMPARE(stamp->fieldType(), FieldType::ftDateTime);
            const QString old = stamp->AsString();
            q.Edit();
            q.FieldByName("when")->SetAsString("now");
            q.Post();
            QVERIFY(stamp->AsString() != old);
            // The server's value, formatted by the layer the same way.
            auto other = openConnection(kDb);
            QCOMPARE(stamp->AsString(), layerValue(*other, "SELECT `changed at` FROM `stamped`"));
        });
    }

    // Only the changed columns are written, whatever UpdateAllFields says (the column
    // dialog sets it for a TIMESTAMP): another session's change to another column
    // stays, and ON UPDATE columns are the server's.
    void otherColumnChangedMeanwhile_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("changed fields") << false;
        QTest::newRow("UpdateAllFields") << true;
    }

    void otherColumnChangedMeanwhile()
    {
        QFETCH(bool, all);
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `stamped2`");
            m_raw->exec("CREATE TABLE `stamped2` (`id` INT PRIMARY KEY, `mine` VARCHAR(10), `theirs` VARCHAR(10),"
                        " `at` TIMESTAMP(6) NOT NULL DEFAULT '2001-02-03 04:05:06' ON UPDATE CURRENT_TIMESTAMP(6))");
            m_raw->exec("INSERT INTO `stamped2` (`id`, `mine`, `theirs`) VALUES (1, 'a', 'b'), (2, 'c', 'd')");
            Open o = open("`stamped2`");
            Query &q = *o.q;
            q.UpdateAllFields = all;
            // Naming `at` in the SET list keeps ON UPDATE from firing for this statement, so the
            // stamp is exactly 2011 with a half second. The query still holds the 2001 value it
            // read earlier.
            m_raw->exec("UPDATE `stamped2` SET `theirs` = 'by other', `at` = '2011-01-01 00:00:00.5' WHERE `id` = 1");
            // The second row is the control: the save of row 1 must not change a byte of it.
            const QStringList second = m_raw->rows("SELECT HEX(`id`), HEX(`mine`), HEX(`theirs`), HEX(`at`) "
                                                   "FROM `stamped2` WHERE `id` = 2");
            q.First();
            q.Edit();
            q.FieldByName("mine")->SetAsString("typed");
            q.Post();
            // The final 1 shows that the server set the stamp anew during the save. Had the layer
            // sent back the 2001 value it had read, the comparison would give 0, and "by other"
            // would have been lost in the same way.
            QCOMPARE(m_raw->rows("SELECT `mine`, `theirs`, `at` > '2011-01-01 00:00:00.5' FROM `stamped2` "
                                 "WHERE `id` = 1"),
                     QStringList{"typed|by other|1"});
            QCOMPARE(m_raw->rows("SELECT HEX(`id`), HEX(`mine`), HEX(`theirs`), HEX(`at`) FROM `stamped2` "
                                 "WHERE `id` = 2"),
                     second);
            // The record shows what the server holds now.
            QCOMPARE(q.FieldByName("theirs")->AsString(), QStringLiteral("by other"));
        });
    }

    // A session whose SQL mode lets the server change values: the tool's saves
    // still never store anything but what was typed.
    void laxServerNeverChangesValues_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        // Text the error must contain. Left empty, it means the save goes through and the change
        // is reported by the WriteChangedByServer signal instead.
        QTest::addColumn<QString>("told");
        QTest::newRow("text into INT") << "InnoDB" << "n" << "abc" << "Incorrect integer value";
        QTest::newRow("no such ENUM value") << "InnoDB" << "e" << "zz" << "Data truncated";
        QTest::newRow("too long for VARCHAR(5)") << "InnoDB" << "s" << "toolongvalue" << "Data too long";
        QTest::newRow("no such date") << "InnoDB" << "d" << "2024-02-30" << "Incorrect date value";
        QTest::newRow("zero date") << "InnoDB" << "d" << "0000-00-00" << "Incorrect date value";
        // Three decimals do not fit DECIMAL(5,2). On InnoDB the save can be undone, so rounding
        // counts as a refusal here, unlike in the MyISAM row below.
        QTest::newRow("more decimals than kept") << "InnoDB" << "m" << "1.234" << "Data truncated";
        QTest::newRow("MyISAM, text into INT") << "MyISAM" << "n" << "abc" << "Incorrect integer value";
        // Rounding passes a strict mode with a note, and MyISAM cannot take it back: stored and told.
        QTest::newRow("MyISAM, more decimals") << "MyISAM" << "m" << "1.234" << "";
    }

    void laxServerNeverChangesValues()
    {
        QFETCH(QString, engine);
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(QString, told);
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `lax`");
            m_raw->exec(QStringLiteral("CREATE TABLE `lax` (`id` INT PRIMARY KEY, `n` INT, `e` ENUM('a','b'),"
                                       " `s` VARCHAR(5), `d` DATE, `m` DECIMAL(5,2)) ENGINE=%1").arg(engine));
            m_raw->exec("INSERT INTO `lax` VALUES (1, 5, 'a', 'abc', '2024-02-28', 1.5), (2, 6, 'b', 'x', NULL, 2)");
            const QString hex = "SELECT HEX(`id`), HEX(`n`), HEX(`e`), HEX(`s`), HEX(`d`), HEX(`m`) FROM `lax` "
                                "ORDER BY `id`";
            const QStringList before = m_raw->rows(hex);
            Open o = open("`lax`");
            Query &q = *o.q;
            // sql_mode belongs to a session, so it has to be set through a second query on the
            // layer's own connection. Setting it through m_raw would not affect the saves under
            // test.
            Query mode(o.c.get());
            mode.SetSQL("SET SESSION sql_mode = ''");
            mode.Execute();
            QStringList changedByServer;
            connect(&q, &Query::WriteChangedByServer, this, [&](const QString &m) { changedByServer << m; });
            q.First();
            q.Edit();
            q.FieldByName(column)->SetAsString(typed);
            const auto e = thrown<DatabaseError>([&] { q.Post(); });
            if (!told.isEmpty()) {
                QVERIFY(e);
                // The message must identify the record by its number and key. The "at row" ending
                // of the server's own text has to be gone, since it counts rows within the
                // statement and could be mistaken for the record number.
                QVERIFY2(e->message().startsWith("Record 1 (`id` = 1) was not saved: ") && e->message().contains(told)
                             && !e->message().contains("at row"),
                         qPrintable(e->message()));
                // Hex of both rows is compared, so a partly stored or adjusted value would show
                // even in a column the test did not touch.
                QCOMPARE(m_raw->rows(hex), before);
                QCOMPARE(q.State(), DatasetState::dsEdit);
                QCOMPARE(q.FieldByName(column)->AsString(), typed);
                QVERIFY(changedByServer.isEmpty());
            } else {
                // The conditional keeps e from being read when nothing was thrown, which is the
                // expected case here.
                QVERIFY2(!e, qPrintable(e ? e->message() : QString()));
                QCOMPARE(changedByServer.size(), 1);
                QVERIFY2(changedByServer[0].contains("Data truncated"), qPrintable(changedByServer[0]));
                // The typed 1.234 was rounded to two decimals, and the field has to follow the
                // server.
                QCOMPARE(q.FieldByName(column)->AsString(), QStringLiteral("1.23")); // what the server holds
            }
            // The session's own mode is left as it was.
            QCOMPARE(layerValue(*o.c, "SELECT @@SESSION.sql_mode"), QString());
        });
    }

    // What a saved insert shows is what the server stored.
    void insertShowsWhatTheServerStored()
    {
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `made`");
            // The columns get their values from different sources: the counter, the user, a
            // default, nothing at all, an expression and a trigger. Just one of them is typed, so
            // the others can be right only if the layer reads the row again after the insert.
            m_raw->exec("CREATE TABLE `made` (`id` INT AUTO_INCREMENT PRIMARY KEY, `typed` VARCHAR(10),"
                        " `dflt` VARCHAR(10) DEFAULT 'preset', `maybe` VARCHAR(10) NULL, `twice` INT AS (`id` * 2),"
                        " `by trigger` VARCHAR(20))");
            m_raw->exec("CREATE TRIGGER `made_bi` BEFORE INSERT ON `made` FOR EACH ROW "
                        "SET NEW.`by trigger` = CONCAT('set for ', NEW.`typed`)");
            m_raw->exec("INSERT INTO `made` (`typed`) VALUES ('first')");
            Open o = open("`made`");
            Query &q = *o.q;
            q.Append();
            q.FieldByName("typed")->SetAsString("second");
            q.Post();
            // The row inserted beforehand took id 1, so this one gets 2, and the computed column
            // is 2 * 2 = 4.
            QCOMPARE(q.FieldByName("id")->AsString(), QStringLiteral("2"));
            QCOMPARE(q.FieldByName("dflt")->AsString(), QStringLiteral("preset"));
            QVERIFY(q.FieldByName("maybe")->IsNull());
            QCOMPARE(q.FieldByName("twice")->AsString(), QStringLiteral("4"));
            QCOMPARE(q.FieldByName("by trigger")->AsString(), QStringLiteral("set for second"));
        });
    }

    // Text starting with 0x in a binary column is hexadecimal, and must be whole bytes of it.
    void binaryInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // HEX() on the server; empty when refused
        QTest::newRow("hex") << "0x41ff" << "41FF";
        QTest::newRow("upper prefix") << "0X0a" << "0A";
        // The empty string is a real result here: the prefix alone stores zero bytes. Input that
        // must be turned away carries the word "refused" instead, which is what the test looks
        // for.
        QTest::newRow("no digits: empty") << "0x" << "";
        QTest::newRow("odd digit count") << "0x4" << "refused";
        QTest::newRow("not hex digits") << "0xZZ" << "refused";
        // Text without the prefix is stored as UTF-8, so é becomes the two bytes C3 A9.
        QTest::newRow("text") << "plain é" << "706C61696E20C3A9";
        // The prefix counts only at the very start. These six characters are stored as six bytes,
        // not as the single byte 41.
        QTest::newRow("text with 0x inside") << "a 0x41" << "612030783431";
    }

    void binaryInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `bin`");
            m_raw->exec("CREATE TABLE `bin` (`id` INT PRIMARY KEY, `b` VARBINARY(20))");
            m_raw->exec("INSERT INTO `bin` VALUES (1, 'old')");
            Open o = open("`bin`");
            Query &q = *o.q;
            q.Edit();
            // Bad input must fail while it is being set, before any Post, so nothing is sent to
            // the server.
            const auto e = thrown<DorvaneError>([&] { q.FieldByName("b")->SetAsString(typed); });
            if (stored == u"refused") {
                QVERIFY(e);
                QVERIFY2(e->message().contains(typed) && e->message().contains("hexadecimal"), qPrintable(e->message()));
                q.Cancel();
                // 6F6C64 is "old", the value the row was created with.
                QCOMPARE(m_raw->rows("SELECT HEX(`b`) FROM `bin`"), QStringList{"6F6C64"});
                return;
            }
            QVERIFY(!e);
            q.Post();
            QCOMPARE(m_raw->rows("SELECT HEX(`b`) FROM `bin`"), QStringList{stored});
            // Shown as it is typed back.
            q.Edit();
            // The text that AsString gives must be accepted as input and lead to the same bytes,
            // or opening and leaving a cell unchanged would alter binary data.
            q.FieldByName("b")->SetAsString(q.FieldByName("b")->AsString());
            q.Post();
            QCOMPARE(m_raw->rows("SELECT HEX(`b`) FROM `bin`"), QStringList{stored});
        });
    }

    void refreshRecord()
    {
        guarded([&] {
            const QString t = makeTable("primary key");
            Open o = open(t);
            Query &q = *o.q;
            // Both rows change after the query has read them. Refreshing record 2 may bring in
            // just the first change; the second has to wait for the full Refresh.
            m_raw->exec(QStringLiteral("UPDATE %1 SET `select` = 'fresh', `a\\b` = 'also' WHERE `id` = 2").arg(t));
            m_raw->exec(QStringLiteral("UPDATE %1 SET `select` = 'not asked' WHERE `id` = 3").arg(t));
            q.SetRecNo(2);
            QSignalSpy refreshed(&q, &Query::AfterRefresh);
            q.RefreshRecord();
            // AfterRefresh stands for a re-read of the whole result, so a single record must not
            // trigger it.
            QCOMPARE(refreshed.count(), 0);
            QCOMPARE(q.RecNo(), 2);
            QCOMPARE(q.FieldByName("select")->AsString(), QStringLiteral("fresh"));
            QCOMPARE(q.FieldByName("a\\b")->AsString(), QStringLiteral("also"));
            // CellText reads a record by its number without moving the cursor. Record 3 still
            // shows the old text although the server already holds another.
            QCOMPARE(q.CellText(3, q.FieldByName("select")->Index()), QStringLiteral("three"));

            // The whole result read again: told once, with the record it was on current again.
            int recordWhenTold = -1;
            QObject::connect(&q, &Query::AfterRefresh, &q, [&] { recordWhenTold = q.RecNo(); });
            q.Refresh();
            QCOMPARE(refreshed.count(), 1);
            QCOMPARE(recordWhenTold, 2);
            QCOMPARE(q.CellText(3, q.FieldByName("select")->Index()), QStringLiteral("not asked"));
        });
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("text"); // null: NULL
        QTest::addColumn<QByteArray>("bytes");
        // Filled so that each byte equals its index, which covers the zero byte, the control
        // characters and sequences that are not valid UTF-8.
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        QTest::newRow("ASCII") << "plain" << QByteArray("plain");
        // A single zero byte, which would be lost wherever the value passed through a
        // zero-terminated string.
        QTest::newRow("accents") << "café crème, Ærøskøbing" << QByteArray::fromHex("00");
        QTest::newRow("CJK") << "日本語のテキスト 中文" << QByteArray::fromHex("0000ff00");
        QTest::newRow("emoji") << "😀👍🏽 🇩🇪" << QByteArray::fromHex("f09f98");            // cut short: not UTF-8
        QTest::newRow("quoting") << kTricky + "\n\t\r\x1a;" << QByteArray("'\\\"`?");
        // An empty value and NULL are different things in the database. This row and the next
        // differ in nothing else, and the test tells them apart with isNull.
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("null") << QString() << QByteArray();
        QTest::newRow("all bytes") << "x" << all;
    }

    void valuesRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        guarded([&] {
            m_raw->exec("DROP TABLE IF EXISTS `from`");
            m_raw->exec("CREATE TABLE `from` (`id` INT PRIMARY KEY, `t` TEXT NULL, `b` LONGBLOB NULL)");
            {
                // The inner scope closes this connection before the check, so the second open()
                // has to fetch the values from the server and cannot show what was just typed.
                Open o = open("`from`");
                Query &q = *o.q;
                q.Append();
                q.FieldByName("id")->SetAsString("1");
                if (text.isNull())
                    q.FieldByName("t")->Clear();
                else
                    q.FieldByName("t")->SetAsString(text);
                if (bytes.isNull())
                    q.FieldByName("b")->Clear();
                else
                    q.FieldByName("b")->SetAsBytes(bytes);
                q.Post();
            }
            const QStringList server = m_raw->rows("SELECT `t` IS NULL, HEX(`t`), `b` IS NULL, HEX(`b`) FROM `from`");
            // For the empty row this gives "0||0|", for the null row "1|NULL|1|NULL". The separate
            // IS NULL flags settle the difference without relying on how NULL is printed.
            const QString expected = QStringLiteral("%1|%2|%3|%4").arg(
                text.isNull() ? "1" : "0", text.isNull() ? "NULL" : QString::fromLatin1(text.toUtf8().toHex().toUpper()),
                bytes.isNull() ? "1" : "0", bytes.isNull() ? "NULL" : QString::fromLatin1(bytes.toHex().toUpper()));
            QCOMPARE(server, QStringList{expected});

            Open o = open("`from`");
            Field *t = o.q->FieldByName("t"), *b = o.q->FieldByName("b");
            // Checked on its own because Qt treats a null and an empty QString as equal, so the
            // comparison of AsString below would pass either way.
            QCOMPARE(t->IsNull(), text.isNull());
            QCOMPARE(t->AsString(), text.isNull() ? QString("") : text);
            QCOMPARE(b->IsNull(), bytes.isNull());
            QCOMPARE(b->AsBytes(), bytes.isNull() ? QByteArray("") : bytes);
        });
    }

    void blobStreams()
    {
        guarded([&] {
            // 307217 bytes are 75 chunks of 4096 plus 17, so the last read is a short one. The
            // fixed seed gives the same bytes in every run.
            QByteArray stored(300 * 1024 + 17, Qt::Uninitialized);
            QRandomGenerator gen(7);
            for (char &ch : stored)
                ch = char(gen.generate());
            m_raw->exec("DROP TABLE IF EXISTS `lob`");
            m_raw->exec("CREATE TABLE `lob` (`id` INT PRIMARY KEY, `data` LONGBLOB)");
            m_raw->exec(QStringLiteral("INSERT INTO `lob` VALUES (1, %1)").arg(RawDb::hex(stored)));
            Open o = open("`lob`");
            Query &q = *o.q;
            Field *data = q.FieldByName("data");

            auto in = q.CreateBlobStream(data, Query::StreamMode::Read);
            QVERIFY(in && in->isReadable());
            QByteArray read;
            char chunk[4096];
            // The loop ends on 0 at the end of the data and on -1 after an error, so the size is
            // compared afterwards to catch a stream that stopped early.
            for (qint64 n; (n = in->read(chunk, sizeof chunk)) > 0;)
                read.append(chunk, n);
            QVERIFY(in->atEnd());
            QCOMPARE(read.size(), stored.size());
            QVERIFY(read == stored);

            // Writing needs a record in edit.
            QVERIFY(thrown<DorvaneError>([&] { q.CreateBlobStream(data, Query::StreamMode::Write); }));

            q.Edit();
            {
                auto out = q.CreateBlobStream(data, Query::StreamMode::Write);
                QVERIFY(out && out->isWritable());
                QCOMPARE(out->write("short", 5), qint64(5));
                out->close(); // the whole value is replaced, no tail of the old one
            }
            // After close the new value is in the field but not yet on the server; Post sends it.
            QCOMPARE(data->AsBytes(), QByteArray("short"));
            q.Post();
            QCOMPARE(m_raw->value("SELECT `data` FROM `lob`"), QByteArray("short"));
        });
    }

    void largeValuesReadAgain()
    {
        // Large values come back as digests: kept when the server holds the same, read when it changed.
        guarded([&] {
            QByteArray bytes(100 * 1024, Qt::Uninitialized);
            QRandomGenerator gen(9);
            // fillRange counts in 32-bit numbers, hence the division by 4. The size must stay a
            // multiple of 4, or the last bytes would be left uninitialized.
            gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            // The column is latin1, so the server keeps these 51203 characters in as many bytes,
            // while the same text takes 102403 bytes in UTF-8. A comparison of the two sides has
            // to allow for that.
            const QString text = QString(50 * 1024, QChar(0xe9)) + QStringLiteral("end"); // é, two bytes each
            m_raw->exec("DROP TABLE IF EXISTS `large`");
            m_raw->exec("CREATE TABLE `large` (`id` INT PRIMARY KEY, `b` LONGBLOB,"
                        " `t` LONGTEXT CHARACTER SET latin1)");
            m_raw->exec(QStringLiteral("INSERT INTO `large` VALUES (1, %1, '%2')").arg(RawDb::hex(bytes), text));
            Open o = open("`large`");
            Query &q = *o.q;
            Field *b = q.FieldByName("b");
            Field *t = q.FieldByName("t");
            QCOMPARE(b->AsBytes(), bytes);
            QCOMPARE(t->AsString(), text);
            // The same bytes in memory, not an equal copy.
            auto where = [](Field *f) { return quintptr(f->AsBytes().constData()); };
            const quintptr keptBytes = where(b);
            const quintptr keptText = where(t);

            q.RefreshRecord();
            QCOMPARE(where(b), keptBytes);
            QCOMPARE(where(t), keptText);

            // Same length, other bytes: read whole.
            QByteArray other = bytes;
            // Writing through the index detaches this copy, so the original stays intact. One
            // flipped byte at the same length would escape a check that compared sizes only.
            other[5000] = char(~other[5000]);
            m_raw->exec(QStringLiteral("UPDATE `large` SET `b` = %1, `t` = NULL").arg(RawDb::hex(other)));
            q.RefreshRecord();
            QCOMPARE(b->AsBytes(), other);
            QVERIFY(t->IsNull());

            // A saved large value is what the row shows afterwards, byte for byte.
            q.Edit();
            t->SetAsString(text + QStringLiteral("!"));
            q.Post();
            QCOMPARE(t->AsString(), text + QStringLiteral("!"));
            // LENGTH counts bytes, and in latin1 that equals the number of characters: 51203 and
            // the added mark make 51204.
            QCOMPARE(m_raw->value("SELECT LENGTH(`t`) FROM `large`"), QByteArray::number(text.size() + 1));
        });
    }

    void blobStream20MB()
    {
        guarded([&] {
            QByteArray big(20 * 1024 * 1024, Qt::Uninitialized);
            QRandomGenerator gen(20);
            gen.fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
            m_raw->exec("DROP TABLE IF EXISTS `big lob`");
            m_raw->exec("CREATE TABLE `big lob` (`id` INT PRIMARY KEY, `order` LONGBLOB)");
            m_raw->exec("INSERT INTO `big lob` VALUES (1, 'small')");
            Open o = open("`big lob`");
            Query &q = *o.q;
            q.Edit();
            {
                auto out = q.CreateBlobStream(q.FieldByName("order"), Query::StreamMode::Write);
                // Written in pieces of 1000000 bytes: 20 full ones and a last one of 971520, which
                // qMin cuts to what is left.
                for (qsizetype at = 0; at < big.size(); at += 1000 * 1000)
                    QCOMPARE(out->write(big.constData() + at, qMin<qsizetype>(1000 * 1000, big.size() - at)),
                             qMin<qint64>(1000 * 1000, big.size() - at));
                out->close();
            }
            q.Post();
            // Length and digest are computed on the server, so the check doesn't depend on the
            // layer's own reading of the value. Both sides write the digest in lower-case hex.
            QCOMPARE(m_raw->rows("SELECT LENGTH(`order`), MD5(`order`) FROM `big lob`"),
                     QStringList{QStringLiteral("%1|%2").arg(big.size()).arg(QString::fromLatin1(
                         QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()))});

            // Closing and executing again makes the query fetch the value anew, so the stream
            // below is not served from what the edit left in memory.
            q.Close();
            q.Execute();
            auto in = q.CreateBlobStream(q.FieldByName("order"), Query::StreamMode::Read);
            QByteArray back;
            back.reserve(big.size());
            QByteArray chunk(64 * 1024, Qt::Uninitialized);
            for (qint64 n; (n = in->read(chunk.data(), chunk.size())) > 0;)
                back.append(chunk.constData(), n);
            QCOMPARE(back.size(), big.size());
            QVERIFY(back == big);
        });
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included after
// it. Without that include its meta-object code would be missing and the program would not link.
DORVANE_TEST_MAIN(DacWrite)
#include "tst_dac_write.moc"
