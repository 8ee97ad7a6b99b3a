// Cells that pick their value in the real window against the real server: ENUM
// names from a list, SET names from a list of check boxes, dates from a calendar
// beside the typed text. Each case reads the whole table as HEX() before and
// after: only the cell chosen in changes, to exactly the value chosen.
#include "DacTestSupport.h"
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/CellPickers.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"

#include <QAction>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>

namespace {
// The blank keeps the name from standing bare in SQL, so statements pass it through
// dac::QuoteIdent, while the connection helpers get it raw.
const QString kDb = QStringLiteral("tst pickers");

// The ENUM's names as declared: a blank, a quote, a comma, accents, Cyrillic, a backslash, double quotes.
const QStringList kMoods = {"happy days", "it's", "a, b", "Zoë", "Ёлка", "back\\slash", "say \"hi\""};
// No name holds a comma, because a SET value is itself a comma-joined text; kMoods can have "a, b"
// only because an ENUM holds one name. The order here is the declared order, which is also the
// order of names in a stored value.
const QStringList kTags = {"red", "green", "blue", "dark yellow"};
// snapshot() selects the columns in this order and changed() finds a cell by its position here, so
// a new table column that should be compared must be added here.
const QStringList kColumns = {"id", "mood", "tags", "day", "stamp", "span", "note"};

TDBGrid *grid(TMainForm_F &w) { return ctl<TDBGrid>(&w, "KoGrid"); }

// Looks the column up by its header text, so an alias in the statement is found by the alias.
// Gives -1 when no header matches, and a model index made from that is invalid.
int columnOf(TMainForm_F &w, const QString &title)
{
    const QAbstractItemModel *m = grid(w)->model();
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == title)
            return c;
    return -1;
}

// The form HEX() gives for a utf8mb4 text, upper case included: "Zoë" becomes 5A6FC3AB. An empty
// text stays empty, which differs from the word NULL that stands for a missing value.
QString hex(const QString &text) { return QString::fromLatin1(text.toUtf8().toHex().toUpper()); }

// The table as the server holds it, one HEX() per column, rows by id.
QStringList changed(QStringList rows, int row, const QString &column, const QString &hexValue)
{
    // Neither hex digits nor the word NULL contain a bar, so the split cannot cut through a value.
    // Empty cells are kept, so an empty SET does not shift the columns after it.
    QStringList cells = rows.at(row).split(u'|');
    cells[kColumns.indexOf(column)] = hexValue;
    rows[row] = cells.join(u'|');
    return rows;
}

// Opens the cell's editor with F2 on the grid, as a user does.
QWidget *openEditor(TMainForm_F &w, int row, int column)
{
    // Qt views dispose of a closed editor with deleteLater(). Flushing those deletions first keeps
    // an earlier editor from lingering when a test opens a second one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the last editor is gone
    TDBGrid *g = grid(w);
    g->setFocus();
    g->setCurrentIndex(g->model()->index(row, column));
    QTest::keyClick(g, Qt::Key_F2);
    // This is nullptr when F2 opened no editor, so callers check the result or cast it before use.
    return g->indexWidget(g->currentIndex());
}

QStringList itemsOf(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// Walks the list from top to bottom, so the names come out in list order whatever order they were
// ticked in. Joined with commas they can be compared directly with the server's text of the SET.
QStringList checkedIn(const TSetPicker *set)
{
    QStringList out;
    for (int i = 0; i < set->count(); ++i)
        if (set->item(i)->checkState() == Qt::Checked)
            out << set->item(i)->text();
    return out;
}

// Gives nullptr when no item has exactly this text. The item belongs to the list and must not be
// used once the editor is closed.
QListWidgetItem *itemNamed(TSetPicker *set, const QString &name)
{
    const auto found = set->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}
} // namespace

