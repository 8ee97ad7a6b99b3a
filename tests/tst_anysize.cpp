// A table too big to hold opens as a window onto the server, in the real
// window against the real server: the first rows at once, an estimate then the
// exact count, jumps anywhere, the server's sort and Find, exact edits, and
// another session's deletes, each step cancellable.
#include "WindowSupport.h"

#include "FaultProxy.h"

#include "app/MainForm_U.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/StatusBar.h"

#include <QScrollBar>
#include <QToolButton>

namespace {

const QString kDb = QStringLiteral("tst_anysize");
constexpr int kRows = 3'000'000;
const QString kColumns = QStringLiteral("id, name, city, at, amount");

// The rows of the big table, made by formula so that a test can put back what it removed.
QString rowsFrom(int first, int last)
{
    return QStringLiteral(
               "SELECT seq, CONCAT(ELT(1 + seq %% 8, 'Zoë', 'Ñandú', 'Ёлка', 'Ωμέγα', '東京', '😀 smile', 'Straße', "
               "'abaco'), ' ', seq %% 1000), IF(seq %% 7 = 0, NULL, CONCAT('Cádiz ', seq %% 97)), "
               "TIMESTAMP'2005-05-24 22:53:30' + INTERVAL seq SECOND, IF(seq %% 11 = 0, NULL, seq / 100), "
               "IF(seq %% 5 = 0, NULL, CONCAT('note ', seq)) FROM seq_%1_to_%2")
        .arg(first)
        .arg(last)
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// A record as the window shows it (its page read first), NULL as "NULL", cells joined with "|".
QString shownRow(dac::Query &q, int recNo)
{
    q.LoadRecords(recNo, recNo);
    QStringList cells;
    for (int f = 0; f < q.FieldCount(); ++f)
        cells << (q.CellIsNull(recNo, f) ? QStringLiteral("NULL") : q.CellText(recNo, f));
    return cells.join(u'|');
}

bool waitIdle(TMainForm_F &w, int ms = 60000)
{
    return QTest::qWaitFor([&] { return !w.connection()->Working(); }, ms);
}

QString countPanel(TMainForm_F &w)
{
    return ctl<TStatusBar>(&w, "StatusBar1")->panelText(1);
}

void clickNav(TMainForm_F &w, TDBNavigator::Button button)
{
    ctl<TDBNavigator>(&w, "DBNavig")->click(button);
}

} // namespace

class TestAnySize : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    // The server's row at a position of an order (1-based).
    QString serverRow(const QString &order, qint64 recNo, const QString &where = {})
    {
        return m_admin->rows(QStringLiteral("SELECT %1 FROM big %2 ORDER BY %3 LIMIT 1 OFFSET %4")
                                 .arg(kColumns, where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where, order)
                                 .arg(recNo - 1))
            .value(0);
    }

    QStringList hexRow(int id)
    {
        return m_admin->rows(QStringLiteral("SELECT HEX(id), HEX(name), HEX(city), HEX(at), HEX(amount), HEX(note) "
                                            "FROM big WHERE id = %1")
                                 .arg(id))
            .value(0)
            .split(u'|');
    }

