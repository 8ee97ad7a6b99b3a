// What a user meets in the window in the first minute: column widths, the
// lists, the sort marker, typing into a cell, whole captions, documents at
// their top, the picture panel's menu and Open File without an application.
#include "TestSupport.h"
#include "FakeDesktop.h"
#include "WindowSupport.h"

#include "about/About_Dorvane_U.h"
#include "dac/Query.h"
#include "lob/Property_U.h"
#include "widgets/DBEditors.h"
#include "widgets/DBNavigator.h"
#include "widgets/PictureControl.h"
#include "widgets/RefreshingComboBox.h"
#include "widgets/StatusBar.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

namespace {
// The SQL in initTestCase, cleanupTestCase and the typing test spells this name out again, so a
// rename has to reach those strings too.
const char *const kDb = "tst_window";
}

// Opens the main window against a database built once in initTestCase, acts on it with keys,
// clicks and direct calls, and checks widgets, query state and stored rows. Most tests start from
// direct() or OpenWithStatement and look widgets up by object name; cutCaptions does the measuring
// for the caption test. The tests share the tables and the m_admin connection, so a test that
// changes a row puts it back. ScopedPrompter stands in for the user: it records message boxes and
// can hand a dialog to a callback.
class TestWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_desktop; // a desktop of the test's own, without applications
    // A connection apart from the window's own: it builds the tables and reads back what the
    // window really stored.
    std::unique_ptr<RawDb> m_admin;
    // The encoded picture that initTestCase puts into record 2 of docs; record 1 has NULL there.
    QByteArray m_png;

    // Returns a window with the table chosen in the list and no statement typed, which the tests
    // call direct mode. The caller owns the window.
    static std::unique_ptr<TMainForm_F> direct(const QString &table)
    {
        // The database has to be selected before the table can be found in ComboBoxTB.
        auto w = ConnectedWindow(QString::fromLatin1(kDb));
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), table);
        return w;
    }

    // Where each label's or button's caption is cut or runs into a neighbour, in words.
    static QStringList cutCaptions(QWidget *root)
    {
        QStringList problems;
        // Labels and buttons are only collected here and judged in the last loop, where one piece
        // of code can compare each caption with its neighbours.
        QList<QWidget *> captioned;
        // The search goes through all levels below root. Hidden widgets are left out, so the
        // caller must show the window first; labels with a pixmap have no caption to measure.
        for (QLabel *l : root->findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty() && l->pixmap().isNull())
                captioned << l;
        for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
            if (b->isVisible() && !b->text().isEmpty() && !qobject_cast<QToolButton *>(b))
                captioned << b;
        // A closed list shows its entry whole, or shortened with an ellipsis and whole in its tool tip.
        for (QComboBox *list : root->findChildren<QComboBox *>()) {
            if (!list->isVisible() || list->currentText().isEmpty())
                continue;
            if (auto *refreshing = qobject_cast<TRefreshingComboBox *>(list)) {
                const QString shown = refreshing->shownText();
                // A shortened entry passes only with both signs: the ellipsis in the shown text
                // and a tool tip. An entry shown in full needs neither.
                if (shown != list->currentText() && (!shown.contains(u'…') || list->toolTip().isEmpty()))
                    problems << QStringLiteral("%1 \"%2\" cut without a sign").arg(list->objectName(), shown);
                continue;
            }
            QStyleOptionComboBox option;
            option.initFrom(list);
            // The style is asked for the text field alone, because the list's full width also
            // includes its frame and arrow.
            const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, list);
            if (list->fontMetrics().horizontalAdvance(list->currentText()) > field.width())
                problems << QStringLiteral("%1 \"%2\" cut").arg(list->objectName(), list->currentText());
        }
        // A short list of entries shows every row, each cell whole.
        for (QTableWidget *table : root->findChildren<QTableWidget *>()) {
            // Longer tables are expected to scroll, so neither their height nor their cells are
            // judged.
            if (!table->isVisible() || table->rowCount() > 20)
                continue;
            // Assumes that rows keep the default height: 6 rows of 30 px need 180 px, and a
            // viewport of 170 px is reported.
            const int rowsHeight = table->rowCount() * table->verticalHeader()->defaultSectionSize();
            if (rowsHeight > table->viewport()->height())
                problems << QStringLiteral("%1 shows %2 px of its %3 rows' %4 px")
                                .arg(table->objectName()).arg(table->viewport()->height())
                                .arg(table->rowCount()).arg(rowsHeight);
            // The tick box's width in the current style plus 8 px of space around it.
            const int checkBox = table->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c) {
                    const QTableWidgetItem *item = table->item(r, c);
                    if (!item)
                        continue;
                    // A text of 100 px needs 106 px, and in a checkable cell with a 16 px
                    // indicator 100 + 6 + 24 = 130 px.
                    const int needed = table->fontMetrics().horizontalAdvance(item->text()) + 6
                                       + (item->flags() & Qt::ItemIsUserCheckable ? checkBox : 0);
                    if (needed > table->columnWidth(c))
                        problems << QStringLiteral("%1 cell \"%2\" cut: needs %3, has %4")
                                        .arg(table->objectName(), item->text()).arg(needed)
                                        .arg(table->columnWidth(c));
                }
        }
        for (QWidget *w : captioned) {
            // Sibling geometry is given in the same coordinates, so the two can be intersected
            // directly.
            QRect text; // the drawn caption, in the parent's coordinates
            QString caption;
            if (auto *l = qobject_cast<QLabel *>(w)) {
                // QLabel treats & as a mnemonic mark only when it has a buddy; in other labels the
                // character is drawn and has to be counted.
                caption = l->buddy() ? QString(l->text()).remove(u'&') : l->text(); // the mnemonic's mark is not drawn
                const QRect area = l->contentsRect();
                // Each line of a caption must fit; together they must fit the height.
                const QStringList lines = caption.split(u'\n');
                int widest = 0;
                for (const QString &line : lines)
                    widest = std::max(widest, l->fontMetrics().horizontalAdvance(line));
                // The widest line sets the width and the number of lines the height. The check
                // below forgives 2 px: three lines of 17 px need 51, so an area of 49 passes and
                // one of 48 is reported.
                const QSize size(widest, l->fontMetrics().height() * int(lines.size()));
                if (size.height() > area.height() + 2)
                    problems << QStringLiteral("%1 \"%2\" cut: %3 lines need %4 px, has %5")
                                    .arg(w->objectName(), caption).arg(lines.size()).arg(size.height())
                                    .arg(area.height());
                // Only the space the words take up counts, not the whole label. In a label 80 px
                // wide at x = 100, a right-aligned caption of 30 px covers 150 to 180, so a
                // neighbour over the label's empty left part is no collision.
                text = QStyle::alignedRect(l->layoutDirection(), l->alignment(), size, area)
                           .translated(l->pos());
                if (size.width() > area.width())
                    problems << QStringLiteral("%1 \"%2\" cut: needs %3, has %4")
                                    .arg(w->objectName(), caption).arg(size.width()).arg(area.width());
            } else if (auto *push = qobject_cast<QPushButton *>(w)) {
                // The caption and the icon inside the button's frame.
                caption = push->text();
                const int margin = push->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push);
                // A caption of 60 px with a 16 px icon and a margin of 5 px needs 60 + 20 + 10 =
                // 90 px. The mnemonic's & is taken out because it is not drawn.
                const int needed = push->fontMetrics().horizontalAdvance(QString(caption).remove(u'&'))
                                   + (push->icon().isNull() ? 0 : push->iconSize().width() + 4) + 2 * margin;
                if (needed > push->width())
                    problems << QStringLiteral("%1 \"%2\" cut: needs %3, has %4")
                                    .arg(w->objectName(), caption).arg(needed).arg(push->width());
                // A push button draws a frame, so its whole rectangle must stay clear of
                // neighbours, not just its words.
                text = push->geometry();
            } else {
                auto *b = static_cast<QAbstractButton *>(w);
                caption = b->text();
                // Check boxes and radio buttons come here. Their size hint already includes the
                // indicator and its spacing, so no separate sum is needed.
                if (b->sizeHint().width() > b->width())
                    problems << QStringLiteral("%1 \"%2\" cut: needs %3, has %4")
                                    .arg(w->objectName(), caption).arg(b->sizeHint().width()).arg(b->width());
                // A check box is often stretched beyond its caption; limiting the rectangle to the
                // size hint keeps that empty part from counting as a collision.
                text = QRect(b->pos(), QSize(qMin(b->sizeHint().width(), b->width()), b->height()));
            }
            for (QObject *o : w->parent()->children()) {
                auto *sibling = qobject_cast<QWidget *>(o);
                // Child windows such as dialogs share the parent but are placed in screen
                // coordinates, so comparing them here would mean nothing.
                if (!sibling || sibling == w || !sibling->isVisible() || sibling->isWindow())
                    continue;
                // A caption standing on a group box's top edge is that box's title.
                const bool title = qobject_cast<QGroupBox *>(sibling) && text.top() <= sibling->y()
                                   && text.bottom() >= sibling->y();
                // With a caption from y = 10 to 26 and a group box starting at y = 18, the caption
                // lies across the top edge and is exempt. One lying wholly inside the box's
                // rectangle is reported.
                if (!title && text.intersects(sibling->geometry()))
                    problems << QStringLiteral("%1 \"%2\" runs into %3").arg(w->objectName(), caption,
                                                                            sibling->objectName());
            }
        }
        // An empty list means that nothing was cut; otherwise each entry is a full sentence that
        // can go straight into the failure message.
        return problems;
    }

