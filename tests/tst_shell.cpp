// The main window's shell: layout and initial state, status bar, memory
// display, splitters and the default error display.
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "common/Errors.h"
#include "common/FUNC_PROC_U.h"
#include "lob/Viewers.h"
#include "platform/Memory.h"
#include "widgets/DBGrid.h"
#include "widgets/PictureControl.h"
#include "widgets/Splitter.h"
#include "widgets/StatusBar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTableView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitterHandle>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

// Builds the main window without connecting it to a server and checks the state it starts in, how
// it reacts to resizing and dragging, and how failures reach the user. Tests that depend on real
// geometry take an exposed window from shownWindow, while those that only read properties
// construct one that is never shown. Functions ending in _data fill a table, and Qt Test runs the
// function of the same name once for each row. A window lives no longer than its test or row, so
// one test's resizing does not carry over to the next. Message boxes are read back from a
// ScopedPrompter, which has to exist before the failure is raised.
class TestShell : public QObject
{
    Q_OBJECT

private:
    // Hands the caller an owning pointer to a window that has been shown and, normally, exposed.
    // Layout is only worked out for a shown window, so the tests of sizes and positions start
    // here.
    std::unique_ptr<TMainForm_F> shownWindow()
    {
        auto w = std::make_unique<TMainForm_F>();
        w->show();
        // Only a warning, because QVERIFY returns without a value and so cannot be used in a
        // function that returns the window. A test on an unexposed window goes on and fails at its
        // own checks.
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("window not exposed");
        return w;
    }

private Q_SLOTS:
    void initTestCase() { QuietOffscreenWarnings(); }

