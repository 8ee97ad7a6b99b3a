// Host validation, the integer conversion, the port field, and the
// connection panel against the private test server.
#include "TestSupport.h"

#include "app/MainForm_U.h"
#include "common/Errors.h"
#include "connection/HostValidation.h"
#include "dac/Connection.h"
#include "widgets/StatusBar.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

class TestConnection : public QObject
{
    Q_OBJECT

    TestServer m_server;

    std::unique_ptr<TMainForm_F> window()
    {
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        return w;
    }

    // Fills the panel the way a user would.
    void typeSettings(TMainForm_F &w, const QString &password, int port)
    {
        w.EditHost->setText(m_server.host);
        w.EditUsername->setText(m_server.user);
        w.EditPassword->setText(password);
        w.EditPort->setText(QString::number(port));
    }

    static void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Ends the window's session from the server side, as an administrator would.
    static void killSession(TMainForm_F &w)
    {
        RawDb().exec(QStringLiteral("KILL %1").arg(mysql_thread_id(w.KoConnection->handle())));
    }

    static QStringList serverDatabases()
    {
        QStringList names;
        for (const QString &row : RawDb().rows(QStringLiteral("SHOW DATABASES")))
            names << row;
        return names;
    }

    // Nothing listens on port 1 of the loopback address: connecting is refused at once.
    static int closedPort() { return 1; }

    static bool panelDisconnected(TMainForm_F &w)
    {
        return w.BitBtnImport->text() == u"Connect" && w.StatusBar1->panelText(3) == u"Disconnected"
               && w.EditHost->isEnabled() && w.EditPort->isEnabled() && w.EditUsername->isEnabled()
               && w.EditPassword->isEnabled() && !w.KoConnection->Connected();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_server = TestServer::fromEnvironment();
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        const QString a59(59, u'a'), a60(60, u'a');
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("Localhost") << "Localhost" << false;
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("part above 255") << "256.1.1.1" << false;
        QTest::newRow("three parts") << "1.2.3" << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        QTest::newRow("leading blank") << " 1.2.3.4" << true;
        QTest::newRow("blank inside a part") << "1 .2.3.4" << false;
        QTest::newRow("sign") << "+1.2.3.4" << true;
        QTest::newRow("hex part") << "0x7f.0.0.1" << true;
        QTest::newRow("one dot") << "example.com" << true;
        QTest::newRow("three labels") << "mail.example.com" << true;
        QTest::newRow("four labels") << "db.internal.example.com" << true;
        QTest::newRow("dots 4 apart") << "db.abc.test" << true;
        QTest::newRow("dots 3 apart") << "db.co.test" << true;
        QTest::newRow("empty label") << "a.b..test" << true;
        QTest::newRow("www.") << "www.ex.test" << false;
        QTest::newRow("WWW.") << "WWW.ex.test" << true;
        QTest::newRow("capitals") << "Example.COM" << true;
        QTest::newRow("one letter top") << "a.b" << false;
        QTest::newRow("trailing blank counts") << "a.b " << true;
        QTest::newRow("leading dot") << ".ab.test" << false;
        QTest::newRow("leading hyphen") << "-a.test" << false;
        QTest::newRow("hyphen ending a label") << "a-.test" << true;
        QTest::newRow("hyphen in top label") << "a.te-st" << false;
        QTest::newRow("digits before last dot") << "db1.test" << true;
        QTest::newRow("digits in top label") << "ab.12" << false;
        QTest::newRow("underscore") << "a_b.test" << false;
        QTest::newRow("64 characters") << a59 + ".test" << true;
        QTest::newRow("65 characters") << a60 + ".test" << true;
        QTest::newRow("253 characters") << QString(248, u'a') + ".test" << true;
        QTest::newRow("254 characters") << QString(249, u'a') + ".test" << false;
        QTest::newRow("empty") << "" << false;
    }

