// Work is the only door to the session: input that comes while the server is
// asked is kept out (clicks) or kept for later (typed keys), an open tells the
// grid once, a cancelled Refresh strands nobody, and Refresh reads the table's
// columns as they are now.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/StatementProgress.h"

#include "FaultProxy.h"

#include <memory>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

namespace {

const QString kDb = QStringLiteral("tst door");

QString table(const QString &name) { return dac::QuoteIdent(kDb) + u'.' + dac::QuoteIdent(name); }

// The ids the grid shows, in its order.
QStringList gridIds(dac::Query &q)
{
    QStringList ids;
    for (int r = 1; r <= q.RecordCount(); ++r)
        ids << q.CellText(r, 0);
    return ids;
}

bool waitIdle(TMainForm_F &w, int ms = 20000)
{
    return QTest::qWaitFor([&] { return !w.connection()->Working(); }, ms);
}

} // namespace

class TestDoor : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>(QStringLiteral("mysql"));
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(dac::QuoteIdent(kDb)));
        m_admin->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(dac::QuoteIdent(kDb)));
        m_admin->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, name VARCHAR(40), note TEXT)")
                          .arg(table("people")));
        m_admin->exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'Zoë', 'a'), (2, 'ábaco', NULL), (3, 'Ёлка', 'c')")
                          .arg(table("people")));
        // Enough rows that getting Find ready takes a while; every 50th holds "cadiz".
        m_admin->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, city VARCHAR(40), word VARCHAR(40))")
                          .arg(table("many")));
        m_admin->exec(QStringLiteral("INSERT INTO %1 SELECT seq, IF(seq %% 50 = 0, CONCAT('Cádiz ', seq), "
                                     "CONCAT('Sevilla ', seq)), CONCAT('Ñandú ', seq %% 977) FROM seq_1_to_200000 AS s")
                          .arg(table("many"))
                          .replace(QStringLiteral("%%"), QStringLiteral("%")));
    }

    void cleanupTestCase()
    {
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(dac::QuoteIdent(kDb)));
    }

    void choosingTableResetsGridOnce()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        // From no table, and from another table to this one.
        for (const QString &first : {QString(), QStringLiteral("many")}) {
            if (!first.isEmpty())
                ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), first);
            QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
            QSignalSpy opens(w->query(), &dac::Query::AfterOpen);
            ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
            QCOMPARE(resets.count(), 1);
            QCOMPARE(opens.count(), 1);
            QCOMPARE(gridIds(*w->query()), QStringList({"1", "2", "3"}));
            // The large column stays out of the grid, as before.
            QCOMPARE(w->query()->GetFieldNames(), QStringList({"id", "name"}));
        }
        // Field selection: the dialog's statement replaces what shows, with one reset too.
        QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
        QSignalSpy opens(w->query(), &dac::Query::AfterOpen);
        OpenWithStatement(*w, answers, QStringLiteral("many"), QStringLiteral("SELECT id, city FROM many WHERE id < 4"));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(opens.count(), 1);
        QCOMPARE(gridIds(*w->query()), QStringList({"1", "2", "3"}));
        QCOMPARE(grid->model()->columnCount(), 2);
        QVERIFY(answers->boxes.isEmpty());
    }

    // The widths are measured when a result opens; a sort that brings a long
    // value to the top does not measure them again.
    void widthsMeasuredOncePerOpen()
    {
        m_admin->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, name VARCHAR(80))").arg(table("widths")));
        m_admin->exec(QStringLiteral("INSERT INTO %1 SELECT seq, CONCAT('z', seq %% 10) FROM seq_1_to_299 AS s")
                          .arg(table("widths"))
                          .replace(QStringLiteral("%%"), QStringLiteral("%")));
        m_admin->exec(QStringLiteral("INSERT INTO %1 VALUES (300, CONCAT('a', REPEAT('long value ', 6)))")
                          .arg(table("widths")));
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("widths"));
        TDBGrid *grid = ctl<TDBGrid>(w, "KoGrid");
        const int opened = grid->columnWidth(1);
        Q_EMIT grid->TitleClicked(1);
        QVERIFY(waitIdle(*w));
        QCOMPARE(w->query()->CellText(1, 0), QStringLiteral("300"));
        QCOMPARE(grid->columnWidth(1), opened);
        m_admin->exec(QStringLiteral("DROP TABLE %1").arg(table("widths")));
    }

    void refreshReadsColumnsAddedOnServer()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        m_admin->exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN born DATE NULL, ADD COLUMN photo BLOB")
                          .arg(table("people")));
        m_admin->exec(QStringLiteral("UPDATE %1 SET born = '1990-02-03' WHERE id = 2").arg(table("people")));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QVERIFY(waitIdle(*w));
        m_admin->exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN born, DROP COLUMN photo").arg(table("people")));
        QCOMPARE(w->query()->GetFieldNames(), QStringList({"id", "name", "born"}));
        QCOMPARE(w->query()->CellText(2, 2), QStringLiteral("1990-02-03"));
        QVERIFY(answers->boxes.isEmpty());
    }

    void cancelledRefreshThenF5ShowsRows()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        auto *navigator = ctl<TDBNavigator>(w, "DBNavig");
        // Another session holds the table: the refresh waits until cancelled.
        RawDb holder(kDb);
        holder.exec(QStringLiteral("LOCK TABLES people WRITE"));
        QTimer esc;
        QObject::connect(&esc, &QTimer::timeout, [&] {
            auto *progress = w->findChild<TStatementProgress *>(QStringLiteral("StatementProgress"));
            if (progress && progress->isVisible()) {
                esc.stop();
                QTest::keyClick(progress, Qt::Key_Escape);
            }
        });
        esc.start(50);
        navigator->click(TDBNavigator::nbRefresh);
        QVERIFY(waitIdle(*w));
        holder.exec(QStringLiteral("UNLOCK TABLES"));
        auto *refresh = navigator->findChild<QToolButton *>(QStringLiteral("NavRefresh"));
        QVERIFY(refresh);
        QVERIFY2(refresh->isEnabled(), "Refresh stays enabled after a cancelled refresh");
        // F5, as a user presses it: the key clicks Refresh, which answers a moment later.
        w->activateWindow();
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(ctl<TDBGrid>(w, "KoGrid"), Qt::Key_F5);
        QVERIFY(QTest::qWaitFor([&] { return w->query()->Active() && !w->connection()->Working(); }, 20000));
        QCOMPARE(gridIds(*w->query()), QStringList({"1", "2", "3"}));
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 3);
    }

    void clickDuringSortIsKeptOut()
    {
        const TestServer server = TestServer::fromEnvironment();
        FaultProxy proxy(server.host, server.port);
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb, proxy.port());
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        auto *insert = ctl<TDBNavigator>(w, "DBNavig")->findChild<QToolButton *>(QStringLiteral("NavInsert"));
        QVERIFY(insert);
        // Comes while the sort asks the server for the column's collation, its answer held back.
        proxy.delayReplyTo("SELECT CHARACTER_SET_NAME", 1000);
        auto clicked = std::make_shared<bool>(false);
        QTimer meanwhile;
        QObject::connect(&meanwhile, &QTimer::timeout, [&, clicked] {
            if (!w->connection()->Waiting())
                return;
            meanwhile.stop();
            *clicked = true;
            QTest::mouseClick(insert, Qt::LeftButton);
        });
        meanwhile.start(10);
        Q_EMIT ctl<TDBGrid>(w, "KoGrid")->TitleClicked(1);
        QVERIFY(waitIdle(*w));
        meanwhile.stop();
        QVERIFY(*clicked);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        // In the column's collation: á before Z before Ё, and no row invented.
        QCOMPARE(gridIds(*w->query()), QStringList({"2", "1", "3"}));
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id FROM %1 ORDER BY name").arg(table("people"))),
                 QStringList({"2", "1", "3"}));
    }

    // The server's answer held back while a sort, Find's preparation or a Refresh
    // waits for it; meanwhile Insert and Next are clicked and keys typed into Find.
    void inputWhileAnswerIsHeld_data()
    {
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QString>("start");
        QTest::newRow("sort") << QByteArray("SELECT CHARACTER_SET_NAME") << QStringLiteral("sort");
        QTest::newRow("Find getting ready") << QByteArray("SELECT CHARACTER_SET_NAME") << QStringLiteral("find");
        QTest::newRow("refresh") << QByteArray("SELECT * FROM") << QStringLiteral("refresh");
    }

    void inputWhileAnswerIsHeld()
    {
        QFETCH(QByteArray, held);
        QFETCH(QString, start);
        const TestServer server = TestServer::fromEnvironment();
        FaultProxy proxy(server.host, server.port);
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb, proxy.port());
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
        QVERIFY(w->query()->Active());
        auto *navigator = ctl<TDBNavigator>(w, "DBNavig");
        auto *find = ctl<QLineEdit>(w, "EditFind");
        const int before = m_admin->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table("people"))).toInt();

        proxy.delayReplyTo(held, 1500);
        bool acted = false;
        // Once the work waits: a click on Insert and on Next, and keys into Find.
        QTimer meanwhile;
        QObject::connect(&meanwhile, &QTimer::timeout, [&] {
            if (!w->connection()->Waiting())
                return;
            meanwhile.stop();
            acted = true;
            QTest::mouseClick(navigator->findChild<QToolButton *>(QStringLiteral("NavInsert")), Qt::LeftButton);
            QTest::mouseClick(navigator->findChild<QToolButton *>(QStringLiteral("NavNext")), Qt::LeftButton);
            for (const QChar c : QStringLiteral("zo"))
                QCoreApplication::postEvent(find, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(c)));
        });
        meanwhile.start(20);
        if (start == u"sort") {
            find->setFocus();
            Q_EMIT ctl<TDBGrid>(w, "KoGrid")->TitleClicked(1);
        } else if (start == u"find") {
            ctl<TDBGrid>(w, "KoGrid")->setFocus();
            find->setFocus(); // getting ready starts when the field takes the focus
        } else {
            find->setFocus();
            navigator->click(TDBNavigator::nbRefresh);
        }
        QVERIFY(QTest::qWaitFor([&] { return acted && find->text() == u"zo" && !w->connection()->Working(); },
                                20000));
        QVERIFY(waitIdle(*w));
        QCOMPARE(proxy.firedCount(), 1);
        // Nothing inserted or moved by the clicks; the keys made the filter.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table("people"))).toInt(), before);
        QCOMPARE(w->query()->FilterText(), QStringLiteral("zo"));
        QStringList shown = gridIds(*w->query());
        shown.sort();
        QCOMPARE(shown, m_admin->rows(QStringLiteral("SELECT id FROM %1 WHERE name LIKE '%zo%' OR id LIKE '%zo%' "
                                                     "ORDER BY id").arg(table("people"))));
        QVERIFY(answers->boxes.isEmpty());
    }

    void keysTypedWhileFindPreparesArriveWhole()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("many"));
        auto *find = ctl<QLineEdit>(w, "EditFind");
        find->setFocus();
        // All at once, as a fast typist's keys wait in the queue while the first
        // key's work runs.
        for (const QChar c : QStringLiteral("cadiz 1"))
            QCoreApplication::postEvent(find, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(c)));
        QVERIFY(QTest::qWaitFor([&] { return find->text() == u"cadiz 1" && !w->connection()->Working(); }, 60000));
        QVERIFY(waitIdle(*w));
        QCOMPARE(w->query()->FilterText(), QStringLiteral("cadiz 1"));
        const QByteArray expected = m_admin->value(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE city LIKE '%cadiz 1%' OR word LIKE '%cadiz 1%' "
                           "OR id LIKE '%cadiz 1%'").arg(table("many")));
        QCOMPARE(QByteArray::number(w->query()->RecordCount()), expected);
        QVERIFY(w->query()->RecordCount() > 0);
    }
};

DORVANE_TEST_MAIN(TestDoor)
#include "tst_door.moc"
