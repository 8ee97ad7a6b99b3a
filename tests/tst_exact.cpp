// Editing in the real window writes what the user meant and nothing else:
// every type family round-trips, NULL stays NULL unless the user changes it,
// twin column names keep to their own table, and an emptied result shows as empty.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBEditors.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/PictureControl.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <QPointer>

#include <memory>

namespace {
// The blank and the backquotes belong to the name, so a statement that takes it unquoted does not
// parse. The SQL here gets it from db(), while the windows are given the bare name.
const QString kDb = QStringLiteral("tst exact `db`");

QString db() { return dac::QuoteIdent(kDb); }

// One type family: the column, its first value and a near twin in a second row,
// what the user types, and how the server's stored value is read exactly.
struct TypeCase
{
    const char *name;
    const char *type;
    // An SQL expression pasted into the INSERT as it stands, so strings carry their own quotes and
    // 0.1e0 + 0.2e0 is worked out by the server.
    const char *value;
    const char *twin;
    // Plain text for the cell, not SQL. After the save the grid's edit text must equal it again,
    // so write it in the form the grid itself gives back.
    const char *typed;
    const char *probe;    // an expression of `c` that shows the stored value exactly
    const char *expected; // what the probe gives after the typed value is saved
};

// A twin lies as close to its value as the type allows or is easily confused with it: 0.1e0 +
// 0.2e0 differs from 0.3e0 in the last bits alone, and 'abc ' and 'ABC' are equal under a
// collation that ignores case and trailing blanks. A row search that compares loosely would hit
// the wrong row. The probes avoid rounding in the same way: a FLOAT given 0.1 reads
// 0.10000000149011612 once widened to DOUBLE. A row's position also becomes its table's number.
const TypeCase kTypes[] = {
    {"DECIMAL(65,30)", "DECIMAL(65,30)", "12345678901234567890123456789012345.123456789012345678901234567891",
     "12345678901234567890123456789012345.123456789012345678901234567892", "-1.000000000000000000000000000001",
     "CAST(c AS CHAR)", "-1.000000000000000000000000000001"},
    {"FLOAT", "FLOAT", "1.2345678", "2.5", "0.1", "CAST(CAST(c AS DOUBLE) AS CHAR)", "0.10000000149011612"},
    {"DOUBLE", "DOUBLE", "0.1e0 + 0.2e0", "0.3e0", "1e-300", "CAST(c AS CHAR)", "1e-300"},
    {"DATETIME(6)", "DATETIME(6)", "'2020-02-29 23:59:59.999999'", "'2020-02-29 23:59:59.999998'",
     "1999-12-31 00:00:00.000001", "CAST(c AS CHAR)", "1999-12-31 00:00:00.000001"},
    {"TIME(3)", "TIME(3)", "'-838:59:59.000'", "'-838:59:58.999'", "12:34:56.789", "CAST(c AS CHAR)", "12:34:56.789"},
    {"YEAR", "YEAR", "2155", "1901", "2000", "CAST(c AS CHAR)", "2000"},
    {"ENUM", "ENUM('a','b','ç')", "'ç'", "'a'", "b", "HEX(c)", "62"},
    {"SET", "SET('x','y','z')", "'x,z'", "'x'", "y,z", "HEX(c)", "792C7A"},
    {"BIT(8)", "BIT(8)", "b'00000110'", "b'00000111'", "9", "HEX(c)", "9"},
    {"BINARY with zero bytes", "BINARY(4)", "x'00000000'", "x'00000001'", "0x01020304", "HEX(c)", "01020304"},
    {"VARBINARY, not UTF-8", "VARBINARY(8)", "x'FF00FE80'", "x'FF00FE81'", "0xC0FFEE", "HEX(c)", "C0FFEE"},
    {"utf8mb4 with emoji", "VARCHAR(20) CHARACTER SET utf8mb4", "'😀👍🏽'", "'😁👍🏽'", "🇩🇪 ok", "HEX(c)",
     "F09F87A9F09F87AA206F6B"},
    {"case and trailing blank twins", "VARCHAR(20)", "'abc '", "'ABC'", "Straße", "HEX(c)", "53747261C39F65"},
    {"latin1", "VARCHAR(20) CHARACTER SET latin1", "'Ærøskøbing'", "'Aerøskøbing'", "café", "HEX(c)", "636166E9"},
    {"BIGINT UNSIGNED at its maximum", "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551614",
     "18446744073709551613", "CAST(c AS CHAR)", "18446744073709551613"},
};
// A text value as the cursor walks it: each element is one press of the Right key.
struct TextValue
{
    const char *name;
    QByteArray hidden; // bytes before the first character, not shown (a byte-order mark)
    // A CR LF pair or an emoji is one element, because the cursor passes it in one press.
    // Splitting one into two elements would shift the positions the test counts.
    QStringList steps;
    QString lineBreak; // what Enter writes: the value's own line break
};

// Where a value mixes its breaks, lineBreak is the most frequent one: "mixed" holds three CR LF,
// one LF and one CR, so Enter must write CR LF. Values without a break expect LF, unless another
// is listed. The position in this list is the test's data and part of the table name.
QList<TextValue> textValues()
{
    const QString ls(QChar::LineSeparator), ps(QChar::ParagraphSeparator), nbsp(QChar::Nbsp);
    return {
        {"CR LF, final break", {}, {"o", "n", "e", "\r\n", "t", "w", "o", "\r\n", "t", "h", "r", "e", "e", "\r\n"}, "\r\n"},
        {"bare CR, no final break", {}, {"o", "l", "d", "\r", "M", "a", "c", "\r", "t", "e", "x", "t"}, "\r"},
        {"mixed, mostly CR LF", {}, {"a", "\r\n", "b", "\n", "c", "\r", "d", "\r\n", "e", "\r\n"}, "\r\n"},
        {"LF, final break", {}, {"l", "f", "\n", "t", "e", "x", "t", "\n"}, "\n"},
        {"U+2028 and U+2029", {}, {"p", ps, "l", ls, "n", ps, "e"}, ps},
        {"no-break spaces and tabs", {}, {"a", nbsp, "b", "\t", "c", nbsp, nbsp, "\t", "d"}, "\n"},
        {"byte-order mark", "\xEF\xBB\xBF", {"b", "o", "m", "\r\n", "x", "y"}, "\r\n"},
        {"outside the BMP", {}, {"😀", "\r\n", "東", "𝄞", "x", "\r\n"}, "\r\n"},
        {"NUL inside", {}, {"n", QString(QChar(0)), "u", "l", "\r", "z"}, "\r"},
        {"empty", {}, {}, "\n"},
    };
}

// The bytes the server should hold for these steps. The hidden bytes always go first, so an edit
// at the very start must land behind a byte-order mark, not before it.
QByteArray joined(const TextValue &v, const QStringList &steps) { return v.hidden + steps.join(QString()).toUtf8(); }
} // namespace