    void memoryText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("expected");
        // Amounts are bytes divided by 1024: 25165824 / 1024 = 24576, shown with the locale's
        // group separator. The label is followed by two spaces, which the other tests of this text
        // also expect.
        QTest::newRow("24 MiB") << quint64(25165824) << "Memory Used:  24,576 KB";
        QTest::newRow("zero") << quint64(0) << "Memory Used:  0 KB";
        QTest::newRow("one and a half KB") << quint64(1536) << "Memory Used:  1.5 KB";
        // One decimal is kept and dropped when it is zero: 1023 / 1024 = 0.999, which rounds to
        // 1.0 and is shown as "1".
        QTest::newRow("fraction rounds up to whole") << quint64(1023) << "Memory Used:  1 KB";
        QTest::newRow("tenth") << quint64(102) << "Memory Used:  0.1 KB";
        // The two sides of the rounding edge at 0.05 KB: 102 bytes are 0.0996 KB and show as 0.1,
        // while 51 bytes are 0.0498 KB and show as plain 0.
        QTest::newRow("below a twentieth") << quint64(51) << "Memory Used:  0 KB";
        // 60 bytes over 1000 KB are 0.059 KB, so the decimal rounds up to .1 and appears together
        // with a group separator.
        QTest::newRow("rounds to .1") << quint64(1000 * 1024 + 60) << "Memory Used:  1,000.1 KB";
        QTest::newRow("millions") << quint64(1234567) * 1024 << "Memory Used:  1,234,567 KB";
        // 5000000000 does not fit in 32 bits, so a narrower type anywhere in the calculation would
        // change the result. The quotient is exactly 4882812.5.
        QTest::newRow("above 4 GiB") << quint64(5000000000ULL) << "Memory Used:  4,882,812.5 KB";
    }

    void memoryText()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, expected);
        // The locale is passed in, so the expected separators do not depend on the machine that
        // runs the test.
        QCOMPARE(FormatMemoryUsed(bytes, QLocale(QLocale::English, QLocale::UnitedStates)), expected);
    }

    void memoryTextFollowsLocale()
    {
        // 1536 + 2048000 = 2049536 bytes, or 2001.5 KB. German swaps the two separators, and the
        // label stays in English.
        QCOMPARE(FormatMemoryUsed(1536 + 1024 * 2000, QLocale(QLocale::German, QLocale::Germany)),
                 QStringLiteral("Memory Used:  2.001,5 KB"));
    }

    void availableMemory_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<qint64>("bytes"); // -1: nothing
        // The wanted line comes third, after others that also start with "Mem", so the reader has
        // to match the whole key. The value is in kB, and 12345678 * 1024 is above 32 bits, hence
        // the cast before the multiplication.
        QTest::newRow("kernel's format") << QByteArray("MemTotal:       24000000 kB\nMemFree:  100 kB\n"
                                                       "MemAvailable:   12345678 kB\nBuffers: 5 kB\n")
                                         << qint64(12345678) * 1024;
        // MemFree is present here but must not be used in place of the missing line: the answer is
        // nothing, not 100 kB.
        QTest::newRow("no MemAvailable line") << QByteArray("MemTotal: 1000 kB\nMemFree: 100 kB\n") << qint64(-1);
        QTest::newRow("not a number") << QByteArray("MemAvailable: lots kB\n") << qint64(-1);
    }

    void availableMemory()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(qint64, bytes);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(meminfo);
        // The function under test opens the file by name, so the bytes have to leave this object's
        // buffer first.
        file.flush();
        const auto read = platform::availableBytes(file.fileName());
        // "Nothing" is mapped to -1 so that one column can hold both outcomes. No real amount is
        // negative, so the two cannot be confused.
        QCOMPARE(read ? qint64(*read) : qint64(-1), bytes);
        QVERIFY(platform::availableBytes()); // this machine's own
    }

    void memoryTextEmptyWhenUnreadable()
    {
        // A file that cannot be opened and one that holds no numbers give the same empty string,
        // so a caller has one case to handle and no half-made text is shown.
        QCOMPARE(GetMemoryUsedText(QStringLiteral("/nonexistent/statm")), QString());
        QTemporaryFile garbage;
        QVERIFY(garbage.open());
        garbage.write("not numbers\n");
        garbage.flush();
        QCOMPARE(GetMemoryUsedText(garbage.fileName()), QString());

        // Without an argument the text comes from the running process. Its number changes from run
        // to run, so only the fixed parts around it are compared.
        const QString live = GetMemoryUsedText();
        QVERIFY2(live.startsWith(QStringLiteral("Memory Used:  ")) && live.endsWith(QStringLiteral(" KB")),
                 qPrintable(live));
    }

    void initialState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // The text column is compared only where initialState has a branch for the widget's class.
        // An empty text on a button means "not checked", but on a line edit it means the field
        // must be empty.
        QTest::newRow("Connect") << "BitBtnImport" << "Connect" << false;
        QTest::newRow("About") << "BitBtnAbout" << "About" << true;
        QTest::newRow("host") << "EditHost" << "" << true;
        QTest::newRow("user") << "EditUsername" << "" << true;
        QTest::newRow("password") << "EditPassword" << "" << true;
        QTest::newRow("port") << "EditPort" << "3306" << true;
        QTest::newRow("databases") << "ComboBoxDB" << "" << false;
        QTest::newRow("tables") << "ComboBoxTB" << "" << false;
        QTest::newRow("Host:") << "Label2" << "Host:" << true;
        QTest::newRow("Username:") << "Label3" << "Username:" << true;
        QTest::newRow("Password:") << "Label4" << "Password:" << true;
        QTest::newRow("Port:") << "Label5" << "Port:" << true;
        QTest::newRow("Database:") << "Label6" << "Database:" << true;
        QTest::newRow("Table:") << "Label1" << "Table:" << true;
        QTest::newRow("group") << "GroupBox1" << "Authentication" << true;
        QTest::newRow("direct mode") << "RBDorvane" << "" << true;
        QTest::newRow("field mode") << "RBHalvix" << "" << true;
        // From here on the rows check that the widget exists under this name and is enabled; a
        // panel, grid or splitter has no text to compare.
        QTest::newRow("navigator panel") << "Panel3" << "" << true;
        QTest::newRow("navigator") << "DBNavig" << "" << true;
        QTest::newRow("grid") << "KoGrid" << "" << true;
        QTest::newRow("pictures") << "BlobScrollBox" << "" << true;
        QTest::newRow("texts") << "MemoScrollBox" << "" << true;
        QTest::newRow("splitter 1") << "Splitter1" << "" << true;
        QTest::newRow("splitter 2") << "Splitter2" << "" << true;
        QTest::newRow("upper panel") << "Panel5" << "" << true;
        QTest::newRow("data panel") << "Panel2" << "" << true;
        QTest::newRow("status bar") << "StatusBar1" << "" << true;
    }

    void initialState()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        TMainForm_F w;
        // The lookup is by object name, which the other tests use too, so renaming a widget in the
        // form breaks them here first, with the name in the message.
        auto *widget = w.findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->isEnabled(), enabled);
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            QCOMPARE(edit->text(), text);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !text.isEmpty())
            QCOMPARE(button->text(), text);
        else if (auto *label = qobject_cast<QLabel *>(widget))
            QCOMPARE(label->text(), text);
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            QCOMPARE(group->title(), text);
        else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // A combo box ignores the row's text: before a connection it has to be empty, and the
            // user may only pick from it, not type into it.
            QCOMPARE(combo->count(), 0);
            QVERIFY(!combo->isEditable());
        }
    }

    void initialSettings()
    {
        TMainForm_F w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Halvix"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Dorvane"));
        QVERIFY(w.findChild<QRadioButton *>("RBDorvane")->isChecked());
        QVERIFY(!w.findChild<QRadioButton *>("RBHalvix")->isChecked());
        auto *password = w.findChild<QLineEdit *>("EditPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The mask character comes from the style, not from the line edit, so it is asked for with
        // the widget passed in; a style may answer differently for each widget.
        QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), int('*'));
        // Five digits are enough for the highest port, 65535.
        QCOMPARE(w.findChild<QLineEdit *>("EditPort")->maxLength(), 5);
        // The sizes the viewer areas open with later. The areas themselves start collapsed at 0,
        // so these are kept apart from the actual width and height.
        QCOMPARE(w.viewers()->RememberedBlobWidth, 180);
        QCOMPARE(w.viewers()->RememberedMemoHeight, 180);

        // These are looked up as QObject because they are not all widgets.
        for (const char *name : {"KoConnection", "KoQuery", "KoTable", "DataSource1", "Timer1", "PopupMenuBlob",
                                 "OpenDlg", "SaveDlg"})
            QVERIFY2(w.findChild<QObject *>(QLatin1String(name)), name);
        auto *timer = w.findChild<QTimer *>("Timer1");
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(timer->isActive());

        QStringList items;
        // Each action becomes "name=text" and each separator "-", so one comparison fixes the
        // names, captions, order and grouping of the menu.
        for (QAction *a : w.findChild<QMenu *>("PopupMenuBlob")->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + u'=' + a->text());
        QCOMPARE(items, QStringList({"OpenFile1=Open File", "OpenWith1=Open With…", "ViewBytes1=View Bytes", "-",
                                     "LoadBlob1=Load Blob", "SaveBlob1=Save Blob", "-", "Clear1=Clear", "-",
                                     "Properties1=Properties", "-", "ExportColumn2=Export Column…",
                                     "ImportFolder2=Import Folder…"}));
    }

    void tabOrder()
    {
        auto w = shownWindow();
        // The order of a user's work: the connection, database, table, mode, the rows.
        const QStringList expected = {"EditHost", "EditUsername", "EditPassword", "EditPort", "BitBtnImport",
                                      "ComboBoxDB", "ComboBoxTB", "RBDorvane", "RBHalvix", "KoGrid", "BitBtnAbout"};
        QStringList seen;
        QWidget *at = w->findChild<QWidget *>("EditHost");
        // The focus chain is a ring that also passes through widgets not listed, such as panels
        // and labels, which are skipped. The walk stops once all eleven names are found; if one is
        // missing, 200 steps end it and the comparison shows which.
        for (int guard = 0; guard < 200 && seen.size() < expected.size(); ++guard, at = at->nextInFocusChain())
            if (expected.contains(at->objectName()) && !seen.contains(at->objectName()))
                seen << at->objectName();
        QCOMPARE(seen, expected);
    }

    void statusBar()
    {
        auto w = shownWindow();
        auto *bar = w->findChild<TStatusBar *>("StatusBar1");
        QCOMPARE(bar->panelCount(), 4);
        QCOMPARE(bar->panelText(0), QStringLiteral("Current Record"));
        QCOMPARE(bar->panelText(1), QStringLiteral("Records count"));
        QCOMPARE(bar->panelText(2), QString()); // until the first tick
        QCOMPARE(bar->panelText(3), QStringLiteral("Disconnected"));

        // The panel widths follow the outer frame, but resize() sets the inner size, so the
        // frame's own width is taken off first. With a frame 8 pixels wider than the content, the
        // content would be set to 942.
        w->resize(950 - (w->frameGeometry().width() - w->width()), 600);
        QTRY_COMPARE(w->frameGeometry().width(), 950);
        QCOMPARE(bar->panelWidth(0), 150);
        // The second panel takes the frame's width less 450: 950 - 450 = 500. The other three keep
        // fixed widths.
        QCOMPARE(bar->panelWidth(1), 500);
        QCOMPARE(bar->panelWidth(2), 150);
        QCOMPARE(bar->panelWidth(3), 120);

        // Calls the timer's handler directly, so the text is there at once without waiting a
        // second for the tick.
        w->Timer1Timer();
        QVERIFY(bar->panelText(2).startsWith(QStringLiteral("Memory Used:  ")));
        QVERIFY(bar->panelText(2).endsWith(QStringLiteral(" KB")));
    }

    void opensAtTheDesignedPlaceAndSize()
    {
        auto w = shownWindow();
        QTest::qWait(100); // let the layouts settle: nothing may push the window wider
        QCOMPARE(w->size(), QSize(792, 556));
        QCOMPARE(w->pos(), QPoint(110, 115));
        // A minimum width above 792 would make the window open wider than designed, whatever size
        // it is given.
        QVERIFY(w->minimumWidth() <= 792);
        auto *bar = w->findChild<TStatusBar *>("StatusBar1");
        QCOMPARE(bar->panelWidth(1), w->frameGeometry().width() - 450);
    }

    void timerWritesMemory()
    {
        auto w = shownWindow();
        auto *bar = w->findChild<TStatusBar *>("StatusBar1");
        // The timer ticks once a second; five seconds leave room for a slow machine. Unlike
        // statusBar, this shows that the timer really is wired to its handler.
        QTRY_VERIFY_WITH_TIMEOUT(bar->panelText(2).startsWith(QStringLiteral("Memory Used:  ")), 5000);
    }

    void navigatorPanelWidensWithWindow()
    {
        auto w = shownWindow();
        auto *panel3 = w->findChild<QWidget *>("Panel3");
        auto *group = w->findChild<QGroupBox *>("GroupBox1");
        // The panel starts 161 pixels from the left and is 322 = 2 * 161 narrower than the group,
        // so both margins are equal. A group 776 wide gives a panel 454 wide.
        QCOMPARE(panel3->geometry(), QRect(161, 100, group->width() - 322, 40));
        w->resize(w->width() + 200, w->height());
        QTRY_COMPARE(panel3->width(), group->width() - 322);
        QCOMPARE(panel3->x(), 161);
    }

    void viewerAreasCollapsedAtStart()
    {
        auto w = shownWindow();
        QCOMPARE(w->findChild<QScrollArea *>("BlobScrollBox")->width(), 0);
        QCOMPARE(w->findChild<QScrollArea *>("MemoScrollBox")->height(), 0);
        // With both areas at zero, the grid gets nearly the full 792 pixels of the window.
        QVERIFY(ctl<TDBGrid>(w, "KoGrid")->width() > 700);
    }

    void splitterLimitAndRememberedSizes_data()
    {
        QTest::addColumn<QString>("splitter");
        QTest::newRow("picture column") << "Splitter1";
        QTest::newRow("text row") << "Splitter2";
    }

    // Runs the same steps on both splitters: one sets the width of the picture area, the other the
    // height of the text area. The lambdas pick the matching value and read it afresh at each
    // call.
    void splitterLimitAndRememberedSizes()
    {
        QFETCH(QString, splitter);
        auto w = shownWindow();
        auto *s = w->findChild<TSplitter *>(splitter);
        QVERIFY(s);
        const bool pictures = splitter == u"Splitter1";
        auto remembered = [&] { return pictures ? w->viewers()->RememberedBlobWidth : w->viewers()->RememberedMemoHeight; };
        auto area = [&] {
            return pictures ? ctl<QScrollArea>(w, "BlobScrollBox")->width() : ctl<QScrollArea>(w, "MemoScrollBox")->height();
        };

        // A drag from the collapsed edge is refused below the limit.
        dragViewerTo(s, 60);
        // 60 is under the limit of 120, so the area stays shut instead of opening to a size too
        // small to use.
        QCOMPARE(area(), 0);
        release(s);
        QCOMPARE(remembered(), 180); // collapsed: the remembered size stays

        // Opening from code sets the area directly, without a drag, and gives the drags below an
        // accepted size to fall back to.
        pictures ? w->viewers()->SetBlobAreaWidth(180) : w->viewers()->SetMemoAreaHeight(180);
        QCOMPARE(area(), 180);
        dragViewerTo(s, 119);
        QCOMPARE(area(), 180); // refused: the last accepted size stays
        // 120 is the smallest size accepted; 119 just before was refused.
        dragViewerTo(s, 120);
        QCOMPARE(area(), 120);
        QCOMPARE(remembered(), 180); // not stored until the user lets go
        release(s);
        QCOMPARE(remembered(), 120);

        dragViewerTo(s, 150);
        release(s);
        QCOMPARE(remembered(), 150);

        // Code may still collapse the area; a replayed moved handler then keeps the value.
        pictures ? w->viewers()->SetBlobAreaWidth(0) : w->viewers()->SetMemoAreaHeight(0);
        QCOMPARE(area(), 0);
        // The handler that a release runs, called while the area is at 0. Storing that 0 would
        // lose the user's 150, and the area could not be reopened at its former size.
        pictures ? w->viewers()->Splitter1Moved() : w->viewers()->Splitter2Moved();
        QCOMPARE(remembered(), 150);
    }

    void errorDisplay_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rows fit one rule: a full stop is added when the last character's code is above that
        // of "." itself (0x2E). So "/" (0x2F) gets one, while "-" (0x2D), ")" (0x29) and "." do
        // not; an empty message stays empty.
        QTest::newRow("ends in a letter") << "Access denied" << "Access denied.";
        QTest::newRow("ends in a full stop") << "Lost connection." << "Lost connection.";
        QTest::newRow("ends in a bracket") << "Failed (code 5)" << "Failed (code 5)";
        QTest::newRow("ends in a digit") << "Error 1045" << "Error 1045.";
        QTest::newRow("ends in a slash") << "no such path /" << "no such path /.";
        QTest::newRow("ends in a hyphen") << "cut-" << "cut-";
        QTest::newRow("ends in a question mark") << "Really?" << "Really?.";
        QTest::newRow("ends in a non-Latin letter") << "Fehler: Größe" << "Fehler: Größe.";
        QTest::newRow("empty") << "" << "";
    }

    void errorDisplay()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        ScopedPrompter answers;

        // Through the event loop's catch point ...
        QMetaObject::invokeMethod(qApp, [&] { throw DorvaneError(message); }, Qt::QueuedConnection);
        // The queued call runs only when the event loop turns, so this waits for the box. The
        // lambda holds a reference to message, which is still alive while the wait is going on.
        QTRY_COMPARE(answers->boxes.size(), 1);
        // ... and through the guard that handlers run under.
        QVERIFY(!Guarded([&] { throw DatabaseError(message, 1045); }));
        // Guarded runs the function at once, so no waiting is needed, and returns false because it
        // threw. The code 1045 does not appear in the text: both routes must show the same box.
        QCOMPARE(answers->boxes.size(), 2);
        for (const auto &box : answers->boxes) {
            QCOMPARE(box.text, shown);
            QCOMPARE(box.title, QStringLiteral("Dorvane"));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    void loopGoesOnAfterAFailure()
    {
        ScopedPrompter answers;
        bool later = false;
        QMetaObject::invokeMethod(qApp, [] { throw std::runtime_error("plain failure"); }, Qt::QueuedConnection);
        // Calls queued to one object run in the order they were posted, so this one can only run
        // if the loop has survived the exception before it. By then the box for the first is
        // already recorded.
        QMetaObject::invokeMethod(qApp, [&] { later = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(later);
        QCOMPARE(answers->boxes.size(), 1);
        // An exception from the standard library, not one of the program's own types, is shown by
        // the same rules, full stop included.
        QCOMPARE(answers->boxes.at(0).text, QStringLiteral("plain failure."));
    }

    void silentAbortShowsNothing()
    {
        ScopedPrompter answers;
        // The caller is still told that the work did not finish; only the box is left out.
        QVERIFY(!Guarded([] { throw SilentAbort(); }));
        QMetaObject::invokeMethod(qApp, [] { throw SilentAbort(); }, Qt::QueuedConnection);
        // That no box appears can only be judged after the queued throw has been delivered, so the
        // loop is given time to do it.
        QTest::qWait(50);
        QCOMPARE(answers->boxes.size(), 0);
    }

    void closesAtOnceWhenDisconnected()
    {
        // Created before the window and so destroyed after it, which keeps a question raised
        // during closing from reaching a real dialog.
        ScopedPrompter answers;
        auto w = shownWindow();
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QCOMPARE(answers->boxes.size(), 0);
    }
};

// Exceptions thrown in queued calls leave an event handler, which a plain QApplication does not
// catch, so the main made here has to run the tests under an application object that does.
DORVANE_TEST_MAIN(TestShell)
#include "tst_shell.moc"
