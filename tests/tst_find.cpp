// Finding records by typing: the filter above the grid, checked against what the
// server itself finds with LIKE under each column's collation, and the work a
// user does on the records it leaves.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QHeaderView>
#include <QRadioButton>

#include <algorithm>

namespace {
const QString kDb = QStringLiteral("tst find");

// Accents, case, letters one collation holds equal and another not, scripts
// beyond Latin, a character latin1 cannot hold, and NULLs.
const char *const kRows[][3] = {
    // ci (utf8mb4_unicode_ci), bin (utf8mb4_bin), sw (latin1_swedish_ci)
    {"Élodie Martin", "Élodie", "Élodie"},
    {"elodie martin", "elodie", "elodie"},
    {"ELODIE", "ELODIE", "ELODIE"},
    {"Ångström", "Ångström", "Ångström"},
    {"angstrom", "angstrom", "angstrom"},
    {"Straße 5", "Straße", "Straße"},
    {"Müller", "Müller", "Müller"},
    {"Mueller", "Mueller", "Mueller"},
    {"Iñaki 50%", "Iñaki_50%", "Iñaki"},
    {"Жук и жаба", "Жук", nullptr},
    {"ЖУК", "ЖУК", "what?"},
    {"東京 😀", "東京", nullptr},
    {"Ωmega ωmega", "Ωmega", nullptr},
    {nullptr, nullptr, nullptr},
    {"", "", ""},
};
constexpr int kRowCount = int(std::size(kRows));

TDBGrid *grid(TMainForm_F &w) { return ctl<TDBGrid>(&w, "KoGrid"); }
QLineEdit *findText(TMainForm_F &w) { return ctl<QLineEdit>(&w, "EditFind"); }

// The ids of the records the grid shows, in its order.
QStringList shownIds(TMainForm_F &w)
{
    QAbstractItemModel *m = grid(w)->model();
    QStringList ids;
    for (int r = 0; r < m->rowCount(); ++r)
        ids << m->index(r, 0).data().toString();
    return ids;
}

QString likePattern(const QString &needle)
{
    QString escaped = needle;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_',
                                                                                                  QStringLiteral("\\_"));
    return escaped;
}

void activate(TMainForm_F &w)
{
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Types into the find field key by key, as a user does: every key filters.
void typeFind(TMainForm_F &w, const QString &text)
{
    QLineEdit *edit = findText(w);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    TypeText(edit, text);
}
} // namespace