private Q_SLOTS:
    // Qt Test runs this once before the other tests. The desktop without applications is set up
    // first, ahead of any window, because openFileWithoutAnApplicationSaysSo depends on it.
    void initTestCase()
    {
        FakeDesktop::withoutApplications(m_desktop.path());
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        // An interrupted run leaves the database behind, and CREATE DATABASE would then fail.
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_window"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_window"));
        // Later statements on this connection use bare table names, including the CREATE TABLE in
        // titlesOfNarrowColumnsAreWhole.
        m_admin->exec(QStringLiteral("USE tst_window"));
        // Tests reach some columns by position: i must stay at index 1, and y, b and name must
        // stay the last three in this order.
        m_admin->exec(QStringLiteral(
            "CREATE TABLE types (id INT PRIMARY KEY, i INT, bi BIGINT, ubi BIGINT UNSIGNED, si SMALLINT,"
            " d DECIMAL(20,6), f FLOAT, g DOUBLE, dt DATE, tm TIME(6), dtt DATETIME(6), ts TIMESTAMP(6) NULL,"
            " y YEAR, b BIT(64), name VARCHAR(30))"));
        // Record 1 holds values at or near the limits of their types, which give the longest texts
        // to display; the placeholder becomes 64 ones for the BIT column. The names run beta,
        // alpha, so sorting by name has to swap the two records.
        m_admin->exec(QStringLiteral(
            "INSERT INTO types VALUES (1, -2147483648, -9223372036854775808, 18446744073709551615, -32768,"
            " -99999999999999.999999, -3.40282e38, -2.2250738585072014e-308, '2005-05-24', '-838:59:59.000000',"
            " '2005-05-24 22:53:30.999999', '2005-05-24 22:53:30.999999', 2155, b'%1', 'beta'),"
            " (2, 1, 2, 3, 4, 5, 6, 7, '2006-02-15', '00:00:01', '2006-02-15 05:03:42', NULL, 2006, b'1', 'alpha')")
                          .arg(QString(64, u'1')));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The buffer writes into m_png itself, which therefore holds the finished PNG after save.
        QBuffer out(&m_png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        // Backslashes are escaped twice: C++ turns four into two, and MySQL's string literal turns
        // two into one, so the stored text begins with {\rtf1.
        QString rtf = QStringLiteral("{\\\\rtf1 {\\\\b Title line}\\\\par ");
        for (int i = 0; i < 200; ++i)
            rtf += QStringLiteral("Paragraph %1 of a long document.\\\\par ").arg(i);
        rtf += u'}';
        QString html = QStringLiteral("<h1>Page title</h1>");
        // Both documents need to be much longer than their view; in a short one the scroll bar
        // would be at 0 wherever the document opened.
        for (int i = 0; i < 200; ++i)
            html += QStringLiteral("<p>Line %1 of a long page.</p>").arg(i);
        // More columns than the column dialog showed at first, with long defaults.
        QStringList many{QStringLiteral("id INT PRIMARY KEY")};
        // Adds 18 columns to id, 19 in all. One arg(i) fills both places in the text, the column's
        // name and its default.
        for (int i = 1; i < 19; ++i)
            many << QStringLiteral("`a column named at some length %1` VARCHAR(300) DEFAULT 'a default value of "
                                   "some length, %1'").arg(i);
        m_admin->exec(QStringLiteral("CREATE TABLE many (%1)").arg(many.join(u',')));
        m_admin->exec(QStringLiteral("CREATE TABLE docs (id INT PRIMARY KEY, pic BLOB, body TEXT)"));
        // The three texts go in with one call to arg, which replaces in a single pass, so a
        // percent sign inside a document could not be taken for a placeholder. Record 1 gets the
        // RTF text, record 2 the picture and the HTML page.
        m_admin->exec(QStringLiteral("INSERT INTO docs VALUES (1, NULL, '%1'), (2, %2, '%3')")
                          .arg(rtf, RawDb::hex(m_png), html));
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_window")); }

    // Compares each column with the text its cells really display, taken from the model, so
    // formatting by the grid is included in the measurement.
    void fixedFormatColumnsShowTheirWidestValue()
    {
        ScopedPrompter answers;
        auto w = direct(QStringLiteral("types"));
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        QAbstractItemModel *m = grid->model();
        const QFontMetrics fm(grid->font());
        // Item views keep the style's focus margin plus 1 px on each side of a cell's text: a
        // margin of 2 gives 2 * (2 + 1) = 6 px.
        const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString title = m->headerData(c, Qt::Horizontal).toString();
            if (title == u"name")
                continue; // text keeps its own rule
            QVERIFY2(grid->columnWidth(c) >= grid->horizontalHeader()->fontMetrics().horizontalAdvance(title),
                     qPrintable(title));
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString shown = m->index(r, c).data().toString();
                QVERIFY2(fm.horizontalAdvance(shown) + margin <= grid->columnWidth(c),
                         qPrintable(QStringLiteral("%1: \"%2\" needs %3, column has %4")
                                        .arg(title, shown)
                                        .arg(fm.horizontalAdvance(shown) + margin)
                                        .arg(grid->columnWidth(c))));
            }
        }
        // A width the user set survives a Refresh of the same result, not another result.
        grid->horizontalHeader()->resizeSection(1, 333);
        // 333 is a width the grid would hardly choose itself, so finding it again shows that the
        // user's setting was kept.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QCOMPARE(grid->columnWidth(1), 333);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("docs"));
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("types"));
        // Going to docs and back opened a new result, for which the widths are worked out afresh.
        QVERIFY(grid->columnWidth(1) != 333);
        // Errors reach the user as message boxes, and the prompter records them instead of
        // stopping. An empty list shows that none came up on the way.
        QCOMPARE(answers->boxes.size(), 0);
    }

    // Narrow columns take the width of their title, measured quickly for Latin
    // titles: no title of any script may come out narrower than its shaped text.
    void titlesOfNarrowColumnsAreWhole()
    {
        // The titles cover what makes shaped text differ from a sum of single letters: kerned
        // pairs such as AV and To, ligatures such as ffl, accents as separate combining
        // characters, other scripts, and very wide letters.
        const QStringList titles = {QStringLiteral("AVAWAY_To_Te_Yo_LT"), QStringLiteral("office_affluent_ffl"),
                                    QStringLiteral("Ďurica_ŽÅÖ_łąę"), QStringLiteral("Ёлка_Ωμέγα"),
                                    QStringLiteral("東京_列名"), QStringLiteral("cafe\u0301_n\u0303"),
                                    QStringLiteral("WWWWWWWWWWWWWWWWWWWW")};
        QStringList columns;
        // The table gets no rows, so no cell value can widen a column and hide a title measured
        // too narrow.
        for (const QString &t : titles)
            columns << QStringLiteral("`%1` TINYINT").arg(t);
        m_admin->exec(QStringLiteral("CREATE TABLE titles (%1)").arg(columns.join(u',')));
        ScopedPrompter answers;
        auto w = direct(QStringLiteral("titles"));
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        const QFontMetrics header = grid->horizontalHeader()->fontMetrics();
        QCOMPARE(grid->model()->columnCount(), int(titles.size()));
        for (int c = 0; c < titles.size(); ++c) {
            const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
            QCOMPARE(title, titles[c]);
            // The title needs 12 px beyond its shaped width: one of 90 px asks for a column of at
            // least 102 px.
            QVERIFY2(grid->columnWidth(c) >= header.horizontalAdvance(title) + 12,
                     qPrintable(QStringLiteral("%1: %2 px for a title of %3")
                                    .arg(title)
                                    .arg(grid->columnWidth(c))
                                    .arg(header.horizontalAdvance(title))));
        }
        QCOMPARE(answers->boxes.size(), 0);
    }

    // Starts without a database, so the test sees both lists before any choice, then takes them in
    // the order a user must: database first, then table.
    void listsChooseNothingForTheUser()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow();
        QComboBox *databases = ctl<QComboBox>(w, "ComboBoxDB");
        QComboBox *tables = ctl<QComboBox>(w, "ComboBoxTB");
        QVERIFY(databases->count() > 0);
        QCOMPARE(databases->currentIndex(), -1);
        QCOMPARE(databases->currentText(), QString());
        // The first entry is reached with the arrow key, and choosing it fills the table list.
        QTest::keyClick(databases, Qt::Key_Down);
        QCOMPARE(databases->currentIndex(), 0);
        // Checks that the key press reached the connection and did not merely move the list's
        // index.
        QCOMPARE(w->connection()->Database(), databases->itemText(0));
        ChooseEntry(databases, QString::fromLatin1(kDb));
        QVERIFY(tables->count() >= 2);
        QCOMPARE(tables->currentIndex(), -1);
        // Filling the table list must not open a table by itself; the query becomes active only
        // after the key press below.
        QVERIFY(!w->query()->Active());
        QTest::keyClick(tables, Qt::Key_Down);
        QCOMPARE(tables->currentIndex(), 0);
        QCOMPARE(w->table()->TableName(), tables->itemText(0));
        QVERIFY(w->query()->Active());
        QCOMPARE(answers->boxes.size(), 0);
    }

    void sortMarkerPointsUpInBothModes_data()
    {
        QTest::addColumn<bool>("fieldSelection");
        QTest::newRow("direct mode") << false;
        QTest::newRow("field selection") << true;
    }

    // Clicks a column header, checks that the rows are in ascending order, then reads the marker's
    // direction from the drawn pixels, since that is what the user sees.
    void sortMarkerPointsUpInBothModes()
    {
        QFETCH(bool, fieldSelection);
        ScopedPrompter answers;
        std::unique_ptr<TMainForm_F> w;
        if (fieldSelection) {
            w = ConnectedWindow(QString::fromLatin1(kDb));
            OpenWithStatement(*w, answers, QStringLiteral("types"), QStringLiteral("SELECT id, name FROM types"));
        } else {
            w = direct(QStringLiteral("types"));
        }
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        QHeaderView *header = grid->horizontalHeader();
        // Direct mode: i (second column); field selection: name (second of two).
        const int column = 1;
        // The expected first value after an ascending sort: alpha comes from record 2, the lowest
        // i from record 1.
        const QString first = fieldSelection ? QStringLiteral("alpha") : QStringLiteral("-2147483648");
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        QCOMPARE(grid->model()->index(0, column).data().toString(), first);
        // The marker's dark rows, top to bottom, in the section's right end: narrow at the top.
        const QImage shot = header->viewport()->grab().toImage();
        // The right edge of the section as drawn, with horizontal scrolling taken into account.
        const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
        // The 16 px strip read below must lie within the picture, or pixel() would be asked for
        // points outside it.
        QVERIFY(right > 16 && right <= shot.width());
        QList<int> widths;
        for (int y = 0; y < shot.height(); ++y) {
            int dark = 0;
            // The comparison adds 1 for each pixel darker than 110 of 255. Rows without one are
            // left out, so widths of 1, 3, 5, 7 pass as pointing up and 7, 5, 3, 1 fail.
            for (int x = right - 16; x < right; ++x)
                dark += qGray(shot.pixel(x, y)) < 110;
            if (dark > 0)
                widths << dark;
        }
        QVERIFY2(widths.size() >= 3, "no sort marker drawn");
        QVERIFY2(widths.first() < widths.last(), "the marker does not point up");
        QCOMPARE(answers->boxes.size(), 0);
    }

    // Follows one cell through opening, typing, Escape, typing again, Enter and Save, checking the
    // query's state, the navigator's buttons and finally the stored row.
    void typingPutsTheRecordIntoEditing()
    {
        ScopedPrompter answers;
        auto w = direct(QStringLiteral("types"));
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        TDBNavigator *navigator = ctl<TDBNavigator>(w, "DBNavig");
        // name is the last of 15 columns, index 14, which puts y at 12 with b between them.
        const int nameColumn = grid->model()->columnCount() - 1;
        const int yColumn = nameColumn - 2;
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, yColumn));
        QTest::keyClick(grid, Qt::Key_F2);
        QLineEdit *editor = CellEditor(*w);
        QVERIFY(editor);
        // Opening the editor alone is not a change, so there is nothing to save yet.
        QVERIFY(!navigator->button(TDBNavigator::nbPost)->isEnabled());
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("2"));
        // A single typed character is enough to put the record into editing; the cell need not be
        // left first.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        QVERIFY(navigator->button(TDBNavigator::nbPost)->isEnabled());
        QVERIFY(navigator->button(TDBNavigator::nbCancel)->isEnabled());
        QCOMPARE(grid->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
        // Escape takes the typing back, and with it the edit.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QVERIFY(!navigator->button(TDBNavigator::nbPost)->isEnabled());

        // Enter commits and moves on to the next cell, as Tab does.
        QTest::keyClick(grid, Qt::Key_F2);
        // Escape ended the first editor, so the new one is looked up instead of using the old
        // pointer.
        editor = CellEditor(*w);
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("1999"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Lets work queued by the Return key finish before the current cell is read.
        QCoreApplication::processEvents();
        QCOMPARE(grid->currentIndex().column(), yColumn + 1);
        // The value is in the record but not yet on the server, so the columns read through
        // m_admin below are still those from before the save.
        QVERIFY(w->query()->Modified());
        QCOMPARE(w->query()->FieldByName(QStringLiteral("y"))->AsString(), QStringLiteral("1999"));
        // Save takes it; the row's other columns are untouched.
        const QByteArray before = m_admin->value(QStringLiteral("SELECT CONCAT_WS('|', HEX(i), HEX(bi), HEX(b), HEX(name),"
                                                             " HEX(dtt)) FROM tst_window.types WHERE id = 1"));
        navigator->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT y FROM tst_window.types WHERE id = 1")), QByteArray("1999"));
        // HEX makes the comparison exact, also for the BIT column's raw bytes, and would show a
        // value that was rounded or converted when the row was written back.
        QCOMPARE(m_admin->value(QStringLiteral("SELECT CONCAT_WS('|', HEX(i), HEX(bi), HEX(b), HEX(name), HEX(dtt))"
                                               " FROM tst_window.types WHERE id = 1")),
                 before);
        // The table is shared, so record 1 gets back the year it was created with.
        m_admin->exec(QStringLiteral("UPDATE tst_window.types SET y = 2155 WHERE id = 1"));
    }

    void captionsAreWhole_data()
    {
        QTest::addColumn<QString>("window");
        for (const char *name : {"main window", "select fields", "properties", "about"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The three dialogs are measured inside onDialog while they are open; the main window is
    // measured directly. Both ways leave their findings in problems.
    void captionsAreWhole()
    {
        QFETCH(QString, window);
        ScopedPrompter answers;
        QStringList problems;
        // Runs in place of the dialog's own wait for the user. problems is captured by reference
        // and so has to outlive the calls.
        answers->onDialog = [&](QDialog &dialog) {
            // cutCaptions skips invisible widgets, and sizes are settled only once the dialog is
            // shown and its events are handled.
            dialog.show();
            QCoreApplication::processEvents();
            problems = cutCaptions(&dialog);
            // Rejected closes the dialog as Cancel would, so measuring it changes nothing in the
            // window.
            return int(QDialog::Rejected);
        };
        auto w = ConnectedWindow(QString::fromLatin1(kDb));
        if (window == u"main window") {
            // The measuring callback is removed so that problems holds only what is found in the
            // main window.
            answers->onDialog = nullptr;
            OpenWithStatement(*w, answers, QStringLiteral("docs"), QStringLiteral("SELECT id, pic FROM docs"));
            // Calls the timer's handler directly, so the captions it sets are there without
            // waiting for the interval.
            w->Timer1Timer();
            QCoreApplication::processEvents();
            problems = cutCaptions(w.get());
        } else if (window == u"select fields") {
            // This choice has to come before the table is picked, because picking the table is
            // what brings up the dialog to be measured.
            ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
            ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("many"));
        } else if (window == u"properties") {
            // The callback is set aside while OpenWithStatement runs and put back for the
            // Properties dialog, the only one to be measured here.
            auto onDialog = answers->onDialog;
            answers->onDialog = nullptr;
            OpenWithStatement(*w, answers, QStringLiteral("docs"), QStringLiteral("SELECT id, pic FROM docs"));
            answers->onDialog = onDialog;
            w->query()->SetRecNo(2);
            // Properties1Click works on the popup target, so the target must be set first. Record
            // 2 is chosen because its picture is not NULL.
            w->viewers()->SetPopupTarget(w->findChild<TPictureControl *>(QStringLiteral("pic")));
            w->viewers()->Properties1Click();
        } else {
            QTest::mouseClick(ctl<QPushButton>(w, "BitBtnAbout"), Qt::LeftButton);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Checks the RTF page as it first appears and the HTML page after a change of record and tab,
    // since the two are filled at different moments.
    void documentsOpenAtTheirTop()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QString::fromLatin1(kDb));
        OpenWithStatement(*w, answers, QStringLiteral("docs"), QStringLiteral("SELECT id, body FROM docs ORDER BY id"));
        auto *rich = w->findChild<TDBRichEdit *>(QStringLiteral("DBRichEdit_body"));
        QVERIFY(rich);
        // A QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
        // grandparent.
        auto *pages = qobject_cast<QTabWidget *>(rich->parentWidget()->parentWidget());
        QVERIFY(pages);
        QCOMPARE(pages->currentWidget(), rich);
        QVERIFY(rich->toPlainText().startsWith(QStringLiteral("Title line")));
        // Cursor and scroll bar are checked separately, because a view can be scrolled to the top
        // while its cursor stands at the end.
        QCOMPARE(rich->textCursor().position(), 0);
        QCOMPARE(rich->verticalScrollBar()->value(), 0);

        // The HTML page is written when its tab is picked with the keyboard, and opens at its top.
        w->query()->SetRecNo(2);
        auto *html = w->findChild<THtmlView *>(QStringLiteral("WebBrowser_body"));
        QVERIFY(html);
        // The arrow keys change tabs only when they go to the tab bar.
        pages->tabBar()->setFocus();
        // Index 2 is the third tab, the HTML page; each key press moves one tab to the right.
        while (pages->currentIndex() != 2)
            QTest::keyClick(pages->tabBar(), Qt::Key_Right);
        QVERIFY(html->toPlainText().startsWith(QStringLiteral("Page title")));
        QCOMPARE(html->verticalScrollBar()->value(), 0);
        QCOMPARE(answers->boxes.size(), 0);
    }

    // Sends a context menu request to the panel around an empty picture and checks that the menu
    // opens for that picture's field.
    void theWholePicturePanelOffersTheMenu()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QString::fromLatin1(kDb));
        OpenWithStatement(*w, answers, QStringLiteral("docs"), QStringLiteral("SELECT id, pic FROM docs ORDER BY id"));
        auto *picture = w->findChild<TPictureControl *>(QStringLiteral("pic"));
        QVERIFY(picture && !picture->HasPicture()); // record 1 holds no picture
        QWidget *panel = picture->parentWidget();
        // A point of the panel away from the picture control's corner.
        const QPoint at(panel->width() - 3, panel->height() - 3);
        // Guards the test itself: if the picture control filled the panel, the click would no
        // longer test the area around it.
        QVERIFY(!picture->geometry().contains(at));
        // The event carries the point twice, in the panel's coordinates and in the screen's, where
        // a menu is placed.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, panel->mapToGlobal(at));
        QApplication::sendEvent(panel, &click);
        auto *menu = w->findChild<QMenu *>(QStringLiteral("PopupMenuBlob"));
        // The macro keeps handling events until the menu is visible or its time runs out, so the
        // menu need not open at once.
        QTRY_VERIFY(menu->isVisible());
        // An empty field can be loaded from a file but has nothing to save.
        QVERIFY(ctl<QAction>(w, "LoadBlob1")->isEnabled());
        QVERIFY(!ctl<QAction>(w, "SaveBlob1")->isEnabled());
        menu->close();
        // The click was on the panel, so this shows that the panel passed on the field it belongs
        // to.
        QCOMPARE(w->viewers()->PopupField()->FieldName(), QStringLiteral("pic"));
    }

    // Relies on the desktop prepared in initTestCase; with an ordinary one, a real program could
    // start and no message would appear.
    void openFileWithoutAnApplicationSaysSo()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QString::fromLatin1(kDb));
        OpenWithStatement(*w, answers, QStringLiteral("docs"), QStringLiteral("SELECT id, pic FROM docs ORDER BY id"));
        // Record 2 holds the PNG; record 1 has no content to open.
        w->query()->SetRecNo(2);
        w->viewers()->SetPopupTarget(w->findChild<TPictureControl *>(QStringLiteral("pic")));
        // This desktop has no application for any type.
        ctl<QAction>(w, "OpenFile1")->trigger();
        // Exactly one message: none would leave the user without an answer, and a second would
        // repeat the failure.
        QCOMPARE(answers->boxes.size(), 1);
        const QString text = answers->boxes.at(0).text;
        QVERIFY2(text.startsWith(QStringLiteral("No application is set to open ")), qPrintable(text));
        // The message has to name the kind of content, so that the user knows what sort of
        // application is needed.
        QVERIFY2(text.contains(QStringLiteral("PNG")), qPrintable(text));
        QCOMPARE(answers->boxes.at(0).icon, QMessageBox::Critical);
    }
};

DORVANE_TEST_MAIN(TestWindow)
#include "tst_window.moc"