class TestPickers : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    QString table() const { return dac::QuoteIdent(kDb) + QStringLiteral(".picks"); }

    // Reads through the test's own connection, so it sees what reached the server, not what the
    // window holds. HEX() shows differences that a displayed text could hide, and ORDER BY id
    // makes list position 0 the record with id 1, the same numbering the tests use for grid rows.
    QStringList snapshot()
    {
        QStringList probes;
        for (const QString &c : kColumns)
            probes << QStringLiteral("HEX(%1)").arg(c);
        return m_admin->rows(QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(probes.join(u','), table()));
    }

    // Builds the inside of an ENUM(...) or SET(...) declaration. Each name is quoted by the
    // connection, so quotes and backslashes in a name arrive as part of it.
    QString list(const QStringList &names)
    {
        QStringList quoted;
        for (const QString &n : names)
            quoted << m_admin->quote(n);
        return quoted.join(u',');
    }

    // Opens the main window on the test database and chooses the table. The caller owns the window
    // and must keep it alive while it uses any editor or popup taken from it.
    std::unique_ptr<TMainForm_F> openPicks()
    {
        auto w = ConnectedWindow(kDb);
        w->activateWindow();
        // The tests send keys to QApplication::focusWidget() and compare it with the editor, and
        // both need an active window. A window that does not become active only gives a warning
        // here.
        QApplication::setActiveWindow(w.get());
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("the window is not active: keys may miss it");
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("picks"));
        return w;
    }

    static void saveByKeys(TMainForm_F &w)
    {
        // The key goes to whichever widget has the focus, so it works both from an open editor and
        // from the grid. When the record is already in browse state, the wait below ends at once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(w.query()->State(), dac::DatasetState::dsBrowse); // the button's key clicks it a moment later
    }

    // The other way to save: a mouse click on the post button is handled before mouseClick()
    // returns, so the state is compared without waiting. A failed comparison returns from this
    // helper only, and the caller goes on to its own checks.
    static void saveByPost(TMainForm_F &w)
    {
        QTest::mouseClick(ctl<QToolButton>(&w, "NavPost"), Qt::LeftButton);
        QCOMPARE(w.query()->State(), dac::DatasetState::dsBrowse);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        // A run that was broken off may have left the database behind, and CREATE DATABASE would
        // then fail.
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(dac::QuoteIdent(kDb)));
        // Tables made here take this character set by default. The emoji names need four bytes a
        // character in UTF-8, which utf8mb4 can store.
        m_admin->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(dac::QuoteIdent(kDb)));
    }

    // Qt Test calls this before each data row, not just each test function. So every case starts
    // from the same three records, and the column altered in namesReadOncePerResult() does not
    // carry over.
    void init()
    {
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE %1 (id INT PRIMARY KEY, mood ENUM(%2) NULL, "
                                     "tags SET(%3) NULL, day DATE NULL, stamp DATETIME(6) NULL, span TIME NULL, "
                                     "note VARCHAR(20) NULL)")
                          .arg(table(), list(kMoods), list(kTags)));
        // Grid row 0 has a value in each column, row 1 is NULL in each column that has a picker or
        // a time, and row 2 has a second set of values. The data tables below count on this: the
        // leap day lets one step right reach March, and 838:59:59 is the largest TIME.
        m_admin->exec(QStringLiteral("INSERT INTO %1 VALUES "
                                     "(1, 'Zoë', 'red', '2024-02-29', '2024-02-29 13:45:07.123456', '-12:30:00', 'first'), "
                                     "(2, NULL, NULL, NULL, NULL, NULL, 'nulls'), "
                                     "(3, 'it''s', 'blue', '1999-12-31', '1999-12-31 23:59:59.000001', '838:59:59', "
                                     "'third')").arg(table()));
    }

    void cleanupTestCase()
    {
        // Qt Test also runs this after a failed initTestCase(), when the connection may not exist.
        if (m_admin)
            m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(dac::QuoteIdent(kDb)));
    }

    void namesAsTheServerDeclaresThem_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("blank, quotes, comma, accents, Cyrillic") << "ENUM" << kMoods;
        // The escapes are C++ ones, so the names hold a real line break, tab, carriage return and
        // control character. "two\\\\" ends in two backslashes and "\\'" is a backslash followed
        // by a quote, which tells an escaped character from a literal backslash.
        QTest::newRow("backslash escapes the server prints")
            << "ENUM" << QStringList{"a\\b", "line\nbreak", "tab\there", "cr\rhere", "ctrl-z\x1a", "two\\\\", "\\'"};
        // Names made only of quotes are the hard case for reading a quoted list: a quote inside a
        // literal is doubled, so the name ' is written as four quotes in a row.
        QTest::newRow("an empty name and quotes alone") << "ENUM" << QStringList{"", "'", "''", "\""};
        // The server's metadata prints "?" for these; the names are still read exactly.
        QTest::newRow("beyond the metadata's character set")
            << "ENUM" << QStringList{"😀 emoji", "what?", "Ёлка", "🇩🇪?"};
        QTest::newRow("SET") << "SET" << kTags;
        QTest::newRow("SET beyond the metadata's character set") << "SET" << QStringList{"a", "😀", "b?", "👍🏽"};
    }

    // The names come from the server's description of the column, each exactly as declared.
    void namesAsTheServerDeclaresThem()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, names);
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE %1.named (c %2(%3) NULL)")
                          .arg(dac::QuoteIdent(kDb), type, list(names)));
        guarded([&] {
            auto c = openConnection(kDb);
            dac::Query q(c.get());
            // The second field passes the same value through CONCAT(), so it has the text but no
            // longer stands for the column itself.
            q.SetSQL(QStringLiteral("SELECT c, CONCAT(c) AS expr FROM named"));
            q.Execute();
            // Both flags are checked for both types, so an ENUM reported as a SET as well would
            // fail.
            QCOMPARE(q.Fields(0)->IsEnum(), type == u"ENUM");
            QCOMPARE(q.Fields(0)->IsSet(), type == u"SET");
            // Executing the statement does not fetch the names. The first call of AllowedValues()
            // does, so the flag has to be tested once before that call and once after it.
            QVERIFY(!q.AllowedValuesKnown(0));
            QCOMPARE(q.AllowedValues(0), names);
            QVERIFY(q.AllowedValuesKnown(0));
            QVERIFY(q.AllowedValues(1).isEmpty()); // an expression has no list
        });
    }

    void enumChoice_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed"); // empty: F2 and the arrow keys in the list
        QTest::addColumn<bool>("byPost");
        QTest::newRow("a blank, over another name") << 0 << kMoods[0] << "" << false;
        QTest::newRow("a quote, over NULL") << 1 << kMoods[1] << "" << true;
        QTest::newRow("a comma") << 0 << kMoods[2] << "" << false;
        QTest::newRow("accents") << 2 << kMoods[3] << "" << true;
        QTest::newRow("Cyrillic, by its typed first letter") << 0 << kMoods[4] << QStringLiteral("Ё") << false;
        // "b" is enough because "back\slash" is the only name that begins with it; "a, b" begins
        // with another letter.
        QTest::newRow("a backslash, typed over NULL") << 1 << kMoods[5] << "b" << true;
        QTest::newRow("double quotes") << 2 << kMoods[6] << "" << false;
    }

    // The chosen name is stored exactly; no other cell of the table changes.
    void enumChoice()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(bool, byPost);
        ScopedPrompter answers;
        const QStringList before = snapshot();
        auto w = openPicks();
        const int mood = columnOf(*w, QStringLiteral("mood"));
        if (typed.isEmpty()) {
            PickInCell(*w, row, mood, name);
        } else {
            // No F2 here: the grid only has the focus and a current cell, and the typed letter
            // must both open the list and select the name that begins with it.
            grid(*w)->setFocus();
            grid(*w)->setCurrentIndex(grid(*w)->model()->index(row, mood));
            TypeText(grid(*w), typed);
            auto *list = qobject_cast<TEnumPicker *>(grid(*w)->indexWidget(grid(*w)->currentIndex()));
            QVERIFY(list);
            QCOMPARE(list->currentText(), name);
            QTest::keyClick(list, Qt::Key_Return);
            // Lets events posted by the Return key run before the record's state is read.
            QCoreApplication::processEvents();
        }
        // A failed check inside a helper such as PickInCell() leaves only the helper, so the test
        // stops here itself and does not save a half-made choice.
        if (QTest::currentTestFailed())
            return;
        // Choosing a name changes the record in the window only; the save below is what sends it
        // to the server.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        byPost ? saveByPost(*w) : saveByKeys(*w);
        // Any message box raised while saving is collected in the list and fails the test with its
        // own text. value(0) gives a default entry for an empty list, so building the message
        // needs no check.
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(snapshot(), changed(before, row, QStringLiteral("mood"), hex(name)));
        QCOMPARE(grid(*w)->model()->index(row, mood).data().toString(), name);
    }

    void setChoice_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("toggled"); // in this order
        QTest::addColumn<bool>("byMouse");        // else Space on each
        QTest::addColumn<QString>("stored");
        // Ticking "dark yellow" and then "red" must still store "red,dark yellow", because the
        // declared order decides, not the order of the clicks.
        QTest::newRow("two names on NULL, clicked last first") << 1 << QStringList{"dark yellow", "red"} << true
                                                               << "red,dark yellow";
        QTest::newRow("a second name by Space") << 2 << QStringList{"red"} << false << "red,blue";
        QTest::newRow("one out, one in") << 2 << QStringList{"blue", "green"} << true << "green";
        // Record 1 holds only "red", so unticking it leaves no names. The snapshot then has an
        // empty cell where NULL would read as the word NULL, so the two results cannot be
        // confused.
        QTest::newRow("the last one cleared: empty, not NULL") << 0 << QStringList{"red"} << false << "";
    }

    // The checked names are stored joined by "," in the column's order.
    void setChoice()
    {
        QFETCH(int, row);
        QFETCH(QStringList, toggled);
        QFETCH(bool, byMouse);
        QFETCH(QString, stored);
        ScopedPrompter answers;
        const QStringList before = snapshot();
        // Grid rows count from 0 and the ids from 1, hence row + 1.
        const QByteArray was = m_admin->value(QStringLiteral("SELECT tags FROM %1 WHERE id = %2").arg(table()).arg(row + 1));
        auto w = openPicks();
        auto *set = qobject_cast<TSetPicker *>(openEditor(*w, row, columnOf(*w, QStringLiteral("tags"))));
        QVERIFY(set);
        QCOMPARE(set->count(), int(kTags.size()));
        for (int i = 0; i < set->count(); ++i)
            QCOMPARE(set->item(i)->text(), kTags.at(i));
        // For NULL the fetched value turns into an empty text, which matches a list with nothing
        // ticked.
        QCOMPARE(checkedIn(set).join(u','), QString::fromUtf8(was));
        // The whole list shows, inside the grid.
        QVERIFY(grid(*w)->viewport()->rect().contains(set->geometry()));
        // The last item lies inside the visible area, so the list needs no scrolling to reach it.
        QVERIFY(set->viewport()->rect().contains(set->visualItemRect(set->item(set->count() - 1))));
        for (const QString &name : toggled) {
            QListWidgetItem *item = itemNamed(set, name);
            QVERIFY(item);
            if (byMouse) {
                QTest::mouseClick(set->viewport(), Qt::LeftButton, {}, set->visualItemRect(item).center());
            } else {
                // Starting from the top each time makes every item reachable with Down, wherever
                // the previous name left the current item.
                QTest::keyClick(set, Qt::Key_Home);
                while (set->currentItem() != item)
                    QTest::keyClick(set, Qt::Key_Down);
                QTest::keyClick(set, Qt::Key_Space);
            }
        }
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        QTest::keyClick(set, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The record holds the names in the column's order, as the server will.
        QCOMPARE(grid(*w)->model()->index(row, columnOf(*w, QStringLiteral("tags"))).data(Qt::EditRole).toString(), stored);
        saveByKeys(*w);
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(snapshot(), changed(before, row, QStringLiteral("tags"), hex(stored)));
    }

    void leftAloneWritesNothing_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("chooseFirst"); // a choice made, then taken back with Esc
        // Five columns, two rows and two ways to close give twenty cases. "span" is among them
        // although it has no picker, so plain typing is held to the same rule.
        for (const char *column : {"mood", "tags", "day", "stamp", "span"})
            for (int row : {0, 1})
                for (bool choose : {false, true})
                    QTest::addRow("%s, %s%s", column, row == 1 ? "NULL" : "a value", choose ? ", chosen then Esc" : "")
                        << QString::fromLatin1(column) << row << choose;
    }

    // A picker shows the cell's value, nothing chosen for NULL; closed with Esc it
    // writes nothing, even after a choice, and the record is not left in editing.
    void leftAloneWritesNothing()
    {
        QFETCH(QString, column);
        QFETCH(int, row);
        QFETCH(bool, chooseFirst);
        ScopedPrompter answers;
        const QStringList before = snapshot();
        const QByteArray stored = m_admin->value(QStringLiteral("SELECT %1 FROM %2 WHERE id = %3")
                                                     .arg(column, table()).arg(row + 1));
        const QString value = QString::fromUtf8(stored); // empty for NULL
        auto w = openPicks();
        QWidget *editor = openEditor(*w, row, columnOf(*w, column));
        QVERIFY(editor);
        if (auto *list = qobject_cast<TEnumPicker *>(editor)) {
            QCOMPARE(itemsOf(list), kMoods);
            // An index of -1 means no name is selected, which keeps NULL apart from the first name
            // at index 0.
            QCOMPARE(list->currentIndex(), stored.isNull() ? -1 : int(kMoods.indexOf(value)));
            // The list dropped down showing the value chosen, or none.
            const QModelIndexList marked = list->view()->selectionModel()->selectedIndexes();
            QCOMPARE(marked.isEmpty() ? -1 : marked.first().row(), list->currentIndex());
            // Down moves only the mark in the dropped list. Return turns the mark into a choice,
            // while Escape drops it: from "Zoë" the index stays 3 after Escape and must differ
            // from 3 after Return.
            QTest::keyClick(list->view(), Qt::Key_Down);
            QTest::keyClick(list->view(), chooseFirst ? Qt::Key_Return : Qt::Key_Escape);
            QVERIFY(!list->view()->isVisible());
            AfterPopup(w.get());
            QCOMPARE(list->currentIndex() != (stored.isNull() ? -1 : int(kMoods.indexOf(value))), chooseFirst);
            QCOMPARE(list->chosen(), chooseFirst);
        } else if (auto *set = qobject_cast<TSetPicker *>(editor)) {
            QCOMPARE(checkedIn(set).join(u','), value);
            // Space toggles the list's current item. Which name that is does not matter here,
            // since any change puts the record in editing.
            if (chooseFirst)
                QTest::keyClick(set, Qt::Key_Space);
        } else if (auto *date = qobject_cast<TDatePicker *>(editor)) {
            QVERIFY(column != u"span");
            QCOMPARE(date->text(), value);
            QTest::keyClick(date, Qt::Key_F4);
            QVERIFY(date->CalendarPopup() && QTest::qWaitForWindowExposed(date->CalendarPopup()));
            auto *calendar = date->CalendarPopup()->findChild<QCalendarWidget *>(QStringLiteral("DatePickerCalendar"));
            QVERIFY(calendar);
            // The arrow keys are handled by the table inside the calendar widget, so they are sent
            // there and not to the calendar.
            QWidget *days = calendar->findChild<QTableView *>();
            QTest::keyClick(days, Qt::Key_Right);
            QTest::keyClick(days, chooseFirst ? Qt::Key_Return : Qt::Key_Escape);
            QVERIFY(!date->CalendarPopup()->isVisible());
            AfterPopup(w.get());
            QCOMPARE(date->text() != value, chooseFirst);
        } else {
            // A TIME has no calendar: it is typed, in the form the grid shows it.
            QCOMPARE(column, QStringLiteral("span"));
            auto *line = qobject_cast<QLineEdit *>(editor);
            QVERIFY(line);
            QCOMPARE(line->text(), value);
            if (chooseFirst)
                TypeText(line, QStringLiteral("1"));
        }
        // Opening a picker and closing its list or calendar with Escape must not start an edit;
        // only a choice or typed text does.
        QCOMPARE(w->query()->State(), chooseFirst ? dac::DatasetState::dsEdit : dac::DatasetState::dsBrowse);
        // The Escape before this one closed only the popup. This one goes to the cell's editor,
        // closes it and takes back the edit.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QVERIFY(!grid(*w)->indexWidget(grid(*w)->currentIndex())); // closed
        // Saving after the Escape shows that no change was kept back to be written later.
        saveByKeys(*w);
        QCOMPARE(snapshot(), before);
        QVERIFY(answers->boxes.isEmpty());
    }

    void setNullStoresNull_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("fromMenu"); // else Ctrl+Shift+N in the open picker
        // "span" is left out because the last part of the test demands a picker, and a TIME is
        // edited as plain text.
        for (const char *column : {"mood", "tags", "day", "stamp"})
            for (bool menu : {true, false})
                QTest::addRow("%s, %s", column, menu ? "cell menu" : "Ctrl+Shift+N in the picker")
                    << QString::fromLatin1(column) << menu;
    }

    // Set NULL stores NULL in these cells too, and the picker then opens with nothing chosen.
    void setNullStoresNull()
    {
        QFETCH(QString, column);
        QFETCH(bool, fromMenu);
        ScopedPrompter answers;
        const QStringList before = snapshot();
        auto w = openPicks();
        const int c = columnOf(*w, column);
        TDBGrid *g = grid(*w);
        if (fromMenu) {
            // The cell's rectangle is in viewport coordinates, so the event goes to the viewport.
            // The global position is passed along as a real right click would carry it.
            const QRect cell = g->visualRect(g->model()->index(0, c));
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell.center(), g->viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(g->viewport(), &menuEvent);
            auto *menu = g->findChild<QMenu *>(QStringLiteral("PopupMenuGrid"));
            QVERIFY(menu && menu->isVisible());
            QAction *setNull = nullptr;
            for (QAction *a : menu->actions())
                if (a->objectName() == u"SetNull1")
                    setNull = a;
            QVERIFY(setNull && setNull->isEnabled());
            // trigger() runs the action without a click on the menu, so the menu stays open and is
            // hidden by hand.
            setNull->trigger();
            menu->hide();
        } else {
            QWidget *editor = openEditor(*w, 0, c);
            QVERIFY(editor);
            if (auto *list = qobject_cast<TEnumPicker *>(editor))
            {
                QTest::keyClick(list->view(), Qt::Key_Escape); // the list first, as a user closes it
                AfterPopup(w.get());
            }
            QTest::keyClick(editor, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        }
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        saveByPost(*w);
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        // HEX(NULL) is itself NULL, so the expected cell is the bare word and does not pass
        // through hex().
        QCOMPARE(snapshot(), changed(before, 0, column, QStringLiteral("NULL")));

        // Record 1 had a value in each of these columns, so an empty picker here proves that it
        // shows the new NULL and not what was read earlier.
        QWidget *editor = openEditor(*w, 0, c);
        if (auto *list = qobject_cast<TEnumPicker *>(editor))
            QCOMPARE(list->currentIndex(), -1);
        else if (auto *set = qobject_cast<TSetPicker *>(editor))
            QVERIFY(checkedIn(set).isEmpty());
        else if (auto *date = qobject_cast<TDatePicker *>(editor))
            QVERIFY(date->text().isEmpty());
        else
            QFAIL("no picker");
    }

    void calendarPick_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed"); // typed over the value before the calendar opens; empty: none
        QTest::addColumn<QString>("open");  // the calendar button, F4 or Alt+Down
        QTest::addColumn<QString>("pick");  // keys from the date shown, then Enter; or a click on a day
        QTest::addColumn<QString>("stored"); // {today}: today's date
        // Three days left of 2024-02-29 is 2024-02-26. The time was typed but not yet saved, so it
        // can only survive if the picker keeps the text after the date.
        QTest::newRow("DATETIME(6): the typed time stays")
            << "stamp" << 0 << "2024-02-29 08:09:10.000007" << "button" << "Left Left Left"
            << "2024-02-26 08:09:10.000007";
        QTest::newRow("DATETIME(6): the time read stays, a click on a day")
            << "stamp" << 2 << "" << "Alt+Down" << "click 15" << "1999-12-15 23:59:59.000001";
        // With no keys given, Return takes the day the calendar opens on, which is today for an
        // empty cell.
        QTest::newRow("DATETIME(6) from NULL: midnight") << "stamp" << 1 << "" << "F4" << "" << "{today} 00:00:00.000000";
        QTest::newRow("DATE") << "day" << 0 << "" << "button" << "Right" << "2024-03-01";
        // Down moves a week: 2001-01-31 plus seven days is 2001-02-07. The calendar must start
        // from the typed date, not from the stored 1999-12-31.
        QTest::newRow("DATE typed, then picked") << "day" << 2 << "2001-01-31" << "F4" << "Down" << "2001-02-07";
    }

    // A day taken from the calendar replaces the date and keeps the rest of the typed value exactly.
    void calendarPick()
    {
        QFETCH(QString, column);
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, open);
        QFETCH(QString, pick);
        QFETCH(QString, stored);
        stored.replace(QStringLiteral("{today}"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        ScopedPrompter answers;
        const QStringList before = snapshot();
        auto w = openPicks();
        auto *date = qobject_cast<TDatePicker *>(openEditor(*w, row, columnOf(*w, column)));
        QVERIFY(date);
        if (!typed.isEmpty()) {
            // With everything selected, the typed text replaces the old value instead of being
            // added to it.
            date->selectAll();
            TypeText(date, typed);
        }
        // Kept from before the popup opens, because its first ten characters, yyyy-MM-dd, say
        // which day the calendar must start on.
        const QString shown = date->text();
        if (open == u"button") {
            QToolButton *button = nullptr;
            // A QLineEdit shows an added action as a tool button inside itself, so the button is
            // found through the name of its action.
            for (auto *b : date->findChildren<QToolButton *>())
                if (b->defaultAction() && b->defaultAction()->objectName() == u"DatePickerButton")
                    button = b;
            QVERIFY(button && button->isVisible());
            QVERIFY(date->rect().contains(button->geometry())); // not cut off by the cell
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            QTest::keyClick(date, open == u"F4" ? Qt::Key_F4 : Qt::Key_Down,
                            open == u"F4" ? Qt::NoModifier : Qt::AltModifier);
        }
        QWidget *popup = date->CalendarPopup();
        QVERIFY(popup && QTest::qWaitForWindowExposed(popup));
        auto *calendar = popup->findChild<QCalendarWidget *>(QStringLiteral("DatePickerCalendar"));
        QVERIFY(calendar);
        QCOMPARE(calendar->selectedDate(), shown.isEmpty() ? QDate::currentDate()
                                                           : QDate::fromString(shown.left(10), Qt::ISODate));
        auto *days = calendar->findChild<QTableView *>();
        QVERIFY(days);
        if (pick.startsWith(u"click ")) {
            QModelIndex day;
            // Row 0 of the calendar's table holds the weekday names and column 0 the week numbers,
            // so both are skipped. The table also shows days of the neighbouring months, but 15
            // appears only once: the month before gives only its last days and the month after at
            // most its first two weeks.
            for (int r = 1; r < days->model()->rowCount(); ++r)
                for (int c = 1; c < days->model()->columnCount(); ++c)
                    if (days->model()->index(r, c).data().toString() == pick.mid(6))
                        day = days->model()->index(r, c);
            QVERIFY(day.isValid());
            QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(day).center());
        } else {
            const QMap<QString, Qt::Key> keys{{"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"Down", Qt::Key_Down}};
            // SkipEmptyParts makes an empty pick give no keys at all, so only the Return below is
            // sent.
            for (const QString &key : pick.split(u' ', Qt::SkipEmptyParts))
                QTest::keyClick(days, keys.value(key));
            QTest::keyClick(days, Qt::Key_Return);
        }
        QVERIFY(!popup->isVisible());
        AfterPopup(w.get());

        QCOMPARE(QApplication::focusWidget(), date); // back in the cell, to type on
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        // The calendar has only changed the text in the cell. This Return finishes the editor
        // before the record is saved.
        QTest::keyClick(date, Qt::Key_Return);
        QCoreApplication::processEvents();
        saveByKeys(*w);
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(snapshot(), changed(before, row, column, hex(stored)));
    }

    void pickersByOrigin_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("editor"); // the class the editor F2 opens is or derives from
        QTest::newRow("an ENUM column") << "SELECT id, mood FROM picks" << "mood" << "TEnumPicker";
        QTest::newRow("a SET column under another name")
            << "SELECT p.id, p.tags AS chosen FROM picks p" << "chosen" << "TSetPicker";
        QTest::newRow("a view's ENUM column") << "SELECT id, mood FROM picks_view" << "mood" << "TEnumPicker";
        QTest::newRow("an expression over an ENUM")
            << "SELECT id, IFNULL(mood, 'none') AS m FROM picks" << "m" << "QLineEdit";
    }

    // Columns of a table or view get pickers with their own names; expressions are typed.
    void pickersByOrigin()
    {
        QFETCH(QString, statement);
        QFETCH(QString, column);
        QFETCH(QString, editor);
        // init() rebuilds the table but not the view, which stays from one data row to the next,
        // hence OR REPLACE.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE VIEW %1.picks_view AS SELECT id, mood FROM %2")
                          .arg(dac::QuoteIdent(kDb), table()));
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        OpenWithStatement(*w, answers, QStringLiteral("picks"), statement);
        QWidget *opened = openEditor(*w, 0, columnOf(*w, column));
        QVERIFY(opened);
        // inherits() also accepts a class derived from the named one, so the expression's editor
        // may be a subclass of QLineEdit.
        QVERIFY2(opened->inherits(editor.toLatin1().constData()), opened->metaObject()->className());
        if (auto *list = qobject_cast<TEnumPicker *>(opened))
            QCOMPARE(itemsOf(list), kMoods);
        if (auto *set = qobject_cast<TSetPicker *>(opened))
            QCOMPARE(set->count(), int(kTags.size()));
        QVERIFY(answers->boxes.isEmpty());
    }

    // The names are read once for the opened result; a result opened again reads them again.
    void namesReadOncePerResult()
    {
        auto w = openPicks();
        const int mood = columnOf(*w, QStringLiteral("mood"));
        // Opens the picker, copies its names and closes it again with one Escape for the list and
        // one for the editor. The record stays out of editing, so the next call and the refresh
        // start from a closed cell. If no picker opens, the marker text makes the comparison fail
        // readably.
        auto namesShown = [&] {
            auto *list = qobject_cast<TEnumPicker *>(openEditor(*w, 0, mood));
            const QStringList names = list ? itemsOf(list) : QStringList{"no picker"};
            if (list) {
                QTest::keyClick(list->view(), Qt::Key_Escape);
                AfterPopup(w.get());
                QTest::keyClick(list, Qt::Key_Escape);
            }
            return names;
        };
        QCOMPARE(namesShown(), kMoods);
        // The column is changed through the test's own connection while the window keeps its
        // result open. The new name goes last, so the stored moods stay valid.
        m_admin->exec(QStringLiteral("ALTER TABLE %1 MODIFY mood ENUM(%2, 'added later') NULL").arg(table(), list(kMoods)));
        QCOMPARE(namesShown(), kMoods);
        // The spy must exist before the key is sent, or the signal could be missed. The names are
        // compared only after it has fired, as the old result would still give the old list.
        QSignalSpy refreshed(w->query(), &dac::Query::AfterRefresh);
        grid(*w)->setFocus();
        QTest::keyClick(grid(*w), Qt::Key_F5);
        QTRY_COMPARE(refreshed.count(), 1); // the button's key clicks it a moment later
        QCOMPARE(namesShown(), kMoods + QStringList{"added later"});
    }
};

QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