    void hosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, valid);
        QCOMPARE(IsValidHost(host), valid);

        // The field shows the verdict, and the button follows the colour.
        auto w = window();
        w->EditHost->setText(QStringLiteral("x"));
        w->EditHost->setText(host);
        QCOMPARE(w->EditHost->palette().color(QPalette::Base) == QColor(255, 0, 0), !valid);
        QCOMPARE(w->BitBtnImport->isEnabled(), valid);
    }

    void integerConversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "3306" << true << 3306;
        QTest::newRow("leading blanks") << "   42" << true << 42;
        QTest::newRow("leading tab") << "\t42" << false << 0;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("minus") << "-7" << true << -7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("one too large") << "2147483648" << false << 0;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("dollar hex") << "$FF" << true << 255;
        QTest::newRow("x hex") << "x1f" << true << 31;
        QTest::newRow("X hex") << "X1F" << true << 31;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("0X hex") << "0X10" << true << 16;
        QTest::newRow("32-bit pattern") << "$FFFFFFFF" << true << -1;
        QTest::newRow("negated hex") << "-$10" << true << -16;
        QTest::newRow("hex beyond 32 bits") << "$100000000" << false << 0;
        QTest::newRow("prefix without digits") << "$" << false << 0;
        QTest::newRow("lone sign") << "-" << false << 0;
        QTest::newRow("trailing blank") << "12 " << false << 0;
        QTest::newRow("letters after digits") << "12a" << false << 0;
        QTest::newRow("hex letters without prefix") << "ff" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void integerConversion()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto result = ConvertInteger(text);
        QCOMPARE(result.has_value(), ok);
        if (ok)
            QCOMPARE(*result, value);
        else
            QVERIFY_THROWS_EXCEPTION(DorvaneError, StrToInt(text));
    }

    void portField()
    {
        auto w = window();
        QLineEdit *port = w->EditPort;
        port->setFocus();
        port->end(false);
        QTest::keyClicks(port, QStringLiteral("a "));
        QCOMPARE(port->text(), QStringLiteral("3306"));
        QTest::keyClick(port, Qt::Key_Return);
        QTest::keyClick(port, Qt::Key_Escape);
        QCOMPARE(port->text(), QStringLiteral("3306"));
        QTest::keyClick(port, Qt::Key_7);
        QCOMPARE(port->text(), QStringLiteral("33067"));
        QTest::keyClick(port, Qt::Key_8);
        QCOMPARE(port->text(), QStringLiteral("33067")); // at most 5 characters
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QStringLiteral("3306"));

        // Ctrl shortcuts type control characters, which the field drops.
        QGuiApplication::clipboard()->setText(QStringLiteral("9"));
        QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(port->text(), QStringLiteral("3306"));
        port->selectAll();
        QTest::keyClick(port, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(port->text(), QStringLiteral("3306"));
        // Pasting from code (as the context menu does) is not filtered.
        port->setText(QString());
        port->paste();
        QCOMPARE(port->text(), QStringLiteral("9"));
    }

    void connectAndDisconnect()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        QVERIFY(w->BitBtnImport->isEnabled());
        click(w->BitBtnImport);
        QCOMPARE(answers->boxes.size(), 0);
        QVERIFY(w->KoConnection->Connected());
        QCOMPARE(w->BitBtnImport->text(), QStringLiteral("Disconnect"));
        QVERIFY(w->BitBtnImport->isEnabled());
        QCOMPARE(w->StatusBar1->panelText(3), QStringLiteral("Connected"));
        for (QLineEdit *edit : {w->EditHost, w->EditPort, w->EditUsername, w->EditPassword})
            QVERIFY(!edit->isEnabled());
        QStringList listed;
        for (int i = 0; i < w->ComboBoxDB->count(); ++i)
            listed << w->ComboBoxDB->itemText(i);
        QCOMPARE(listed, serverDatabases());
        QVERIFY(w->ComboBoxDB->isEnabled());
        QCOMPARE(w->ComboBoxTB->count(), 0);
        QVERIFY(!w->ComboBoxTB->isEnabled());
        QCOMPARE(w->KoConnection->Database(), QString());

        click(w->BitBtnImport);
        QVERIFY(panelDisconnected(*w));
        QCOMPARE(w->ComboBoxDB->count(), 0);
        QCOMPARE(w->ComboBoxTB->count(), 0);
        QVERIFY(!w->ComboBoxDB->isEnabled());
        QVERIFY(!w->ComboBoxTB->isEnabled());
        QCOMPARE(answers->boxes.size(), 0);
    }

    void failedConnects_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nobody listens") << "x" << closedPort() << "Can't connect";
        QTest::newRow("wrong password") << "wrong-Secret-42" << 0 << "Access denied";
    }

    void failedConnects()
    {
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(QString, expected);
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, password, port ? port : m_server.port);
        click(w->BitBtnImport);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(expected), qPrintable(answers->boxes.at(0).text));
        QVERIFY(!answers->boxes.at(0).text.contains(password));
        QCOMPARE(answers->boxes.at(0).title, QStringLiteral("Dorvane"));
        QVERIFY(panelDisconnected(*w));
        QVERIFY(!w->ComboBoxDB->isEnabled());
        QVERIFY(!w->ComboBoxTB->isEnabled());
    }

    void emptyPortFailsBeforeAnyContact()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        w->EditPort->clear();
        click(w->BitBtnImport);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text, QStringLiteral("'''' is not a valid integer value."));
        QVERIFY(panelDisconnected(*w));
        QCOMPARE(w->KoConnection->Port, 3306); // never set
        QCOMPARE(w->KoConnection->Server, m_server.host); // the steps before the port did run
    }

    void closeConfirmation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No keeps both") << int(QMessageBox::No);
        QTest::newRow("Yes closes both") << int(QMessageBox::Yes);
    }

    void closeConfirmation()
    {
        QFETCH(int, answer);
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        click(w->BitBtnImport);
        QVERIFY(w->KoConnection->Connected());
        answers->answers.push_back(QMessageBox::StandardButton(answer));
        const bool closed = w->close();
        QCOMPARE(answers->boxes.size(), 1);
        const auto &box = answers->boxes.at(0);
        QCOMPARE(box.title, QStringLiteral("Confirm"));
        QCOMPARE(box.text, QStringLiteral("Would you like to close this connection?"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        const bool yes = answer == QMessageBox::Yes;
        QCOMPARE(closed, yes);
        QCOMPARE(w->isVisible(), !yes);
        QCOMPARE(w->KoConnection->Connected(), !yes);
        if (yes)
            QCOMPARE(w->StatusBar1->panelText(3), QStringLiteral("Disconnected"));
    }

    void lostConnectionIsReestablished()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        click(w->BitBtnImport);
        const int mysqlIndex = w->ComboBoxDB->findText(QStringLiteral("mysql"));
        QVERIFY(mysqlIndex >= 0);
        killSession(*w);
        w->ComboBoxDB->setCurrentIndex(mysqlIndex);
        Q_EMIT w->ComboBoxDB->activated(mysqlIndex);
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QVERIFY(w->KoConnection->Connected());
        QCOMPARE(w->KoConnection->Database(), QStringLiteral("mysql"));
        QVERIFY(w->ComboBoxTB->count() > 0);
        QVERIFY(w->ComboBoxTB->isEnabled());
        QCOMPARE(w->StatusBar1->panelText(3), QStringLiteral("Connected"));
    }

    void lostConnectionWithoutReconnection()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        click(w->BitBtnImport);
        w->KoConnection->Options.LocalFailover = false;
        killSession(*w);
        const int index = w->ComboBoxDB->findText(QStringLiteral("mysql"));
        w->ComboBoxDB->setCurrentIndex(index);
        Q_EMIT w->ComboBoxDB->activated(index);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(!answers->boxes.at(0).text.isEmpty(), "the server's or the client's message");
        QVERIFY(panelDisconnected(*w));
        QCOMPARE(w->ComboBoxDB->count(), 0);
        QVERIFY(!w->ComboBoxTB->isEnabled());
    }
};

DORVANE_TEST_MAIN(TestConnection)
#include "tst_connection.moc"
