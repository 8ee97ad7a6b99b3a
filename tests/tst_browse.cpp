// Choosing databases and tables, the grid, the navigator and the record
// status, in the real window against the private test server.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "browse/Browser.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/StatusBar.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QToolButton>

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>

#include "lob/Property_U.h"
#include "widgets/PictureControl.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

namespace {
// The name holds spaces and backticks so that quoting is put to the test. Lists take it as it
// stands here; statements double each inner backtick, so the quoted form ends in three: two for
// the backtick in the name and one that closes the quotes.
const char *const kDb = "tst browse `db`";
}

// Each test builds a real main window, picks a database and a table in its lists, acts through the
// grid, the navigator or the keyboard, and then compares what the window shows with what the
// server holds. The server's side is read and changed through m_admin, a connection apart from the
// window's, so it also plays the part of another session. A ScopedPrompter must exist before the
// window can ask anything: it hands out the queued answers in order and records every box. Tables
// made in initTestCase are shared, and some tests change them; tests that need known rows create
// their own.
class TestBrowse : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    // Runs on m_admin, where initTestCase has issued USE, so table names without a database
    // resolve to the test database. The statement is taken as UTF-8.
    void sql(const QByteArray &statement) { m_admin->exec(QString::fromUtf8(statement)); }
    QString value(const QByteArray &statement) { return QString::fromUtf8(m_admin->value(QString::fromUtf8(statement))); }

    static std::unique_ptr<TMainForm_F> connected() { return ConnectedWindow(); }
    static void choose(QComboBox *list, const QString &text) { ChooseEntry(list, text); }

    // The database has to be chosen before the table, because that choice fills the table list.
    // The caller owns the window and destroying it ends the test's session; the window is returned
    // even when the table opened nothing, as with blobs_only.
    std::unique_ptr<TMainForm_F> openTable(const QString &table)
    {
        auto w = connected();
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QString::fromUtf8(kDb));
        choose(ctl<QComboBox>(w, "ComboBoxTB"), table);
        return w;
    }

    // Reads the headings from the grid's model, so the list is empty when no query is open.
    static QStringList titles(TMainForm_F &w)
    {
        QStringList t;
        for (int c = 0; c < ctl<TDBGrid>(&w, "KoGrid")->model()->columnCount(); ++c)
            t << ctl<TDBGrid>(&w, "KoGrid")->model()->headerData(c, Qt::Horizontal).toString();
        return t;
    }

    // Gives the display text of one column from the top row down, in the order the model has now,
    // which makes a sort visible. The column counts from 0.
    static QStringList column(TMainForm_F &w, int c)
    {
        QStringList v;
        for (int r = 0; r < ctl<TDBGrid>(&w, "KoGrid")->model()->rowCount(); ++r)
            v << ctl<TDBGrid>(&w, "KoGrid")->model()->index(r, c).data().toString();
        return v;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        // Removes what an interrupted run may have left, since the CREATE that follows fails if
        // the database exists.
        sql("DROP DATABASE IF EXISTS `tst browse ``db```");
        sql("CREATE DATABASE `tst browse ``db```");
        // The default database stays set on this connection for the whole run, and the later
        // statements without a database name depend on it.
        sql("USE `tst browse ``db```");
        // A reserved word, a space and a backtick in the names make any unquoted use fail. The
        // TEXT and BLOB columns are there for direct mode to leave out.
        sql("CREATE TABLE `order details` (`order` INT PRIMARY KEY, `odd``name` VARCHAR(20), `big note` TEXT,"
            " `pic` BLOB)");
        sql("INSERT INTO `order details` VALUES (1,'one','n1',x'00'),(2,'two',NULL,NULL),(3,'three','n3',NULL),"
            "(4,'four','n4',NULL)");
        // Both columns are large objects, so direct mode has no column left to select.
        sql("CREATE TABLE blobs_only (b BLOB, t TEXT)");
        sql("INSERT INTO blobs_only VALUES (x'01', 'x')");
        sql("CREATE TABLE with_nulls (a INT, b VARCHAR(5))");
        sql("INSERT INTO with_nulls VALUES (NULL, NULL), (1, 'x')");
        sql("CREATE TABLE empty_table (a INT PRIMARY KEY)");
        sql("CREATE VIEW `a view` AS SELECT `order`, `odd``name` FROM `order details`");
        sql("CREATE TABLE stamped (id INT PRIMARY KEY, v VARCHAR(10), at TIMESTAMP NOT NULL DEFAULT "
            "CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)");
        sql("INSERT INTO stamped (id, v) VALUES (1, 'a'), (2, 'b')");
        // UNIQUE on v lets duplicateKeyIsReportedOnceAndKeepsTheEdit provoke a refusal by the
        // server without touching the key.
        sql("CREATE TABLE plain (id INT PRIMARY KEY, v VARCHAR(10) UNIQUE)");
        sql("INSERT INTO plain VALUES (1, 'a'), (2, 'b')");
        sql("CREATE TABLE flags (id INT PRIMARY KEY, on_off BOOLEAN)");
        sql("INSERT INTO flags VALUES (1, 1), (2, 0)");
        // It has no key and one row: the delete question then has no key value to name, and the
        // grid has nothing to tell the current row from.
        sql("CREATE TABLE single (a INT)");
        sql("INSERT INTO single VALUES (5)");
        sql("CREATE TABLE many (id INT PRIMARY KEY)");
        // Uses MariaDB's sequence tables to make 1500 rows in one statement, enough to need a
        // thousands separator.
        sql("INSERT INTO many SELECT seq FROM seq_1_to_1500");
    }

    void cleanupTestCase()
    {
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `tst browse ``db```"));
    }

    // An empty column list stands for a query that doesn't open at all. That differs from
    // empty_table, which opens with one column and no rows, although both show a row count of 0.
    void directMode_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("awkward names, large objects left out")
            << "order details" << QStringList{"order", "odd`name"} << 4;
        QTest::newRow("only large objects: nothing opens") << "blobs_only" << QStringList{} << 0;
        QTest::newRow("a row of NULLs") << "with_nulls" << QStringList{"a", "b"} << 2;
        QTest::newRow("a view") << "a view" << QStringList{"order", "odd`name"} << 4;
        QTest::newRow("empty table") << "empty_table" << QStringList{"a"} << 0;
    }

    void directMode()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(int, rows);
        ScopedPrompter answers;
        auto w = openTable(table);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(w->table()->TableName(), table);
        // The query must be active exactly when columns are expected, which tells blobs_only apart
        // from empty_table.
        QCOMPARE(w->query()->Active(), !columns.isEmpty());
        QCOMPARE(titles(*w), columns);
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), rows);
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->ColumnCount(), 0); // default columns in direct mode
        // Without a record the panels keep their bare labels, with no number and no colon, whether
        // the query is closed or merely empty.
        if (rows == 0) {
            QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(0), QStringLiteral("Current Record"));
            QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count"));
        } else {
            QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(0), QStringLiteral("Current Record: 1"));
            QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : %1").arg(rows));
        }
        // The tester checks the model's indexes, parents and roles for consistency and reports a
        // breach as a failure of this test.
        QAbstractItemModelTester tester(ctl<TDBGrid>(w, "KoGrid")->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // Direct mode learns the columns' types without reading any row: the rows
    // are read once, by the open itself (a probe that tested every column would
    // read every value, large objects included, a second time).
    void directModeReadsTheRowsOnce()
    {
        // Adds up the server's counters for rows read in index order, by scan and at the start of
        // an index. They are totals for the whole server, so only the difference between two
        // readings means anything, and small reads by others are counted too.
        auto rowsRead = [this] {
            qint64 sum = 0;
            for (const QString &line : m_admin->rows(QStringLiteral(
                     "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
                     " WHERE VARIABLE_NAME IN ('HANDLER_READ_NEXT', 'HANDLER_READ_RND_NEXT', 'HANDLER_READ_FIRST')")))
                sum += line.toLongLong();
            return sum;
        };
        // No column NOT NULL, so nothing tells the server that no row can match the probe.
        sql("CREATE TABLE notes_1500 (id INT, v VARCHAR(10), note TEXT)");
        sql("INSERT INTO notes_1500 SELECT seq, 'v', REPEAT('n', 100) FROM seq_1_to_1500");
        ScopedPrompter answers;
        // The database is given on connecting, so that only the choice of the table lies between
        // the two readings of the counters.
        auto w = ConnectedWindow(QStringLiteral("tst browse `db`"));
        const qint64 before = rowsRead();
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("notes_1500"));
        const qint64 read = rowsRead() - before;
        // Dropped before the checks, because a failing check returns from the test at once and
        // would leave the table behind.
        sql("DROP TABLE notes_1500");
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 1500);
        // One pass over the table costs about 1500 reads and two cost at least 3000. The limit
        // between them leaves room for stray reads while still catching a second pass.
        QVERIFY2(read < 2 * 1500, qPrintable(QStringLiteral("%1 rows read for a table of 1500").arg(read)));
        QCOMPARE(answers->boxes.size(), 0);
    }

    void statusShowsThousands()
    {
        // The separator comes from Qt's default locale, so it is fixed here before the window
        // opens: 1500 reads "1,500" whatever the machine's own settings are.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        auto w = openTable(QStringLiteral("many"));
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : 1,500"));
        w->query()->SetRecNo(1234);
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(0), QStringLiteral("Current Record: 1,234"));
        // The default locale belongs to the whole process, so it is put back for the tests that
        // follow.
        QLocale::setDefault(QLocale::c());
    }

    void shadingAndCurrentRow()
    {
        auto w = openTable(QStringLiteral("order details"));
        // Returns the background and text colours the model gives for a row's first cell. An
        // invalid colour means the model has no wish and the view paints the cell as usual.
        auto colours = [&](int row) {
            const QModelIndex i = ctl<TDBGrid>(w, "KoGrid")->model()->index(row, 0);
            return std::pair(i.data(Qt::BackgroundRole).value<QColor>(), i.data(Qt::ForegroundRole).value<QColor>());
        };
        const QColor shade = w->palette().color(QPalette::Midlight);
        QCOMPARE(colours(0), std::pair(QColor(Qt::black), QColor(Qt::white))); // current
        // Every second row is shaded: index 1 is, index 2 isn't. The current row's black and white
        // come before the shading.
        QCOMPARE(colours(1).first, shade);
        QVERIFY(!colours(2).first.isValid());
        // Record numbers start at 1 and model rows at 0, so record 4 is row 3. That row would be
        // shaded by its position, yet as the current one it must turn black, and row 0 must lose
        // its highlight.
        w->query()->SetRecNo(4);
        QCOMPARE(colours(3), std::pair(QColor(Qt::black), QColor(Qt::white)));
        QVERIFY(!colours(0).first.isValid());
        // Moving the query has to move the grid's own current cell as well, or keys would act on a
        // row other than the highlighted one.
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->currentIndex().row(), 3);

        // One record: neither shaded nor highlighted.
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("single"));
        QVERIFY(!colours(0).first.isValid());
        QVERIFY(!colours(0).second.isValid());
    }

    void sortByTitle()
    {
        auto w = openTable(QStringLiteral("order details"));
        QHeaderView *header = ctl<TDBGrid>(w, "KoGrid")->horizontalHeader();
        // Clicks the second heading 5 pixels in from its left edge and at half height. The
        // position is in the coordinates of the header's viewport, which is the widget that
        // receives the mouse events.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
        QCOMPARE(column(*w, 1), QStringList({"four", "one", "three", "two"}));
        // The sort field is kept as a quoted identifier, so the backtick inside the name appears
        // doubled.
        QCOMPARE(w->query()->IndexFieldNames(), QStringLiteral("`odd``name`"));
        // Back to the server's order only by reopening.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QCOMPARE(column(*w, 1), QStringList({"one", "two", "three", "four"}));
    }

    void navigatorStates()
    {
        auto w = openTable(QStringLiteral("order details"));
        auto enabled = [&](TDBNavigator::Button b) { return ctl<TDBNavigator>(w, "DBNavig")->button(b)->isEnabled(); };
        // On the first record nothing lies before it, so First and Prior are off; after the jump
        // to the last record the same holds for Next and Last.
        QVERIFY(!enabled(TDBNavigator::nbFirst) && !enabled(TDBNavigator::nbPrior));
        QVERIFY(enabled(TDBNavigator::nbNext) && enabled(TDBNavigator::nbLast));
        QVERIFY(enabled(TDBNavigator::nbEdit) && !enabled(TDBNavigator::nbPost) && !enabled(TDBNavigator::nbCancel));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbLast);
        QCOMPARE(w->query()->RecNo(), 4);
        QVERIFY(enabled(TDBNavigator::nbFirst) && !enabled(TDBNavigator::nbNext) && !enabled(TDBNavigator::nbLast));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbEdit);
        // Editing turns the three buttons round: Edit goes off, while Post and Cancel come on.
        QVERIFY(!enabled(TDBNavigator::nbEdit) && enabled(TDBNavigator::nbPost) && enabled(TDBNavigator::nbCancel));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbCancel);

        // A window that was never connected has no dataset, so every button must be off. The loop
        // relies on the button values running without a gap from nbFirst to nbRefresh.
        auto closed = std::make_unique<TMainForm_F>();
        for (int b = TDBNavigator::nbFirst; b <= TDBNavigator::nbRefresh; ++b)
            QVERIFY(!ctl<TDBNavigator>(closed, "DBNavig")->button(TDBNavigator::Button(b))->isEnabled());
    }

    void editInsertDeleteThroughTheWindow()
    {
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("plain"));
        QAbstractItemModel *m = ctl<TDBGrid>(w, "KoGrid")->model();
        // Setting the cell only changes the record in the window and starts an edit. Nothing
        // reaches the server until the current cell moves to another row.
        QVERIFY(m->setData(m->index(0, 1), QStringLiteral("changed")));
        ctl<TDBGrid>(w, "KoGrid")->setCurrentIndex(m->index(1, 1)); // moving on saves
        QCOMPARE(value("SELECT v FROM `tst browse ``db```.plain WHERE id = 1"), QStringLiteral("changed"));

        // The current record is the second one at this point, and the new record takes its place.
        // That is why the delete question further down speaks of record 2 although the key is 7.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbInsert);
        w->query()->FieldByName(QStringLiteral("id"))->SetAsString(QStringLiteral("7"));
        w->query()->FieldByName(QStringLiteral("v"))->SetAsString(QStringLiteral("new"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(value("SELECT v FROM `tst browse ``db```.plain WHERE id = 7"), QStringLiteral("new"));

        // Answers are used up in the order they are queued, so each one is pushed just before the
        // click that asks. Cancel must leave the row on the server.
        answers->answers.push_back(QMessageBox::Cancel);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbDelete);
        // The question names the table and the row.
        QCOMPARE(answers->boxes.last().text,
                 QStringLiteral("Delete a record?\n\nRecord 2 will be deleted from `tst browse ``db```.`plain` (the row `id` = 7)."));
        QCOMPARE(value("SELECT COUNT(*) FROM `tst browse ``db```.plain WHERE id = 7"), QStringLiteral("1"));
        // The same question again, now accepted: the row with id 7 must be gone.
        answers->answers.push_back(QMessageBox::Ok);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbDelete);
        QCOMPARE(value("SELECT COUNT(*) FROM `tst browse ``db```.plain WHERE id = 7"), QStringLiteral("0"));
        QCOMPARE(answers->boxes.size(), 2); // the two questions, no error
    }

    // The server refuses the post because v is UNIQUE. There must be one message and not two, and
    // the record must stay in edit with the typed value, so that the user can correct or cancel
    // it.
    void duplicateKeyIsReportedOnceAndKeepsTheEdit()
    {
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("plain"));
        w->query()->First();
        // Read and not assumed, since editInsertDeleteThroughTheWindow has already changed this
        // shared table.
        const QString before = w->query()->FieldByName(QStringLiteral("v"))->AsString();
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbEdit);
        // CellText counts rows from 1, so 2 is the second record; the column goes by the field's
        // own index.
        const QString taken = w->query()->CellText(2, w->query()->FieldByName(QStringLiteral("v"))->Index());
        w->query()->FieldByName(QStringLiteral("v"))->SetAsString(taken); // the second row's value
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("Duplicate")), qPrintable(answers->boxes.at(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        // Cancel has to bring back the value from before the edit, which proves the refused one
        // wasn't kept as the record's old value.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbCancel);
        QCOMPARE(w->query()->FieldByName(QStringLiteral("v"))->AsString(), before);
    }

    void vanishedRowMessages_data()
    {
        // What happened and what to do, whatever the table's columns.
        QTest::addColumn<QString>("table");
        QTest::newRow("with a timestamp") << "stamped";
        QTest::newRow("without a date-time field") << "plain";
    }

    // A row is deleted by the other connection while the window is editing it, so the update finds
    // nothing to change. The message must name the record and its key and say that the typed
    // values are still there.
    void vanishedRowMessages()
    {
        QFETCH(QString, table);
        ScopedPrompter answers;
        auto w = openTable(table);
        // The last row is the one used up, so the shared table keeps its earlier rows; the key is
        // read from the record because it goes into both the DELETE and the expected text.
        w->query()->Last();
        const QString id = w->query()->FieldByName(QStringLiteral("id"))->AsString();
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbEdit);
        w->query()->FieldByName(QStringLiteral("v"))->SetAsString(QStringLiteral("zz"));
        // The deletion must come after the edit has begun and before the post, for otherwise the
        // window would never hold a record the server has lost.
        sql(QStringLiteral("DELETE FROM `tst browse ``db```.`%1` WHERE id = %2").arg(table, id).toUtf8());
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text,
                 QStringLiteral("Record %1 (`id` = %2) was not saved: the row was deleted by another session. Refresh "
                                "reads the table again; your values stay in the record until then, and Cancel drops "
                                "them.").arg(w->query()->RecNo()).arg(id));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
    }

    // A record of two tables: the user picks the one its row is deleted from.
    void deleteOnJoin_data()
    {
        // The choice is an index into the offered list, where 2 is Cancel. "left" has one string
        // of remaining keys for each table: choice 0 removes parent 1, which leaves "2" and
        // "11|12".
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("from the first") << 0 << QStringList{"2", "11|12"};
        QTest::newRow("from the second") << 1 << QStringList{"1|2", "12"};
        QTest::newRow("cancel") << 2 << QStringList{"1|2", "11|12"};
    }

    void deleteOnJoin()
    {
        QFETCH(int, choice);
        QFETCH(QStringList, left);
        // Replacing both tables gives every data row the same start, whatever the previous one
        // deleted.
        sql("CREATE OR REPLACE TABLE parent (id INT PRIMARY KEY, name VARCHAR(10))");
        sql("CREATE OR REPLACE TABLE child (cid INT PRIMARY KEY, pid INT, what VARCHAR(10))");
        sql("INSERT INTO parent VALUES (1, 'p1'), (2, 'p2')");
        sql("INSERT INTO child VALUES (11, 1, 'c11'), (12, 2, 'c12')");
        ScopedPrompter answers;
        auto w = connected();
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QString::fromUtf8(kDb));
        // The join needs a statement of its own, as choosing a table in direct mode selects from
        // that table alone. ORDER BY makes parent 1 with child 11 the first record, the one the
        // delete acts on.
        OpenWithStatement(*w, answers, QStringLiteral("parent"),
                          QStringLiteral("SELECT p.id, p.name, c.cid, c.what FROM parent p JOIN child c ON c.pid = p.id "
                                         "ORDER BY p.id"));
        QCOMPARE(w->query()->RecordCount(), 2);
        answers->choices.push_back(choice);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbDelete);
        QCOMPARE(answers->choicesOffered.size(), 1);
        QCOMPARE(answers->choicesOffered[0],
                 QStringList({"Delete from `tst browse ``db```.`parent`", "Delete from `tst browse ``db```.`child`",
                              "Cancel"}));
        // The question has to name the row in both tables, because the user can't choose between
        // them without knowing which row each choice would remove.
        const QString asked = answers->boxes.last().text;
        QVERIFY2(asked.startsWith("Delete a record?") && asked.contains("the row `id` = 1")
                     && asked.contains("the row `cid` = 11"),
                 qPrintable(asked));
        // Each query returns a single line, and the two are joined into one list to compare with
        // "left". The ORDER BY inside GROUP_CONCAT keeps the keys in a fixed order.
        QCOMPARE(m_admin->rows("SELECT GROUP_CONCAT(id ORDER BY id SEPARATOR '|') FROM `tst browse ``db```.parent")
                     + m_admin->rows("SELECT GROUP_CONCAT(cid ORDER BY cid SEPARATOR '|') FROM "
                                     "`tst browse ``db```.child"),
                 left);
        QCOMPARE(answers->boxes.size(), 1); // no error
    }

    // A record being edited is never dropped without asking, whichever way the session ends.
    void leavingWithAPendingEdit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        // Both ways of leaving meet the same three answers. "stored" is what row 1 holds
        // afterwards, and "kept" says whether the session goes on, which only Cancel brings about.
        for (const char *how : {"close the window", "disconnect"}) {
            const QString h = QString::fromLatin1(how);
            QTest::newRow(qPrintable(h + ", save")) << h << int(QMessageBox::Save) << "typed" << false;
            QTest::newRow(qPrintable(h + ", discard")) << h << int(QMessageBox::Discard) << "a" << false;
            QTest::newRow(qPrintable(h + ", cancel")) << h << int(QMessageBox::Cancel) << "a" << true;
        }
    }

    void leavingWithAPendingEdit()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        sql("CREATE OR REPLACE TABLE pending (id INT PRIMARY KEY, v VARCHAR(10))");
        sql("INSERT INTO pending VALUES (1, 'a'), (2, 'b')");
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("pending"));
        // The final false leaves the cell's editor open, so the text isn't yet in the record.
        // Leaving has to take it over from the editor first, or the question would never come and
        // the text would be lost.
        TypeIntoCell(*w, 0, 1, QStringLiteral("typed"), false); // still in the cell's editor
        const bool closing = how == u"close the window";
        if (closing) {
            // Closing the window asks twice, first about the connection and then about the record,
            // so the answers must be queued in that order. Disconnecting asks only about the
            // record.
            answers->answers.push_back(QMessageBox::Yes); // close this connection
            answers->answers.push_back(QMessageBox::StandardButton(answer));
            w->close();
        } else {
            answers->answers.push_back(QMessageBox::StandardButton(answer));
            QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton);
        }
        QCOMPARE(answers->boxes.size(), closing ? 2 : 1);
        QCOMPARE(answers->boxes.last().text, QStringLiteral("Record 1 has changes that are not saved. Save them?"));
        // The columns of a row come back joined by a bar, and HEX compares the stored bytes
        // whatever the character set: 'a' is 61, so a discarded edit gives "1|61", and the
        // untouched second row gives "2|62".
        QCOMPARE(m_admin->rows("SELECT HEX(id), HEX(v) FROM `tst browse ``db```.pending ORDER BY id"),
                 QStringList({"1|" + stored.toUtf8().toHex().toUpper(), "2|62"}));
        // The window goes away only when it was being closed and the user didn't cancel; after a
        // disconnect it stays open.
        QCOMPARE(w->isVisible(), kept || !closing);
        QCOMPARE(w->connection()->Connected(), kept);
        // After Cancel the typed text must be in the record itself, with the edit still pending,
        // so that nothing has to be typed again.
        if (kept) {
            QVERIFY(w->query()->Active());
            QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
            QCOMPARE(w->query()->FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("typed"));
        }
    }

    // Another session changed the value being saved: the user sees both and decides.
    void conflictIsAsked()
    {
        sql("CREATE OR REPLACE TABLE contested (id INT PRIMARY KEY, v VARCHAR(10))");
        sql("INSERT INTO contested VALUES (1, 'a'), (2, 'b')");
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("contested"));
        TypeIntoCell(*w, 0, 1, QStringLiteral("mine"), false);
        // The change falls between the window's reading of the row and its post. Three values are
        // then in play: 'a' as read, 'theirs' on the server and 'mine' in the record, and the
        // question must show them all.
        sql("UPDATE `tst browse ``db```.contested SET v = 'theirs' WHERE id = 1");
        // The answer is an index into the three choices checked below, where 0 is Overwrite.
        answers->choices.push_back(0); // overwrite
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->choicesOffered, QList<QStringList>({{"Overwrite", "Take Theirs", "Keep Editing"}}));
        const QString asked = answers->boxes.last().text;
        QVERIFY2(asked.startsWith("The row was changed by another session: record 1 (`id` = 1)")
                     && asked.contains("`v`: theirs now \"theirs\"; yours \"mine\" (it was \"a\")"),
                 qPrintable(asked));
        QCOMPARE(m_admin->rows("SELECT id, v FROM `tst browse ``db```.contested ORDER BY id"),
                 QStringList({"1|mine", "2|b"}));
        // Overwriting completes the post, so the record is back in browse state and no edit is
        // left over.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
    }

    // A server that would store something else than what was typed refuses it instead,
    // and the message names the record; the row is left as it was.
    void laxServerRefusesTypedValues_data()
    {
        // The column counts from 0 in the table lax, where id is 0. Without strict mode the server
        // would store something near the value instead of failing: abc as 0, 300 as 127,
        // toolongvalue as toolo, and the impossible date as zeros.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::newRow("INT") << 1 << "abc";
        QTest::newRow("TINYINT") << 2 << "300";
        QTest::newRow("VARCHAR(5)") << 3 << "toolongvalue";
        QTest::newRow("DATE") << 4 << "2024-02-30";
    }

    void laxServerRefusesTypedValues()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        sql("CREATE OR REPLACE TABLE lax (id INT PRIMARY KEY, n INT, t TINYINT, s VARCHAR(5), d DATE)");
        sql("INSERT INTO lax VALUES (1, 5, 1, 'abc', '2024-02-28'), (2, 6, 2, 'x', NULL)");
        // All columns are compared as hex before and after, so even a slight conversion of a
        // stored value shows up.
        const QByteArray hex = "SELECT HEX(id), HEX(n), HEX(t), HEX(s), HEX(d) FROM `tst browse ``db```.lax ORDER BY id";
        const QStringList before = m_admin->rows(QString::fromUtf8(hex));
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("lax"));
        // The SQL mode belongs to a session, so it has to be changed through the window's own
        // connection; setting it through m_admin wouldn't touch the session that saves the record.
        dac::Query mode(w->connection());
        mode.SetSQL(QStringLiteral("SET SESSION sql_mode = ''"));
        mode.Execute();
        TypeIntoCell(*w, 1, column, typed, false);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.startsWith(QStringLiteral("Record 2 (`id` = 2) was not saved: ")),
                 qPrintable(answers->boxes.at(0).text));
        QCOMPARE(m_admin->rows(QString::fromUtf8(hex)), before);
        // The refused value stays in the record under edit, just as after a duplicate key.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
    }

    // Rows that would take more than half the memory the machine has free are read
    // only when the user says so, in either mode; a table that fits opens at once.
    void largeTableAsksFirst_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("fieldSelection");
        QTest::addColumn<int>("answer"); // -1: not asked
        QTest::addColumn<int>("rows");   // -1: nothing opened
        QTest::newRow("direct, no") << "many" << false << int(QMessageBox::No) << -1;
        QTest::newRow("direct, yes") << "many" << false << int(QMessageBox::Yes) << 1500;
        QTest::newRow("field selection, no") << "many" << true << int(QMessageBox::No) << -1;
        QTest::newRow("field selection, yes") << "many" << true << int(QMessageBox::Yes) << 1500;
        QTest::newRow("fits") << "small" << false << -1 << 2;
    }

    void largeTableAsksFirst()
    {
        QFETCH(QString, table);
        QFETCH(bool, fieldSelection);
        QFETCH(int, answer);
        QFETCH(int, rows);
        sql("CREATE OR REPLACE TABLE small (id INT PRIMARY KEY)");
        sql("INSERT INTO small VALUES (1), (2)");
        // Brings the server's statistics up to date for the tables just filled, so that an
        // estimate of their size doesn't rest on old figures.
        sql("ANALYZE TABLE `tst browse ``db```.many, `tst browse ``db```.small");
        // Pretends that 200 KB are free, which puts the limit at 100 KB: the table of 1500 rows
        // must go over it and the one of two rows must not. The question rounds the amount up and
        // shows 1 MB.
        TBrowser::AvailableMemory = [] { return std::optional<std::uint64_t>(200 * 1024); };
        // A failing check returns early, and this hook is shared by all windows. The guard resets
        // it on every way out, so later tests don't run with the pretended memory.
        const auto restore = qScopeGuard([] { TBrowser::AvailableMemory = nullptr; });
        ScopedPrompter answers;
        if (answer >= 0)
            answers->answers.push_back(QMessageBox::StandardButton(answer));
        // Field selection opens a dialog before any row is read; it is accepted with the ticks it
        // comes with. Direct mode doesn't need this.
        answers->onDialog = [](QDialog &dialog) { // the dialog's own ticks
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        auto w = connected();
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QString::fromUtf8(kDb));
        // The mode must be set before the table is chosen, since the choice itself opens the table
        // in whichever mode is on.
        ctl<QRadioButton>(w, fieldSelection ? "RBHalvix" : "RBDorvane")->setChecked(true);
        choose(ctl<QComboBox>(w, "ComboBoxTB"), table);
        QCOMPARE(answers->boxes.size(), answer >= 0 ? 1 : 0);
        if (answer >= 0)
            QVERIFY2(answers->boxes.at(0).text.startsWith(QStringLiteral("The table `%1` holds about ").arg(table))
                         && answers->boxes.at(0).text.endsWith(QStringLiteral("free (1 MB). Open it anyway?")),
                     qPrintable(answers->boxes.at(0).text));
        // Answering No must leave the query closed, not open and empty, hence the -1 in the data
        // where 0 would mean an open table without rows.
        QCOMPARE(w->query()->Active(), rows >= 0);
        if (rows >= 0)
            QCOMPARE(w->query()->RecordCount(), rows);
    }

    // A saved insert shows what the server stored: NULLs, defaults and the generated key.
    void insertShowsTheStoredRow()
    {
        sql("CREATE OR REPLACE TABLE made (id INT AUTO_INCREMENT PRIMARY KEY, typed VARCHAR(10),"
            " dflt VARCHAR(10) DEFAULT 'preset', maybe INT NULL)");
        sql("INSERT INTO made (typed) VALUES ('first')");
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("made"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbInsert);
        // The new record is inserted at the current position, which is the first one after
        // opening, so it sits in row 0. Only this column is filled; the others are left to the
        // server.
        TypeIntoCell(*w, 0, 1, QStringLiteral("second"), false);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QAbstractItemModel *m = ctl<TDBGrid>(w, "KoGrid")->model();
        // Taken from the query after the post and turned from a record number, which starts at 1,
        // into a model row, which starts at 0.
        const int r = w->query()->RecNo() - 1;
        // The key 2 follows the row made before the window opened, "preset" is the column's
        // default, and a NULL is shown as the word itself, not as an empty cell.
        QCOMPARE(QStringList({m->index(r, 0).data().toString(), m->index(r, 1).data().toString(),
                              m->index(r, 2).data().toString(), m->index(r, 3).data().toString()}),
                 QStringList({"2", "second", "preset", "NULL"}));
    }

    void booleansAreCheckBoxes()
    {
        ScopedPrompter answers;
        auto w = openTable(QStringLiteral("flags"));
        QAbstractItemModel *m = ctl<TDBGrid>(w, "KoGrid")->model();
        // BOOLEAN is a TINYINT(1) on the server, so the stored 1 and 0 have to come out as checked
        // and unchecked.
        QCOMPARE(m->index(0, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(m->index(1, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(m->flags(m->index(1, 1)) & Qt::ItemIsUserCheckable);
        // A tick arrives as a check state and not as text, and like any other edit it stays in the
        // record until Post sends it as 1.
        QVERIFY(m->setData(m->index(1, 1), Qt::Checked, Qt::CheckStateRole));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(value("SELECT on_off FROM `tst browse ``db```.flags WHERE id = 2"), QStringLiteral("1"));
    }

    void ctrlDeleteAsksFirst()
    {
        ScopedPrompter answers;
        // This table has no key, so the question can't name the row by one and speaks of the
        // values shown instead.
        auto w = openTable(QStringLiteral("single"));
        answers->answers.push_back(QMessageBox::No);
        ctl<TDBGrid>(w, "KoGrid")->setFocus();
        QTest::keyClick(ctl<TDBGrid>(w, "KoGrid"), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text, QStringLiteral("Delete a record?\n\nRecord 1 will be deleted from "
                                                           "`tst browse ``db```.`single` (the row holding the values "
                                                           "shown)."));
        // The grid's shortcut offers Yes and No, and after No the record must still be both in the
        // window and on the server.
        QCOMPARE(answers->boxes.at(0).buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(w->query()->RecordCount(), 1);
        QCOMPARE(value("SELECT COUNT(*) FROM `tst browse ``db```.single"), QStringLiteral("1"));
    }

    void failedRefreshIsReported()
    {
        ScopedPrompter answers;
        sql("CREATE TABLE doomed (a INT)");
        sql("INSERT INTO doomed VALUES (1)");
        auto w = connected();
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QString::fromUtf8(kDb));
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("doomed"));
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 1);
        // Dropped behind the window's back, so that the refresh has nothing to read.
        sql("DROP TABLE doomed");
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("doomed")), qPrintable(answers->boxes.at(0).text));
        // A failed refresh closes the query and empties the grid, so that rows which no longer
        // exist aren't left on show.
        QVERIFY(!w->query()->Active());
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 0);
    }

    void anotherDatabaseClosesTheOpenTable()
    {
        // The lists name what the grid shows, or nothing: a table of the old database is closed.
        auto w = openTable(QStringLiteral("order details"));
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QStringLiteral("mysql"));
        QVERIFY(!w->query()->Active());
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 0);
        QComboBox *tables = ctl<QComboBox>(w, "ComboBoxTB");
        // The list must already hold the new database's tables, with none of them selected and no
        // text or hint left over from the old one.
        QVERIFY(tables->findText(QStringLiteral("user")) >= 0);
        QCOMPARE(tables->currentIndex(), -1);
        QCOMPARE(tables->currentText(), QString());
        QCOMPARE(tables->toolTip(), QString());
    }

    // Leaving the table, for another table or another database, leaves the record:
    // what was typed is saved first, even with the cell still open; a record that
    // cannot be saved keeps the table open, the edit kept and the list on its name.
    void leavingTheTableSavesTheEdit_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("entry");
        QTest::newRow("another table") << "ComboBoxTB" << "stamped";
        QTest::newRow("another database") << "ComboBoxDB" << "mysql";
    }

    void leavingTheTableSavesTheEdit()
    {
        QFETCH(QString, list);
        QFETCH(QString, entry);
        sql("DROP TABLE IF EXISTS `tst browse ``db```.kept");
        sql("CREATE TABLE `tst browse ``db```.kept (id INT PRIMARY KEY, v VARCHAR(10) UNIQUE, other INT)");
        sql("INSERT INTO `tst browse ``db```.kept VALUES (1, 'a', 7), (2, 'b', 8)");
        // A template for one row, filled in with its id; hex makes the comparison one of stored
        // bytes.
        const QString row1 = QStringLiteral("SELECT HEX(id), HEX(v), HEX(other) FROM `tst browse ``db```.kept"
                                            " WHERE id = %1");
        const QStringList second = m_admin->rows(row1.arg(2));
        {
            ScopedPrompter answers;
            auto w = openTable(QStringLiteral("kept"));
            // The accent checks the encoding on the way to the server: z is 7A and é is C3 A9 in
            // UTF-8, so the row must read 1|7AC3A9|7.
            TypeIntoCell(*w, 0, 1, QStringLiteral("zé"), false);
            choose(ctl<QComboBox>(w, list.toLatin1().constData()), entry);
            QVERIFY2(answers->boxes.isEmpty(), answers->boxes.isEmpty() ? "" : qPrintable(answers->boxes.at(0).text));
            QCOMPARE(m_admin->rows(row1.arg(1)), QStringList({QStringLiteral("1|7AC3A9|7")}));
            // Saving the first row must not touch its neighbour.
            QCOMPARE(m_admin->rows(row1.arg(2)), second);
        }
        // Puts the first row back for the second half, which has to end with 'a', hex 61, still
        // stored.
        sql("UPDATE `tst browse ``db```.kept SET v = 'a' WHERE id = 1");
        {
            ScopedPrompter answers;
            auto w = openTable(QStringLiteral("kept"));
            TypeIntoCell(*w, 0, 1, QStringLiteral("b"), false); // the second row's value: refused
            auto *chosen = ctl<QComboBox>(w, list.toLatin1().constData());
            // Remembered because the list has already moved to the new entry by the time the save
            // fails, and it must go back to this one.
            const QString open = chosen->currentText();
            choose(chosen, entry);
            QCOMPARE(answers->boxes.size(), 1);
            QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("Duplicate")),
                     qPrintable(answers->boxes.at(0).text));
            QCOMPARE(chosen->currentText(), open);
            QCOMPARE(w->table()->TableName(), QStringLiteral("kept"));
            QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
            QCOMPARE(w->query()->FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("b"));
            QCOMPARE(m_admin->rows(row1.arg(1)), QStringList({QStringLiteral("1|61|7")}));
            // Drops the refused edit before the window is destroyed, so that no unsaved record is
            // pending then.
            ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbCancel);
        }
        sql("DROP TABLE `tst browse ``db```.kept");
    }

    void arrowKeysOpenEachTable()
    {
        auto w = connected();
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QString::fromUtf8(kDb));
        QComboBox *tables = ctl<QComboBox>(w, "ComboBoxTB");
        tables->setFocus();
        // Starts from the first entry, so that each press of Down moves on by exactly one.
        tables->setCurrentIndex(0);
        QStringList opened;
        for (int i = 1; i < 4; ++i) {
            QTest::keyClick(tables, Qt::Key_Down);
            QCOMPARE(tables->currentIndex(), i);
            // Collected after every single key press: the table has to open with the move itself,
            // without Enter or a closing popup.
            opened << w->table()->TableName();
        }
        QCOMPARE(opened, QStringList({tables->itemText(1), tables->itemText(2), tables->itemText(3)}));
    }

    void hintForWideNames()
    {
        auto w = connected();
        const QString longName = QStringLiteral("a database with a rather long name");
        sql(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1`").arg(longName).toUtf8());
        // The list of databases is filled on connecting, so one created since then shows up only
        // after a new connection. The same button does both, hence the two clicks.
        QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton); // disconnect
        QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton); // and connect again to list it
        choose(ctl<QComboBox>(w, "ComboBoxDB"), longName);
        // The hint is there only for a name too wide for the list; a short one such as mysql must
        // clear it again.
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxDB")->toolTip(), longName);
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QStringLiteral("mysql"));
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxDB")->toolTip(), QString());
        sql(QStringLiteral("DROP DATABASE `%1`").arg(longName).toUtf8());
    }

    void serverNamesShowAsText()
    {
        // Names that look like HTML are shown as they are and load nothing they name.
        QTemporaryDir dir;
        // The bait exists and can be read, so any part of the window that took the name for HTML
        // would open it. Its content doesn't matter, only whether it is opened.
        const QString bait = dir.filePath(QStringLiteral("b.png"));
        QFile file(bait);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a picture") > 0);
        file.close();
        const QString table = QStringLiteral("<img src=\"%1\">").arg(bait);
        const QString column = QStringLiteral("<b>x</b>");
        // The server allows 64 characters in a name, and this one contains the temporary path, so
        // a long temporary directory fails here with a clear cause.
        QVERIFY(table.size() <= 64);
        // The BLOB column bears the table's name too, which carries the bait into the caption of
        // its picture control.
        sql(QStringLiteral("CREATE TABLE %1 (%2 INT, %3 BLOB)")
                .arg(dac::QuoteIdent(table), dac::QuoteIdent(column), dac::QuoteIdent(table)).toUtf8());
        sql(QStringLiteral("INSERT INTO %1 VALUES (1, x'00')").arg(dac::QuoteIdent(table)).toUtf8());
        // Set up only after the file was written and closed, so that the test's own opening isn't
        // counted. Non-blocking mode lets the read at the end return at once when nothing
        // happened.
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(bait).constData(), IN_OPEN) >= 0);

        ScopedPrompter answers;
        auto w = connected();
        choose(ctl<QComboBox>(w, "ComboBoxDB"), QString::fromUtf8(kDb));
        // A statement of its own is used because direct mode leaves out the BLOB, and then there
        // would be no picture control to look at.
        OpenWithStatement(*w, answers, table,
                          QStringLiteral("SELECT * FROM %1").arg(dac::QuoteIdent(table)));
        QCOMPARE(titles(*w), QStringList{column});
        auto *picture = w->findChild<TPictureControl *>(table); // its group box is captioned with the name
        QVERIFY(picture);
        // Painting is what would make a label lay out the name and load the picture, so the window
        // is really drawn.
        w->grab();
        // Qt treats a hint that looks like HTML as HTML, so the name has to be escaped there.
        // Reading the hint as HTML must give back the plain name.
        QCOMPARE(QTextDocumentFragment::fromHtml(ctl<QComboBox>(w, "ComboBoxTB")->toolTip()).toPlainText(), table);
        QToolTip::showText(ctl<QComboBox>(w, "ComboBoxTB")->mapToGlobal(QPoint()), ctl<QComboBox>(w, "ComboBoxTB")->toolTip(), ctl<QComboBox>(w, "ComboBoxTB"));
        QCoreApplication::processEvents();
        QToolTip::hideText();

        // The Properties box and an error box.
        w->viewers()->SetPopupTarget(picture);
        QString shownName;
        // The name is noted only if the label is set to plain text; otherwise the string stays
        // empty, and one comparison covers both the format and the text. The cast holds because
        // Properties is the only dialog opened while this is installed.
        answers->onDialog = [&](QDialog &dialog) {
            auto &box = static_cast<TProperty_F &>(dialog);
            box.show();
            box.grab();
            shownName = ctl<QLabel>(&box, "LabTabName")->textFormat() == Qt::PlainText ? ctl<QLabel>(&box, "LabTabName")->text() : QString();
            return int(QDialog::Accepted);
        };
        w->viewers()->Properties1Click();
        QCOMPARE(shownName, table);
        Prompter interactive; // the real box, answered as soon as it shows
        bool plainBox = false;
        // The timer has to be started first, because message() blocks in its own event loop until
        // the box is answered. It fires inside that loop, and clicking OK is what lets the test go
        // on.
        QTimer::singleShot(0, [&plainBox] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                plainBox = label && label->textFormat() == Qt::PlainText;
                box->grab();
                box->button(QMessageBox::Ok)->click();
            }
        });
        interactive.message(w.get(), QMessageBox::Critical, QStringLiteral("Dorvane"),
                            QStringLiteral("Table '%1' doesn't exist").arg(table), QMessageBox::Ok, QMessageBox::Ok);
        QVERIFY(plainBox);

        char events[4096];
        // With no event waiting, the non-blocking read gives -1; a single opening of the bait
        // would give a positive number of bytes.
        const ssize_t n = read(watch, events, sizeof events);
        // Closed before the check, since a failing comparison would return and leave the
        // descriptor open.
        close(watch);
        QCOMPARE(n, ssize_t(-1)); // the bait was never opened
        sql(QStringLiteral("DROP TABLE %1").arg(dac::QuoteIdent(table)).toUtf8());
    }
};

// The class is declared in a source file and not in a header, so the code moc generates for it has
// to be included below, after the full definition.
DORVANE_TEST_MAIN(TestBrowse)
#include "tst_browse.moc"
