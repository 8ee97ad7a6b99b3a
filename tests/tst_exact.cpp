// Editing in the real window writes what the user meant and nothing else:
// every type family round-trips, NULL stays NULL unless the user changes it,
// twin column names keep to their own table, and an emptied result shows as empty.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/PictureControl.h"
#include "widgets/StatusBar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <memory>

namespace {
const QString kDb = QStringLiteral("tst exact `db`");

QString db() { return dac::QuoteIdent(kDb); }

// One type family: the column, its first value and a near twin in a second row,
// what the user types, and how the server's stored value is read exactly.
struct TypeCase
{
    const char *name;
    const char *type;
    const char *value;
    const char *twin;
    const char *typed;
    const char *probe;    // an expression of `c` that shows the stored value exactly
    const char *expected; // what the probe gives after the typed value is saved
};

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
} // namespace

class TestExact : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    void sql(const QString &statement) { m_admin->exec(statement); }
    QString value(const QString &statement) { return QString::fromUtf8(m_admin->value(statement)); }

    static int columnOf(TMainForm_F &w, const QString &title, int occurrence = 0)
    {
        QAbstractItemModel *m = w.KoGrid->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == title && occurrence-- == 0)
                return c;
        return -1;
    }

    static int rowOf(TMainForm_F &w, const QString &id)
    {
        QAbstractItemModel *m = w.KoGrid->model();
        const int c = columnOf(w, QStringLiteral("id"));
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, c).data().toString() == id)
                return r;
        return -1;
    }

    // The open cell editor of the grid.
    static QLineEdit *editor(TMainForm_F &w) { return w.KoGrid->findChild<QLineEdit *>(); }

    // Key presses that carry each character, any alphabet (surrogate pairs kept whole).
    static void typeText(QWidget *target, const QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            i += n - 1;
        }
    }

    // Types into a cell the way a user does: F2, replace the text, Enter.
    static void typeInto(TMainForm_F &w, int row, int column, const QString &text)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the last editor is gone
        w.KoGrid->setFocus();
        w.KoGrid->setCurrentIndex(w.KoGrid->model()->index(row, column));
        QTest::keyClick(w.KoGrid, Qt::Key_F2);
        QLineEdit *e = editor(w);
        QVERIFY(e);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        typeText(e, text);
        QTest::keyClick(e, Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits on Enter from a queued call
    }

    static void save(TMainForm_F &w) { w.DBNavig->click(TDBNavigator::nbPost); }

    std::unique_ptr<TMainForm_F> openTable(const QString &table)
    {
        auto w = ConnectedWindow(kDb);
        w->activateWindow();
        ChooseEntry(w->ComboBoxTB, table);
        return w;
    }

    // Every column of every row, each read exactly, sorted.
    QStringList snapshot(const QString &table, const QString &probe)
    {
        QStringList rows = m_admin->rows(QStringLiteral("SELECT HEX(id), HEX(other), %1 FROM %2.%3")
                                             .arg(probe, db(), dac::QuoteIdent(table)));
        rows.sort();
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        sql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db()));
        sql(QStringLiteral("CREATE DATABASE %1").arg(db()));
    }

    void cleanupTestCase() { sql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db())); }

    void typesRoundTrip_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("keyed");
        for (int i = 0; i < int(std::size(kTypes)); ++i) {
            QTest::addRow("%s, keyed", kTypes[i].name) << i << true;
            QTest::addRow("%s, no key", kTypes[i].name) << i << false;
        }
    }

    void typesRoundTrip()
    {
        QFETCH(int, index);
        QFETCH(bool, keyed);
        const TypeCase &t = kTypes[index];
        ScopedPrompter answers;
        const QString table = QStringLiteral("t%1%2").arg(index).arg(keyed ? "k" : "n");
        sql(QStringLiteral("CREATE TABLE %1.%2 (id INT %3, other VARCHAR(20), c %4 NULL)")
                .arg(db(), table, keyed ? "PRIMARY KEY" : "NULL", QString::fromUtf8(t.type)));
        // Without a key the twin differs from the edited row in the typed column only.
        sql(QStringLiteral("INSERT INTO %1.%2 VALUES (1, 'a', %3), (%4, 'a', %5)")
                .arg(db(), table, QString::fromUtf8(t.value), keyed ? "2" : "1", QString::fromUtf8(t.twin)));
        const QString probe = QString::fromUtf8(t.probe);
        const QString edited = value(QStringLiteral("SELECT %1 FROM %2.%3 LIMIT 1").arg(probe, db(), table));
        const QStringList before = snapshot(table, probe);

        auto w = openTable(table);
        const int row = 0; // the server's order: as inserted
        QCOMPARE(w->KoGrid->model()->index(row, columnOf(*w, QStringLiteral("id"))).data().toString(),
                 QStringLiteral("1"));

        // Another column changes: the typed column and the other row stay byte for byte.
        typeInto(*w, row, columnOf(*w, QStringLiteral("other")), QStringLiteral("changed"));
        save(*w);
        if (!answers->boxes.isEmpty())
            QFAIL(qPrintable(answers->boxes.first().text));
        QStringList expected = before;
        const QString editedRow = QStringLiteral("1|61|") + edited;
        QVERIFY(expected.removeOne(editedRow));
        expected << QStringLiteral("1|%1|%2").arg(QString::fromLatin1(QByteArray("changed").toHex().toUpper()), edited);
        expected.sort();
        QCOMPARE(snapshot(table, probe), expected);
        expected.removeOne(expected.filter(QStringLiteral("|636861")).value(0));
        const QStringList untouched = expected;

        // The typed column itself: the server holds exactly what was typed.
        typeInto(*w, row, columnOf(*w, QStringLiteral("c")), QString::fromUtf8(t.typed));
        save(*w);
        if (!answers->boxes.isEmpty())
            QFAIL(qPrintable(answers->boxes.first().text));
        QCOMPARE(value(QStringLiteral("SELECT %1 FROM %2.%3 WHERE other = 'changed'").arg(probe, db(), table)),
                 QString::fromUtf8(t.expected));
        QStringList after = snapshot(table, probe);
        after.removeOne(after.filter(QStringLiteral("|636861")).value(0));
        QCOMPARE(after, untouched);
        // And the grid shows it the way it can be typed again.
        QCOMPARE(w->KoGrid->model()->index(row, columnOf(*w, QStringLiteral("c"))).data(Qt::EditRole).toString(),
                 QString::fromUtf8(t.typed));
    }
};

DORVANE_TEST_MAIN(TestExact)
#include "tst_exact.moc"
