// The picture and text panels' commands, the temporary files and the properties dialog.
#include "FakeDesktop.h"
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "common/Errors.h"
#include "common/LargeText.h"
#include "browse/SelectFields_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/Property_U.h"
#include "platform/TempFiles.h"
#include "widgets/DBEditors.h"
#include "widgets/FileDialogs.h"
#include "widgets/HexView.h"
#include "widgets/PictureControl.h"
#include "widgets/PlainTextSplice.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTimer>
#include <QCryptographicHash>

#include <Qsci/qsciscintilla.h>

#include <sys/stat.h>

#include <memory>

namespace {

// Peak resident memory since the last reset, and the reset itself (Linux keeps the peak per process).
qint64 residentKiB(const char *key)
{
    // Callers take the difference of two readings, so the figure stays in KiB as the kernel prints
    // it. A file that cannot be opened or a missing key gives -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line is the key, padding, the number and a unit. "VmRSS:    204800 kB" loses the key, is
    // trimmed to "204800 kB" and split at the space, which gives 204800.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Writing 5 here makes the kernel set VmHWM back to the present VmRSS. A VmHWM read after a step,
// less the VmRSS read just before it, is then how far that step alone rose.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Bytes that do not compress and are not a known kind, written chunk by chunk; gives their SHA-256.
QByteArray writeNoise(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The seed is fixed, so each run writes the same bytes. It must not be zero: shifts and XORs
    // of zero give zero again, and the file would be all zeros.
    quint64 state = 0x9e3779b97f4a7c15ull;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The last chunk is cut to what is left, and `done` grows by the cut size, so the loop ends
    // exactly at `size`. For 200,000,000 bytes that is 190 chunks of 1,048,576 and a last one of
    // 770,560.
    for (qint64 done = 0; done < size; done += chunk.size()) {
        chunk.resize(qsizetype(qMin<qint64>(chunk.size(), size - done)));
        // Whole 8-byte words only. A tail of fewer than 8 bytes keeps what the chunk held before,
        // which does no harm because the hash below is taken from the same bytes that are written.
        for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            memcpy(chunk.data() + i, &state, 8);
        }
        hash.addData(chunk);
        file.write(chunk);
    }
    return hash.result();
}

// Truncates, so a file used again for the next data row keeps no tail of a longer earlier one. An
// empty array gives an empty file and true.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A null array when the file cannot be read.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The device is hashed piece by piece, so a 200 MB file is never held whole. Failure gives an
// empty array, which cannot equal the 32 bytes of a real hash, so a comparison with one fails.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

} // namespace

