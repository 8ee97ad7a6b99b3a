// Values opened in the desktop's applications and stored back into their rows.
#include "FakeDesktop.h"
#include "WindowSupport.h"

#include "dac/Query.h"
#include "lob/OpenFiles.h"
#include "widgets/DBEditors.h"
#include "widgets/OpenWithDialog.h"
#include "widgets/PictureControl.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QCryptographicHash>
#include <QListWidget>

#include <sys/stat.h>

namespace {

// Lower-case hex, the form in which the server's SHA2(value, 256) returns its result, so this can
// be compared directly with what digest() reads.
QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Permission bits only, without the file type. A path that cannot be examined gives -1, which
// equals no mode, so a missing file fails the comparison instead of passing for a closed one.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

// Each test opens a window on a table, has openFile() hand one value to the fake desktop, queues
// the answers to the coming questions, and lets the application save through release(). Storing
// happens while the event loop runs, so results are awaited by the number of boxes shown and then
// read back through m_admin. The desktop and the start counter last for the whole run; the rows of
// items are made anew for each test.
class TestOpenFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeDesktop> m_desktop;
    // A session apart from the window's own, so it reads what the server has stored and can also
    // play the other session that changes a row.
    std::unique_ptr<RawDb> m_admin;
    // Application starts so far over all tests. It is not reset between them because the desktop
    // is created once; starting an application other than through openFile() would put the count
    // out of step.
    int m_starts = 0;
    QByteArray m_png; // a real picture, so that the panel shows it
    // Both kinds of line end, plus characters of two, three and four bytes in UTF-8, so a
    // conversion of line ends or character set on the way to the file would show.
    const QByteArray m_note = QStringLiteral("Zoë's first line\r\nЁлка 東京 😀\n").toUtf8();

    std::unique_ptr<TMainForm_F> open(ScopedPrompter &answers)
    {
        auto w = ConnectedWindow(QStringLiteral("tst_open"));
        // The order by id makes record number and id the same: record 1 is current at first, and
        // SetRecNo(3) goes to id 3.
        OpenWithStatement(*w, answers, QStringLiteral("items"),
                          QStringLiteral("SELECT id, pic, note, n FROM items ORDER BY id"));
        return w;
    }

    // Open File on a column of the current record; the file the application was given.
    QString openFile(TMainForm_F &w, const QString &column, const char *action = nullptr)
    {
        // The actions work on the control set as popup target, so the target has to be set before
        // the trigger. Pictures and memos have separate targets and separate actions; a caller
        // that passes an action must pick one that fits the column.
        if (column == QLatin1String("pic")) {
            w.viewers()->SetPopupTarget(w.findChild<TPictureControl *>(QStringLiteral("pic")));
            ctl<QAction>(&w, action ? action : "OpenFile1")->trigger();
        } else {
            w.viewers()->SetMemoPopupTarget(ctl<TDBMemo>(&w, "DBMemo_" + column.toLatin1()));
            ctl<QAction>(&w, action ? action : "OpenFile2")->trigger();
        }
        // Counted up before the wait: the first call waits for start 1, the next for start 2, so a
        // file from an earlier start is not taken for the new one.
        return m_desktop->waitForStart(++m_starts);
    }

