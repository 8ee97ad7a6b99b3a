// Faults on the wire, injected by a proxy between the window and the server:
// a read cut short is never shown as the whole table, a write whose reply was
// lost is never sent twice, and a server that stops answering ends in the
// lost-connection path instead of a frozen window.
#include "FaultProxy.h"
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/StatusBar.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QProcess>
#include <QScopeGuard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {
const QString kDb = QStringLiteral("tst_wire");
// Has to be large enough that the reply to reading the table runs past the point where
// fetchCutShort cuts it. The names alone take at least 14 bytes each in UTF-8, so 20000 rows carry
// 280,000 bytes or more, well over the 150000 given there.
constexpr int kBigRows = 20000;
} // namespace

// A test usually connects the real window through m_proxy, arms one fault, acts as the user would
// and then checks two sides: what the window says and still holds, and what the server has stored.
// The second side is read through m_admin or another session of its own, which an armed fault
// cannot touch and which sees only committed data. init() rebuilds the small tables before each
// test function and data row, so the tests there do not depend on one another's rows.
class TestWire : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;
    // Tests that need another target replace this proxy and put back one for the test server
    // through a scope guard. The window holds the port of the proxy it connected to, so the proxy
    // has to outlive that window.
    std::unique_ptr<FaultProxy> m_proxy;
    // Taken in init(), so a test checks the difference: with 3 faults fired earlier, one more
    // makes 4 - 3 = 1. Tests that install a proxy of their own compare firedCount() with 1
    // directly, because the new one starts counting from zero.
    int m_firedBefore = 0; // the proxy counts over the whole run

    QString value(const QString &statement) { return QString::fromUtf8(m_admin->value(statement)); }

    // Another private server with the same account: the node a balancer moves on
    // to, or a server that dies and comes back.
    struct Second
    {
        QString dir;
        // Zero means that the second server has not been started. secondServer() starts it on that
        // sign, and cleanupTestCase() stops it only when this is set.
        int port = 0;
    } m_second;

    // Runs the server script to its end and gives back what it printed, without surrounding white
    // space. A script that cannot start, takes longer than two minutes or exits with an error
    // aborts the whole run through qFatal, so callers need not check for failure.
    static QString dbserver(const QStringList &args)
    {
        const TestServer s = TestServer::fromEnvironment();
        QProcess p;
        // Setting a process environment replaces the inherited one, so the two variables are added
        // to a copy of the system's. Otherwise the script would lose PATH and the rest.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DORVANE_DB_USER"), s.user);
        env.insert(QStringLiteral("DORVANE_DB_PASSWORD"), s.password);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(DORVANE_DBSERVER), args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            qFatal("dbserver %s failed: %s", qPrintable(args.join(u' ')), p.readAllStandardError().constData());
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Started at the first call and kept for the rest of the run, since starting a server is slow.
    // The database is dropped and made again at each call, so a test finds it empty and has to
    // create its own tables.
    const Second &secondServer()
    {
        if (!m_second.port) {
            m_second.dir = qEnvironmentVariable("DORVANE_TEST_DB_DIR") + QStringLiteral("-second");
            // Stopped before its directory is removed, as a server left over from an earlier run
            // could still be using the files.
            dbserver({"stop", m_second.dir});
            QDir(m_second.dir).removeRecursively();
            // The port is the last line the script prints. dbserver() has already trimmed the
            // output, so a closing line break does not leave an empty last part, which toInt()
            // would turn into 0, the sign for not started.
            m_second.port = dbserver({"start", m_second.dir, "0"}).split(u'\n').last().toInt();
        }
        RawDb b({}, m_second.port);
        b.exec(QStringLiteral("DROP DATABASE IF EXISTS tst_wire"));
        b.exec(QStringLiteral("CREATE DATABASE tst_wire"));
        return m_second;
    }

    // The window connected through the proxy, the database chosen.
    std::unique_ptr<TMainForm_F> connectThroughProxy(int readWriteTimeout = dac::Connection::kDefaultReadWriteTimeout,
                                                     const QStringList &optionFiles = {}, bool chooseDatabase = true)
    {
        const TestServer s = TestServer::fromEnvironment();
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        // The timeout and the option files go in before the click on BitBtnImport below, because
        // that click makes the connection they apply to.
        w->connection()->ReadWriteTimeout = readWriteTimeout;
        w->connection()->OptionFiles = optionFiles; // the machine's own files stay out of the test
        ctl<QLineEdit>(w, "EditHost")->setText(QStringLiteral("127.0.0.1"));
        ctl<QLineEdit>(w, "EditUsername")->setText(s.user);
        ctl<QLineEdit>(w, "EditPassword")->setText(s.password);
        // The proxy's port and not the server's: this is what puts the proxy on the path of
        // everything the window sends and receives.
        ctl<QLineEdit>(w, "EditPort")->setText(QString::number(m_proxy->port()));
        QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton);
        // Tests that expect the login to be refused pass false, since there is then no list of
        // databases to choose from.
        if (chooseDatabase)
            ChooseEntry(ctl<QComboBox>(w, "ComboBoxDB"), kDb);
        return w;
    }

    // An option file with the given lines, kept for the test's life.
    static QString optionFile(QTemporaryDir &dir, const QString &name, const QString &text)
    {
        const QString path = dir.filePath(name);
        // The name may hold a folder: for "conf.d/a.cnf" the folder conf.d has to exist first,
        // because opening a file for writing does not create it.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
        return path;
    }

    // A session of the data layer straight to the test server, with these option files.
    static std::unique_ptr<dac::Connection> openDirect(const QStringList &optionFiles)
    {
        // Uses the server's own host and port, so the encryption that the server offers can be
        // reached. Through the proxy a session ends up unencrypted, as sessionEncryptionIsShown()
        // checks.
        const TestServer s = TestServer::fromEnvironment();
        auto c = std::make_unique<dac::Connection>();
        c->OptionFiles = optionFiles;
        c->Server = s.host;
        c->Port = s.port;
        c->Username = s.user;
        c->Password = s.password;
        c->Open();
        return c;
    }

    // Leaves the last argument of TypeIntoCell at its default. Tests that need the record still
    // unsaved after typing call TypeIntoCell themselves with false.
    static void typeInto(TMainForm_F &w, int row, int column, const QString &text)
    {
        TypeIntoCell(w, row, column, text);
    }

    // How the user goes on after the save: whatever it is, nothing may be sent twice.
    static void goOn(TMainForm_F &w, const QString &how)
    {
        // Any text other than the first two means refresh, so a new way on needs a branch here as
        // well as a row in the data function.
        if (how == u"save again")
            ctl<TDBNavigator>(&w, "DBNavig")->click(TDBNavigator::nbPost);
        else if (how == u"move away")
            ctl<TDBNavigator>(&w, "DBNavig")->click(TDBNavigator::nbNext);
        else
            ctl<TDBNavigator>(&w, "DBNavig")->click(TDBNavigator::nbRefresh);
        // A last save after whichever way was taken. A record that was still being edited has been
        // sent by now at the latest, and a record that wrongly kept its edit after being stored
        // would send it a second time here, where the caller's count shows it.
        ctl<TDBNavigator>(&w, "DBNavig")->click(TDBNavigator::nbPost);
    }

    // Without reconnecting, a lost session says so once and closes the result.
    static void closedByTheLoss(TMainForm_F &w, ScopedPrompter &answers)
    {
        // A failing check returns from this helper only and not from the test that called it, so
        // the call belongs at the end of a test, where nothing relies on the checks having passed.
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("Lost connection")),
                 qPrintable(answers->boxes.at(0).text));
        QVERIFY(!w.query()->Active());
        QCOMPARE(ctl<TDBGrid>(&w, "KoGrid")->model()->rowCount(), 0);
        // With no open result the panel shows the bare caption. With one it also has a number, as
        // the other branch of fetchCutShort() expects.
        QCOMPARE(ctl<TStatusBar>(&w, "StatusBar1")->panelText(1), QStringLiteral("Records count"));
    }

    static void addWaysOn()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"save again", "move away", "refresh"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_wire"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_wire"));
        // The table names in init() have no database in front, so they rely on this choice lasting
        // for the life of the m_admin session.
        m_admin->exec(QStringLiteral("USE tst_wire"));
        m_admin->exec(QStringLiteral("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(40))"));
        // seq_1_to_20000 is a virtual table of MariaDB's Sequence engine, which gives the numbers
        // 1 to 20000 as rows without a loop or a helper table.
        m_admin->exec(QStringLiteral("INSERT INTO big SELECT seq, CONCAT('Zoë Ďurica ', seq) FROM seq_1_to_%1")
                          .arg(kBigRows));
        const TestServer s = TestServer::fromEnvironment();
        m_proxy = std::make_unique<FaultProxy>(s.host, s.port);
    }

    void init()
    {
        // Takes back a fault that an earlier test armed but never set off, which could otherwise
        // strike the next test's statements.
        m_proxy->disarm();
        m_firedBefore = m_proxy->firedCount();
        // Replacing the table also drops its trigger, which is why the CREATE TRIGGER below can
        // run before each test without finding the name taken.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE counted (id INT PRIMARY KEY, v VARCHAR(20))"));
        m_admin->exec(QStringLiteral("INSERT INTO counted VALUES (1, 'one'), (2, 'two')"));
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE runs (what VARCHAR(10))"));
        // The content of counted cannot show an UPDATE that ran twice, because both runs write the
        // same value. The trigger adds a row to runs for each row updated, so the count there
        // does. Its insert belongs to the same transaction, so an UPDATE that is rolled back
        // leaves no trace in runs.
        m_admin->exec(QStringLiteral("CREATE TRIGGER counted_update AFTER UPDATE ON counted FOR EACH ROW"
                                     " INSERT INTO runs VALUES ('update')"));
        // Two tables for the two outcomes of an insert whose commit got no answer: here the server
        // makes the key, so the row cannot be looked up afterwards, while in keyed the user types
        // it.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE added (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20))"));
        m_admin->exec(QStringLiteral("INSERT INTO added (v) VALUES ('first')"));
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE keyed (code INT PRIMARY KEY, v VARCHAR(20))"));
        m_admin->exec(QStringLiteral("INSERT INTO keyed VALUES (1, 'first')"));
    }

    void cleanupTestCase()
    {
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_wire"));
        if (m_second.port)
            dbserver({"stop", m_second.dir});
    }

    void fetchCutShort_data()
    {
        QTest::addColumn<bool>("failover");
        QTest::newRow("read again after reconnecting") << true;
        QTest::newRow("no reconnection: the open fails") << false;
    }

    void fetchCutShort()
    {
        QFETCH(bool, failover);
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        w->connection()->Options.LocalFailover = failover;
        // Armed only after the window has connected, and it strikes once: the same SELECT sent
        // again after reconnecting gets its whole reply, which is why the count below is 1 even
        // when the table was read twice.
        m_proxy->cutReplyAfter("SELECT `id`", 150000);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("big"));
        // Shows that the fault really happened. Without this check the reconnecting case would
        // also pass if the statement never matched and nothing was cut.
        QCOMPARE(m_proxy->firedCount() - m_firedBefore, 1);
        if (failover) {
            QCOMPARE(answers->boxes.size(), 0);
            // Exactly the full count: rows from the reply that was cut must neither stand for the
            // whole table nor be added to those of the second read.
            QCOMPARE(w->query()->RecordCount(), kBigRows);
            QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), kBigRows);
            QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(1), QStringLiteral("Records count : %1").arg(QLocale().toString(kBigRows)));
        } else {
            closedByTheLoss(*w, answers);
        }
    }

    void largeValuesCutShort_data() { fetchCutShort_data(); }

    // A record's large values, read when it becomes current, lost half way.
    void largeValuesCutShort()
    {
        QFETCH(bool, failover);
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE album (id INT PRIMARY KEY, pic LONGBLOB)"));
        // CHAR(64 + seq) gives each record its own letter: 65 is 'A' for id 1, 66 is 'B' for id 2
        // and 67 is 'C' for id 3. The checks below can thus tell whose value is shown, and a value
        // cut short would have the wrong length.
        m_admin->exec(QStringLiteral("INSERT INTO album SELECT seq, REPEAT(CHAR(64 + seq), 300000) FROM seq_1_to_3"));
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        w->connection()->Options.LocalFailover = failover;
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        answers->onDialog = [](QDialog &dialog) { // the dialog's own ticks
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("album"));
        // Record 1's value has to be read before the fault is armed. Otherwise its own SELECT
        // could be the one that is cut, and not the read for record 2.
        QCOMPARE(w->query()->FieldByName(QStringLiteral("pic"))->AsBytes(), QByteArray(300000, 'A'));
        m_proxy->cutReplyAfter("SELECT `pic`", 50000);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbNext);
        QCoreApplication::processEvents();
        QCOMPARE(m_proxy->firedCount() - m_firedBefore, 1);
        if (failover) {
            QCOMPARE(answers->boxes.size(), 0);
            // Reconnecting must also keep the place: the window stays on the record it was moving
            // to and does not fall back to the first.
            QCOMPARE(w->query()->RecNo(), 2);
            QCOMPARE(w->query()->FieldByName(QStringLiteral("pic"))->AsBytes(), QByteArray(300000, 'B'));
        } else {
            closedByTheLoss(*w, answers);
        }
    }

    // Which reply is lost: the statement's, whose transaction then ends with its
    // session, or the commit's, whose outcome the tool finds out by reading.
    static void addLostRepliesAndWaysOn(const char *statement)
    {
        // Two lost replies times three ways on make six rows, with names such as "UPDATE, save
        // again". The statement passed in is both part of the name and the text the proxy looks
        // for.
        QTest::addColumn<QByteArray>("lost");
        QTest::addColumn<QString>("how");
        for (const char *lost : {statement, "COMMIT"})
            for (const char *how : {"save again", "move away", "refresh"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(lost), QLatin1String(how))))
                    << QByteArray(lost) << QString::fromLatin1(how);
    }

    void lostReplyToUpdate_data() { addLostRepliesAndWaysOn("UPDATE"); }
    void lostReplyToUpdate()
    {
        QFETCH(QByteArray, lost);
        QFETCH(QString, how);
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("counted"));
        // Armed once the table is open, so that only the save can meet it. The server receives and
        // runs the statement, and only its answer is dropped.
        m_proxy->swallowReplyTo(lost);
        TypeIntoCell(*w, 0, 1, QStringLiteral("changed"), false); // saved by Post, not by moving on
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(m_proxy->firedCount() - m_firedBefore, 1);
        if (lost == "COMMIT") {
            // The server has it, and the tool found that out: the record is saved.
            QCOMPARE(answers->boxes.size(), 0);
            QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        } else {
            // Not committed: nothing stored, and the record still holds what was typed.
            QCOMPARE(answers->boxes.size(), 1);
            QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("The server has not stored it. The record is "
                                                                       "still being edited")),
                     qPrintable(answers->boxes.at(0).text));
            QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
            // Read from another session, which sees committed data only. The UPDATE did run, but
            // its transaction ended with the lost session, so both rows are as init() left them.
            QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, v FROM tst_wire.counted ORDER BY id")),
                     QStringList({"1|one", "2|two"}));
        }
        // This is 0 after a lost COMMIT and 1 after a lost UPDATE. Going on must add no further
        // message in either case.
        const auto shown = answers->boxes.size();
        goOn(*w, how);
        QCOMPARE(answers->boxes.size(), shown);
        // Both branches have to meet here: a save that was already committed is not sent again,
        // and one that was rolled back is now stored by goOn().
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, v FROM tst_wire.counted ORDER BY id")),
                 QStringList({"1|changed", "2|two"}));
        // One run in all. After a lost UPDATE, the first run and its row in runs were rolled back
        // together, so only the repeated save counts.
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM tst_wire.runs")), QStringLiteral("1"));
    }

    void lostReplyToInsert_data() { addLostRepliesAndWaysOn("INSERT"); }
    void lostReplyToInsert()
    {
        QFETCH(QByteArray, lost);
        QFETCH(QString, how);
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("added"));
        // Emptied first, so that the text looked for later can only have come from this save and
        // not from an earlier test.
        QApplication::clipboard()->clear();
        m_proxy->swallowReplyTo(lost);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbInsert);
        TypeIntoCell(*w, 0, 1, QStringLiteral("typed value"), false);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(m_proxy->firedCount() - m_firedBefore, 1);
        QCOMPARE(answers->boxes.size(), 1);
        const QString message = answers->boxes.at(0).text;
        if (lost == "COMMIT") {
            // The server makes the key: whether the row was stored cannot be known.
            QVERIFY2(message.contains(QStringLiteral("may or may not have stored it")), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("typed value")), qPrintable(message));
            QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("typed value")));
            // No insert is kept that a second save would send again; the result shows the server's rows.
            QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
            // The row 'first' from init() and the one whose commit went unanswered, which the
            // server did store.
            QCOMPARE(w->query()->RecordCount(), 2);
        } else {
            QVERIFY2(message.contains(QStringLiteral("The server has not stored it")), qPrintable(message));
            QCOMPARE(w->query()->State(), dac::DatasetState::dsInsert);
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM tst_wire.added")), QStringLiteral("1"));
        }
        goOn(*w, how);
        QCOMPARE(answers->boxes.size(), 1);
        // Counts the typed value and not all rows. It is 1 whether the row was stored by the
        // unanswered COMMIT or only by the save inside goOn().
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM tst_wire.added WHERE v = 'typed value'")),
                 QStringLiteral("1"));
    }

    void lostReplyToInsertWithItsKey()
    {
        // The key was typed: the row is looked up by it, and the record is saved.
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("keyed"));
        m_proxy->swallowReplyTo("COMMIT");
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbInsert);
        typeInto(*w, 0, 0, QStringLiteral("7"));
        typeInto(*w, 0, 1, QStringLiteral("seven"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(m_proxy->firedCount() - m_firedBefore, 1);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        // Saving and refreshing once more must send nothing. A second INSERT with key 7 would run
        // into the primary key and show up as a message or an unfinished edit.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT code, v FROM tst_wire.keyed ORDER BY code")),
                 QStringList({"1|first", "7|seven"}));
    }

    void lostReplyToTypedStatement()
    {
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        m_proxy->swallowReplyTo("UPDATE counted");
        OpenWithStatement(*w, answers, QStringLiteral("counted"), QStringLiteral("UPDATE counted SET v = 'typed'"));
        QCOMPARE(m_proxy->firedCount() - m_firedBefore, 1);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("may or may not have run it")),
                 qPrintable(answers->boxes.at(0).text));
        // The statement has no WHERE, so one run updates rows 1 and 2 and fires the trigger twice.
        // A statement sent again after the loss would make this 4.
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM tst_wire.runs")), QStringLiteral("2")); // once per row
    }

    void stalledServer()
    {
        // A read and a write that get no answer end in the lost-connection path within
        // the session's read timeout, then go on after reconnecting.
        ScopedPrompter answers;
        // This counter also runs on over the proxy's life, so the waits below ask for one and two
        // more than were there at the start.
        const int stalls = m_proxy->stallsEnded();
        // A timeout of 2 against stalls of 120, so the window has to give up long before the proxy
        // would let the reply go.
        auto w = connectThroughProxy(2);
        m_proxy->stallReplyTo("SELECT `id`", 120);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("big"));
        QVERIFY(m_proxy->waitForStallsEnded(stalls + 1));
        QVERIFY(m_proxy->lastStallEndedByClient()); // the tool gave up, not the proxy
        // A read changes nothing on the server, so it is repeated after reconnecting without a
        // word to the user. The stalled write further down has to report itself.
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(w->query()->RecordCount(), kBigRows);

        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("counted"));
        m_proxy->stallReplyTo("UPDATE", 120);
        TypeIntoCell(*w, 1, 1, QStringLiteral("stalled"), false);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QVERIFY(m_proxy->waitForStallsEnded(stalls + 2));
        QVERIFY(m_proxy->lastStallEndedByClient());
        // Never committed: the record is still in edit, and saving again stores it once.
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, v FROM tst_wire.counted ORDER BY id")),
                 QStringList({"1|one", "2|stalled"}));
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM tst_wire.runs")), QStringLiteral("1"));
    }

    // The balancer sent the new session to another server while a commit's answer
    // was lost: the old session's number means nothing there, and is not killed.
    void reconnectionElsewhereKillsNothing()
    {
        const Second &b = secondServer();
        RawDb other(QStringLiteral("tst_wire"), b.port);
        // The same table and rows as on the first server, so the window finds its table after
        // being moved. Row 1 holds 'one' here and not the value whose commit is in doubt.
        other.exec(QStringLiteral("CREATE TABLE counted (id INT PRIMARY KEY, v VARCHAR(20))"));
        other.exec(QStringLiteral("INSERT INTO counted VALUES (1, 'one'), (2, 'two')"));
        const TestServer s = TestServer::fromEnvironment();
        m_proxy = std::make_unique<FaultProxy>(s.host, s.port); // a proxy that has carried no KILL yet
        // Also runs when a check fails and returns early. It is declared before the window and so
        // destroyed after it: the window closes while its proxy still exists, and only then is the
        // proxy replaced.
        const auto restore = qScopeGuard([&] { m_proxy = std::make_unique<FaultProxy>(s.host, s.port); });
        ScopedPrompter answers;
        auto w = connectThroughProxy();
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("counted"));
        TypeIntoCell(*w, 0, 1, QStringLiteral("changed"), false);
        m_proxy->swallowReplyTo("COMMIT");
        // Redirected only now, when the window's session is already open on the first server. The
        // COMMIT still goes there, and the reconnection after its lost reply lands on the second.
        m_proxy->retarget(QStringLiteral("127.0.0.1"), b.port);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(m_proxy->firedCount(), 1);
        QVERIFY(!m_proxy->clientSent("KILL"));
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("may or may not have stored it")),
                 qPrintable(answers->boxes.at(0).text));
        // Unlike in lostReplyToUpdate(), reading the row cannot settle the matter, since the
        // server now reached never saw the commit. The record therefore stays in edit with the
        // typed value.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        QCOMPARE(w->query()->FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("changed"));
    }

    // The server dies under the save of a large value: the record keeps it, and
    // saving again once the server is back stores it whole.
    void serverDiesUnderALargeSave()
    {
        const Second &b = secondServer();
        RawDb other(QStringLiteral("tst_wire"), b.port);
        // SET GLOBAL applies to sessions opened afterwards, so it has to come before the window
        // connects. The value saved below is 20 MB.
        other.exec(QStringLiteral("SET GLOBAL max_allowed_packet = 64 * 1024 * 1024"));
        other.exec(QStringLiteral("CREATE TABLE album (id INT PRIMARY KEY, note VARCHAR(10), pic LONGBLOB)"));
        other.exec(QStringLiteral("INSERT INTO album VALUES (1, 'keep', 'old')"));
        // The picture is compared by its hash, so that 20 MB need not be fetched and held as text.
        const QString hex = QStringLiteral("SELECT HEX(id), HEX(note), SHA2(pic, 256) FROM album");
        const QStringList before = other.rows(hex);
        const TestServer s = TestServer::fromEnvironment();
        m_proxy = std::make_unique<FaultProxy>(QStringLiteral("127.0.0.1"), b.port);
        const auto restore = qScopeGuard([&] { m_proxy = std::make_unique<FaultProxy>(s.host, s.port); });
        ScopedPrompter answers;
        QApplication::clipboard()->clear();
        auto w = connectThroughProxy(3);
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        answers->onDialog = [](QDialog &dialog) {
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("album"));
        // The bytes follow a pattern that repeats only after 2048 positions and contains all 256
        // values, zero bytes and quotes included: i = 1 gives 7919 >> 3 = 989, kept as 221, and i
        // = 2 gives 1979, kept as 187. Lost, shifted or wrongly escaped bytes therefore change the
        // hash.
        QByteArray large(20 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char((i * 7919) >> 3);
        dac::Query *q = w->query();
        q->Edit();
        q->FieldByName(QStringLiteral("pic"))->SetAsBytes(large);
        // The server runs the statement and dies before it answers.
        m_proxy->stallReplyTo("UPDATE", 60);
        // Needs a thread of its own, because the click on Post below keeps this one busy until the
        // save has failed. It waits up to 600 x 50 ms = 30 seconds for the fault to fire, so the
        // server is killed after the UPDATE has reached the proxy and not before.
        std::thread killer([&] {
            for (int i = 0; i < 600 && m_proxy->firedCount() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QFile pid(b.dir + QStringLiteral("/mysqld.pid"));
            if (pid.open(QIODevice::ReadOnly))
                ::kill(pid.readAll().trimmed().toInt(), SIGKILL);
        });
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        // Joined before the first check: a failing QCOMPARE returns from the function, and
        // destroying a thread that was not joined would end the whole program.
        killer.join();
        QCOMPARE(answers->boxes.size(), 1);
        const QString told = answers->boxes.at(0).text;
        QVERIFY2(told.contains(QStringLiteral("could not be made again yet"))
                     && told.contains(QStringLiteral("once the server is back")),
                 qPrintable(told));
        QVERIFY(!QApplication::clipboard()->text().contains(QStringLiteral("bytes")));
        QVERIFY(q->Active());
        QCOMPARE(q->State(), dac::DatasetState::dsEdit);
        QVERIFY(q->FieldByName(QStringLiteral("pic"))->AsBytes() == large);
        // The connection still counts as open although the server is gone, so the next save tries
        // to reach the server again and the result need not be closed.
        QVERIFY(w->connection()->Connected());

        // Still down: saving again says so and keeps everything.
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 2);
        QCOMPARE(q->State(), dac::DatasetState::dsEdit);

        // The same directory and port as before, so the data is still there and the proxy's target
        // stays valid.
        dbserver({"start", b.dir, QString::number(b.port)});
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 2);
        QCOMPARE(q->State(), dac::DatasetState::dsBrowse);
        // A new session, since the one in other ended when the server was killed.
        RawDb back(QStringLiteral("tst_wire"), b.port);
        // id and note are taken from the row read before the save, here "1|6B656570" for 1 and
        // 'keep', and only the hash is new. That shows the save left the other columns alone.
        QCOMPARE(back.rows(hex),
                 QStringList{before[0].section(u'|', 0, 1) + u'|'
                             + QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex())});
    }

    void optionFilesAskingForEncryption_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("ca");
        QTest::newRow("nothing said") << "[client]\nuser=x\n" << false << false << "";
        QTest::newRow("ssl-mode REQUIRED") << "[client]\nssl-mode = REQUIRED\n" << true << false << "";
        QTest::newRow("ssl alone") << "[client-mariadb]\nssl\n" << true << false << "";
        // Nothing here asks for encryption as such, yet it is expected to be required, because
        // checking the certificate implies it. Underscores count as dashes, the loose prefix is
        // dropped and the quotes around the path are removed.
        QTest::newRow("verify, underscores, loose, quoted CA")
            << "[client]\nloose_ssl_verify_server_cert=on\nssl_ca = \"/x/ca.pem\"\n" << true << true << "/x/ca.pem";
        QTest::newRow("VERIFY_IDENTITY") << "[client-server]\nssl-mode=VERIFY_IDENTITY\n" << true << true << "";
        QTest::newRow("PREFERRED asks for nothing more") << "[client]\nssl-mode=PREFERRED\n" << false << false << "";
        QTest::newRow("off is not taken") << "[client]\nssl=0\nskip-ssl\n" << false << false << "";
        QTest::newRow("other groups do not count") << "[mysqld]\nssl\nssl-ca=/s\n[client]\n" << false << false << "";
        // Both paths are relative and have to be found beside the including file. more.cnf brings
        // the requirement, and conf.d/a.cnf brings the verification and the CA.
        QTest::newRow("through !include and !includedir")
            << "[client]\n!include more.cnf\n!includedir conf.d\n" << true << true << "/y/ca.pem";
    }

    void optionFilesAskingForEncryption()
    {
        QFETCH(QString, text);
        QFETCH(bool, required);
        QFETCH(bool, verify);
        QFETCH(QString, ca);
        QTemporaryDir dir;
        optionFile(dir, QStringLiteral("more.cnf"), QStringLiteral("[client]\nssl-mode=REQUIRED\n"));
        optionFile(dir, QStringLiteral("conf.d/a.cnf"), QStringLiteral("[client]\nssl-verify-server-cert\nssl-ca=/y/ca.pem\n"));
        // An included folder contributes its .cnf files only. If this one were read too, its CA
        // path could take the place of the one from a.cnf.
        optionFile(dir, QStringLiteral("conf.d/b.txt"), QStringLiteral("[client]\nssl-ca=/not/read\n"));
        const QString main = optionFile(dir, QStringLiteral("my.cnf"), text);
        // A file that does not exist comes first in the list, so each row also checks that it is
        // passed over and the next one is still read.
        const dac::TlsSettings s = dac::ReadTlsSettings({dir.filePath(QStringLiteral("missing.cnf")), main});
        QCOMPARE(s.required, required);
        QCOMPARE(s.verify, verify);
        QCOMPARE(s.ca, ca);
    }

    void optionFilesIncludingThemselvesAreReadOnce_data()
    {
        QTest::addColumn<QString>("includes");
        QTest::newRow("no includes") << "";
        QTest::newRow("its own folder four times")
            << "!includedir .\n!includedir .\n!includedir ./\n!includedir ../self\n";
        QTest::newRow("itself and a link to it") << "!include my.cnf\n!include again.cnf\n!includedir .\n";
    }

    void optionFilesIncludingThemselvesAreReadOnce()
    {
        QFETCH(QString, includes);
        QTemporaryDir dir;
        const QString main = optionFile(dir, QStringLiteral("self/my.cnf"), QStringLiteral("[client]\n") + includes);
        // Includes its own folder in each row, the one without includes in my.cnf as well, so
        // reading it leads back to both files and to the link.
        const QString other = optionFile(dir, QStringLiteral("self/other.cnf"),
                                         QStringLiteral("[client]\n!includedir .\nssl-mode=REQUIRED\n"));
        QVERIFY(QFile::link(main, dir.filePath(QStringLiteral("self/again.cnf"))));
        const dac::TlsSettings s = dac::ReadTlsSettings({main, other});
        // Each file read once (a link resolves to the file it names): as many reads as without the loops.
        QStringList expected{QFileInfo(main).canonicalFilePath(), QFileInfo(other).canonicalFilePath()};
        // Compares order as well as count: main is read first because it is given first, and the
        // includes must not add a file a second time.
        QCOMPARE(s.filesRead, expected);
        QVERIFY(s.required);
        // The source has to name the file that set the requirement, since that is the name a
        // refused connection shows to the user.
        QCOMPARE(QFileInfo(s.source).canonicalFilePath(), QFileInfo(other).canonicalFilePath());

        // And Connect goes through them, asking for the encryption the server offers.
        QVERIFY(!openDirect({main, other})->SslCipher().isEmpty());
    }

    void sessionEncryptionIsShown()
    {
        ScopedPrompter answers;
        auto direct = ConnectedWindow();
        QVERIFY2(ctl<TStatusBar>(direct, "StatusBar1")->panelToolTip(3).startsWith(QStringLiteral("Session: TLS")),
                 qPrintable(ctl<TStatusBar>(direct, "StatusBar1")->panelToolTip(3)));
        auto stripped = connectThroughProxy();
        QCOMPARE(ctl<TStatusBar>(stripped, "StatusBar1")->panelToolTip(3), QStringLiteral("Session: not encrypted"));
        // The same button ends an open connection, and the hint about the session must go with it.
        QTest::mouseClick(ctl<QPushButton>(stripped, "BitBtnImport"), Qt::LeftButton);
        QCOMPARE(ctl<TStatusBar>(stripped, "StatusBar1")->panelToolTip(3), QString());
    }

    void passwordIsNeverSentInClear()
    {
        // A peer that asks for the password itself over a plain session gets nothing.
        ScopedPrompter answers;
        // Switched on before connecting, because the request comes during the login, and switched
        // off straight after it, before any check can return early and leave it on for later
        // tests.
        m_proxy->askForClearPassword(true);
        auto w = connectThroughProxy(dac::Connection::kDefaultReadWriteTimeout, {}, false);
        m_proxy->askForClearPassword(false);
        QVERIFY(!w->connection()->Connected());
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("mysql_clear_password")),
                 qPrintable(answers->boxes.at(0).text));
        // Searches what the client has sent through this proxy, so the password must not have
        // passed in readable form in earlier logins on it either.
        QVERIFY(!m_proxy->clientSent(TestServer::fromEnvironment().password.toUtf8()));
    }

    void requiredEncryptionIsNotStripped_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("ssl-mode=REQUIRED") << "ssl-mode=REQUIRED";
        QTest::newRow("ssl") << "ssl";
        QTest::newRow("ssl-verify-server-cert") << "ssl-verify-server-cert";
    }

    void requiredEncryptionIsNotStripped()
    {
        QFETCH(QString, setting);
        ScopedPrompter answers;
        QTemporaryDir dir;
        const QString file = optionFile(dir, QStringLiteral("my.cnf"), QStringLiteral("[client]\n%1\n").arg(setting));
        auto stripped = connectThroughProxy(dac::Connection::kDefaultReadWriteTimeout, {file}, false);
        QVERIFY(!stripped->connection()->Connected());
        QCOMPARE(answers->boxes.size(), 1);
        // The message has to name the option file, so the user can tell which setting refused the
        // connection.
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("required by ") + file),
                 qPrintable(answers->boxes.at(0).text));
        QVERIFY(!m_proxy->clientSent(TestServer::fromEnvironment().password.toUtf8()));
        if (setting.contains(QStringLiteral("verify")))
            return; // the private server's certificate names no host, so verifying it fails anyway

        // The server itself offers it: the session is made, encrypted.
        QVERIFY(!openDirect({file})->SslCipher().isEmpty());
    }
};

// The class is declared in a .cpp file, so the code that moc generates for Q_OBJECT has to be
// included at the end, after the full class definition.
DORVANE_TEST_MAIN(TestWire)
#include "tst_wire.moc"