// Drives the picture and text panels' commands through the real window and checks the outcome over
// a second connection, `m_admin`, which sees only what reached the server. The items table is put
// back before each test and each data row, while the notes table is rebuilt by whoever opens it.
// File dialogs and message boxes are answered from queues in the prompter, which must be filled
// before the command is triggered. The fake desktop, the count of its starts and the folder of
// files live as long as the class, so tests share them.
class TestBlobCommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeDesktop> m_desktop;
    // The number of programs started so far, over all tests, because the one FakeDesktop is kept
    // for the whole run. Each Open File must be matched by one `++m_starts`, or the tests after it
    // wait for the wrong start.
    int m_starts = 0;
    std::unique_ptr<RawDb> m_admin;
    // One folder for all tests. A test that saves must pick a name no other test leaves behind, or
    // the window asks about replacing it and the expected number of boxes is off.
    QTemporaryDir m_files;
    // The PNG signature and 300 filler bytes, 308 in all. The signature is what lets the tests
    // expect the png extension; no image data follows it.
    const QByteArray m_png = QByteArray::fromHex("89504E470D0A1A0A") + QByteArray(300, 'x');

    // The prompter is passed in rather than made here because it has to outlive the window, whose
    // boxes it answers. Callers therefore declare it before the window.
    static std::unique_ptr<TMainForm_F> open(ScopedPrompter &answers)
    {
        auto w = ConnectedWindow(QStringLiteral("tst_cmds"));
        OpenWithStatement(*w, answers, QStringLiteral("items"), QStringLiteral("SELECT id, pic FROM items ORDER BY id"));
        // The tests trigger the menu's actions without a right-click, so the control the commands
        // act on has to be named here.
        w->viewers()->SetPopupTarget(w->findChild<TPictureControl *>(QStringLiteral("pic")));
        return w;
    }

    // Read through `m_admin`, not the window, so an unsaved value in the window cannot pass for a
    // stored one. A null array stands for SQL NULL; the test of Clear relies on that.
    QByteArray stored(int id)
    {
        return m_admin->value(QStringLiteral("SELECT pic FROM tst_cmds.items WHERE id = %1").arg(id));
    }

    // Notes with two text columns: a value too large to edit, a short one and NULL.
    const QByteArray m_largeNote = QStringLiteral("Zoë Ёлка 東京 😀 a line of a long note\n")
                                       .toUtf8()
                                       .repeated(kLargestEditableText / 40 + 10);
    // Rebuilds the table on each call, so a data row never sees what the one before it stored.
    // `other` and `n` take no part in the commands; they are there to show that a write leaves
    // them alone.
    std::unique_ptr<TMainForm_F> openNotes(ScopedPrompter &answers)
    {
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_cmds.notes (id INT PRIMARY KEY,"
                                     " body LONGTEXT CHARACTER SET utf8mb4, remark TEXT, other VARCHAR(20), n INT)"));
        // The long note's line takes 48 bytes in UTF-8, and it is repeated kLargestEditableText /
        // 40 + 10 times. Since 48 is more than 40, the value is over that many bytes whatever the
        // constant is.
        m_admin->exec(QStringLiteral("INSERT INTO tst_cmds.notes VALUES (1, %1, 'first remark', 'keep', 7),"
                                     " (2, 'a short note', NULL, 'twin', 8)")
                          .arg(RawDb::hex(m_largeNote)));
        auto w = ConnectedWindow(QStringLiteral("tst_cmds"));
        OpenWithStatement(*w, answers, QStringLiteral("notes"),
                          QStringLiteral("SELECT id, body, remark, other, n FROM notes ORDER BY id"));
        return w;
    }

    // Every column of every row, exactly; the text of one row as its hash, `hashed`.
    QStringList notes(int hashed = 0)
    {
        // HEX keeps the "|" between cells from turning up inside one, so a row can be split again.
        // The default 0 is no row's id, so every body comes in full; naming the row with the long
        // note replaces megabytes of hex with 64 digits.
        return m_admin->rows(QStringLiteral("SELECT HEX(id), IF(id = %1, SHA2(body, 256), HEX(body)), HEX(remark),"
                                            " HEX(other), HEX(n) FROM tst_cmds.notes ORDER BY id")
                                 .arg(hashed));
    }

    // A right-click on a text page, as the mouse gives it; the page's panel menu, open.
    static QMenu *rightClick(TMainForm_F &w, QAbstractScrollArea *page)
    {
        // The event goes to the viewport because that is the widget under the mouse in a scroll
        // area. sendEvent() delivers it before returning, so callers can look at the menu straight
        // away.
        const QPoint at(12, 8);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, page->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page->viewport(), &event);
        return ctl<QMenu>(&w, "PopupMenuMemo");
    }

    // Brings a text page to the front and types at the end of its text; then opens
    // the panel's menu on it, as a user about to pick a command does.
    static void typeAtTheEnd(TMainForm_F &w, const QString &name, const QString &typed)
    {
        auto *page = ctl<QAbstractScrollArea>(&w, qPrintable(name));
        // A page's parent is the stacked widget inside the tab widget, and that one's parent is
        // the tab widget itself, hence two steps up.
        qobject_cast<QTabWidget *>(page->parentWidget()->parentWidget())->setCurrentWidget(page);
        page->setFocus();
        // Ctrl+End first, so that the typed text lands after the last character. The test of
        // saving compares with CONCAT(body, typed) and depends on it.
        QTest::keyClick(page, Qt::Key_End, Qt::ControlModifier);
        // An empty `typed` sends no keys, so the record stays unedited. The rows for the value
        // over the editing limit use that.
        TypeText(page, typed);
        // The right-click makes this page's column the one the memo commands work on. The menu
        // itself is not needed, as the tests trigger its actions directly.
        rightClick(w, page)->hide();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The two kinds are those the tests open: a .png from the picture panel and a .txt from
        // the text panel.
        m_desktop = std::make_unique<FakeDesktop>(QStringList{QStringLiteral("image/png"), QStringLiteral("text/plain")});
        QuietOffscreenWarnings();
        // Size texts are compared letter by letter, as in "1,023 Bytes", so the separators must
        // not depend on the machine's own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_admin = std::make_unique<RawDb>();
        // A run that was cut short leaves its database behind, and CREATE DATABASE would then
        // fail.
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_cmds"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_cmds"));
        m_admin->exec(QStringLiteral("CREATE TABLE tst_cmds.items (id INT PRIMARY KEY, pic LONGBLOB)"));
    }

    // Runs before each test and each data row. The ids 1 to 3 are also the record numbers, since
    // the window's statement sorts by id: 1 is NULL, 2 starts as a PNG does, 3 is bytes of no
    // known kind.
    void init()
    {
        m_admin->exec(QStringLiteral("DELETE FROM tst_cmds.items"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_cmds.items VALUES (1, NULL), (2, %1), (3, 'plain words')")
                          .arg(RawDb::hex(m_png)));
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_cmds")); }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 Bytes";
        QTest::newRow("1023") << qint64(1023) << "1,023 Bytes";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays
        // in KB, and 1048575 / 1024 = 1023.999 is then rounded to 1,024.00.
        QTest::newRow("1048575") << qint64(1048575) << "1,024.00 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.00 MB";
    }

    void sizeTexts()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(BlobSizeText(size), text);
    }

    // Follows names from MakeTempFileName() through TempFileList() to DeleteTempFiles(). The
    // suffix is given with its dot and used as it is; an empty one becomes .tmp.
    void temporaryFiles()
    {
        const QString jpg = MakeTempFileName(QStringLiteral(".jpg"));
        const QString again = MakeTempFileName(QStringLiteral(".jpg"));
        const QString bare = MakeTempFileName(QString());
        const QString gz = MakeTempFileName(QStringLiteral(".tar.gz"));
        QVERIFY(jpg != again);
        QVERIFY(QFileInfo(jpg).fileName().startsWith(QStringLiteral("Ko")));
        QVERIFY(jpg.endsWith(QStringLiteral(".jpg")));
        QVERIFY(bare.endsWith(QStringLiteral(".tmp")));
        QVERIFY(gz.endsWith(QStringLiteral(".tar.gz")) && !gz.endsWith(QStringLiteral("..tar.gz")));
        // Each name comes back as an existing empty file that only its owner can read or write.
        // The mask 0777 leaves out the file type bits that st_mode also holds.
        for (const QString &name : {jpg, again, bare, gz}) {
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(name).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0600);
            QCOMPARE(st.st_size, off_t(0));
        }
        // The folder is closed to others as well, so not even the names in it can be listed.
        struct stat dir;
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(jpg).absolutePath()).constData(), &dir), 0);
        QCOMPARE(int(dir.st_mode & 0777), 0700);
        const QStringList list = TempFileList();
        // Sorting and removing duplicates must change nothing, which shows in one comparison that
        // the list is in order and names each file once.
        QStringList sorted = list;
        sorted.sort();
        sorted.removeDuplicates();
        QCOMPARE(list, sorted);
        for (const QString &name : {jpg, again, bare, gz})
            QVERIFY(list.contains(name));

        // A name that cannot be deleted (a folder with something in it) stays; the rest go.
        const QString stuck = MakeTempFileName(QStringLiteral(".stuck"));
        // The name was made as a file, so the file has to go before a folder can take its place
        // under the same path.
        QFile::remove(stuck);
        QVERIFY(QDir().mkdir(stuck));
        QVERIFY(QFile(stuck + QStringLiteral("/inside")).open(QIODevice::WriteOnly));
        DeleteTempFiles();
        for (const QString &name : {jpg, again, bare, gz})
            QVERIFY2(!QFileInfo::exists(name), qPrintable(name));
        QVERIFY(QFileInfo::exists(stuck));
        // DeleteTempFiles() leaves this folder behind by design of the test, so the test clears it
        // away itself.
        QDir(stuck).removeRecursively();
    }

    void menuStates()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        for (int rec : {1, 2}) {
            w->query()->SetRecNo(rec);
            // Called directly, as the opening of the menu would do it: the states are worked out
            // then, so it has to run again after each change of record.
            w->viewers()->PopupMenuBlobPopup();
            const bool hasValue = rec == 2;
            QCOMPARE(ctl<QAction>(w, "OpenFile1")->isEnabled(), hasValue);
            QCOMPARE(ctl<QAction>(w, "SaveBlob1")->isEnabled(), hasValue);
            QCOMPARE(ctl<QAction>(w, "Clear1")->isEnabled(), hasValue);
            QCOMPARE(ctl<QAction>(w, "Properties1")->isEnabled(), hasValue);
            // Load is offered on NULL too, since a file can be stored where there is no value yet.
            QVERIFY(ctl<QAction>(w, "LoadBlob1")->isEnabled());
        }
    }

    void loadAndSave()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        const QString source = m_files.filePath(QStringLiteral("in.png"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(m_png);
        // Closed before the load, because QFile buffers and 308 bytes could still be waiting in
        // memory when the window opens the same file.
        in.close();

        w->query()->SetRecNo(1);
        answers->fileNames.push_back(source);
        ctl<QAction>(w, "LoadBlob1")->trigger();
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(stored(1), m_png);
        // Load stores the value and posts the record itself: the bytes are already on the server
        // and no edit is left pending.
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QVERIFY(w->connection()->Options.LocalFailover);
        QVERIFY(w->findChild<TPictureControl *>(QStringLiteral("pic"))->HasPicture());

        // Saved under the proposed name with the recognised extension added.
        answers->fileNames.push_back(m_files.filePath(QStringLiteral("out")));
        ctl<QAction>(w, "SaveBlob1")->trigger();
        QCOMPARE(ctl<TFileDialog>(w, "SaveDlg")->defaultSuffix, QStringLiteral("png"));
        QFile out(m_files.filePath(QStringLiteral("out.png")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), m_png);
        QCOMPARE(answers->boxes.size(), 0);
    }

    void replacingIsAskedUnderTheFinalName()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(2);
        // This is the name the dialog proposes, database_table_column, without an extension. The
        // file already there has .png, so the clash shows only once the extension has been added.
        const QString typed = m_files.filePath(QStringLiteral("tst_cmds_items_pic"));
        const QString target = typed + QStringLiteral(".png");
        const QByteArray older("the bytes that were there first");
        QVERIFY(writeBytes(target, older));
        const QString question = target + QStringLiteral(" already exists.\nDo you want to replace it?");

        // No: back to the dialog, which is cancelled there; nothing is written.
        answers->fileNames.push_back(typed);
        answers->answers.push_back(QMessageBox::No);
        ctl<QAction>(w, "SaveBlob1")->trigger();
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(answers->boxes.at(0).title, QStringLiteral("Confirm Save As"));
        QCOMPARE(answers->boxes.at(0).text, question);
        QCOMPARE(answers->boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        // Two dialogs were shown: the first proposes the plain name, the second, after No, the
        // full name that was just refused.
        QCOMPARE(answers->suggestedNames, QStringList({QStringLiteral("tst_cmds_items_pic"), target}));
        QCOMPARE(readBytes(target), older);
        // The name as typed must not have been written either, only asked about under its final
        // form.
        QVERIFY(!QFileInfo::exists(typed));

        // Yes: replaced.
        answers->boxes.clear();
        answers->fileNames.push_back(typed);
        answers->answers.push_back(QMessageBox::Yes);
        ctl<QAction>(w, "SaveBlob1")->trigger();
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text, question);
        QCOMPARE(readBytes(target), m_png);
    }

    void nameTypedWithItsExtensionIsAskedAboutOnce()
    {
        // Qt's own save dialog, driven here: it must leave the question to the window.
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(2);
        const QString target = m_files.filePath(QStringLiteral("typed.png"));
        QVERIFY(writeBytes(target, "older"));
        answers->realSaveDialog = true;
        // This answers the window's question. One asked by Qt's dialog would be a real message
        // box, which the inner timer below deals with.
        answers->answers.push_back(QMessageBox::Yes);
        bool dialogShown = false;
        int dialogQuestions = 0;
        QObject guard; // pending calls die with it
        // trigger() does not return until the dialog closes, so the dialog is driven from a timer
        // set beforehand, which fires inside its event loop.
        QTimer::singleShot(0, &guard, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialogShown = true;
            // A question of the dialog's own would run inside accept(): count it and answer Yes.
            QTimer::singleShot(0, &guard, [&] {
                // Set before accept() is called, since a box shown there would block in a loop of
                // its own and only a waiting timer could reach it. With no box the cast gives null
                // and the count stays 0.
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    ++dialogQuestions;
                    box->button(QMessageBox::Yes)->click();
                }
            });
            dialog->selectFile(target);
            // QFileDialog::accept() is protected, but public in QDialog. The call is virtual, so
            // going through the base class still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept(); // the dialog's own accept(), as its Save button does
        });
        ctl<QAction>(w, "SaveBlob1")->trigger();
        QVERIFY(dialogShown);
        // Of the two possible askers only the window may speak: no question from the dialog, and
        // exactly one recorded by the prompter.
        QCOMPARE(dialogQuestions, 0);
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text, target + QStringLiteral(" already exists.\nDo you want to replace it?"));
        QCOMPARE(readBytes(target), m_png);
    }

    void loadingAMissingFileChangesNothing()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(2);
        // The path lies in the test's own folder, where nothing makes a file of that name, so
        // opening it is certain to fail.
        answers->fileNames.push_back(m_files.filePath(QStringLiteral("no such file")));
        ctl<QAction>(w, "LoadBlob1")->trigger();
        // The user is told which file could not be read.
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.startsWith(QStringLiteral("Cannot open ")
                                                      + m_files.filePath(QStringLiteral("no such file"))),
                 qPrintable(answers->boxes.at(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        // Both sides are checked: the field in the window still has its old bytes, and so has the
        // server.
        QCOMPARE(w->query()->FieldByName(QStringLiteral("pic"))->AsBytes(), m_png);
        QCOMPARE(stored(2), m_png);
        QVERIFY(w->connection()->Options.LocalFailover);
    }

    void fileOverThePacketLimit()
    {
        // Sessions opened now get a 1 MiB limit; CTest keeps other large-value tests away meanwhile.
        m_admin->exec(QStringLiteral("SET GLOBAL max_allowed_packet = 1048576"));
        // QVERIFY and QCOMPARE return from the function when they fail, so the limit is put back
        // by a destructor. Being declared before the window, it runs after the window has closed.
        struct Restore
        {
            RawDb *db;
            ~Restore() { db->exec(QStringLiteral("SET GLOBAL max_allowed_packet = 268435456")); }
        } restore{m_admin.get()};
        ScopedPrompter answers;
        // Opened after SET GLOBAL on purpose: a session takes its limit from the global value when
        // it connects, so an earlier window would still have the old one. `m_admin` keeps the
        // limit it connected with.
        auto w = open(answers);
        const QString big = m_files.filePath(QStringLiteral("big.bin"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3,145,728 bytes, three times the limit, so the value cannot fit in one packet however
        // the statement around it is written.
        file.write(QByteArray(3 * 1048576, 'z'));
        file.close();
        w->query()->SetRecNo(2);
        answers->fileNames.push_back(big);
        ctl<QAction>(w, "LoadBlob1")->trigger();
        QCOMPARE(answers->boxes.size(), 1); // the server's message, once
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("max_allowed_packet")),
                 qPrintable(answers->boxes.at(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(stored(2), m_png);
        QVERIFY(w->connection()->Connected()); // the session survived
        // Reading all three records again shows that the session can still run statements, not
        // merely that it is marked as connected.
        w->query()->Refresh();
        QCOMPARE(w->query()->RecordCount(), 3);
    }

    // Works on dac::Connection and dac::Query without a window, so an error arrives as an
    // exception here and not as a message box.
    void keylessRowNamedByALargeValue()
    {
        // Without a key the row is named by its values, large ones included.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_cmds.nokey (n INT, t MEDIUMTEXT)"));
        // 204,800 characters of one byte each, well past a short text, so that the row's old
        // values include a large one when the update has to find it.
        const QString large(200 * 1024, u'q');
        m_admin->exec(QStringLiteral("INSERT INTO tst_cmds.nokey VALUES (1, '%1'), (2, 'small')").arg(large));
        const TestServer s = TestServer::fromEnvironment();
        dac::Connection c;
        c.Server = s.host;
        c.Port = s.port;
        c.Username = s.user;
        c.Password = s.password;
        c.SetDatabase(QStringLiteral("tst_cmds"));
        c.Open();
        c.SetDatabase(QStringLiteral("tst_cmds"));
        dac::Query q(&c);
        q.SetSQL(QStringLiteral("SELECT n, t FROM nokey ORDER BY n"));
        q.Execute();
        try {
            q.Edit();
            // Only `n` changes, from 1 to 10. With no key, the old `n` and the large `t` are all
            // there is to tell the server which row is meant.
            q.FieldByName(QStringLiteral("n"))->SetAsString(QStringLiteral("10"));
            q.Post();
        } catch (const DorvaneError &e) {
            // An exception leaving a test function would end the whole program; caught here, it
            // fails this test alone and shows its message.
            QFAIL(qPrintable(e.message()));
        }
        // The row is looked up by the length of its text, so the check does not lean on the value
        // of `n` it is checking.
        QCOMPARE(m_admin->value(QStringLiteral("SELECT n FROM tst_cmds.nokey WHERE LENGTH(t) > 1000")),
                 QByteArray("10"));
    }

    void roundTripOf200MB()
    {
        // 200,000,000 bytes are 195,312 KiB after the integer division, and the slack is 40,960
        // KiB. The limits below are built from these two.
        constexpr qint64 size = 200 * 1000 * 1000;
        constexpr qint64 sizeKiB = size / 1024;
        constexpr qint64 slackKiB = 40 * 1024; // buffers, the progress dialog, allocator rounding
        const QString source = m_files.filePath(QStringLiteral("large.bin"));
        const QByteArray hash = writeNoise(source, size);
        QVERIFY(!hash.isEmpty());
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(1);
        // Without the reset VmHWM would still hold the highest mark since the process started, and
        // the differences below would mean nothing.
        if (!resetPeak())
            QSKIP("this kernel cannot reset the peak of resident memory");

        // Loading: the result's copy plus at most one more.
        qint64 before = residentKiB("VmRSS:");
        answers->fileNames.push_back(source);
        ctl<QAction>(w, "LoadBlob1")->trigger();
        const qint64 loadPeak = residentKiB("VmHWM:") - before;
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        // The server hashes the value and sends 64 digits. Fetching the bytes would bring another
        // 200 MB into the process being measured.
        QCOMPARE(m_admin->value(QStringLiteral("SELECT SHA2(pic, 256) FROM tst_cmds.items WHERE id = 1")),
                 hash.toHex());
        QCOMPARE(w->query()->FieldByName(QStringLiteral("pic"))->Size(), size);
        qInfo("load: peak %lld KiB over the start for a %lld KiB value", loadPeak, sizeKiB);
        // At most 2 * 195,312 + 40,960 = 431,584 KiB over the start: the copy that stays in the
        // result, one more in passing, and the slack.
        QVERIFY2(loadPeak < 2 * sizeKiB + slackKiB, qPrintable(QString::number(loadPeak)));

        // Saving streams from the result: no second copy at all.
        QVERIFY(resetPeak());
        // Measured anew after the reset, since the value loaded above is now part of what the
        // process holds and must not count as the save's.
        before = residentKiB("VmRSS:");
        const QString target = m_files.filePath(QStringLiteral("large-out.bin"));
        answers->fileNames.push_back(target);
        ctl<QAction>(w, "SaveBlob1")->trigger();
        const qint64 savePeak = residentKiB("VmHWM:") - before;
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        qInfo("save: peak %lld KiB over the start", savePeak);
        QVERIFY2(savePeak < sizeKiB + slackKiB, qPrintable(QString::number(savePeak)));
        QCOMPARE(QFileInfo(target).size(), size);
        QCOMPARE(fileHash(target), hash);

        // Reading it from the server again leaves one copy: where the client library lets
        // the session give its packet buffer back, no packet-sized buffer stays; elsewhere
        // that one buffer does, and nothing more.
        const qint64 settled = residentKiB("VmRSS:");
        // From here VmRSS is compared with VmRSS, not with the peak: the question is what stays
        // held after the read, not what it needed for a moment.
        w->query()->Refresh();
        QCOMPARE(w->query()->FieldByName(QStringLiteral("pic"))->Size(), size);
        const qint64 afterRead = residentKiB("VmRSS:") - settled;
        // With the buffer given back only the slack of 40,960 KiB is allowed; otherwise one
        // value's size comes on top, 236,272 KiB in all.
        const qint64 heldKiB = dac::PacketBufferReleased() ? 0 : sizeKiB;
        qInfo("read again: %lld KiB more held (%lld KiB allowed for the packet buffer)", afterRead, heldKiB);
        QVERIFY2(afterRead < heldKiB + slackKiB, qPrintable(QString::number(afterRead)));
        // Removed now and not with the folder at the end of the run, so that 400 MB do not lie on
        // the disk during the remaining tests.
        QFile::remove(source);
        QFile::remove(target);
    }

    // Every text page offers its panel's menu: the page's own items, then the
    // blob commands on the panel's column.
    void textPanelMenu()
    {
        ScopedPrompter answers;
        auto w = openNotes(answers);
        struct Page
        {
            const char *name;
            const char *column;
        };
        // Each page with the column its commands must work on. Two panels are tried in turn
        // because they share the one menu, PopupMenuMemo.
        const Page pages[] = {{"DBMemo_body", "body"}, {"DBMemo_remark", "remark"}};
        for (int rec : {1, 2}) {
            w->query()->SetRecNo(rec);
            for (const Page &page : pages) {
                QMenu *menu = rightClick(*w, ctl<QAbstractScrollArea>(w, page.name));
                QVERIFY(menu->isVisible());
                // The column has to follow the page that was clicked, or Load Blob would write
                // into the neighbouring column.
                QCOMPARE(w->viewers()->MemoPopupField()->FieldName(), QLatin1String(page.column));
                QStringList names;
                for (const QAction *a : menu->actions())
                    names << a->objectName();
                // The page's own items once, whichever page was right-clicked before.
                QCOMPARE(names.count(QStringLiteral("edit-copy")), 1);
                // The last nine entries are compared, order and separators included. What stands
                // before them belongs to the page and may differ in number.
                QCOMPARE(names.mid(names.size() - 9),
                         QStringList({"N4", "OpenFile2", "OpenWith2", "N5", "LoadBlob2", "SaveBlob2", "N7",
                                      "ExportColumn3", "ImportFolder3"}));
                // Only the remark of record 2 is NULL, so this is false in one of the four rounds.
                // The QByteArray makes it a comparison of the letters; two plain char pointers
                // would compare addresses.
                const bool hasValue = !(rec == 2 && page.column == QByteArray("remark"));
                QCOMPARE(ctl<QAction>(w, "OpenFile2")->isEnabled(), hasValue);
                QCOMPARE(ctl<QAction>(w, "SaveBlob2")->isEnabled(), hasValue);
                QVERIFY(ctl<QAction>(w, "LoadBlob2")->isEnabled());
                menu->hide();
            }
        }
        // The other pages of a panel offer it too.
        w->query()->SetRecNo(1);
        for (const char *name : {"DBRichEdit_body", "WebBrowser_body"}) {
            auto *page = ctl<QAbstractScrollArea>(w, name);
            // These pages share a tab widget, so each is brought to the front before it is
            // clicked, as a user would have to do.
            qobject_cast<QTabWidget *>(page->parentWidget()->parentWidget())->setCurrentWidget(page);
            QMenu *menu = rightClick(*w, page);
            QVERIFY2(menu->isVisible(), name);
            QCOMPARE(w->viewers()->MemoPopupField()->FieldName(), QStringLiteral("body"));
            menu->hide();
        }
        QCOMPARE(answers->boxes.size(), 0);
    }

    // Save Blob and Open File write what the panel shows: the stored bytes, and
    // what was typed on whichever page can be typed on; nothing is written to the server.
    void textPanelSaveAndOpenWriteTheValue_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("typed");
        // Nothing is typed in this row, because a text over the editing limit is shown read-only.
        QTest::newRow("over the editing limit") << 1 << "DBMemo_body" << QString();
        QTest::newRow("short, typed on the plain page") << 2 << "DBMemo_body" << QStringLiteral(" and Ёлка");
        QTest::newRow("short, typed on the rich page") << 2 << "DBRichEdit_body" << QStringLiteral(" and Ёлка");
    }

    void textPanelSaveAndOpenWriteTheValue()
    {
        QFETCH(int, record);
        QFETCH(QString, page);
        QFETCH(QString, typed);
        ScopedPrompter answers;
        auto w = openNotes(answers);
        const QStringList before = notes(1);
        w->query()->SetRecNo(record);
        typeAtTheEnd(*w, page, typed);
        // The server works out the expected hash from its own stored text and the typed words, so
        // the expectation does not pass through the window's handling of text.
        const QByteArray expected = m_admin->value(
            QStringLiteral("SELECT SHA2(CONCAT(body, %1), 256) FROM tst_cmds.notes WHERE id = %2")
                .arg(m_admin->quote(typed))
                .arg(record));

        // Page and record together make a name of its own for each data row, so no save meets an
        // earlier file and asks about it.
        const QString saved = m_files.filePath(QStringLiteral("%1 of %2").arg(page).arg(record));
        answers->fileNames.push_back(saved);
        ctl<QAction>(w, "SaveBlob2")->trigger();
        QCOMPARE(ctl<TFileDialog>(w, "SaveDlg")->defaultSuffix, QStringLiteral("txt"));
        QCOMPARE(fileHash(saved + QStringLiteral(".txt")).toHex(), expected);

        // Triggered with the typed text still unsaved: the opened copy must hold it just as the
        // saved file does.
        ctl<QAction>(w, "OpenFile2")->trigger();
        const QString opened = m_desktop->waitForStart(++m_starts);
        QVERIFY(opened.endsWith(QStringLiteral(".txt")));
        QCOMPARE(fileHash(opened).toHex(), expected);
        m_desktop->release(opened);

        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(notes(1), before);
        // Saving and opening neither post nor cancel: a record that was typed in is still being
        // edited afterwards, an untouched one is still only browsed.
        QCOMPARE(w->query()->State(), typed.isEmpty() ? dac::DatasetState::dsBrowse : dac::DatasetState::dsEdit);
    }

    // Load Blob stores the file's bytes as the panel's value, whatever was typed
    // on the page, and changes nothing else of the rows; the page then shows it
    // whole or from its beginning.
    void textPanelLoadStoresTheFile_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("file");
        const QByteArray large = m_largeNote + "one more line\r\n";
        // Holds both kinds of line end and a no-break space (C2 A0 in UTF-8), which a text widget
        // could easily turn into something else on the way to the server.
        const QByteArray small = QByteArray("a file's words\r\nZoë\xC2\xA0Ёлка\n");
        QTest::newRow("a large file over a short value") << 2 << "DBMemo_body" << QString() << large;
        QTest::newRow("a short file over a large value") << 1 << "DBMemo_body" << QString() << small;
        const QString typed = QStringLiteral(" typed");
        QTest::newRow("over text typed on the plain page") << 2 << "DBMemo_body" << typed << small;
        QTest::newRow("over text typed on the rich page") << 2 << "DBRichEdit_body" << typed << small;
    }

    void textPanelLoadStoresTheFile()
    {
        QFETCH(int, record);
        QFETCH(QString, page);
        QFETCH(QString, typed);
        QFETCH(QByteArray, file);
        ScopedPrompter answers;
        auto w = openNotes(answers);
        w->query()->SetRecNo(record);
        // Taken before anything is typed, so the later comparison is with the stored rows and not
        // with an edit in progress.
        const QStringList before = notes(record);
        typeAtTheEnd(*w, page, typed);
        auto *memo = ctl<TDBMemo>(w, "DBMemo_body");
        const QString source = m_files.filePath(QStringLiteral("in.txt"));
        QVERIFY(writeBytes(source, file));

        answers->fileNames.push_back(source);
        ctl<QAction>(w, "LoadBlob2")->trigger();
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QVERIFY(w->connection()->Options.LocalFailover);
        // Compared with the file's own hash, so text typed beforehand must have been replaced, not
        // joined to the file's bytes.
        QCOMPARE(m_admin->value(QStringLiteral("SELECT SHA2(body, 256) FROM tst_cmds.notes WHERE id = %1").arg(record)),
                 QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
        // Every other column and row as it was.
        const QStringList after = notes(record);
        QCOMPARE(after.size(), before.size());
        // Rows come in order of id, so record 2 is at index 1. Its body, cell 1, is meant to
        // change and is left out of both sides; all other cells must be equal.
        for (qsizetype row = 0; row < after.size(); ++row) {
            QStringList was = before.at(row).split(u'|'), now = after.at(row).split(u'|');
            if (row == record - 1)
                was.removeAt(1), now.removeAt(1);
            QCOMPARE(now, was);
        }
        // What the page should look like follows from the new file's size, not the old value's: a
        // short file over the long note makes the page editable again.
        const bool large = IsShownFromBeginning(file.size());
        QCOMPARE(memo->isReadOnly(), large);
        QCOMPARE(ctl<QLabel>(w, "LabLargeText_body")->isVisible(), large);
        // toRawText() is used because toPlainText() would turn the no-break space into a plain one
        // and hide its loss.
        if (!large)
            QVERIFY(memo->document()->toRawText() == PlainTextSplice::documentText(file));
    }

    void clear()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(2);
        // No first, and the stored bytes are checked before Yes is tried, so a value cleared in
        // spite of the refusal would be noticed.
        answers->answers.push_back(QMessageBox::No);
        ctl<QAction>(w, "Clear1")->trigger();
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes.at(0).text, QStringLiteral("Would you like to clear this blob?"));
        QCOMPARE(answers->boxes.at(0).icon, QMessageBox::Warning);
        QCOMPARE(stored(2), m_png);

        answers->answers.push_back(QMessageBox::Yes);
        ctl<QAction>(w, "Clear1")->trigger();
        // Cleared means SQL NULL and not a value of no bytes; the null array tells the two apart.
        QVERIFY(stored(2).isNull());
        QVERIFY(w->query()->FieldByName(QStringLiteral("pic"))->IsNull());
        QVERIFY(!w->findChild<TPictureControl *>(QStringLiteral("pic"))->HasPicture());
    }

    void openFileGoesThroughAPrivateCopy()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(2);
        ctl<QAction>(w, "OpenFile1")->trigger();
        const QString first = m_desktop->waitForStart(++m_starts);
        // Opened again while the first copy is still in use: the second must get a file of its own
        // and not overwrite the one being read.
        ctl<QAction>(w, "OpenFile1")->trigger();
        const QString second = m_desktop->waitForStart(++m_starts);
        QVERIFY2(answers->boxes.isEmpty(), qPrintable(answers->boxes.value(0).text));
        QVERIFY(first != second);
        QVERIFY(first.endsWith(QStringLiteral(".png")));
        QFile copy(first);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), m_png);
        // The folder is noted now, because both it and the copy are expected to be gone once the
        // window is closed.
        const QString folder = QFileInfo(first).absolutePath();
        for (const QString &f : {first, second})
            m_desktop->release(f);
        // Both programs are let go and waited for before the window closes, so that neither is
        // still using its copy when the copies are deleted.
        QTRY_VERIFY(m_desktop->done(first) && m_desktop->done(second));
        w.reset(); // closing the window takes the copies and their folder
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // View Bytes shows the picture column's value as the server holds it, and follows the record.
    void viewBytesFollowsTheRecord()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(2);
        ctl<QAction>(w, "ViewBytes1")->trigger();
        auto *window = ctl<QWidget>(w, "BytesWindow_pic");
        auto *view = ctl<THexView>(window, "HexView_pic");
        QVERIFY(window->isVisible());
        // What the viewport can use is the widget's preferred width less the frame on both sides
        // and the vertical scroll bar. Anything narrower would cut off the end of each row.
        QVERIFY2(view->viewport()->width() >= view->sizeHint().width() - 2 * view->frameWidth()
                                                 - view->verticalScrollBar()->sizeHint().width(),
                 "the rows are cut");
        // Record 1 comes last, so the view has to go from showing bytes to showing NULL, and the
        // bytes of record 3 must not linger.
        for (int record : {2, 3, 1}) {
            w->query()->SetRecNo(record);
            const QByteArray hex = m_admin->value(QStringLiteral("SELECT HEX(pic) FROM tst_cmds.items WHERE id = %1").arg(record));
            if (record == 1) {
                QCOMPARE(view->placeholderText(), QStringLiteral("NULL"));
                continue;
            }
            QCOMPARE(view->data().toHex().toUpper(), hex);
            // Sixteen hex digits are the first 8 bytes. The first row has to show its offset,
            // ending in 0, two spaces, that group of bytes and then a space.
            QVERIFY2(view->rowText(0).contains(QStringLiteral("0  ") + BytesAsHex(QByteArray::fromHex(hex.left(16))) + u' '),
                     qPrintable(view->rowText(0)));
        }
        // Asked again, the window comes to the front; it is not made twice.
        ctl<QAction>(w, "ViewBytes1")->trigger();
        QCOMPARE(w->findChildren<QWidget *>(QStringLiteral("BytesWindow_pic")).size(), 1);
        // A value that is no picture opens its bytes on a double-click, too.
        window->close();
        // Waited for, since the window may be deleted only after close() has returned; otherwise
        // the lookup below could find the old one.
        QTRY_VERIFY(!w->findChild<QWidget *>(QStringLiteral("BytesWindow_pic")));
        w->query()->SetRecNo(3);
        QTest::mouseDClick(w->findChild<TPictureControl *>(QStringLiteral("pic")), Qt::LeftButton);
        QCOMPARE(ctl<THexView>(ctl<QWidget>(w, "BytesWindow_pic"), "HexView_pic")->data(), QByteArray("plain words"));
    }

    void propertiesOfAnUnknownValue()
    {
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(3);
        QStringList shown;
        // Runs while the dialog exists, and its result closes it. The label texts are therefore
        // copied out here and compared afterwards.
        answers->onDialog = [&](QDialog &dialog) {
            for (const char *name : {"LabExtent", "LabExtType", "LabSize", "LabDBName", "LabTabName"})
                shown << dialog.findChild<QLabel *>(QLatin1String(name))->text();
            return int(QDialog::Accepted);
        };
        ctl<QAction>(w, "Properties1")->trigger();
        // "plain words" is 11 bytes long. Both the extension and the type read "UnKnown", since
        // the value matches no known kind.
        QCOMPARE(shown, QStringList({"UnKnown", "UnKnown", "11 Bytes", "tst_cmds", "items"}));
    }

    void propertiesName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("picture");
        // Facts of the fixtures, as ImageMagick's identify tells them.
        QTest::newRow("animated GIF") << "anim.gif" << QStringLiteral("20 × 20 pixels, 3 frames");
        QTest::newRow("JPEG") << "sample-exif.jpg" << QStringLiteral("40 × 30 pixels, 1 frame");
        // An empty file name leaves record 3 with the words that init() stored.
        QTest::newRow("not a picture") << "" << QStringLiteral("Not a picture");
    }

    // Properties also say which column and record the value is, what picture it
    // holds, and its SHA-256 as the server works it out.
    void propertiesName()
    {
        QFETCH(QString, file);
        QFETCH(QString, picture);
        if (!file.isEmpty()) {
            QFile f(QStringLiteral(DORVANE_FIXTURES "/") + file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Stored before the window opens, so the window's first read already brings the
            // fixture's bytes.
            m_admin->exec(QStringLiteral("UPDATE tst_cmds.items SET pic = %1 WHERE id = 3").arg(RawDb::hex(f.readAll())));
        }
        ScopedPrompter answers;
        auto w = open(answers);
        w->query()->SetRecNo(3);
        QMap<QString, QString> shown;
        answers->onDialog = [&](QDialog &dialog) {
            for (const char *name : {"LabColumn", "LabRecord", "LabPicture", "LabSha256"})
                shown[QLatin1String(name)] = dialog.findChild<QLabel *>(QLatin1String(name))->text();
            return int(QDialog::Accepted);
        };
        ctl<QAction>(w, "Properties1")->trigger();
        QCOMPARE(shown.value(QStringLiteral("LabColumn")), QStringLiteral("pic"));
        // The text gives the position in the result and the key. Both are 3 here because the
        // statement sorts by id and no id is missing.
        QCOMPARE(shown.value(QStringLiteral("LabRecord")), QStringLiteral("Record 3 (`id` = 3)"));
        QCOMPARE(shown.value(QStringLiteral("LabPicture")), picture);
        const QString sha = QString::fromLatin1(
            m_admin->value(QStringLiteral("SELECT SHA2(pic, 256) FROM tst_cmds.items WHERE id = 3")));
        // The label may break the hash over several lines, so line breaks are taken out before it
        // is compared with the server's unbroken digits.
        QCOMPARE(shown.value(QStringLiteral("LabSha256")).remove(u'\n'), sha);
    }
};

DORVANE_TEST_MAIN(TestBlobCommands)
#include "tst_blobcommands.moc"
