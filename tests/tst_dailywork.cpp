// A working day's small tasks in the real window: copying rows out, lists that
// follow the server, and the keyboard from the first key to the grid.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/RefreshingComboBox.h"

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QToolButton>

namespace {
// The space in the name is deliberate work for the quoting: a statement that names the database
// without backticks would fail.
const QString kDb = QStringLiteral("tst daily");

TDBGrid *grid(TMainForm_F &w) { return ctl<TDBGrid>(&w, "KoGrid"); }

// Reads the entries the list holds at this moment, in list order, without opening it, so a
// comparison shows what the last read from the server left there.
QStringList listed(QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// Makes the window the active one, as a click on it does, so keys reach it.
void activate(TMainForm_F &w)
{
    // QVERIFY returns from the function it stands in, so a window that never becomes active is
    // recorded as a failure here while the calling test runs on.
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}
} // namespace

// Qt Test runs the slots in the order declared, initTestCase first and cleanupTestCase last, and
// they share one database. A test that changes films or the set of tables puts them back before it
// ends, because later tests compare exact rows and names. m_admin is a connection apart from the
// window's, used both to change things behind the window's back and to check what really reached
// the server.
class TestDailyWork : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        // A run that was broken off may have left either database behind, and the CREATE below
        // would then fail.
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kDb));
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `tst daily made later`"));
        m_admin->exec(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(kDb));
        // Direct mode shows the ordinary columns: id, title, rate.
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.films (id INT PRIMARY KEY, title VARCHAR(40), "
                                     "rate DECIMAL(4,2), note TEXT)").arg(kDb));
        // Each row carries a special case for copying: quotes and a tab, NULLs beside an emoji, a
        // line break and a zero rate. The doubled backslash reaches the server as \t or \n, which
        // it turns into the real character.
        m_admin->exec(QStringLiteral("INSERT INTO `%1`.films VALUES (1, 'ALIEN \"CENTER\"\\tZoë', 2.99, 'x'), "
                                     "(2, 'Ёлка 東京 😀', NULL, NULL), (3, 'line\\nbreak', 0.00, '')").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.empty_one (id INT PRIMARY KEY, v INT)").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.sized (id INT PRIMARY KEY, title VARCHAR(128), "
                                     "story VARCHAR(2000), tiny DOUBLE)").arg(kDb));
        // The story is 6 characters repeated 300 times, 1800 in all, which fits VARCHAR(2000) but
        // is far wider than a grid column may become. The two doubles are extremes whose shown
        // text is hard to predict.
        m_admin->exec(QStringLiteral("INSERT INTO `%1`.sized VALUES (1, 'ACADEMY DINOSAUR', REPEAT('Ωμέγα ', 300), "
                                     "-0.00000000015), (2, 'ALIEN CENTER', 'short', 1e300)").arg(kDb));
    }

    void cleanupTestCase()
    {
        if (!m_admin)
            return;
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kDb));
        // listsFollowTheServer creates this one and leaves it for here.
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `tst daily made later`"));
    }

    void copy_data()
    {
        // The values streamed into each row below must follow these columns in order and type, and
        // copy() fetches them by the same names.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("nullAsText");
        QTest::addColumn<QString>("text");
        const QString titles = QStringLiteral("id\ttitle\trate\n");
        // A value holding a tab, a quote or a line break is wrapped in quotes with its own quotes
        // doubled; others stay bare. NULL becomes an empty cell, and note is absent because the
        // grid does not show it.
        QTest::newRow("Ctrl+A, every row") << "all" << false
            << titles + "1\t\"ALIEN \"\"CENTER\"\"\tZoë\"\t2.99\n2\tЁлка 東京 😀\t\n3\t\"line\nbreak\"\t0.00\n";
        // The rows in the key count from zero, so these are ids 2 and 3.
        QTest::newRow("rows by their titles, NULL as the word")
            << "rows 1 and 2" << true << titles + "2\tЁлка 東京 😀\tNULL\n3\t\"line\nbreak\"\t0.00\n";
        // Rows and columns with a chosen cell; within them, the cells not chosen are empty.
        QTest::newRow("two cells on rows 1 and 3")
            << "cells" << false << QStringLiteral("id\trate\n1\t\n\t0.00\n");
    }

    // Ctrl+C puts the chosen cells on the clipboard with their titles, as text and as an HTML table.
    void copy()
    {
        QFETCH(QString, how);
        QFETCH(bool, nullAsText);
        QFETCH(QString, text);
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("films"));
        activate(*w);
        TDBGrid *g = grid(*w);
        g->setFocus();
        ctl<QAction>(w, "CopyNullAsText1")->setChecked(nullAsText);
        if (how == u"all") {
            QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
        } else if (how == u"rows 1 and 2") {
            QHeaderView *rows = g->verticalHeader();
            // The section's position is the row's top edge in the header, so 5 pixels further
            // lands inside the row. The second click holds Ctrl to add its row instead of
            // replacing the first.
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(5, rows->sectionViewportPosition(1) + 5));
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              QPoint(5, rows->sectionViewportPosition(2) + 5));
        } else {
            // Picks the id of the first row and the rate of the third. The title column has no
            // chosen cell and so drops out, which leaves "1, empty" and "empty, 0.00".
            const QRect first = g->visualRect(g->model()->index(0, 0));
            const QRect last = g->visualRect(g->model()->index(2, 2));
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, first.center());
            QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ControlModifier, last.center());
        }
        // Without this, text left by the previous data row could pass for a fresh copy.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
        // The clipboard keeps ownership of this object, so it must not be deleted here.
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QCOMPARE(copied->text(), text);
        QVERIFY(copied->hasHtml());
        // The HTML form escapes differently from the text: quotes become entities instead of being
        // doubled, the tab stays, and a line break turns into a br tag.
        if (how == u"all") {
            QVERIFY2(copied->html().contains(QStringLiteral("<td>ALIEN &quot;CENTER&quot;\tZoë</td>")),
                     qPrintable(copied->html()));
            QVERIFY(copied->html().contains(QStringLiteral("<td>line<br>break</td>")));
        }
        ctl<QAction>(w, "CopyNullAsText1")->setChecked(false);
    }

    // The lists read the server's names when opened (or on F5), keeping what is chosen.
    void listsFollowTheServer()
    {
        auto w = ConnectedWindow(kDb);
        auto *tables = ctl<TRefreshingComboBox>(w, "ComboBoxTB");
        ChooseEntry(tables, QStringLiteral("films"));
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.added_later (id INT PRIMARY KEY)").arg(kDb));
        m_admin->exec(QStringLiteral("DROP TABLE `%1`.empty_one").arg(kDb));
        // Opening the list is what makes it read the names; it is closed at once because only the
        // entries matter.
        tables->showPopup();
        tables->hidePopup();
        QCOMPARE(listed(tables), (QStringList{"added_later", "films", "sized"}));
        QCOMPARE(tables->currentText(), QStringLiteral("films"));
        QVERIFY(w->query()->Active()); // reading the names opens nothing

        auto *databases = ctl<TRefreshingComboBox>(w, "ComboBoxDB");
        m_admin->exec(QStringLiteral("CREATE DATABASE `tst daily made later`"));
        databases->setFocus();
        QTest::keyClick(databases, Qt::Key_F5);
        QVERIFY(listed(databases).contains(QStringLiteral("tst daily made later")));
        QCOMPARE(databases->currentText(), kDb);
        // Restores the set of tables; keyboard() opens empty_one later.
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.empty_one (id INT PRIMARY KEY, v INT)").arg(kDb));
        m_admin->exec(QStringLiteral("DROP TABLE `%1`.added_later").arg(kDb));
    }

    // A text opens as wide as its longest value shown (at most a third of the
    // grid), a number as wide as its digits need.
    void widthsByContent()
    {
        auto w = ConnectedWindow(kDb);
        // A fixed size gives the third of the grid used below a known scale.
        w->resize(1400, 800);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("sized"));
        TDBGrid *g = grid(*w);
        const QFontMetrics m = g->fontMetrics();
        // Finds a column by its header text, so the test does not depend on column positions; -1
        // means no such title.
        auto column = [&](const QString &title) {
            for (int c = 0; c < g->model()->columnCount(); ++c)
                if (g->model()->headerData(c, Qt::Horizontal).toString() == title)
                    return c;
            return -1;
        };
        const int title = column(QStringLiteral("title")), story = column(QStringLiteral("story")),
                  tiny = column(QStringLiteral("tiny"));
        QVERIFY(title >= 0 && story >= 0 && tiny >= 0);
        QVERIFY(g->columnWidth(title) >= m.horizontalAdvance(QStringLiteral("ACADEMY DINOSAUR")));
        // The column is declared for 128 characters but its longest value has 16, so a width under
        // 40 average characters shows that the content was measured, not the declaration.
        QVERIFY2(g->columnWidth(title) < m.averageCharWidth() * 40, qPrintable(QString::number(g->columnWidth(title))));
        QCOMPARE(g->columnWidth(story), g->viewport()->width() / 3);
        // Measures the text the model really shows, since how a double is written out is decided
        // there.
        for (int row : {0, 1}) {
            const QString shown = g->model()->index(row, tiny).data().toString();
            QVERIFY2(g->columnWidth(tiny) >= m.horizontalAdvance(shown), qPrintable(shown));
        }
    }

    // From the first key to the grid without the mouse.
    void keyboard()
    {
        const TestServer s = TestServer::fromEnvironment();
        ScopedPrompter answers;
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        activate(*w);
        QCOMPARE(QApplication::focusWidget(), ctl<QLineEdit>(w, "EditHost"));
        auto type = [](const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); };
        // Keys go to whatever holds the focus at that moment, so a wrong tab stop sends the
        // following text to the wrong field.
        auto press = [](Qt::Key key, Qt::KeyboardModifiers mods = {}) {
            QTest::keyClick(QApplication::focusWidget(), key, mods);
        };
        type(s.host);
        press(Qt::Key_Tab);
        type(s.user);
        press(Qt::Key_Tab);
        type(s.password);
        press(Qt::Key_Tab);
        // Selects what the port field already holds, so the typed number replaces it instead of
        // being added to it.
        press(Qt::Key_A, Qt::ControlModifier);
        type(QString::number(s.port));
        press(Qt::Key_Return);
        // There is no waiting here: connecting has to be finished when the Return key press comes
        // back.
        QCOMPARE(ctl<QPushButton>(w, "BitBtnImport")->text(), QStringLiteral("Disconnect"));
        QCOMPARE(QApplication::focusWidget(), ctl<QComboBox>(w, "ComboBoxDB"));
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxDB"), kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("films"));
        ctl<QComboBox>(w, "ComboBoxDB")->setFocus();
        QStringList order;
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"ComboBoxTB", "RBDorvane", "KoGrid"}));

        // After a navigator button the keys go on to the grid.
        ctl<QToolButton>(w, "NavNext")->click();
        QCOMPARE(QApplication::focusWidget(), grid(*w));
        // RecNo counts from 1, so one step on from the first record gives 2.
        QCOMPARE(w->query()->RecNo(), 2);

        // Ctrl+S saves, Esc takes back an edit, F5 reads again; the tool tips say so.
        const QString before = QString::fromUtf8(
            m_admin->value(QStringLiteral("SELECT title FROM `%1`.films WHERE id = 2").arg(kDb)));
        // Row and column count from zero here: the title of id 2.
        TypeIntoCell(*w, 1, 1, QStringLiteral("typed, then taken back"));
        // Moves the focus out of the cell's editor, so that Escape goes to the grid.
        grid(*w)->setFocus();
        press(Qt::Key_Escape);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(w->query()->FieldByName(QStringLiteral("title"))->AsString(), before);
        TypeIntoCell(*w, 1, 1, QStringLiteral("Saved by Ctrl+S"));
        press(Qt::Key_S, Qt::ControlModifier); // from the next cell's open editor
        QTRY_COMPARE(w->query()->State(), dac::DatasetState::dsBrowse); // a button's key clicks it a moment later
        // Asks through the other connection, which proves the value was stored on the server and
        // not just shown in the window.
        QCOMPARE(m_admin->value(QStringLiteral("SELECT title FROM `%1`.films WHERE id = 2").arg(kDb)),
                 QByteArray("Saved by Ctrl+S"));
        m_admin->exec(QStringLiteral("UPDATE `%1`.films SET title = 'changed elsewhere' WHERE id = 3").arg(kDb));
        grid(*w)->setFocus();
        press(Qt::Key_F5);
        // CellText counts rows from 1 but columns from 0, so this is the title of id 3. The wait
        // is needed because F5 also works through a button.
        QTRY_COMPARE(w->query()->CellText(3, 1), QStringLiteral("changed elsewhere"));
        QVERIFY(ctl<QToolButton>(w, "NavPost")->toolTip().contains(QStringLiteral("Ctrl+S")));
        QVERIFY(ctl<QToolButton>(w, "NavRefresh")->toolTip().contains(QStringLiteral("F5")));
        QVERIFY(ctl<QToolButton>(w, "NavInsert")->toolTip().contains(QStringLiteral("Ctrl+Ins")));
        QVERIFY(answers->boxes.isEmpty());
        // emojiInColour needs the emoji back in id 2 and plain text in id 3.
        m_admin->exec(QStringLiteral("UPDATE `%1`.films SET title = 'Ёлка 東京 😀' WHERE id = 2").arg(kDb));
        m_admin->exec(QStringLiteral("UPDATE `%1`.films SET title = 'line\\nbreak' WHERE id = 3").arg(kDb));

        // An empty result offers nothing to edit.
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("empty_one"));
        QVERIFY(w->query()->Active());
        QVERIFY(!ctl<QToolButton>(w, "NavEdit")->isEnabled());
    }

    // An emoji in a cell is drawn in colour, though the grid's font has a black glyph of its own for it.
    void emojiInColour()
    {
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("films"));
        TDBGrid *g = grid(*w);
        // Widens the title column to its content, so the emoji at the end of the text is not cut
        // off.
        g->resizeColumnToContents(1);
        auto colouredPixels = [&](int row) {
            const QImage shot = g->viewport()->grab(g->visualRect(g->model()->index(row, 1))).toImage();
            int coloured = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    // Counts a pixel when its strongest and weakest channels differ by more than
                    // 80. Grey such as (60, 60, 60) gives 0 and is skipped, while a yellow such as
                    // (255, 200, 0) gives 255 and adds one.
                    coloured += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()})
                                > 80;
                }
            return coloured;
        };
        QVERIFY2(colouredPixels(1) > 20, "'Ёлка 東京 😀' shows no colour"); // not the current record, not highlighted
        QCOMPARE(colouredPixels(2), 0);                                   // plain text stays plain
    }
};

QTEST_MAIN(TestDailyWork)
#include "tst_dailywork.moc"