class TestFind : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;
    std::unique_ptr<TMainForm_F> m_typing; // one window for the many texts typed

    std::unique_ptr<TMainForm_F> openPeople()
    {
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        activate(*w);
        [&] { QCOMPARE(grid(*w)->model()->rowCount(), kRowCount); }();
        return w;
    }

    QStringList serverIds(const QString &where)
    {
        QStringList ids;
        for (const QString &row : m_admin->rows(QStringLiteral("SELECT id FROM `%1`.people WHERE %2 ORDER BY id")
                                                    .arg(kDb, where)))
            ids << row;
        return ids;
    }

    QString tableHex()
    {
        return m_admin->rows(QStringLiteral("SELECT id, HEX(ci), HEX(bin), HEX(sw), n FROM `%1`.people ORDER BY id")
                                     .arg(kDb))
                .join(u'\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.people (id INT PRIMARY KEY, "
                                     "ci VARCHAR(40) COLLATE utf8mb4_unicode_ci, "
                                     "bin VARCHAR(40) COLLATE utf8mb4_bin, "
                                     "sw VARCHAR(40) CHARACTER SET latin1 COLLATE latin1_swedish_ci, n INT)")
                              .arg(kDb));
        for (int i = 0; i < kRowCount; ++i) {
            QStringList values{QString::number(i + 1)};
            for (const char *v : kRows[i])
                values << (v ? m_admin->quote(QString::fromUtf8(v)) : QStringLiteral("NULL"));
            values << QString::number((i + 1) * 7);
            m_admin->exec(QStringLiteral("INSERT INTO `%1`.people VALUES (%2)").arg(kDb, values.join(u',')));
        }
    }

    // Large text read a record at a time is searched by the server, with the same result.
    void largeTextReadWhenShown()
    {
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.stories (id INT PRIMARY KEY, title VARCHAR(20), "
                                     "story TEXT COLLATE utf8mb4_unicode_ci)").arg(kDb));
        m_admin->exec(QStringLiteral("INSERT INTO `%1`.stories VALUES (1, 'one', 'A Dentist in Zürich'), "
                                     "(2, 'two', 'a DENTIST'), (3, 'dentist', NULL), (4, 'four', 'zurich 50%'), "
                                     "(5, 'five', '')").arg(kDb));
        ScopedPrompter answers;
        answers->onDialog = [](QDialog &dialog) { // the column dialog as it opens: every column ticked
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        auto w = ConnectedWindow(kDb);
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("stories"));
        QVERIFY(w->query()->Active());
        QVERIFY(ctl<QComboBox>(w, "ComboBoxFindField")->findText(QStringLiteral("story")) >= 0);
        for (const QString &needle : {QStringLiteral("dentist"), QStringLiteral("ZURICH"), QStringLiteral("0%"),
                                      QStringLiteral("nothing")}) {
            typeFind(*w, needle);
            const QString like = QStringLiteral(" LIKE CONCAT('%', %1, '%')").arg(m_admin->quote(likePattern(needle)));
            QStringList expected;
            for (const QString &id : m_admin->rows(QStringLiteral("SELECT id FROM `%1`.stories WHERE title%2 OR "
                                                                  "story%2 OR CAST(id AS CHAR)%2 ORDER BY id")
                                                       .arg(kDb, like)))
                expected << id;
            QCOMPARE(shownIds(*w), expected);
        }
        m_admin->exec(QStringLiteral("DROP TABLE `%1`.stories").arg(kDb));
    }

    void cleanupTestCase()
    {
        if (m_admin)
            m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kDb));
    }

    void matchesTheServer_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("column"); // empty: all columns
        for (const char *needle : {"elo", "ÉLO", "e", "ang", "Å", "ß", "ss", "ü", "ue", "жук", "Ж", "ω", "東",
                                   "😀", "%", "_5", "9", "ar"}) {
            for (const char *column : {"", "ci", "bin", "sw"})
                QTest::addRow("%s in %s", needle, *column ? column : "all") << QString::fromUtf8(needle)
                                                                           << QString::fromLatin1(column);
        }
    }

    // Each key typed leaves exactly the records in which the server's LIKE under
    // that column's collation finds the text, in the grid's order.
    void matchesTheServer()
    {
        QFETCH(QString, needle);
        QFETCH(QString, column);
        if (!m_typing)
            m_typing = openPeople();
        TMainForm_F *w = m_typing.get();
        auto *fields = ctl<QComboBox>(w, "ComboBoxFindField");
        const int at = column.isEmpty() ? 0 : fields->findText(column);
        QVERIFY(at >= 0);
        fields->setCurrentIndex(at);
        Q_EMIT fields->activated(at);
        typeFind(*w, needle);

        const QString like = QStringLiteral(" LIKE CONCAT('%', %1, '%')").arg(m_admin->quote(likePattern(needle)));
        // A latin1 column holds no letter latin1 cannot write: the server would
        // refuse the comparison, or find the '?' it turns such a letter into.
        const bool latin1 = QString::fromLatin1(needle.toLatin1()) == needle;
        QStringList where{QStringLiteral("FALSE")};
        for (const QString &c : {QStringLiteral("ci"), QStringLiteral("bin"), QStringLiteral("sw")})
            if ((column.isEmpty() || column == c) && (latin1 || c != u"sw"))
                where << c + like;
        if (column.isEmpty())
            where << QStringLiteral("CAST(n AS CHAR)") + like << QStringLiteral("CAST(id AS CHAR)") + like;
        const QStringList expected = serverIds(where.join(QStringLiteral(" OR ")));
        QCOMPARE(shownIds(*w), expected);

        auto *bar = w->findChild<TStatusBar *>("StatusBar1");
        QCOMPARE(bar->panelText(1), QStringLiteral("Records count : %1 of %2").arg(expected.size()).arg(kRowCount));
    }

    // Editing, deleting, inserting and sorting work on the records shown, and
    // change nothing else; Refresh keeps the filter; Esc shows every record.
    void workOnTheRecordsShown()
    {
        m_typing.reset();
        auto w = openPeople();
        TDBGrid *g = grid(*w);
        typeFind(*w, QStringLiteral("elo"));
        QCOMPARE(shownIds(*w), (QStringList{"1", "2", "3"}));

        // Sorting the filtered records by bin: ELODIE, elodie, Élodie in binary order.
        auto *titles = g->horizontalHeader();
        const int binColumn = 2;
        QCOMPARE(g->model()->headerData(binColumn, Qt::Horizontal).toString(), QStringLiteral("bin"));
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                          QPoint(titles->sectionViewportPosition(binColumn) + 5, 5));
        QCOMPARE(shownIds(*w), (QStringList{"3", "2", "1"}));

        // Edit the second record shown: it is row 2 on the server.
        const QStringList before = tableHex().split(u'\n');
        TypeIntoCell(*w, 1, binColumn, QStringLiteral("élodie ✓"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QStringList expectedHex = before;
        QStringList row2 = before[1].split(u'|');
        row2[2] = QString::fromLatin1(QStringLiteral("élodie ✓").toUtf8().toHex().toUpper());
        expectedHex[1] = row2.join(u'|');
        QCOMPARE(tableHex(), expectedHex.join(u'\n'));
        QCOMPARE(shownIds(*w).size(), 3); // a record edited away from the text stays until the text changes

        // Delete the first record shown: row 3, nothing else.
        ScopedPrompter answers;
        answers->answers = {QMessageBox::Yes};
        g->setFocus();
        g->setCurrentIndex(g->model()->index(0, 0));
        QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
        QTRY_COMPARE(m_admin->value(QStringLiteral("SELECT COUNT(*) FROM `%1`.people").arg(kDb)), "14");
        QCOMPARE(m_admin->value(QStringLiteral("SELECT COUNT(*) FROM `%1`.people WHERE id = 3").arg(kDb)), "0");
        QCOMPARE(shownIds(*w), (QStringList{"2", "1"}));

        // Refresh reads the rows again and keeps the filter.
        m_admin->exec(QStringLiteral("INSERT INTO `%1`.people VALUES (99, 'Chez Élodie', 'x', 'x', 0)").arg(kDb));
        QTest::keyClick(g, Qt::Key_F5);
        QTRY_COMPARE(shownIds(*w), (QStringList{"1", "2", "99"}));
        QCOMPARE(findText(*w)->text(), QStringLiteral("elo"));

        // Esc in the find field shows every record again.
        findText(*w)->setFocus();
        QTest::keyClick(findText(*w), Qt::Key_Escape);
        QCOMPARE(findText(*w)->text(), QString());
        QCOMPARE(g->model()->rowCount(), kRowCount);
        auto *bar = w->findChild<TStatusBar *>("StatusBar1");
        QCOMPARE(bar->panelText(1), QStringLiteral("Records count : %1").arg(kRowCount));

        // Put the table back for the other tests.
        m_admin->exec(QStringLiteral("DELETE FROM `%1`.people WHERE id = 99").arg(kDb));
        m_admin->exec(QStringLiteral("INSERT INTO `%1`.people VALUES (3, 'ELODIE', 'ELODIE', 'ELODIE', 21)").arg(kDb));
        m_admin->exec(QStringLiteral("UPDATE `%1`.people SET bin = 'elodie' WHERE id = 2").arg(kDb));
    }

    // A new record saved while a filter holds stays shown, and is found by the next text.
    void insertWhileFiltered()
    {
        auto w = openPeople();
        TDBGrid *g = grid(*w);
        typeFind(*w, QStringLiteral("жук"));
        QCOMPARE(shownIds(*w), (QStringList{"10", "11"}));
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
        QTRY_COMPARE(g->model()->rowCount(), 3);
        const int row = g->currentIndex().row();
        TypeIntoCell(*w, row, 0, QStringLiteral("50"));
        TypeIntoCell(*w, row, 1, QStringLiteral("Ёж"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(m_admin->value(QStringLiteral("SELECT ci FROM `%1`.people WHERE id = 50").arg(kDb)),
                     QStringLiteral("Ёж").toUtf8());
        QCOMPARE(shownIds(*w).size(), 3);
        QVERIFY(shownIds(*w).contains(QStringLiteral("50")));
        typeFind(*w, QStringLiteral("ЁЖ"));
        QCOMPARE(shownIds(*w), (QStringList{"50"}));
        m_admin->exec(QStringLiteral("DELETE FROM `%1`.people WHERE id = 50").arg(kDb));
    }

    // Ctrl+F from the grid goes to the find field; Enter there goes back to the rows.
    void keyboard()
    {
        auto w = openPeople();
        TDBGrid *g = grid(*w);
        g->setFocus();
        QTest::keyClick(g, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(findText(*w)->hasFocus());
        TypeText(findText(*w), QStringLiteral("müll"));
        QCOMPARE(shownIds(*w), (QStringList{"7"}));
        QTest::keyClick(findText(*w), Qt::Key_Return);
        QTRY_VERIFY(g->hasFocus());
        QVERIFY(findText(*w)->toolTip().contains(QStringLiteral("Ctrl+F")));
    }
};

QTEST_MAIN(TestFind)
#include "tst_find.moc"
