// What the window remembers between runs: the connection's fields (never the
// password), the recent servers, the last database and table, the mode, the
// window's place and size. Runs with a home folder of its own.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Query.h"
#include "platform/Settings.h"

#include <QCompleter>
#include <QDirIterator>
#include <QRadioButton>
#include <QStringListModel>
#include <QTemporaryDir>

namespace {
const QString kDb = QStringLiteral("tst settings");

QTemporaryDir *g_home = nullptr;

// Closes a window as the user does, agreeing to end its session.
void closeWindow(std::unique_ptr<TMainForm_F> &w)
{
    ScopedPrompter answers;
    answers->answers = {QMessageBox::Yes};
    QVERIFY(w->close());
    w.reset();
}

QStringList completions(TMainForm_F &w)
{
    QCompleter *c = ctl<QLineEdit>(&w, "EditHost")->completer();
    if (!c)
        return {};
    auto *model = qobject_cast<QStringListModel *>(c->model());
    return model ? model->stringList() : QStringList();
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        settings::SetEnabled(true);
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE DATABASE `%1`").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE TABLE `%1`.people (id INT PRIMARY KEY, name VARCHAR(20))").arg(kDb));
        m_admin->exec(QStringLiteral("INSERT INTO `%1`.people VALUES (1, 'Zoë'), (2, 'Ёлка')").arg(kDb));
    }

    void cleanupTestCase()
    {
        if (m_admin)
            m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kDb));
        settings::SetEnabled(false);
    }

    // A new window starts where the last one ended; the password is typed again.
    void restoredInANewWindow()
    {
        const TestServer s = TestServer::fromEnvironment();
        {
            auto w = ConnectedWindow(kDb);
            ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("people"));
            QVERIFY(w->query()->Active());
            // Within the offscreen screen (800 x 600): newer Qt fits a restored window into its screen.
            w->setGeometry(4, 10, 796, 584);
            closeWindow(w);
        }
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        QCOMPARE(ctl<QLineEdit>(w, "EditHost")->text(), s.host);
        QCOMPARE(ctl<QLineEdit>(w, "EditUsername")->text(), s.user);
        QCOMPARE(ctl<QLineEdit>(w, "EditPort")->text(), QString::number(s.port));
        QCOMPARE(ctl<QLineEdit>(w, "EditPassword")->text(), QString());
        QVERIFY(ctl<QPushButton>(w, "BitBtnImport")->isEnabled());
        QCOMPARE(w->size(), QSize(796, 584));
        QVERIFY(ctl<QRadioButton>(w, "RBDorvane")->isChecked());

        ctl<QLineEdit>(w, "EditPassword")->setText(s.password);
        QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton);
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxDB")->currentText(), kDb);
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxTB")->currentText(), QStringLiteral("people"));
        QVERIFY(w->query()->Active());
        QCOMPARE(w->query()->RecordCount(), 2);

        // In field selection the table is chosen by the user, who is asked for its columns.
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        closeWindow(w);
        w = std::make_unique<TMainForm_F>();
        w->show();
        QVERIFY(ctl<QRadioButton>(w, "RBHalvix")->isChecked());
        ctl<QLineEdit>(w, "EditPassword")->setText(s.password);
        ScopedPrompter answers;
        QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton);
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxDB")->currentText(), kDb);
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxTB")->currentIndex(), -1);
        QVERIFY(!w->query()->Active());
        QVERIFY(answers->boxes.isEmpty());
        ctl<QRadioButton>(w, "RBDorvane")->setChecked(true);
        closeWindow(w);
    }

    // The host field lists the servers connected to, the latest first; picking one brings its user and port.
    void recentServers()
    {
        const TestServer s = TestServer::fromEnvironment();
        const QString other = s.host == u"localhost" ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost");
        {
            auto w = std::make_unique<TMainForm_F>();
            w->show();
            ConnectAs(*w, other);
            QCOMPARE(ctl<QPushButton>(w, "BitBtnImport")->text(), QStringLiteral("Disconnect"));
            closeWindow(w);
        }
        auto w = std::make_unique<TMainForm_F>();
        QCOMPARE(completions(*w), (QStringList{other, s.host}));
        QCOMPARE(ctl<QLineEdit>(w, "EditHost")->text(), other);
        ctl<QLineEdit>(w, "EditUsername")->setText(QStringLiteral("someone else"));
        ctl<QLineEdit>(w, "EditPort")->setText(QStringLiteral("1"));
        QCompleter *c = ctl<QLineEdit>(w, "EditHost")->completer();
        Q_EMIT c->activated(s.host);
        QCOMPARE(ctl<QLineEdit>(w, "EditUsername")->text(), s.user);
        QCOMPARE(ctl<QLineEdit>(w, "EditPort")->text(), QString::number(s.port));
    }

    // Nothing under the user's folders holds the password.
    void noPasswordStored()
    {
        const TestServer s = TestServer::fromEnvironment();
        QVERIFY(!s.password.isEmpty());
        int files = 0;
        QDirIterator it(g_home->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            const QByteArray content = f.readAll();
            QVERIFY2(!content.contains(s.password.toUtf8()), qPrintable(f.fileName()));
            QVERIFY2(!content.contains(s.password.toUtf8().toBase64()), qPrintable(f.fileName()));
            ++files;
        }
        QVERIFY(files > 0); // the settings were written there
    }
};

int main(int argc, char *argv[])
{
    // A home of its own: the settings go there, and nothing of the user's is touched.
    QTemporaryDir home;
    g_home = &home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
    DorvaneApplication app(argc, argv);
    TestSettings tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_settings.moc"
