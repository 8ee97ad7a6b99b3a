// The field selection dialog, alone and in the window, against the private test server.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "browse/SelectFields_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QScreen>
#include <QTimer>

#include <Qsci/qsciscintilla.h>

#include <memory>

namespace {
// A database name with a single quote and a backslash.
const QString kDb = QStringLiteral("tst sel 'q\\b");
}

// Exercises TSelectFields_F in two ways: built directly on a window's connection, query and table,
// or opened by the window itself when a table is picked in ComboBoxTB with RBHalvix checked.
// Either way the outcome is mostly read back from the window's query, as its SQL text, Active()
// and UpdateAllFields. The dialog cases share one database, which initTestCase fills through
// m_admin before any of them runs, while each case connects a window of its own. Changes to rows
// therefore outlive a case: fieldSelectionModeInTheWindow leaves 99 in the second row of people.
class TestSelectFields : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    void sql(const QString &statement) { m_admin->exec(statement); }
    QString value(const QString &statement) { return QString::fromUtf8(m_admin->value(statement)); }

    // Sets the table name directly instead of picking it in ComboBoxTB, so a case can build the
    // dialog itself. Cases that want the window to open it pass an empty name and choose the table
    // later.
    static std::unique_ptr<TMainForm_F> connectedTo(const QString &table)
    {
        auto w = ConnectedWindow(kDb);
        w->table()->SetTableName(table);
        return w;
    }

    static void choose(QComboBox *list, const QString &text) { ChooseEntry(list, text); }

    // Reads one list column from top to bottom. QTableWidget::item returns null for a cell that
    // was never filled, so this relies on the dialog creating an item even where the text is
    // empty, such as the size of an INT.
    static QStringList cells(TSelectFields_F &d, int column)
    {
        QStringList v;
        for (int r = 0; r < ctl<QTableWidget>(&d, "ListView1")->rowCount(); ++r)
            v << ctl<QTableWidget>(&d, "ListView1")->item(r, column)->text();
        return v;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        // The expected "1,024 KB" has a comma as group separator, so the default locale is fixed
        // before any size is formatted.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_admin = std::make_unique<RawDb>();
        // The same name as kDb, in backticks. The quote needs no escape there and the backslash is
        // doubled only for C++, so the server sees a single one.
        const QString db = QStringLiteral("`tst sel 'q\\b`");
        // A run that was aborted may have left the database behind, and CREATE would then fail.
        sql("DROP DATABASE IF EXISTS " + db);
        sql("CREATE DATABASE " + db);
        sql("USE " + db);
        // The lengths 1024 and 1025 lie on either side of the point where sizes change from plain
        // numbers to KB; INT is there as a type with no size to show.
        sql("CREATE TABLE `sizes 'x\\y` (t TEXT, mb MEDIUMBLOB, lt LONGTEXT, v255 VARCHAR(255), v1025 VARCHAR(1025),"
            " i INT, v1024 VARCHAR(1024), b1025 VARBINARY(1025))");
        sql("CREATE TABLE defaults (none_nn INT NOT NULL, none_null INT NULL, s VARCHAR(5) DEFAULT 'abc',"
            " q VARCHAR(5) DEFAULT 'it''s', n INT DEFAULT 5, ts TIMESTAMP NULL DEFAULT current_timestamp())");
        sql("CREATE TABLE stamps (id INT PRIMARY KEY, `größe` TIMESTAMP NULL, `made at` TIMESTAMP NULL)");
        // The doubled backtick stands for one, so the column is named odd`col and has to be quoted
        // again in generated SQL.
        sql("CREATE TABLE people (id INT PRIMARY KEY, `full name` VARCHAR(20), `odd``col` INT, note TEXT)");
        sql("INSERT INTO people VALUES (1, 'Ann', 10, 'n'), (2, 'Bob', 20, 'm')");
        // long_text is declared for 2000 characters but holds one, which keeps its declared width
        // and its content width far apart.
        sql("CREATE TABLE wide (id INT PRIMARY KEY, long_text VARCHAR(2000), pic BLOB)");
        sql("INSERT INTO wide VALUES (1, 'x', NULL)");
    }

    void cleanupTestCase()
    {
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `tst sel 'q\\b`"));
    }

    // Each unit is kept through 1024 of it: 1048576 is still 1,024 KB, while 16777215 / 1048576 is
    // just under 16 and rounds to 16 MB. The last row is the largest value a quint32 can hold.
    void sizeText_data()
    {
        QTest::addColumn<quint32>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0u << "";
        QTest::newRow("255") << 255u << "255";
        QTest::newRow("1024") << 1024u << "1024";
        QTest::newRow("1025") << 1025u << "1 KB";
        QTest::newRow("TEXT") << 65535u << "64 KB";
        QTest::newRow("1 MiB") << 1048576u << "1,024 KB";
        QTest::newRow("half rounds up") << 1536u << "2 KB";
        QTest::newRow("MEDIUMBLOB") << 16777215u << "16 MB";
        QTest::newRow("LONGTEXT") << 4294967295u << "4 GB";
    }

    void sizeText()
    {
        QFETCH(quint32, n);
        QFETCH(QString, text);
        QCOMPARE(SizeText(n), text);
    }

    void listShowsTheColumns()
    {
        auto w = connectedTo(QStringLiteral("sizes 'x\\y"));
        TSelectFields_F d(w->connection(), w->query(), w->table());
        QCOMPARE(cells(d, 0), QStringList({"t", "mb", "lt", "v255", "v1025", "i", "v1024", "b1025"}));
        QCOMPARE(cells(d, 2), QStringList({"64 KB", "16 MB", "4 GB", "255", "1 KB", "", "1024", "1 KB"}));
        QVERIFY(!ctl<dac::Query>(&d, "MyQuery")->Active());
        QVERIFY(!ctl<QGroupBox>(&d, "GBQuery")->isEnabled());
        QVERIFY(ctl<QRadioButton>(&d, "RBFields")->isChecked());
    }

    void defaults()
    {
        auto w = connectedTo(QStringLiteral("defaults"));
        TSelectFields_F d(w->connection(), w->query(), w->table());
        // A column without a default and one whose default is NULL both show an empty cell; string
        // defaults appear without their quotes and with the doubled quote reduced to one.
        QCOMPARE(cells(d, 4), QStringList({"", "", "abc", "it's", "5", "current_timestamp()"}));
        QCOMPARE(cells(d, 3), QStringList({"NO", "YES", "YES", "YES", "YES", "YES"}));
    }

    void timestampEntries()
    {
        ScopedPrompter answers;
        auto w = connectedTo(QStringLiteral("stamps"));
        TSelectFields_F d(w->connection(), w->query(), w->table());
        d.show();
        QCOMPARE(ctl<QTableWidget>(&d, "ListView1")->item(0, 0)->checkState(), Qt::Checked);
        QCOMPARE(ctl<QTableWidget>(&d, "ListView1")->item(1, 0)->checkState(), Qt::Unchecked);
        QCOMPARE(ctl<QTableWidget>(&d, "ListView1")->item(1, 0)->foreground().color(), QColor(Qt::blue));
        // Filling and showing the list must not raise the message; only a later tick does.
        QCOMPARE(answers->boxes.size(), 0);

        ctl<QTableWidget>(&d, "ListView1")->item(1, 0)->setCheckState(Qt::Checked);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).title, QStringLiteral("Information"));
        // Only the ASCII letters of the name are raised, so ö and ß stay as they are.
        // QString::toUpper would turn the name into GRÖSSE and break this comparison.
        QCOMPARE(answers->boxes.at(0).text,
                 QStringLiteral("\"GRößE\" is timestamp field, we don't suggest to querying this field to customize traffic."));
        ctl<QTableWidget>(&d, "ListView1")->item(1, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(answers->boxes.size(), 1); // unticking says nothing

        ctl<QPushButton>(&d, "Btn_Check")->click();
        QCOMPARE(answers->boxes.size(), 3); // one message per timestamp entry
        QVERIFY(answers->boxes.at(2).text.startsWith(QStringLiteral("\"MADE AT\"")));

        ctl<QPushButton>(&d, "Btn_OK")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(w->query()->UpdateAllFields);
        // Even with every entry ticked the statement names the columns one by one, in list order,
        // and not as an asterisk.
        QCOMPARE(w->query()->SQL(), QStringLiteral("SELECT `id`, `größe`, `made at` FROM `stamps`"));
    }

    void okWithNothingChosenCancels()
    {
        auto w = connectedTo(QStringLiteral("people"));
        w->query()->SetSQL(QStringLiteral("SELECT 1"));
        // The query is opened first so that Active() can tell a result left alone from one that
        // was closed.
        w->query()->Execute();
        {
            TSelectFields_F d(w->connection(), w->query(), w->table());
            ctl<QPushButton>(&d, "Btn_UnCheck")->click();
            ctl<QPushButton>(&d, "Btn_OK")->click();
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE(w->query()->SQL(), QStringLiteral("SELECT 1")); // untouched
            QVERIFY(w->query()->Active());
        }
        TSelectFields_F d(w->connection(), w->query(), w->table());
        // The second half needs the query still open from the first. With the typed statement left
        // empty, OK also rejects, but here it clears the window's query.
        ctl<QRadioButton>(&d, "RBQuery")->click();
        ctl<QPushButton>(&d, "Btn_OK")->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(w->query()->SQL(), QString()); // emptied, and the result closed
        QVERIFY(!w->query()->Active());
    }

    void enterInTheEditorPressesOk()
    {
        auto w = connectedTo(QStringLiteral("people"));
        TSelectFields_F d(w->connection(), w->query(), w->table());
        // Without this the later check that the dialog is no longer visible would pass even if
        // Return did nothing.
        d.show();
        ctl<QRadioButton>(&d, "RBQuery")->click();
        QVERIFY(ctl<QGroupBox>(&d, "GBQuery")->isEnabled());
        QVERIFY(!ctl<QGroupBox>(&d, "GBFields")->isEnabled());
        ctl<QsciScintilla>(&d, "MemoSQL")->setText(QStringLiteral("SELECT id FROM people"));
        // The key must not reach the text as a line break: the SQL compared below is exactly what
        // was set.
        QTest::keyClick(ctl<QsciScintilla>(&d, "MemoSQL"), Qt::Key_Return);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
        QCOMPARE(w->query()->SQL(), QStringLiteral("SELECT id FROM people"));
        QVERIFY(!w->query()->UpdateAllFields);
    }

    void fieldSelectionModeInTheWindow()
    {
        ScopedPrompter answers;
        auto w = connectedTo(QString());
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        // The handler stands in for the user and has to be in place before the table is chosen.
        // Its cast is unchecked, so the field selection must be the only dialog opened on this
        // path.
        answers->onDialog = [](QDialog &dialog) {
            auto &d = static_cast<TSelectFields_F &>(dialog);
            // The id entry starts ticked, so everything is cleared before rows 1 and 2 are ticked;
            // id is row 0.
            ctl<QPushButton>(&d, "Btn_UnCheck")->click();
            ctl<QTableWidget>(&d, "ListView1")->item(1, 0)->setCheckState(Qt::Checked); // `full name`
            ctl<QTableWidget>(&d, "ListView1")->item(2, 0)->setCheckState(Qt::Checked); // `odd``col`
            ctl<QPushButton>(&d, "Btn_OK")->click();
            return d.result();
        };
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(w->query()->SQL(), QStringLiteral("SELECT `full name`, `odd``col` FROM `people`"));
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->ColumnCount(), 2);
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->index(1, 0).data().toString(), QStringLiteral("Bob"));

        // A typed statement that returns no rows just runs.
        answers->onDialog = [](QDialog &dialog) {
            auto &d = static_cast<TSelectFields_F &>(dialog);
            ctl<QRadioButton>(&d, "RBQuery")->click();
            ctl<QsciScintilla>(&d, "MemoSQL")->setText(QStringLiteral("UPDATE people SET `odd``col` = 99 WHERE id = 2"));
            ctl<QPushButton>(&d, "Btn_OK")->click();
            return d.result();
        };
        // Choosing the entry that is already current has to open the dialog again.
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        QCOMPARE(answers->boxes.size(), 0);
        QVERIFY(!w->query()->Active());
        // Read over the separate m_admin connection, so the 99 shows that the update reached the
        // server.
        QCOMPARE(value(QStringLiteral("SELECT `odd``col` FROM `tst sel 'q\\b`.people WHERE id = 2")),
                 QStringLiteral("99"));
    }

    void wideColumnsAreLimitedToTheScreen()
    {
        ScopedPrompter answers;
        auto w = connectedTo(QString());
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        answers->onDialog = [](QDialog &dialog) {
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("wide"));
        // On a screen 800 pixels wide, for example, the limit is 600.
        const int limit = QGuiApplication::primaryScreen()->geometry().width() - 200;
        // The large object gets no grid column; a text declared wider than the
        // screen opens as wide as what it holds (here its title), a number as its declared size.
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        QCOMPARE(grid->ColumnCount(), 2);
        QCOMPARE(grid->Column(1).title, QStringLiteral("long_text"));
        // Confirms the premise: unless the declared width exceeds the limit, the narrower width
        // checked next would prove nothing.
        QVERIFY(grid->DefaultWidth(1) > limit);
        QVERIFY(grid->Column(1).width < limit);
        QCOMPARE(grid->Column(1).width, grid->ContentWidth(1, 1));
        QCOMPARE(grid->columnWidth(1), grid->Column(1).width);
        QCOMPARE(grid->Column(0).width, grid->DefaultWidth(0));
    }

    void realDialogClosesWithCancel()
    {
        auto w = connectedTo(QString());
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        QString caption;
        // No ScopedPrompter here, so the dialog runs its own modal loop and choose returns only
        // after it closes; the answer must be arranged beforehand. If some other modal widget
        // appears, caption stays empty and the comparison fails.
        AnswerNextModal([&](QWidget *modal) {
            if (auto *d = qobject_cast<TSelectFields_F *>(modal)) {
                caption = d->windowTitle();
                ctl<QPushButton>(d, "Btn_Cancel")->click();
            }
        });
        choose(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        QCOMPARE(caption, QStringLiteral("Select Fields"));
        QVERIFY(!w->query()->Active());
        QCOMPARE(w->table()->TableName(), QStringLiteral("people")); // kept after a cancel
    }
};

DORVANE_TEST_MAIN(TestSelectFields)
#include "tst_selectfields.moc"
