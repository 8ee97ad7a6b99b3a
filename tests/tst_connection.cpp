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

// Drives a real main form through its widgets and compares what it shows with what its connection
// object and a separate server session report. The server's settings are read once into m_server
// and shared; each test that needs a form builds its own, so no form state carries over. Tests
// that connect follow one path: fill the panel, click the button that both connects and
// disconnects, then check caption, status panel, fields and lists. Message boxes are collected by
// a ScopedPrompter, so tests can count them and queue answers. Slots ending in _data supply the
// rows for the slot of the same name.
class TestConnection : public QObject
{
    Q_OBJECT

    TestServer m_server;

    // The caller owns the form, so it is destroyed even when a failed check returns from the test
    // early. It is shown here because the focus, click and visibility checks need a visible
    // window.
    std::unique_ptr<TMainForm_F> window()
    {
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        return w;
    }

    // Fills the panel the way a user would.
    void typeSettings(TMainForm_F &w, const QString &password, int port)
    {
        // setText bypasses the key handling that portField tests but still emits textChanged, so
        // the form's reaction to the host, such as enabling the button, runs as it does for
        // typing.
        ctl<QLineEdit>(&w, "EditHost")->setText(m_server.host);
        ctl<QLineEdit>(&w, "EditUsername")->setText(m_server.user);
        ctl<QLineEdit>(&w, "EditPassword")->setText(password);
        ctl<QLineEdit>(&w, "EditPort")->setText(QString::number(port));
    }

    // A disabled button ignores the click, so the host field must hold a valid host first. Callers
    // check the outcome on the next line, which means connecting must be finished when the click
    // returns.
    static void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Ends the window's session from the server side, as an administrator would.
    static void killSession(TMainForm_F &w)
    {
        // KILL goes through a separate short-lived session. The form is not called here, so it
        // meets the loss only when it next uses its connection.
        RawDb().exec(QStringLiteral("KILL %1").arg(w.connection()->SessionId()));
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

    // True only if the caption, the status panel, all four fields and the connection itself agree.
    // The two combo boxes are not covered; tests that care about them check them separately.
    static bool panelDisconnected(TMainForm_F &w)
    {
        return ctl<QPushButton>(&w, "BitBtnImport")->text() == u"Connect" && ctl<TStatusBar>(&w, "StatusBar1")->panelText(3) == u"Disconnected"
               && ctl<QLineEdit>(&w, "EditHost")->isEnabled() && ctl<QLineEdit>(&w, "EditPort")->isEnabled() && ctl<QLineEdit>(&w, "EditUsername")->isEnabled()
               && ctl<QLineEdit>(&w, "EditPassword")->isEnabled() && !w.connection()->Connected();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        // Qt Test runs initTestCase before every other slot, so the later tests can rely on these
        // settings.
        m_server = TestServer::fromEnvironment();
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        // These lengths build the 64 and 65 character rows: 59 or 60 letters plus the 5 characters
        // of ".test".
        const QString a59(59, u'a'), a60(60, u'a');
        QTest::newRow("localhost") << "localhost" << true;
        // The bare name is compared case-sensitively, whereas a dotted name may contain capitals,
        // as "Example.COM" below shows.
        QTest::newRow("Localhost") << "Localhost" << false;
        QTest::newRow("loopback") << "127.0.0.1" << true;
        // A malformed address must not slip through as a host name either: all-digit top labels
        // are refused, as "ab.12" below also shows.
        QTest::newRow("part above 255") << "256.1.1.1" << false;
        QTest::newRow("three parts") << "1.2.3" << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        // Address parts accept the same leading blank, plus sign and 0x prefix as the rows of
        // integerConversion, and a blank after the digits is refused in both.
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
        // The top label needs more than one character. In the next row the trailing blank counts
        // as the second one, so the same name passes.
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
        // 248 letters plus ".test" make 253, the longest accepted host, and one more letter is
        // refused. The total is what counts here: a 248-letter label passes although DNS limits a
        // label to 63.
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
        // QLineEdit emits textChanged only when the text really changes. Going through another
        // text first makes the second call a change even if the field already held the row's host,
        // for instance the empty one.
        ctl<QLineEdit>(w, "EditHost")->setText(QStringLiteral("x"));
        ctl<QLineEdit>(w, "EditHost")->setText(host);
        // Comparing two booleans checks both directions: an invalid host must turn the field red,
        // and a valid one must not leave it red.
        QCOMPARE(ctl<QLineEdit>(w, "EditHost")->palette().color(QPalette::Base) == QColor(255, 0, 0), !valid);
        QCOMPARE(ctl<QPushButton>(w, "BitBtnImport")->isEnabled(), valid);
    }

    void integerConversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        // The value is compared only for rows with ok set; in the failing rows the 0 is just
        // filler.
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "3306" << true << 3306;
        QTest::newRow("leading blanks") << "   42" << true << 42;
        QTest::newRow("leading tab") << "\t42" << false << 0;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("minus") << "-7" << true << -7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("one too large") << "2147483648" << false << 0;
        // Written as a subtraction because 2147483648 does not fit an int literal, and the cast
        // keeps the type equal to the column's int.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("dollar hex") << "$FF" << true << 255;
        QTest::newRow("x hex") << "x1f" << true << 31;
        QTest::newRow("X hex") << "X1F" << true << 31;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("0X hex") << "0X10" << true << 16;
        // Hex digits may fill all 32 bits and are then read as a signed pattern, so $FFFFFFFF
        // gives -1. Decimal text must stay within the signed range: 2147483648 fails above instead
        // of wrapping.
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
        // Both entry points must agree on what is refused: ConvertInteger returns an empty
        // optional where StrToInt throws.
        const auto result = ConvertInteger(text);
        QCOMPARE(result.has_value(), ok);
        if (ok)
            QCOMPARE(*result, value);
        else
            QVERIFY_THROWS_EXCEPTION(DorvaneError, StrToInt(text));
    }