// Each test builds its tables through m_admin, works the window with key and mouse events, and
// reads the result back through m_admin. That second session shows what the server holds, whatever
// the window displays. Tables live in one database, made once for the whole run, so tests that
// reuse a table name must replace the table.
class TestExact : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    void sql(const QString &statement) { m_admin->exec(statement); }
    // Inside plainTextPageChangesOnlyWhatWasTyped() the fetched int of the same name hides this
    // method, which is why that test reads through m_admin->rows().
    QString value(const QString &statement) { return QString::fromUtf8(m_admin->value(statement)); }

    // Finds a column by the title shown, so columns that share a name need the table in front, as
    // in "x.v". The count goes down on matching titles alone: 0 takes the first from the left, 1
    // the second. The result is -1 when nothing matches, which makes an invalid model index.
    static int columnOf(TMainForm_F &w, const QString &title, int occurrence = 0)
    {
        QAbstractItemModel *m = ctl<TDBGrid>(&w, "KoGrid")->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == title && occurrence-- == 0)
                return c;
        return -1;
    }

    static int rowOf(TMainForm_F &w, const QString &id)
    {
        QAbstractItemModel *m = ctl<TDBGrid>(&w, "KoGrid")->model();
        const int c = columnOf(w, QStringLiteral("id"));
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, c).data().toString() == id)
                return r;
        return -1;
    }

    // The open cell editor of the grid.
    static QLineEdit *editor(TMainForm_F &w) { return CellEditor(w); }

    // Fills one cell the way a user does. Several cells of a record can be filled before one
    // save(), as storingNull() does; a value the column refuses raises its message here already,
    // before any save.
    static void typeInto(TMainForm_F &w, int row, int column, const QString &text)
    {
        // ENUM and SET cells take their names from a picker, not typed text.
        const dac::Field *f = w.query()->Fields(ctl<TDBGrid>(&w, "KoGrid")->gridModel()->fieldOf(column));
        // The grid's column number is first turned into the query's field number by fieldOf(), as
        // the two need not agree.
        if (f->IsEnum() || f->IsSet())
            PickInCell(w, row, column, text);
        else
            TypeIntoCell(w, row, column, text);
    }

    static void save(TMainForm_F &w) { ctl<TDBNavigator>(&w, "DBNavig")->click(TDBNavigator::nbPost); }

    // The caller owns the window, which closes when the pointer goes out of scope.
    std::unique_ptr<TMainForm_F> openTable(const QString &table)
    {
        auto w = ConnectedWindow(kDb);
        // Qt gives the keyboard focus to a widget of the active window, so this comes before any
        // key is sent.
        w->activateWindow();
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), table);
        return w;
    }

    // Every column of every row, each read exactly, sorted.
    QStringList snapshot(const QString &table, const QString &probe)
    {
        // id and other are read as hex and the parts of a row are joined with a bar: id 1, other
        // 'a' and a probe result of 2000 give "1|61|2000". The table must have the columns id,
        // other and c.
        QStringList rows = m_admin->rows(QStringLiteral("SELECT HEX(id), HEX(other), %1 FROM %2.%3")
                                             .arg(probe, db(), dac::QuoteIdent(table)));
        // The SELECT names no order, and rows without a key can share an id, so sorting the
        // finished strings is what makes two snapshots comparable.
        rows.sort();
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        // Clears what an interrupted run may have left behind; CREATE DATABASE would fail on it.
        sql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db()));
        sql(QStringLiteral("CREATE DATABASE %1").arg(db()));
    }

    void cleanupTestCase() { sql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db())); }

    // Two rows for each type, one with a primary key and one without, since the window has to find
    // the edited row in a different way when no key names it. Passing the position keeps TypeCase
    // out of Qt's meta-type system.
    void typesRoundTrip_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("keyed");
        for (int i = 0; i < int(std::size(kTypes)); ++i) {
            QTest::addRow("%s, keyed", kTypes[i].name) << i << true;
            QTest::addRow("%s, no key", kTypes[i].name) << i << false;
        }
    }

    // Makes two edits to the first of two rows, first to a neighbouring column and then to the
    // typed column, and after each compares the whole table with a list worked out from the
    // earlier snapshot. So a damaged twin fails the test just as a wrong value does.
    void typesRoundTrip()
    {
        QFETCH(int, index);
        QFETCH(bool, keyed);
        const TypeCase &t = kTypes[index];
        // Collects the message boxes in answers->boxes, so a box becomes something to check
        // instead of a dialog waiting for a click. It stands before the window and is therefore
        // destroyed after it.
        ScopedPrompter answers;
        // The name differs for each data row, for example t0k and t0n, so a plain CREATE TABLE is
        // enough.
        const QString table = QStringLiteral("t%1%2").arg(index).arg(keyed ? "k" : "n");
        sql(QStringLiteral("CREATE TABLE %1.%2 (id INT %3, other VARCHAR(20), c %4 NULL)")
                .arg(db(), table, keyed ? "PRIMARY KEY" : "NULL", QString::fromUtf8(t.type)));
        // Without a key the twin differs from the edited row in the typed column only.
        sql(QStringLiteral("INSERT INTO %1.%2 VALUES (1, 'a', %3), (%4, 'a', %5)")
                .arg(db(), table, QString::fromUtf8(t.value), keyed ? "2" : "1", QString::fromUtf8(t.twin)));
        const QString probe = QString::fromUtf8(t.probe);
        // Without a key both rows have id 1 and other 'a', so no simple condition picks the first
        // one. The query takes the first row the server returns, which is also the row the window
        // edits.
        const QString edited = value(QStringLiteral("SELECT %1 FROM %2.%3 LIMIT 1").arg(probe, db(), table));
        const QStringList before = snapshot(table, probe);

        auto w = openTable(table);
        const int row = 0; // the server's order: as inserted
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->index(row, columnOf(*w, QStringLiteral("id"))).data().toString(),
                 QStringLiteral("1"));

        // Another column changes: the typed column and the other row stay byte for byte.
        typeInto(*w, row, columnOf(*w, QStringLiteral("other")), QStringLiteral("changed"));
        save(*w);
        if (!answers->boxes.isEmpty())
            QFAIL(qPrintable(answers->boxes.first().text));
        QStringList expected = before;
        // 61 is the hex of 'a', the value of other before the edit. QVERIFY stops the test if the
        // row is not in the snapshot, as the expected list would otherwise be wrong.
        const QString editedRow = QStringLiteral("1|61|") + edited;
        QVERIFY(expected.removeOne(editedRow));
        expected << QStringLiteral("1|%1|%2").arg(QString::fromLatin1(QByteArray("changed").toHex().toUpper()), edited);
        expected.sort();
        QCOMPARE(snapshot(table, probe), expected);
        // 636861 is the hex of "cha", the start of "changed". Taking that row out leaves the twin,
        // which must still look the same after the second edit.
        expected.removeOne(expected.filter(QStringLiteral("|636861")).value(0));
        const QStringList untouched = expected;

        // The typed column itself: the server holds exactly what was typed.
        typeInto(*w, row, columnOf(*w, QStringLiteral("c")), QString::fromUtf8(t.typed));
        save(*w);
        if (!answers->boxes.isEmpty())
            QFAIL(qPrintable(answers->boxes.first().text));
        // other = 'changed' now names the edited row with or without a key, since the twin still
        // has 'a' there.
        QCOMPARE(value(QStringLiteral("SELECT %1 FROM %2.%3 WHERE other = 'changed'").arg(probe, db(), table)),
                 QString::fromUtf8(t.expected));
        QStringList after = snapshot(table, probe);
        after.removeOne(after.filter(QStringLiteral("|636861")).value(0));
        QCOMPARE(after, untouched);
        // And the grid shows it the way it can be typed again.
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->index(row, columnOf(*w, QStringLiteral("c"))).data(Qt::EditRole).toString(),
                 QString::fromUtf8(t.typed));
    }

    // Two columns, a number and a text, times three ways out of the editor make six rows. The text
    // column matters because there an empty string is a valid value that could silently take the
    // place of NULL.
    void nullCellsStayNull_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("leave");
        for (const char *column : {"n", "t"})
            for (const char *leave : {"Tab", "Enter", "click"})
                QTest::addRow("%s, %s", column, leave) << QString::fromLatin1(column) << QString::fromLatin1(leave);
    }

    void nullCellsStayNull()
    {
        QFETCH(QString, column);
        QFETCH(QString, leave);
        ScopedPrompter answers;
        // The six data rows share this table, so it is replaced each time to start from NULL
        // again.
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.nulls (id INT PRIMARY KEY, n INT NULL, t VARCHAR(10) NULL)").arg(db()));
        sql(QStringLiteral("INSERT INTO %1.nulls VALUES (1, NULL, NULL), (2, 5, 'x')").arg(db()));
        auto w = openTable(QStringLiteral("nulls"));
        const QModelIndex cell = ctl<TDBGrid>(w, "KoGrid")->model()->index(0, columnOf(*w, column));
        QCOMPARE(cell.data().toString(), QStringLiteral("NULL"));
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
        // The word NULL is for display. The editor is filled from the edit role, so an empty text
        // there keeps the word from being saved as if the user had typed it.
        QCOMPARE(cell.data(Qt::EditRole).toString(), QString());

        ctl<TDBGrid>(w, "KoGrid")->setFocus();
        ctl<TDBGrid>(w, "KoGrid")->setCurrentIndex(cell);
        QTest::keyClick(ctl<TDBGrid>(w, "KoGrid"), Qt::Key_F2);
        QLineEdit *e = editor(*w);
        QVERIFY(e);
        QCOMPARE(e->text(), QString());
        if (leave == u"Tab") {
            QTest::keyClick(e, Qt::Key_Tab);
        } else if (leave == u"Enter") {
            QTest::keyClick(e, Qt::Key_Return);
        } else {
            // A cell of the second row, so the click leaves the record as well as the editor.
            const QModelIndex other = ctl<TDBGrid>(w, "KoGrid")->model()->index(1, columnOf(*w, QStringLiteral("id")));
            QTest::mouseClick(ctl<TDBGrid>(w, "KoGrid")->viewport(), Qt::LeftButton, {}, ctl<TDBGrid>(w, "KoGrid")->visualRect(other).center());
        }
        QCoreApplication::processEvents();
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse); // no edit began
        // Goes back to the first record and refreshes before the server is asked, so the check
        // also covers what these two steps might write.
        w->query()->First();
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QCOMPARE(answers->boxes.size(), 0);
        // Both columns are read, so a write to the one that was not opened fails too.
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT n IS NULL, t IS NULL FROM %1.nulls WHERE id = 1").arg(db())),
                 QStringList{"1|1"});
    }

    // One record goes through a chain of steps, each starting from what the last one saved:
    // emptied cells, the shortcut, the menu, and a refused number. The count of boxes is
    // cumulative, staying 0 until the refusal and 1 from then on.
    void storingNull()
    {
        ScopedPrompter answers;
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.nulls (id INT PRIMARY KEY, n INT NULL, t VARCHAR(10) NULL,"
                           " d DATE NULL, b BIT(4) NULL, must INT NOT NULL)").arg(db()));
        sql(QStringLiteral("INSERT INTO %1.nulls VALUES (1, 7, 'text', '2024-01-31', b'1010', 3)").arg(db()));
        auto w = openTable(QStringLiteral("nulls"));

        // Emptying a number, a date or a bit stores NULL; an emptied text is an empty text.
        for (const char *column : {"n", "t", "d", "b"})
            typeInto(*w, 0, columnOf(*w, QString::fromLatin1(column)), QString());
        save(*w);
        QCOMPARE(answers->boxes.size(), 0);
        // The gap between the first two bars is t, stored as an empty text; the other three
        // columns are NULL.
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT n IS NULL, t, d IS NULL, b IS NULL FROM %1.nulls").arg(db())),
                 QStringList{"1||1|1"});

        // Set NULL with Ctrl+Shift+N, here from an open editor whose text is dropped.
        ctl<TDBGrid>(w, "KoGrid")->setFocus();
        ctl<TDBGrid>(w, "KoGrid")->setCurrentIndex(ctl<TDBGrid>(w, "KoGrid")->model()->index(0, columnOf(*w, QStringLiteral("t"))));
        QTest::keyClick(ctl<TDBGrid>(w, "KoGrid"), Qt::Key_F2);
        QVERIFY(editor(*w));
        QTest::keyClicks(editor(*w), QStringLiteral("typed"));
        // The key goes to the editor, not to the grid, to show that the shortcut also works while
        // a cell is open. It begins an edit but does not post it, hence the dsEdit check and the
        // save after it.
        QTest::keyClick(editor(*w), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        save(*w);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(value(QStringLiteral("SELECT t IS NULL FROM %1.nulls").arg(db())), QStringLiteral("1"));

        // The cell's menu offers it only where a NULL can go.
        const QModelIndex must = ctl<TDBGrid>(w, "KoGrid")->model()->index(0, columnOf(*w, QStringLiteral("must")));
        // Despite its name this is the cell of column n, which is NULL since it was emptied above.
        // The 12 typed further down gives it a value that can be set to NULL.
        const QModelIndex id = ctl<TDBGrid>(w, "KoGrid")->model()->index(0, columnOf(*w, QStringLiteral("n")));
        QVERIFY(!ctl<TDBGrid>(w, "KoGrid")->CanSetNull(must));
        QVERIFY(!ctl<TDBGrid>(w, "KoGrid")->CanSetNull(id)); // NULL already
        typeInto(*w, 0, columnOf(*w, QStringLiteral("n")), QStringLiteral("12"));
        save(*w);
        QVERIFY(ctl<TDBGrid>(w, "KoGrid")->CanSetNull(id));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, ctl<TDBGrid>(w, "KoGrid")->visualRect(id).center(),
                                    ctl<TDBGrid>(w, "KoGrid")->viewport()->mapToGlobal(ctl<TDBGrid>(w, "KoGrid")->visualRect(id).center()));
        // sendEvent() returns when the grid has handled the event. The menu must still be open
        // then, so it has to be shown without waiting for a choice; a menu run with exec() would
        // block the test here.
        QApplication::sendEvent(ctl<TDBGrid>(w, "KoGrid")->viewport(), &menuEvent);
        auto *menu = ctl<TDBGrid>(w, "KoGrid")->findChild<QMenu *>(QStringLiteral("PopupMenuGrid"));
        QVERIFY(menu && menu->isVisible());
        QAction *setNull = menu->findChild<QAction *>(QStringLiteral("SetNull1"));
        // findChild() sees just the objects the menu owns. An action can be listed in a menu and
        // belong to something else, so the grid is asked for its own when the search finds none.
        if (!setNull)
            setNull = ctl<TDBGrid>(w, "KoGrid")->SetNullAction();
        QCOMPARE(setNull->text(), QStringLiteral("Set NULL"));
        QVERIFY(setNull->isEnabled());
        setNull->trigger();
        // trigger() runs the action without a click in the menu, so the menu does not close by
        // itself.
        menu->hide();
        AfterPopup(w.get()); // the refused editor further on must keep the focus it is given
        save(*w);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(value(QStringLiteral("SELECT n IS NULL FROM %1.nulls").arg(db())), QStringLiteral("1"));

        // A bit number the column cannot hold is refused, and nothing is left half-edited;
        // the typed text stays in the cell's editor to be put right.
        typeInto(*w, 0, columnOf(*w, QStringLiteral("b")), QStringLiteral("16"));
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("BIT(4)")), qPrintable(answers->boxes.at(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCoreApplication::processEvents();
        // An editor handed to deleteLater() can outlive processEvents(). Sending the deferred
        // deletions now makes sure that the editor found next is the reopened one and not the old
        // one on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the refused editor is gone
        QVERIFY(CellEditor(*w));
        QCOMPARE(CellEditor(*w)->text(), QStringLiteral("16"));
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->currentIndex().column(), columnOf(*w, QStringLiteral("b")));
        // The reopened editor has its text selected, so typing replaces 16; otherwise the cell
        // would hold both numbers.
        TypeText(CellEditor(*w), QStringLiteral("15")); // over the chosen text
        QTest::keyClick(CellEditor(*w), Qt::Key_Return);
        QCoreApplication::processEvents();
        save(*w);
        QCOMPARE(answers->boxes.size(), 1);
        // Adding 0 turns the bit value into a number. 15 is 1111 in binary, the largest value
        // BIT(4) takes.
        QCOMPARE(value(QStringLiteral("SELECT b + 0 FROM %1.nulls").arg(db())), QStringLiteral("15"));
    }

    void twinColumnNamesKeepToTheirTable()
    {
        ScopedPrompter answers;
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.x (id INT PRIMARY KEY, v VARCHAR(10))").arg(db()));
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.y (id INT PRIMARY KEY, v VARCHAR(10))").arg(db()));
        // The two v columns run in opposite directions: x-a is paired with y-b, and x-b with y-a.
        // Sorting by the wrong v would therefore put the wrong record on top.
        sql(QStringLiteral("INSERT INTO %1.x VALUES (1, 'x-a'), (2, 'x-b')").arg(db()));
        sql(QStringLiteral("INSERT INTO %1.y VALUES (1, 'y-b'), (2, 'y-a')").arg(db()));
        auto w = ConnectedWindow(kDb);
        OpenWithStatement(*w, answers, QStringLiteral("x"),
                          QStringLiteral("SELECT x.id, x.v, y.id, y.v FROM x JOIN y ON y.id = x.id ORDER BY x.id"));
        QAbstractItemModel *m = ctl<TDBGrid>(w, "KoGrid")->model();
        // Titles that share a name say which table; the tool tip gives the full origin.
        const int xv = columnOf(*w, QStringLiteral("x.v")), yv = columnOf(*w, QStringLiteral("y.v"));
        // The second test also fixes the order of the columns, which must follow the SELECT list.
        QVERIFY(xv >= 0 && yv > xv);
        QVERIFY(columnOf(*w, QStringLiteral("x.id")) >= 0 && columnOf(*w, QStringLiteral("y.id")) >= 0);
        QCOMPARE(m->headerData(yv, Qt::Horizontal, Qt::ToolTipRole).toString(), db() + QStringLiteral(".`y`.`v`"));
        QCOMPARE(m->index(0, xv).data().toString(), QStringLiteral("x-a"));
        QCOMPARE(m->index(0, yv).data().toString(), QStringLiteral("y-b"));

        // A title click on the second v sorts by y's values, on the first by x's.
        QHeaderView *header = ctl<TDBGrid>(w, "KoGrid")->horizontalHeader();
        // Aims a little inside the left edge of the title and half-way down. The section's
        // position is in viewport coordinates, so it stays right when the grid is scrolled
        // sideways.
        auto clickTitle = [&](int column) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        // Before this click id 1 is on top, with x-a and y-b. Sorted by y.v, id 2 comes first with
        // y-a and x-b; a sort by x.v would have changed nothing.
        clickTitle(yv);
        QCOMPARE(m->index(0, yv).data().toString(), QStringLiteral("y-a"));
        QCOMPARE(m->index(0, xv).data().toString(), QStringLiteral("x-b"));
        clickTitle(xv);
        QCOMPARE(m->index(0, xv).data().toString(), QStringLiteral("x-a"));
        QCOMPARE(m->index(0, yv).data().toString(), QStringLiteral("y-b"));

        // An edit of y.v goes to y and nowhere else.
        const QStringList before = m_admin->rows(QStringLiteral("SELECT id, HEX(v) FROM %1.x ORDER BY id").arg(db()));
        // The click on x.v has put id 1 back in row 0, so the new text must reach the row of y
        // with id 1.
        typeInto(*w, 0, yv, QStringLiteral("y-new"));
        save(*w);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, v FROM %1.y ORDER BY id").arg(db())),
                 QStringList({"1|y-new", "2|y-a"}));
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, HEX(v) FROM %1.x ORDER BY id").arg(db())), before);

        // Both tables changed in one record: refused, nothing written.
        // (No Enter in the last column: it would leave the record, which saves it. Save takes the open cell.)
        typeInto(*w, 0, xv, QStringLiteral("both-x"));
        TypeIntoCell(*w, 0, yv, QStringLiteral("both-y"), false);
        save(*w);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("more than one table")),
                 qPrintable(answers->boxes.at(0).text));
        // The refused record stays in edit, so the user can still correct or cancel it. The reads
        // below show that neither half was written.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, HEX(v) FROM %1.x ORDER BY id").arg(db())), before);
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, v FROM %1.y ORDER BY id").arg(db())),
                 QStringList({"1|y-new", "2|y-a"}));
        // Drops the refused edit, so the window does not close with a change pending.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbCancel);
    }

    // Keys pressed in the plain text page change only the bytes they type: every
    // other byte of the value, and every other column and row, stays as stored.
    void plainTextPageChangesOnlyWhatWasTyped_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("edit");
        const QList<TextValue> values = textValues();
        for (int v = 0; v < values.size(); ++v)
            for (const char *edit : {"type", "Backspace", "Delete", "Enter", "replace a selection", "paste"})
                QTest::addRow("%s, %s", values[v].name, edit) << v << QString::fromLatin1(edit);
    }

    // Presses the keys in the page and makes the same change to a list of steps, then compares the
    // server's bytes with the list joined together. The page's own text is not compared, because a
    // text widget shows different line breaks alike.
    void plainTextPageChangesOnlyWhatWasTyped()
    {
        QFETCH(int, value);
        QFETCH(QString, edit);
        const TextValue v = textValues().at(value);
        ScopedPrompter answers;
        const QString table = QStringLiteral("memo%1").arg(value);
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.%2 (id INT PRIMARY KEY, body LONGTEXT CHARACTER SET utf8mb4,"
                           " other VARCHAR(20))").arg(db(), table));
        // A hex literal carries NUL, CR and a byte-order mark to the server without quoting or
        // escapes getting in the way.
        const QString stored = RawDb::hex(joined(v, v.steps));
        // Both rows hold the same body. The second is never edited and shows whether a save
        // reaches too far.
        sql(QStringLiteral("INSERT INTO %1.%2 VALUES (1, %3, 'a'), (2, %3, 'b')").arg(db(), table, stored));
        const QString everything = QStringLiteral("SELECT HEX(id), HEX(body), HEX(other) FROM %1.%2 ORDER BY id")
                                       .arg(db(), table);
        const QStringList before = m_admin->rows(everything);

        auto w = ConnectedWindow(kDb);
        OpenWithStatement(*w, answers, table, QStringLiteral("SELECT id, body, other FROM %1 ORDER BY id").arg(table));
        for (const char *where : {"start", "middle", "end"}) {
            // Counted in steps, not in characters or bytes: the twelve steps of the bare CR value
            // give 0, 6 and 12. For the empty value all three places are 0.
            const qsizetype at = where == QLatin1String("start") ? 0
                                 : where == QLatin1String("end") ? v.steps.size()
                                                                 : v.steps.size() / 2;
            // Looked up anew in each round, in case the refresh replaced the page; a QPointer
            // turns null if its widget is deleted.
            QPointer<TDBMemo> memo = w->findChild<TDBMemo *>(QStringLiteral("DBMemo_body"));
            QVERIFY(memo);
            memo->setFocus();
            // Ctrl+Home stops before the first character shown, which is after any hidden bytes,
            // so the presses of Right below match the elements of steps one to one.
            QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
            for (qsizetype i = 0; i < at; ++i)
                QTest::keyClick(memo, Qt::Key_Right);

            // What the keys do, step by step, with the value's own line break for Enter.
            QStringList expected = v.steps;
            if (edit == u"type") {
                TypeText(memo, QStringLiteral("Xé😀"));
                expected.insert(at, QStringLiteral("Xé😀"));
            } else if (edit == u"Backspace") {
                QTest::keyClick(memo, Qt::Key_Backspace);
                // Backspace at the start changes nothing, nor does Delete at the end. The list
                // then stays equal to v.steps, which the check after the keys relies on.
                if (at > 0)
                    expected.removeAt(at - 1);
            } else if (edit == u"Delete") {
                QTest::keyClick(memo, Qt::Key_Delete);
                if (at < expected.size())
                    expected.removeAt(at);
            } else if (edit == u"Enter") {
                QTest::keyClick(memo, Qt::Key_Return);
                expected.insert(at, v.lineBreak);
            } else if (edit == u"replace a selection") {
                // Two characters after the cursor, or before it at the end.
                const bool back = at + 2 > v.steps.size();
                // With twelve steps and the cursor at 12, back is true and from is 10, so
                // Shift+Left takes steps 11 and 10. At 0 the selection runs forward over steps 0
                // and 1. The index never goes below 0.
                const qsizetype from = back ? qMax<qsizetype>(0, at - 2) : at;
                for (qsizetype i = from; i < qMin<qsizetype>(from + 2, v.steps.size()); ++i) {
                    QTest::keyClick(memo, back ? Qt::Key_Left : Qt::Key_Right, Qt::ShiftModifier);
                    // The list shrinks with each removal, so the next selected step always moves
                    // to the same index. For the empty value the loop does not run and Z is simply
                    // inserted.
                    expected.removeAt(from);
                }
                TypeText(memo, QStringLiteral("Z"));
                expected.insert(from, QStringLiteral("Z"));
            } else {
                // The clipboard mixes LF and CR LF on purpose. Both must arrive as the value's own
                // break, so the bare CR value gets P, CR, Q, CR, R.
                QGuiApplication::clipboard()->setText(QStringLiteral("P\nQ\r\nR"));
                QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
                expected.insert(at, QStringLiteral("P") + v.lineBreak + QStringLiteral("Q") + v.lineBreak
                                        + QStringLiteral("R"));
            }
            // Posting depends on whether an edit began. Without one, the keys must have left the
            // expected list as it was.
            if (w->query()->State() == dac::DatasetState::dsEdit)
                ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
            else
                QCOMPARE(expected, v.steps); // a key that changed nothing began no edit
            if (!answers->boxes.isEmpty())
                QFAIL(qPrintable(answers->boxes.first().text));

            QStringList after = before;
            // Row 0 is id 1, as the query orders by id; 61 is the hex of its untouched 'a'.
            after[0] = QStringLiteral("1|%1|61").arg(QString::fromLatin1(joined(v, expected).toHex().toUpper()));
            QCOMPARE(m_admin->rows(everything), after);

            // The next place starts from the stored value again.
            sql(QStringLiteral("UPDATE %1.%2 SET body = %3 WHERE id = 1").arg(db(), table, stored));
            ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
            // Checks that the refresh wrote nothing back over the restored value, so the next
            // place starts clean.
            QCOMPARE(m_admin->rows(everything), before);
        }
    }

    // A change the page cannot store exactly (an object, which plain text has no
    // bytes for) is taken back with a message; what was typed before it stays.
    void plainTextPageRefusesWhatItCannotStore()
    {
        ScopedPrompter answers;
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.refused (id INT PRIMARY KEY, body TEXT)").arg(db()));
        sql(QStringLiteral("INSERT INTO %1.refused VALUES (1, 'ab\r\ncd')").arg(db()));
        auto w = ConnectedWindow(kDb);
        OpenWithStatement(*w, answers, QStringLiteral("refused"), QStringLiteral("SELECT id, body FROM refused"));
        auto *memo = w->findChild<TDBMemo *>(QStringLiteral("DBMemo_body"));
        QVERIFY(memo);
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        // Typed first so that an edit is already pending when the refusal comes: taking back the
        // object must not take this with it.
        TypeText(memo, QStringLiteral("1"));
        // Put in by a call, since no key types this character.
        memo->insertPlainText(QString(QChar::ObjectReplacementCharacter));
        // Waits for the message, which may come from the event loop and not from the call itself.
        QTRY_COMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("cannot be stored in a plain text value")),
                 qPrintable(answers->boxes.at(0).text));
        // The widget shows the stored CR LF as a single LF; the bytes read at the end prove that
        // the CR was kept.
        QCOMPARE(memo->toPlainText(), QStringLiteral("ab\ncd1"));
        // Must land right after the 1, so the cursor has to be back in its place after the
        // refusal.
        TypeText(memo, QStringLiteral("2"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(value(QStringLiteral("SELECT HEX(body) FROM %1.refused").arg(db())),
                 QString::fromLatin1(QByteArray("ab\r\ncd12").toHex().toUpper()));
    }

    // Deletes the single record and checks that the status bar and the picture let go of it, then
    // tries a delete and a cancelled insert on the empty result.
    void emptiedResultShowsEmpty()
    {
        ScopedPrompter answers;
        sql(QStringLiteral("CREATE OR REPLACE TABLE %1.one (id INT PRIMARY KEY, pic BLOB)").arg(db()));
        sql(QStringLiteral("INSERT INTO %1.one VALUES (1, %2)")
                .arg(db(), RawDb::hex(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4"
                                                                 "nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"))));
        auto w = ConnectedWindow(kDb);
        OpenWithStatement(*w, answers, QStringLiteral("one"), QStringLiteral("SELECT id, pic FROM one"));
        auto *pic = w->findChild<TPictureControl *>(QStringLiteral("pic"));
        QVERIFY(pic && pic->HasPicture());
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : 1"));

        // Queued before the click, because the question is asked and answered while the click is
        // still being handled.
        answers->answers.push_back(QMessageBox::Ok);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbDelete);
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM %1.one").arg(db())), QStringLiteral("0"));
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(0), QStringLiteral("Current Record: 0"));
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : 0"));
        QVERIFY(!pic->HasPicture());

        // Ctrl+Delete with nothing to delete asks nothing.
        ctl<TDBGrid>(w, "KoGrid")->setFocus();
        QTest::keyClick(ctl<TDBGrid>(w, "KoGrid"), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(answers->boxes.size(), 1); // the navigator's question only

        // An insert cancelled into the empty result leaves it empty again.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbInsert);
        // The new record counts before it is saved, so the count goes from 0 to 1 and the cancel
        // has to take it back.
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : 1"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbCancel);
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(0), QStringLiteral("Current Record: 0"));
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : 0"));
        QCOMPARE(answers->boxes.size(), 1);
    }
};

DORVANE_TEST_MAIN(TestExact)
#include "tst_exact.moc"
