// Long work never freezes the window: the progress window shows what the
// server is doing, Cancel (button, Esc) stops the server's statement and leaves
// the tool as before, a row locked by another session is named and the wait
// can be cancelled or left to finish, and closing the window during work
// cancels it first.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/Viewers.h"
#include "widgets/DBGrid.h"
#include "widgets/PictureControl.h"
#include "widgets/StatementProgress.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

const QString kDb = QStringLiteral("tst long `work`");

QString db() { return dac::QuoteIdent(kDb); }

bool lockNamed(TStatementProgress &p)
{
    return ctl<QLabel>(&p, "LabelProgressWaiting")->text().contains(QStringLiteral("locked by another session"));
}

void pressEscape(QWidget *target)
{
    QTest::keyClick(target, Qt::Key_Escape);
}

// What the server says a session is doing ("Sleep": nothing), empty once it is gone.
QString sessionCommand(RawDb &admin, unsigned long id)
{
    return QString::fromUtf8(
        admin.value(QStringLiteral("SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = %1").arg(id)));
}

unsigned long sessionOf(TMainForm_F &w)
{
    return w.connection()->SessionId();
}

} // namespace

class TestLongWork : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;
    QTemporaryDir m_files;

    QString hexRow(int id)
    {
        return m_admin->rows(QStringLiteral("SELECT HEX(id), HEX(n), HEX(note), SHA2(blob_value, 256) FROM %1.t "
                                            "WHERE id = %2")
                                 .arg(db())
                                 .arg(id))
            .join(u'\n');
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db()));
        m_admin->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(db()));
        m_admin->exec(QStringLiteral("CREATE TABLE %1.t (id INT PRIMARY KEY, n INT, note VARCHAR(40), "
                                     "blob_value LONGBLOB) ENGINE=InnoDB")
                          .arg(db()));
        m_admin->exec(QStringLiteral("INSERT INTO %1.t VALUES (1, 10, 'Zoë', x'00FF'), (2, 20, 'Ёлка', NULL), "
                                     "(3, 30, NULL, x'')")
                          .arg(db()));
        // Every row makes the server wait: an open of it lasts until cancelled.
        m_admin->exec(QStringLiteral("CREATE VIEW %1.slow AS SELECT id, n, SLEEP(4) AS waited FROM %1.t").arg(db()));
        m_admin->exec(QStringLiteral("CREATE TABLE %1.saves (at INT AUTO_INCREMENT PRIMARY KEY, id INT)").arg(db()));
        m_admin->exec(QStringLiteral("CREATE TRIGGER %1.counted AFTER UPDATE ON %1.t FOR EACH ROW "
                                     "INSERT INTO %1.saves (id) VALUES (NEW.id)")
                          .arg(db()));
    }

    void cleanupTestCase()
    {
        if (m_admin)
            m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db()));
    }

    void openCancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel button") << "button";
        QTest::newRow("Esc in the progress window") << "escape here";
        QTest::newRow("Esc in the main window") << "escape there";
    }

    // The open stops on the server, shows no partial table, and the window goes on working.
    void openCancelled()
    {
        QFETCH(QString, how);
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        WhenProgress cancel(*w, always, [&] {
            TStatementProgress *p = w->findChild<TStatementProgress *>(QStringLiteral("StatementProgress"));
            if (how == u"button")
                QTest::mouseClick(ctl<QPushButton>(p, "ButtonCancelStatement"), Qt::LeftButton);
            else if (how == u"escape here")
                pressEscape(p);
            else
                pressEscape(ctl<TDBGrid>(w, "KoGrid"));
        });
        const unsigned long session = sessionOf(*w);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("slow"));
        QVERIFY(cancel.acted());
        QVERIFY2(cancel.shown().startsWith(QStringLiteral("Opening `slow`")), qPrintable(cancel.shown()));
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QVERIFY(!w->query()->Active());
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->model()->rowCount(), 0);
        QVERIFY(!cancel.window()->isVisible());
        // The server may list the killed statement for a moment after its error came back.
        QTRY_COMPARE_WITH_TIMEOUT(sessionCommand(*m_admin, session), QStringLiteral("Sleep"), 5000);
        QCOMPARE(sessionOf(*w), session); // stopped, not cut off

        // The same session opens the next table at once.
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("t"));
        QVERIFY(w->query()->Active());
        QCOMPARE(w->query()->RecordCount(), 3);
        QVERIFY(answers->boxes.isEmpty());
    }

    // A save that waits for another session's lock says so; Cancel stops the
    // wait and keeps the record in edit with the server unchanged; saved again,
    // it waits for the lock to go (longer than the read timeout) and is stored once.
    void lockedSave()
    {
        ScopedPrompter answers;
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        w->connection()->ReadWriteTimeout = 1; // a lock wait being watched outlasts it
        ConnectAs(*w);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxDB"), kDb);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("t"));
        QCOMPARE(w->query()->RecordCount(), 3);
        const QString before = hexRow(1), others = hexRow(2) + hexRow(3);

        RawDb holder(kDb);
        holder.exec(QStringLiteral("START TRANSACTION"));
        holder.exec(QStringLiteral("SELECT * FROM t WHERE id = 1 FOR UPDATE"));
        TypeIntoCell(*w, 0, 1, QStringLiteral("42"));
        {
            WhenProgress cancel(*w, lockNamed, [&] {
                QTest::mouseClick(ctl<QPushButton>(cancel.window(), "ButtonCancelStatement"), Qt::LeftButton);
            });
            QTest::mouseClick(ctl<QToolButton>(w, "NavPost"), Qt::LeftButton);
            QVERIFY(cancel.acted());
            QVERIFY2(cancel.shown().startsWith(QStringLiteral("Saving record 1")), qPrintable(cancel.shown()));
        }
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        QCOMPARE(w->query()->FieldByName(QStringLiteral("n"))->AsString(), QStringLiteral("42"));
        QCOMPARE(hexRow(1), before);
        QCOMPARE(sessionCommand(*m_admin, sessionOf(*w)), QStringLiteral("Sleep"));

        // Saved again; the lock goes a while after the read timeout has passed twice.
        QTimer release;
        release.setSingleShot(true);
        QObject::connect(&release, &QTimer::timeout, [&] { holder.exec(QStringLiteral("COMMIT")); });
        {
            WhenProgress wait(*w, lockNamed, [&] { release.start(2500); });
            QTest::mouseClick(ctl<QToolButton>(w, "NavPost"), Qt::LeftButton);
            QVERIFY(wait.acted());
            QVERIFY2(wait.waiting().contains(QStringLiteral("locked by another session")), qPrintable(wait.waiting()));
        }
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT n FROM %1.t WHERE id = 1").arg(db())), QByteArray("42"));
        QCOMPARE(m_admin->value(QStringLiteral("SELECT COUNT(*) FROM %1.saves WHERE id = 1").arg(db())),
                 QByteArray("1"));
        QCOMPARE(hexRow(2) + hexRow(3), others);
        m_admin->exec(QStringLiteral("UPDATE %1.t SET n = 10 WHERE id = 1").arg(db()));
        m_admin->exec(QStringLiteral("DELETE FROM %1.saves").arg(db()));
    }

    // A file loaded into a value writes nothing when cancelled, however far it got.
    void loadBlobCancelled()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(kDb);
        OpenWithStatement(*w, answers, QStringLiteral("t"), QStringLiteral("SELECT id, blob_value FROM t ORDER BY id"));
        w->viewers()->SetPopupTarget(w->findChild<TPictureControl *>(QStringLiteral("blob_value")));
        const QString before = hexRow(1);
        const QString path = m_files.filePath(QStringLiteral("big.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray block(1 << 20, '\0');
            for (int i = 0; i < block.size(); ++i)
                block[i] = char(i * 7 + i / 251);
            for (int i = 0; i < 24; ++i)
                file.write(block);
        }
        RawDb holder(kDb);
        holder.exec(QStringLiteral("START TRANSACTION"));
        holder.exec(QStringLiteral("SELECT * FROM t WHERE id = 1 FOR UPDATE"));
        answers->fileNames.push_back(path);
        WhenProgress cancel(*w, lockNamed, [&] { pressEscape(cancel.window()); });
        ctl<QAction>(w, "LoadBlob1")->trigger();
        holder.exec(QStringLiteral("ROLLBACK"));
        QVERIFY(cancel.acted());
        QVERIFY2(cancel.shown().startsWith(QStringLiteral("Storing big.bin in blob_value")), qPrintable(cancel.shown()));
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(hexRow(1), before);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(w->query()->FieldByName(QStringLiteral("blob_value"))->AsBytes(), QByteArray::fromHex("00FF"));
        QVERIFY(w->connection()->Options.LocalFailover);
    }

    // Closing during an open cancels it first, then asks as a close always does.
    void closeDuringOpen()
    {
        ScopedPrompter answers;
        answers->answers = {QMessageBox::Yes};
        auto w = ConnectedWindow(kDb);
        WhenProgress close(*w, always, [&] { w->close(); });
        const unsigned long session = sessionOf(*w);
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("slow"));
        QVERIFY(close.acted());
        QVERIFY(!w->query()->Active());
        QTRY_VERIFY(!w->isVisible());
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("close this connection")),
                 qPrintable(answers->boxes.at(0).text));
        QVERIFY(!w->connection()->Connected());
        QTRY_COMPARE(sessionCommand(*m_admin, session), QString());
    }
};

QTEST_MAIN(TestLongWork)
#include "tst_longwork.moc"