    std::unique_ptr<TMainForm_F> openBig(bool counted = true)
    {
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("big"));
        if (counted)
            QTest::qWaitFor([&] { return w->query()->CountKnown(); }, 120000);
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(kDb));
        m_admin->exec(QStringLiteral("USE %1").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, "
                                     "city VARCHAR(40) NULL, at DATETIME NULL, amount DECIMAL(12,2) NULL, note TEXT "
                                     "NULL, KEY (name))"));
        for (int from = 1; from <= kRows; from += 500'000)
            m_admin->exec(QStringLiteral("INSERT INTO big ") + rowsFrom(from, from + 499'999));
        m_admin->exec(QStringLiteral("ANALYZE TABLE big"));
        m_admin->exec(QStringLiteral("CREATE TABLE small (id INT PRIMARY KEY, name VARCHAR(20))"));
        m_admin->exec(QStringLiteral("INSERT INTO small VALUES (1, 'one'), (2, 'two')"));
    }

    void cleanupTestCase()
    {
        if (m_admin)
            m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb));
    }

    // The first rows show at once with an estimate marked as one; the walk's exact count replaces it.
    void opensAtOnceThenCounts()
    {
        ScopedPrompter answers;
        auto w = openBig(false);
        dac::Query *q = w->query();
        QVERIFY(q->Windowed());
        QVERIFY(!q->CountKnown());
        QVERIFY2(countPanel(*w).startsWith(QStringLiteral("Records count : about ")), qPrintable(countPanel(*w)));
        QVERIFY2(answers->boxes.isEmpty(), "no question about memory for a table read a page at a time");
        for (int r : {1, 2, 40})
            QCOMPARE(shownRow(*q, r), serverRow(QStringLiteral("id"), r));
        QTRY_VERIFY_WITH_TIMEOUT(q->CountKnown(), 120000);
        QCOMPARE(q->RecordCount(), kRows);
        QCOMPARE(countPanel(*w), QStringLiteral("Records count : ") + QLocale().toString(kRows));
        // The grid shows a span of the records; its scroll bar spans them all.
        auto *bar = ctl<QScrollBar>(ctl<TDBGrid>(w, "KoGrid"), "KoGridScroll");
        QTRY_COMPARE(bar->maximum() + bar->pageStep(), kRows);
        // A small table is still held whole.
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("small"));
        QVERIFY(!q->Windowed());
        QCOMPARE(q->RecordCount(), 2);
    }

    // Last, a record number and the scroll bar go there and show the server's rows.
    void jumpsShowTheServersRows()
    {
        ScopedPrompter answers;
        auto w = openBig();
        dac::Query *q = w->query();
        QVERIFY(q->CountKnown());
        clickNav(*w, TDBNavigator::nbLast);
        QCOMPARE(q->RecNo(), kRows);
        QCOMPARE(shownRow(*q, kRows), serverRow(QStringLiteral("id"), kRows));
        for (int recNo : {kRows / 2, 1'234'567, 257, 256}) {
            q->SetRecNo(recNo);
            QCOMPARE(q->RecNo(), recNo);
            QCOMPARE(shownRow(*q, recNo), serverRow(QStringLiteral("id"), recNo));
            QCOMPARE(q->FieldByName(QStringLiteral("id"))->AsString(), QString::number(recNo));
        }
        // The scroll bar spans every record: dragged, the rows painted there are read and shown.
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        QScrollBar *bar = ctl<QScrollBar>(grid, "KoGridScroll");
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(bar->maximum() > kRows - 100);
        bar->setValue(int(bar->maximum() * 0.7));
        const int top = grid->gridModel()->recNoOf(grid->rowAt(0));
        QCOMPARE(top, bar->value() + 1);
        QTRY_VERIFY_WITH_TIMEOUT(q->RecordLoaded(top), 10000);
        QCOMPARE(grid->model()->index(grid->rowAt(0), 0).data().toString(), QString::number(top));
        QCOMPARE(shownRow(*q, top), serverRow(QStringLiteral("id"), top));
        // Memory stays bounded: the map and a few pages, not the table.
        QVERIFY2(q->WindowHeldBytes() < 64u << 20, qPrintable(QString::number(q->WindowHeldBytes())));
    }

    // A title click sorts on the server, the key deciding between equal values,
    // and pages follow that order to the last record; an unindexed column with
    // NULLs as well.
    void sortsInTheServersOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("descending");
        QTest::newRow("indexed text") << 1 << "name" << false;
        QTest::newRow("unindexed text with NULLs") << 2 << "city" << false;
        QTest::newRow("unindexed, descending, NULLs last") << 2 << "city" << true;
    }
    void sortsInTheServersOrder()
    {
        QFETCH(int, column);
        QFETCH(QString, name);
        QFETCH(bool, descending);
        ScopedPrompter answers;
        auto w = openBig();
        dac::Query *q = w->query();
        QVERIFY(q->CountKnown());
        if (descending)
            q->SetIndexFieldNames(name + QStringLiteral(" DESC"));
        else
            Q_EMIT ctl<TDBGrid>(w, "KoGrid")->TitleClicked(column);
        QVERIFY(waitIdle(*w));
        // The key decides between equal values, going up as it does in a sort held in memory.
        const QString order = name + (descending ? QStringLiteral(" DESC, id") : QStringLiteral(", id"));
        for (int r : {1, 2, 300})
            QCOMPARE(shownRow(*q, r), serverRow(order, r));
        clickNav(*w, TDBNavigator::nbLast);
        QCOMPARE(q->RecordCount(), kRows);
        QCOMPARE(shownRow(*q, kRows), serverRow(order, kRows));
        for (int recNo : {kRows / 7, kRows / 2 + 1}) {
            q->SetRecNo(recNo);
            QCOMPARE(shownRow(*q, recNo), serverRow(order, recNo));
        }
    }

    // Find keeps what the server's LIKE finds, case aside as the collation says, and counts it.
    void findKeepsWhatLikeFinds()
    {
        ScopedPrompter answers;
        auto w = openBig();
        dac::Query *q = w->query();
        QVERIFY(q->CountKnown());
        auto *find = ctl<QLineEdit>(w, "EditFind");
        find->setFocus();
        TypeText(find, QStringLiteral("ёлка 12"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->connection()->Working() && q->FilterText() == u"ёлка 12", 60000);
        const QString where = QStringLiteral("name LIKE '%ёлка 12%'");
        const int matches = m_admin->value(QStringLiteral("SELECT COUNT(*) FROM big WHERE ") + where).toInt();
        QVERIFY(matches > 256); // more than a page, so that the count comes from the walk
        QTRY_VERIFY_WITH_TIMEOUT(q->CountKnown(), 60000);
        QCOMPARE(q->RecordCount(), matches);
        QCOMPARE(shownRow(*q, 1), serverRow(QStringLiteral("id"), 1, where));
        clickNav(*w, TDBNavigator::nbLast);
        QCOMPARE(shownRow(*q, matches), serverRow(QStringLiteral("id"), matches, where));
        // Cleared, every record shows again.
        find->clear();
        QTRY_VERIFY_WITH_TIMEOUT(!w->connection()->Working() && q->FilterText().isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(q->CountKnown(), 120000);
        QCOMPARE(q->RecordCount(), kRows);
    }

    // An edit in the middle writes the typed column only; an insert is saved and
    // stays where it shows; a delete removes the row the record names.
    void editsAreExact()
    {
        ScopedPrompter answers;
        auto w = openBig();
        dac::Query *q = w->query();
        QVERIFY(q->CountKnown());
        const int recNo = 1'500'003;
        q->SetRecNo(recNo);
        const QStringList before = hexRow(recNo);
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        TypeIntoCell(*w, grid->gridModel()->rowOf(recNo), 2, QStringLiteral("Łódź"));
        clickNav(*w, TDBNavigator::nbPost);
        const QStringList after = hexRow(recNo);
        QCOMPARE(after.size(), 6);
        for (int c = 0; c < 6; ++c)
            if (c != 2)
                QCOMPARE(after[c], before[c]);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT city FROM big WHERE id = %1").arg(recNo)),
                 QStringLiteral("Łódź").toUtf8());
        QCOMPARE(q->RecNo(), recNo);

        clickNav(*w, TDBNavigator::nbInsert);
        q->FieldByName(QStringLiteral("id"))->SetAsString(QString::number(kRows + 5));
        q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("Ωμέγα new"));
        clickNav(*w, TDBNavigator::nbPost);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT name FROM big WHERE id = %1").arg(kRows + 5)),
                 QStringLiteral("Ωμέγα new").toUtf8());
        QCOMPARE(q->RecNo(), recNo);
        QCOMPARE(q->RecordCount(), kRows + 1);
        QCOMPARE(q->CellText(recNo + 1, 0), QString::number(recNo));

        answers->answers.push_back(QMessageBox::Ok);
        clickNav(*w, TDBNavigator::nbDelete);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT COUNT(*) FROM big WHERE id = %1").arg(kRows + 5)), "0");
        QCOMPARE(q->RecordCount(), kRows);
        QCOMPARE(q->FieldByName(QStringLiteral("id"))->AsString(), QString::number(recNo));
        m_admin->exec(QStringLiteral("UPDATE big SET city = IF('%1' = 'NULL', NULL, UNHEX('%1')) WHERE id = %2")
                          .arg(before[2])
                          .arg(recNo));
    }

    // Rows another session deleted are skipped when their page is read, and the count follows.
    void othersDeletingRowsAreSkipped()
    {
        ScopedPrompter answers;
        auto w = openBig();
        dac::Query *q = w->query();
        QVERIFY(q->CountKnown());
        m_admin->exec(QStringLiteral("DELETE FROM big WHERE id BETWEEN 2000001 AND 2000100"));
        const auto restore = qScopeGuard([&] { m_admin->exec(QStringLiteral("INSERT INTO big ") + rowsFrom(2000001, 2000100)); });
        q->SetRecNo(2'000'000);
        QCOMPARE(q->FieldByName(QStringLiteral("id"))->AsString(), QStringLiteral("2000000"));
        QCOMPARE(q->CellText(2'000'001, 0), QStringLiteral("2000101"));
        QCOMPARE(q->RecordCount(), kRows - 100);
        clickNav(*w, TDBNavigator::nbLast);
        QCOMPARE(q->FieldByName(QStringLiteral("id"))->AsString(), QString::number(kRows));
        QCOMPARE(q->RecNo(), kRows - 100);
    }

    // Cancel at each step leaves the window as it was.
    void cancelAtEachStep_data()
    {
        QTest::addColumn<QString>("step");
        for (const char *s : {"open", "jump", "sort", "find"})
            QTest::newRow(s) << s;
    }
    void cancelAtEachStep()
    {
        QFETCH(QString, step);
        const TestServer server = TestServer::fromEnvironment();
        FaultProxy proxy(server.host, server.port);
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb, proxy.port());
        dac::Query *q = w->query();
        const QByteArray page = "SELECT `id`, `name`";
        if (step != u"open") {
            ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("big"));
            QTRY_VERIFY_WITH_TIMEOUT(q->CountKnown(), 120000);
        }
        proxy.delayReplyTo(page, 3000);
        WhenProgress cancel(*w, always, [&] {
            QTest::mouseClick(ctl<QPushButton>(cancel.window(), "ButtonCancelStatement"), Qt::LeftButton);
        });
        if (step == u"open") {
            ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("big"));
            QVERIFY(cancel.acted());
            QVERIFY(!q->Active());
            QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 0);
            return;
        }
        if (step == u"jump")
            clickNav(*w, TDBNavigator::nbLast);
        else if (step == u"sort")
            Q_EMIT ctl<TDBGrid>(w, "KoGrid")->TitleClicked(2);
        else
            TypeText(ctl<QLineEdit>(w, "EditFind"), QStringLiteral("x"));
        QVERIFY(QTest::qWaitFor([&] { return cancel.acted() && !w->connection()->Working(); }, 30000));
        QVERIFY(q->Active());
        QCOMPARE(q->RecNo(), 1);
        QCOMPARE(q->RecordCount(), kRows);
        QCOMPARE(shownRow(*q, 2), serverRow(QStringLiteral("id"), 2));
        QVERIFY(q->IndexFieldNames().isEmpty());
    }

    // Counting can be stopped: the estimate stays, marked as one, and a jump past
    // the records mapped takes the walk up again.
    void countingCanBeStopped()
    {
        ScopedPrompter answers;
        auto w = openBig(false);
        dac::Query *q = w->query();
        QVERIFY(q->Counting());
        auto *panel = ctl<QLabel>(ctl<TStatusBar>(w, "StatusBar1"), "Panel1");
        QVERIFY(panel->toolTip().contains(QStringLiteral("Double-click to stop")));
        QTest::mouseDClick(panel, Qt::LeftButton);
        QVERIFY(!q->Counting());
        QVERIFY(!q->CountKnown());
        QTest::qWait(300);
        QVERIFY(!q->CountKnown());
        QVERIFY(countPanel(*w).startsWith(QStringLiteral("Records count : about ")));
        clickNav(*w, TDBNavigator::nbLast);
        QVERIFY(q->CountKnown());
        QCOMPARE(q->RecNo(), kRows);
        QCOMPARE(shownRow(*q, kRows), serverRow(QStringLiteral("id"), kRows));
    }
};

QTEST_MAIN(TestAnySize)
#include "tst_anysize.moc"