    void portField()
    {
        // Each step continues from the text the previous one left, starting from the default 3306,
        // so inserting or reordering steps changes the expected values after them.
        auto w = window();
        QLineEdit *port = ctl<QLineEdit>(w, "EditPort");
        port->setFocus();
        // Puts the cursor at the end with nothing selected; a selection would be replaced by the
        // next accepted key or paste.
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

        // Only typed characters are filtered: shortcuts, moves, Delete and Tab work as in any field.
        QGuiApplication::clipboard()->setText(QStringLiteral("9"));
        port->end(false);
        QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(port->text(), QStringLiteral("33069"));
        QTest::keyClick(port, Qt::Key_Home);
        QTest::keyClick(port, Qt::Key_Delete);
        QCOMPARE(port->text(), QStringLiteral("3069"));
        // Home and Delete left the cursor before the 3 of 3069. Right moves it past that digit, so
        // typing 1 gives 31069.
        QTest::keyClick(port, Qt::Key_Right);
        QTest::keyClick(port, Qt::Key_1);
        QCOMPARE(port->text(), QStringLiteral("31069"));
        port->selectAll();
        QTest::keyClick(port, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(port->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("31069"));
        QTest::keyClick(port, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(port->text(), QStringLiteral("31069"));
        ctl<QLineEdit>(w, "EditHost")->setText(QStringLiteral("localhost")); // Connect takes focus once enabled
        w->activateWindow();
        // QApplication::focusWidget() reports a widget only while the application has an active
        // window, so the focus checks below have to wait for activation.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        port->setFocus();
        QTest::keyClick(port, Qt::Key_Tab);
        QVERIFY(!port->hasFocus());
        QCOMPARE(QApplication::focusWidget(), ctl<QPushButton>(w, "BitBtnImport"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), port);
    }

    void connectAndDisconnect()
    {
        // Declared before the window and therefore destroyed after it, so the prompter is still in
        // place while the form is torn down.
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        QVERIFY(ctl<QPushButton>(w, "BitBtnImport")->isEnabled());
        click(ctl<QPushButton>(w, "BitBtnImport"));
        QCOMPARE(answers->boxes.size(), 0);
        QVERIFY(w->connection()->Connected());
        QCOMPARE(ctl<QPushButton>(w, "BitBtnImport")->text(), QStringLiteral("Disconnect"));
        QVERIFY(ctl<QPushButton>(w, "BitBtnImport")->isEnabled());
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(3), QStringLiteral("Connected"));
        for (QLineEdit *edit : {ctl<QLineEdit>(w, "EditHost"), ctl<QLineEdit>(w, "EditPort"), ctl<QLineEdit>(w, "EditUsername"), ctl<QLineEdit>(w, "EditPassword")})
            QVERIFY(!edit->isEnabled());
        QStringList listed;
        for (int i = 0; i < ctl<QComboBox>(w, "ComboBoxDB")->count(); ++i)
            listed << ctl<QComboBox>(w, "ComboBoxDB")->itemText(i);
        // List equality includes the order, so the combo box must show the databases just as the
        // server returns them.
        QCOMPARE(listed, serverDatabases());
        QVERIFY(ctl<QComboBox>(w, "ComboBoxDB")->isEnabled());
        // Connecting selects no database, so there are no tables to list and the second combo box
        // stays disabled until one is chosen.
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxTB")->count(), 0);
        QVERIFY(!ctl<QComboBox>(w, "ComboBoxTB")->isEnabled());
        QCOMPARE(w->connection()->Database(), QString());

        click(ctl<QPushButton>(w, "BitBtnImport"));
        QVERIFY(panelDisconnected(*w));
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxDB")->count(), 0);
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxTB")->count(), 0);
        QVERIFY(!ctl<QComboBox>(w, "ComboBoxDB")->isEnabled());
        QVERIFY(!ctl<QComboBox>(w, "ComboBoxTB")->isEnabled());
        // Still zero after both clicks: disconnecting with the button asks nothing, unlike closing
        // the window in closeConfirmation.
        QCOMPARE(answers->boxes.size(), 0);
    }

    void failedConnects_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nobody listens") << "x" << closedPort() << "Can't connect";
        // Port 0 stands for the test server's own port, which failedConnects fills in, so this row
        // reaches the server and fails at the login.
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
        click(ctl<QPushButton>(w, "BitBtnImport"));
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.contains(expected), qPrintable(answers->boxes.at(0).text));
        // The message must not reveal the password. For the first row, whose password is "x", this
        // means that no lower-case x may appear anywhere in the text.
        QVERIFY(!answers->boxes.at(0).text.contains(password));
        QCOMPARE(answers->boxes.at(0).title, QStringLiteral("Dorvane"));
        QVERIFY(panelDisconnected(*w));
        QVERIFY(!ctl<QComboBox>(w, "ComboBoxDB")->isEnabled());
        QVERIFY(!ctl<QComboBox>(w, "ComboBoxTB")->isEnabled());
    }

    // Accounts of every password method a server may give them, newer servers'
    // included; a server without the method's plugin cannot have such accounts.
    void everyPasswordMethodConnects_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("library");
        // An empty library name skips the plugin lookup and installation below, because this
        // method needs no extra library.
        QTest::newRow("mysql_native_password") << "mysql_native_password" << QString();
        QTest::newRow("ed25519") << "ed25519" << "auth_ed25519";
        QTest::newRow("parsec") << "parsec" << "auth_parsec";
    }

    void everyPasswordMethodConnects()
    {
        QFETCH(QString, plugin);
        QFETCH(QString, library);
        const QString user = QStringLiteral("tst_auth_") + plugin;
        // The non-ASCII letters encode to different bytes in different character sets, so the
        // login succeeds only if the form and the server derive the same bytes from them.
        const QString password = QStringLiteral("Pässwörd-") + plugin;
        RawDb admin;
        if (!library.isEmpty()) {
            const QStringList status = admin.rows(
                    QStringLiteral("SELECT PLUGIN_STATUS FROM information_schema.ALL_PLUGINS WHERE PLUGIN_NAME = '%1'")
                            .arg(plugin));
            // No row means the server does not know the plugin at all. A row with another status
            // than ACTIVE means it is known but must be loaded first.
            if (status.isEmpty())
                QSKIP("this server has no such plugin");
            if (status.first() != u"ACTIVE")
                admin.exec(QStringLiteral("INSTALL SONAME '%1'").arg(library));
        }
        // Clears an account left behind by a run that stopped before its own DROP USER, which
        // would make CREATE USER fail.
        admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(user));
        admin.exec(QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED VIA %2 USING PASSWORD('%3')")
                           .arg(user, plugin, password));
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, password, m_server.port);
        // Must follow typeSettings, which fills in the server's default user.
        ctl<QLineEdit>(w, "EditUsername")->setText(user);
        click(ctl<QPushButton>(w, "BitBtnImport"));
        // Dropped before the checks, since a failing check returns at once and would leave the
        // account behind. The open session survives the drop, so the process list below can still
        // count it.
        admin.exec(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(user));
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QVERIFY(w->connection()->Connected());
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(3), QStringLiteral("Connected"));
        QCOMPARE(RawDb().rows(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%1'")
                                      .arg(user)),
                 QStringList({"1"}));
    }

    void emptyPortFailsBeforeAnyContact()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        // The host stays valid, so the button remains enabled and the click gets as far as
        // converting the port. Empty text fails there, as in the "empty" row of integerConversion.
        ctl<QLineEdit>(w, "EditPort")->clear();
        click(ctl<QPushButton>(w, "BitBtnImport"));
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text, QStringLiteral("'''' is not a valid integer value."));
        QVERIFY(panelDisconnected(*w));
        QCOMPARE(w->connection()->Port, 3306); // never set
        QCOMPARE(w->connection()->Server, m_server.host); // the steps before the port did run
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
        click(ctl<QPushButton>(w, "BitBtnImport"));
        QVERIFY(w->connection()->Connected());
        // The answer has to be queued before close(), which asks its question and returns only
        // once it is decided.
        answers->answers.push_back(QMessageBox::StandardButton(answer));
        // close() returns whether the window accepted the close event. With No it returns false,
        // and the window stays visible and connected.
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
        QCOMPARE(w->connection()->Connected(), !yes);
        if (yes)
            QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(3), QStringLiteral("Disconnected"));
    }

    void lostConnectionIsReestablished()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        click(ctl<QPushButton>(w, "BitBtnImport"));
        const int mysqlIndex = ctl<QComboBox>(w, "ComboBoxDB")->findText(QStringLiteral("mysql"));
        QVERIFY(mysqlIndex >= 0);
        killSession(*w);
        ctl<QComboBox>(w, "ComboBoxDB")->setCurrentIndex(mysqlIndex);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test emits it to make the form act on the new database.
        Q_EMIT ctl<QComboBox>(w, "ComboBoxDB")->activated(mysqlIndex);
        // Reconnecting must be silent: the user sees no box, and the chosen database and its
        // tables appear as if the session had never been lost.
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QVERIFY(w->connection()->Connected());
        QCOMPARE(w->connection()->Database(), QStringLiteral("mysql"));
        QVERIFY(ctl<QComboBox>(w, "ComboBoxTB")->count() > 0);
        QVERIFY(ctl<QComboBox>(w, "ComboBoxTB")->isEnabled());
        QCOMPARE(ctl<TStatusBar>(w, "StatusBar1")->panelText(3), QStringLiteral("Connected"));
    }

    void lostConnectionWithoutReconnection()
    {
        ScopedPrompter answers;
        auto w = window();
        typeSettings(*w, m_server.password, m_server.port);
        click(ctl<QPushButton>(w, "BitBtnImport"));
        // The one setting that differs from the previous test. It is changed after connecting and
        // before the session is killed, so it governs only how the loss is handled.
        w->connection()->Options.LocalFailover = false;
        killSession(*w);
        const int index = ctl<QComboBox>(w, "ComboBoxDB")->findText(QStringLiteral("mysql"));
        ctl<QComboBox>(w, "ComboBoxDB")->setCurrentIndex(index);
        Q_EMIT ctl<QComboBox>(w, "ComboBoxDB")->activated(index);
        // The loss is reported exactly once, and the form then falls back to the disconnected
        // state with its database list emptied.
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(!answers->boxes.at(0).text.isEmpty(), "the server's or the client's message");
        QVERIFY(panelDisconnected(*w));
        QCOMPARE(ctl<QComboBox>(w, "ComboBoxDB")->count(), 0);
        QVERIFY(!ctl<QComboBox>(w, "ComboBoxTB")->isEnabled());
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// the generated code must follow the full class definition.
DORVANE_TEST_MAIN(TestConnection)
#include "tst_connection.moc"