    // Every column of every row, exactly.
    QStringList rows()
    {
        // Hex digits cannot contain the '|' that separates the columns, so a row can be split
        // again whatever bytes its values hold.
        return m_admin->rows(QStringLiteral("SELECT HEX(id), HEX(pic), HEX(note), HEX(n) FROM tst_open.items ORDER BY id"));
    }
    QByteArray digest(const QString &column, int id)
    {
        return m_admin->value(QStringLiteral("SELECT SHA2(%1, 256) FROM tst_open.items WHERE id = %2").arg(column).arg(id));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_desktop = std::make_unique<FakeDesktop>(QStringList{QStringLiteral("image/png"), QStringLiteral("text/plain")});
        QuietOffscreenWarnings();
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor(200, 80, 20));
        QBuffer png(&m_png);
        png.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&png, "PNG"));
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_open"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_open"));
        m_admin->exec(QStringLiteral("CREATE TABLE tst_open.items (id INT PRIMARY KEY, pic LONGBLOB,"
                                     " note MEDIUMTEXT CHARACTER SET utf8mb4, n INT)"));
    }

    // Runs before each test and each data row. Records 1 and 2 hold the same picture, so one
    // stored in the wrong row shows as a change there; record 3 has only NULLs and serves as the
    // current record elsewhere.
    void init()
    {
        m_admin->exec(QStringLiteral("DELETE FROM tst_open.items"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_open.items VALUES (1, %1, %2, 7), (2, %1, 'second', 8),"
                                     " (3, NULL, NULL, 9)")
                          .arg(RawDb::hex(m_png), RawDb::hex(m_note)));
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_open")); }

    // The application saves the copy of record 1's value while record 3 is current;
    // the answers decide what the row holds, and nothing else of the table changes.
    void savedFileGoesBackToItsRow_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QByteArray>("theirs"); // another session's value, stored after the file was opened
        // One answer for each question expected, in order, so the length of the list is also the
        // number of boxes the test waits for.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("holds"); // "saved", "read" or "theirs"

        const QByteArray gif = QByteArray("GIF89a") + QByteArray(50, '\0') + "\xff\x00\r\n";
        const QByteArray text = QStringLiteral("Zoë's first line\r\nЁлка 東京 😀 and more\n\n").toUtf8();
        const QList<int> yes{QMessageBox::Yes}, no{QMessageBox::No};
        QTest::newRow("picture, renamed over, Yes") << "pic" << gif << false << QByteArray() << yes << "saved";
        QTest::newRow("text, written in place, Yes") << "note" << text << true << QByteArray() << yes << "saved";
        QTest::newRow("picture, No") << "pic" << gif << false << QByteArray() << no << "read";
        QTest::newRow("text, No") << "note" << text << true << QByteArray() << no << "read";
        // The first Yes agrees to store the file, the second to replace the other session's value.
        // In the next case the second answer is No, and that value stays.
        QTest::newRow("changed meanwhile, stored over") << "pic" << gif << false << QByteArray("theirs")
                                                         << QList<int>{QMessageBox::Yes, QMessageBox::Yes} << "saved";
        QTest::newRow("changed meanwhile, theirs kept") << "note" << text << true << QByteArray("их текст")
                                                         << QList<int>{QMessageBox::Yes, QMessageBox::No} << "theirs";
    }

    void savedFileGoesBackToItsRow()
    {
        QFETCH(QString, column);
        QFETCH(QByteArray, saved);
        QFETCH(bool, inPlace);
        QFETCH(QByteArray, theirs);
        QFETCH(QList<int>, answers);
        QFETCH(QString, holds);

        ScopedPrompter prompts;
        auto w = open(prompts);
        const QString file = openFile(*w, column);
        QFile copy(file);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), column == QLatin1String("pic") ? m_png : m_note);
        // The copy holds database content, so neither the file nor its directory may be open to
        // other users of the machine.
        QCOMPARE(modeOf(file), 0600);
        QCOMPARE(modeOf(QFileInfo(file).absolutePath()), 0700);

        w->query()->SetRecNo(3); // the store goes by key, not to the current record
        if (!theirs.isEmpty())
            m_admin->exec(QStringLiteral("UPDATE tst_open.items SET %1 = %2 WHERE id = 1").arg(column, RawDb::hex(theirs)));
        // Taken after the other session's update, so that this change does not count as a
        // difference later.
        const QStringList before = rows();
        for (int a : answers)
            prompts->answers.push_back(QMessageBox::StandardButton(a));
        // Written in place, the file stays the same one; renamed over, a new file takes its path.
        // A save has to be noticed either way.
        m_desktop->release(file, saved, inPlace);
        QTRY_COMPARE_WITH_TIMEOUT(prompts->boxes.size(), int(answers.size()), 10000);
        QCOMPARE(prompts->boxes.at(0).text,
                 QStringLiteral("Store the changed file in %1 of record `id` = 1?").arg(column));
        if (!theirs.isEmpty())
            QCOMPARE(prompts->boxes.at(1).text,
                     QStringLiteral("Another session changed %1 of record `id` = 1 since the file was opened. "
                                    "Store the changed file over it?").arg(column));

        // "read" takes the last branch: the value as it was when the file was opened, which is
        // what a No leaves in the row.
        const QByteArray expected = holds == QLatin1String("saved")   ? saved
                                    : holds == QLatin1String("theirs") ? theirs
                                                                       : (column == QLatin1String("pic") ? m_png : m_note);
        QCOMPARE(digest(column, 1), sha(expected));
        // Every other value of the table is as it was.
        const QStringList after = rows();
        // Position in the row split at '|': id is 0, pic 1, note 2, n 3.
        const int changed = column == QLatin1String("pic") ? 1 : 2;
        QCOMPARE(after.size(), before.size());
        for (int r = 0; r < after.size(); ++r) {
            QStringList a = after[r].split(u'|'), b = before[r].split(u'|');
            // Row 0 is record 1. Its changed column was already checked by digest, so it is
            // blanked on both sides and the rest of the row still has to match.
            if (r == 0)
                a[changed] = b[changed] = QString();
            QCOMPARE(a, b);
        }
        // Storing into record 1 must not move the user away from record 3.
        QCOMPARE(w->query()->RecNo(), 3);
        QTRY_VERIFY(m_desktop->done(file));
        // The result shows what the row holds now.
        w->query()->SetRecNo(1);
        // The test does not open the statement again, so the new value must have reached the
        // result that was already open.
        QCOMPARE(sha(w->query()->FieldByName(column)->AsBytes()), sha(expected));
        prompts->answers = {QMessageBox::Yes};
    }

    // Two files open at once, each stored in its own row; while their
    // applications run the program names them before it ends.
    void severalFilesAndTheEnd()
    {
        ScopedPrompter prompts;
        auto w = open(prompts);
        const QString picture = openFile(*w, QStringLiteral("pic"));
        w->query()->SetRecNo(2);
        const QString text = openFile(*w, QStringLiteral("note"));
        QVERIFY(picture != text);

        prompts->answers = {QMessageBox::No};
        // A No to the question that names the open files refuses the close, and the window stays
        // usable for the stores that follow.
        QVERIFY(!w->close());
        QCOMPARE(prompts->boxes.size(), 1);
        QVERIFY2(prompts->boxes.at(0).text.contains(QFileInfo(picture).fileName() + QStringLiteral(" (pic of record `id` = 1)"))
                     && prompts->boxes.at(0).text.contains(QFileInfo(text).fileName()
                                                          + QStringLiteral(" (note of record `id` = 2)")),
                 qPrintable(prompts->boxes.at(0).text));
        QVERIFY(w->isVisible());

        // Both answers are Yes, so it does not matter which of the two files is asked about first.
        // With the refused close that makes three boxes.
        prompts->answers = {QMessageBox::Yes, QMessageBox::Yes};
        m_desktop->release(text, QByteArray("new second"));
        m_desktop->release(picture, QByteArray("new first"));
        QTRY_COMPARE_WITH_TIMEOUT(prompts->boxes.size(), 3, 10000);
        QTRY_VERIFY(m_desktop->done(picture) && m_desktop->done(text));
        // The two stored values, then the same columns in the other row: a mix-up of rows would
        // change one of the last two.
        QCOMPARE(digest(QStringLiteral("pic"), 1), sha("new first"));
        QCOMPARE(digest(QStringLiteral("note"), 2), sha("new second"));
        QCOMPARE(digest(QStringLiteral("pic"), 2), sha(m_png));
        QCOMPARE(digest(QStringLiteral("note"), 1), sha(m_note));
        // The current record's panel shows what its row holds now.
        QCOMPARE(ctl<TDBMemo>(w, "DBMemo_note")->toPlainText(), QStringLiteral("new second"));

        // Stored and their applications gone: nothing to name; the copies go with the program.
        QTRY_VERIFY(w->viewers()->OpenFiles()->StillOpen().isEmpty());
        prompts->answers = {QMessageBox::Yes};
        QVERIFY(w->close());
        QCOMPARE(prompts->boxes.size(), 4); // the connection's own question only
        // The window object outlives its close; the copy and its directory are looked for only
        // after it is destroyed.
        w.reset();
        QVERIFY(!QFileInfo::exists(picture));
        QVERIFY(!QFileInfo::exists(QFileInfo(picture).absolutePath()));
    }

    // Open With lists the desktop's applications for the type, the default first,
    // and starts the one chosen.
    void openWithStartsTheChosenApplication()
    {
        ScopedPrompter prompts;
        auto w = open(prompts);
        QStringList offered;
        // Plays the user in the dialog: notes the names offered, selects one and accepts. If the
        // name is missing, indexOf gives -1, which selects nothing, and the check on the list
        // below fails.
        prompts->onDialog = [&](QDialog &dialog) {
            auto *list = ctl<QListWidget>(&dialog, "ListApps");
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            list->setCurrentRow(int(offered.indexOf(QStringLiteral("Fake Other"))));
            return int(QDialog::Accepted);
        };
        const QString file = openFile(*w, QStringLiteral("pic"), "OpenWith1");
        QCOMPARE(offered.value(0), QStringLiteral("Fake Editor"));
        QVERIFY(offered.contains(QStringLiteral("Fake Other")));
        QCOMPARE(m_desktop->started().last(), QStringLiteral("fake-other ") + file);
        // Released without new content, the application ends with the copy unchanged, so no
        // question may follow.
        m_desktop->release(file);
        QTRY_VERIFY(m_desktop->done(file));
        QTest::qWait(600); // the watcher looks a moment after a change
        QCOMPARE(prompts->boxes.size(), 0);
    }

    // A saved file the column cannot hold is refused whole, never cut to fit.
    void fileTooLargeForTheColumnIsRefused()
    {
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_open.small (id INT PRIMARY KEY, pic TINYBLOB)"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_open.small VALUES (1, 'tiny')"));
        ScopedPrompter prompts;
        auto w = ConnectedWindow(QStringLiteral("tst_open"));
        OpenWithStatement(*w, prompts, QStringLiteral("small"), QStringLiteral("SELECT id, pic FROM small"));
        const QString file = openFile(*w, QStringLiteral("pic"));
        prompts->answers = {QMessageBox::Yes};
        // A TINYBLOB holds at most 255 bytes, so 300 cannot fit. The first box asks whether to
        // store, the second carries the server's error.
        m_desktop->release(file, QByteArray(300, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(prompts->boxes.size(), 2, 10000);
        QVERIFY2(prompts->boxes.at(1).text.contains(QStringLiteral("Data too long")),
                 qPrintable(prompts->boxes.at(1).text));
        // The hex of 'tiny', the value from before the attempt.
        QCOMPARE(m_admin->value(QStringLiteral("SELECT HEX(pic) FROM tst_open.small WHERE id = 1")), QByteArray("74696E79"));
    }

    // A row its table's key does not name cannot be stored back: said, and nothing written.
    void keylessRowIsNotStored()
    {
        // No primary or unique key, so no condition could single out the row the file came from.
        // The question is still asked first; the refusal is the second box.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_open.loose (pic LONGBLOB, n INT)"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_open.loose VALUES (%1, 1)").arg(RawDb::hex(m_png)));
        ScopedPrompter prompts;
        auto w = ConnectedWindow(QStringLiteral("tst_open"));
        OpenWithStatement(*w, prompts, QStringLiteral("loose"), QStringLiteral("SELECT pic, n FROM loose"));
        const QString file = openFile(*w, QStringLiteral("pic"));
        prompts->answers = {QMessageBox::Yes};
        m_desktop->release(file, QByteArray("changed"));
        QTRY_COMPARE_WITH_TIMEOUT(prompts->boxes.size(), 2, 10000);
        QVERIFY2(prompts->boxes.at(1).text.startsWith(QStringLiteral("The file cannot be stored in pic of record")),
                 qPrintable(prompts->boxes.at(1).text));
        QCOMPARE(m_admin->value(QStringLiteral("SELECT SHA2(pic, 256) FROM tst_open.loose")), sha(m_png));
    }
};

DORVANE_TEST_MAIN(TestOpenFiles)
#include "tst_openfiles.moc"
