// Tables of pictures and documents opened through the column dialog: the large
// values are read a record at a time, and the viewers, the commands and the
// saves behave as they do when every value comes with the rows.
#include "WindowSupport.h"

#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/DBEditors.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/PictureControl.h"

#include <QAction>
#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

// A picture of its own size and colour, so that a record's picture is told from every other's.
QByteArray png(int n)
{
    // Width 10 + n and height 5 + 2n differ for each n, so the decoded size alone tells two
    // records apart: png(1) is 11 by 7, png(9) is 19 by 23. PNG is lossless, and the tests compare
    // the encoded bytes as well.
    QImage image(10 + n, 5 + 2 * n, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 47) % 360, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString note(int n)
{
    // Mixes Cyrillic, an accented letter, Chinese, an emoji that takes four bytes in UTF-8, and a
    // line break, so a wrong character set or a cut at the line end changes the text. Both %1
    // markers are replaced by the single arg() call.
    return QStringLiteral("Запись %1 — café ✓ 北京 🙂\nline two of %1").arg(n);
}

// Bytes the server sent to the window's own session so far.
qint64 bytesSentTo(TMainForm_F &w)
{
    // The counter belongs to one session, so it has to be asked for on the window's connection;
    // m_admin would report its own traffic. Column 1 of the reply is the value, column 0 the
    // variable's name. The reply itself is counted too, which is small beside the 256 KiB values
    // being measured.
    dac::Query status(w.connection());
    status.SetSQL(QStringLiteral("SHOW SESSION STATUS LIKE 'Bytes_sent'"));
    status.Execute();
    return status.Fields(1)->AsString().toLongLong();
}

qint64 residentKiB()
{
    // Linux only. The line looks like "VmRSS:   51200 kB": mid(6) drops the label, and the first
    // word left after trimming is the number.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    // With -1 for every reading the differences come to 0, so the memory checks that use them fail
    // instead of passing unnoticed.
    return -1;
}

} // namespace

// Each test opens its own window on the tst_large database, while m_admin, a separate connection,
// prepares the rows and tells what the server really holds. That keeps expected values from
// passing through the code under test. The prompter is declared before the window in each test, so
// it is destroyed after it and is still there to answer while the window closes.
class TestLargeValues : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;
    // Holds the files that the load and save actions read and write; the directory goes away with
    // the test object.
    QTemporaryDir m_files;
    // Number of rows init() puts in album. Their ids run from 1 to kRows, so in server order a
    // record's number equals its id.
    static constexpr int kRows = 6;

    // Field selection with the dialog's own ticks (every column but timestamps), less `untick`.
    static void openTicked(TMainForm_F &w, ScopedPrompter &answers, const QString &table,
                           const QStringList &untick = {})
    {
        // Set before the table is chosen below, because that choice is what brings up the column
        // dialog.
        ctl<QRadioButton>(&w, "RBHalvix")->setChecked(true);
        // Runs while ChooseEntry() is still busy, in place of a user at the dialog. The names to
        // untick are captured by value, and the ticks the dialog set itself are otherwise left
        // alone.
        answers->onDialog = [untick](QDialog &dialog) {
            auto *list = ctl<QTableWidget>(&dialog, "ListView1");
            for (int row = 0; row < list->rowCount(); ++row)
                if (untick.contains(list->item(row, 0)->text()))
                    list->item(row, 0)->setCheckState(Qt::Unchecked);
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        ChooseEntry(ctl<QComboBox>(&w, "ComboBoxTB"), table);
        // Taken away again so that a later dialog in the same test is not handled as a column
        // choice.
        answers->onDialog = nullptr;
    }

    // What the viewers show for the current record, against what the server holds for its id.
    void checkShown(TMainForm_F &w, const QString &where)
    {
        // The id comes from the window and everything expected comes from the server under that
        // id, so the check holds in any sort order. A failed check returns from this helper only;
        // the calling test is marked as failed but runs on.
        const QString id = w.query()->FieldByName(QStringLiteral("id"))->AsString();
        const QByteArray pic = m_admin->value(QStringLiteral("SELECT pic FROM tst_large.album WHERE id = %1").arg(id));
        const QByteArray text = m_admin->value(QStringLiteral("SELECT note FROM tst_large.album WHERE id = %1").arg(id));
        auto *picture = w.findChild<TPictureControl *>(QStringLiteral("pic"));
        QVERIFY2(picture, qPrintable(where));
        // A NULL picture, as in record 4, must leave the control empty, not showing the picture of
        // the record before it.
        QCOMPARE(picture->HasPicture(), !pic.isEmpty());
        if (!pic.isEmpty()) {
            QCOMPARE(picture->Encoded(), pic);
            QCOMPARE(picture->PictureSize(), QImage::fromData(pic).size());
        }
        QCOMPARE(w.findChild<TDBMemo *>(QStringLiteral("DBMemo_note"))->toPlainText(), QString::fromUtf8(text));
        // The field has to report the full length of the value, and 0 where the server holds NULL.
        QCOMPARE(w.query()->FieldByName(QStringLiteral("pic"))->Size(), pic.size());
    }

    // "Load Blob" on the picture panel with a file holding `bytes`.
    void loadBlob(TMainForm_F &w, ScopedPrompter &answers, const QByteArray &bytes)
    {
        // One file name serves every call, hence Truncate: a shorter picture must not keep the
        // tail of a longer one. The file is closed before the action runs so that all the bytes
        // are on disk when it is read.
        const QString source = m_files.filePath(QStringLiteral("load.png"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
        in.write(bytes);
        in.close();
        // The action works on the viewer that was last made the popup target, so the target is set
        // first, as is the file name that will answer the file prompt.
        w.viewers()->SetPopupTarget(w.findChild<TPictureControl *>(QStringLiteral("pic")));
        answers->fileNames.push_back(source);
        ctl<QAction>(&w, "LoadBlob1")->trigger();
    }

    QStringList hexOf(const QString &table)
    {
        // Gives one string per row, such as "2|58|8950...|D097...", with NULL for a missing value.
        // Hex makes the comparison exact to the byte and keeps the '|' separator out of the data.
        // Sorting by id puts the row with id n at index n - 1 while the ids are 1 to 6. The
        // timestamp is left out.
        return m_admin->rows(QStringLiteral("SELECT id, HEX(title), HEX(pic), HEX(note) FROM tst_large.%1 ORDER BY id")
                                 .arg(table));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        QVERIFY(m_files.isValid());
        m_admin = std::make_unique<RawDb>();
        // A database left by an interrupted run would make CREATE fail. The utf8mb4 character set
        // is needed for the four-byte emoji in note().
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_large"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_large CHARACTER SET utf8mb4"));
    }

    void init()
    {
        // Runs before every test and every data row, so tests may change album freely. Titles go
        // from 'Y' for id 1 down to 'T' for id 6, and row 4 has NULL for both its picture and its
        // note.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_large.album (id INT PRIMARY KEY, title VARCHAR(40), "
                                     "pic LONGBLOB, note MEDIUMTEXT, changed TIMESTAMP NULL DEFAULT NULL)"));
        // Titles sort in another order than the ids.
        for (int n = 1; n <= kRows; ++n)
            m_admin->exec(QStringLiteral("INSERT INTO tst_large.album (id, title, pic, note) VALUES (%1, '%2', %3, %4)")
                              .arg(n)
                              .arg(QChar(u'Z' - n))
                              .arg(n == 4 ? QStringLiteral("NULL") : RawDb::hex(png(n)),
                                   n == 4 ? QStringLiteral("NULL") : m_admin->quote(note(n))));
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_large")); }

    // The rows differ in whether the result holds a key that names exactly one record. Only then
    // can a large value be fetched later by itself; oneRecord says which volume of traffic to
    // expect.
    void theOpenReadsTheLargeValuesOfOneRecord_data()
    {
        QTest::addColumn<QString>("create");
        QTest::addColumn<QStringList>("untick");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("oneRecord");
        const QString keyed = QStringLiteral("CREATE TABLE tst_large.big (id INT PRIMARY KEY, pic LONGBLOB)");
        QTest::newRow("primary key") << keyed << QStringList() << false << true;
        QTest::newRow("unique NOT NULL key")
            << QStringLiteral("CREATE TABLE tst_large.big (id INT NOT NULL UNIQUE, pic LONGBLOB)") << QStringList()
            << false << true;
        QTest::newRow("text type") << QStringLiteral("CREATE TABLE tst_large.big (id INT PRIMARY KEY, pic LONGTEXT)")
                                   << QStringList() << false << true;
        // Without a key in the result the rows bring every value, as a typed statement's do.
        QTest::newRow("no key") << QStringLiteral("CREATE TABLE tst_large.big (id INT, pic LONGBLOB)")
                                << QStringList() << false << false;
        // Several rows may hold NULL in such a column, so it does not identify a record and counts
        // as no key.
        QTest::newRow("unique key that allows NULL")
            << QStringLiteral("CREATE TABLE tst_large.big (id INT UNIQUE, pic LONGBLOB)") << QStringList() << false
            << false;
        // The table has a key, but the result lacks it, so there is nothing to ask for a single
        // record by.
        QTest::newRow("key not ticked") << keyed << QStringList{QStringLiteral("id")} << false << false;
        QTest::newRow("typed statement") << keyed << QStringList() << true << false;
    }

    void theOpenReadsTheLargeValuesOfOneRecord()
    {
        QFETCH(QString, create);
        QFETCH(QStringList, untick);
        QFETCH(bool, typed);
        QFETCH(bool, oneRecord);
        // Twenty values of 256 KiB make 5 MiB in all, far enough from one value that the traffic
        // shows plainly which way was taken. Record n is filled with the letter n places after
        // 'a', so record 1 holds 'b' and record 20 holds 'u'.
        constexpr int kRecords = 20;
        constexpr int kValue = 256 * 1024;
        m_admin->exec(QStringLiteral("DROP TABLE IF EXISTS tst_large.big"));
        m_admin->exec(create);
        for (int n = 1; n <= kRecords; ++n)
            m_admin->exec(QStringLiteral("INSERT INTO tst_large.big VALUES (%1, REPEAT('%2', %3))")
                              .arg(n)
                              .arg(QChar(u'a' + n))
                              .arg(kValue));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        // Taken after connecting, so that login and the window's start do not count. The second
        // reading must come before Last() below, which may fetch another value.
        const qint64 before = bytesSentTo(*w);
        if (typed)
            OpenWithStatement(*w, answers, QStringLiteral("big"), QStringLiteral("SELECT id, pic FROM big"));
        else
            openTicked(*w, answers, QStringLiteral("big"), untick);
        const qint64 sent = bytesSentTo(*w) - before;
        QCOMPARE(w->query()->RecordCount(), kRecords);
        QCOMPARE(answers->boxes.size(), 0);
        // More than 262144 bytes proves that the current record's value came; fewer than 524288
        // proves that a second one did not. Otherwise all twenty must have come, more than 5242880
        // bytes.
        if (oneRecord)
            QVERIFY2(sent > kValue && sent < 2 * kValue, qPrintable(QString::number(sent)));
        else
            QVERIFY2(sent > kRecords * kValue, qPrintable(QString::number(sent)));
        // The fields are those of the whole statement, with their types, either way.
        const dac::Field *pic = w->query()->FieldByName(QStringLiteral("pic"));
        // With id unticked, pic is the first column of the result and its index drops from 1 to 0.
        QCOMPARE(pic->Index(), untick.isEmpty() ? 1 : 0);
        QCOMPARE(pic->DataType(), create.contains(QStringLiteral("LONGTEXT")) ? dac::DataTypeCode::Memo
                                                                               : dac::DataTypeCode::Blob);
        // The last record must show its own 262144 letters 'u', whether they came with the rows or
        // are read on this move.
        w->query()->Last();
        QCOMPARE(pic->AsBytes(), QByteArray(kValue, char('a' + kRecords)));
    }

    void viewersFollowMovesSortsAndRefresh()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        openTicked(*w, answers, QStringLiteral("album"));
        QCOMPARE(w->query()->RecordCount(), kRows);
        dac::Query &q = *w->query();
        // Goes through all records forwards and then backwards, checking viewers against server at
        // each stop. The last Next() is called on the final record; the way back sets its record
        // number outright and does not depend on where that call leaves the query.
        auto walk = [&](const QString &pass) {
            q.First();
            for (int i = 0; i < kRows; ++i, q.Next())
                checkShown(*w, pass);
            // Back again, through records still held and some let go.
            for (int i = kRows; i >= 1; --i) {
                q.SetRecNo(i);
                checkShown(*w, pass);
            }
        };
        walk(QStringLiteral("server order"));

        // Sorted by title, the order runs against the ids.
        auto *grid = ctl<TDBGrid>(w, "KoGrid");
        // Stands for a click on the title column's header. Ascending titles run from 'T' to 'Y',
        // so id 6 comes first.
        Q_EMIT grid->TitleClicked(1);
        q.First();
        QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsString(), QString::number(kRows));
        walk(QStringLiteral("sorted"));
        // The records cannot be ordered by values that are not in the rows.
        QVERIFY_THROWS_EXCEPTION(DorvaneError, q.SortByField(q.FieldByName(QStringLiteral("pic"))->Index()));
        // The refused sort must leave both order and position alone: the walk ended on record 1,
        // which is still id 6.
        QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsString(), QString::number(kRows));

        // Changed on the server, then Refresh: the current record stays and shows the new values.
        q.SetRecNo(3);
        // In the sorted order 6, 5, 4, 3, 2, 1 the third record is id 4, the one with NULL values,
        // so Refresh has to turn empty viewers into filled ones.
        const QString id = q.FieldByName(QStringLiteral("id"))->AsString();
        m_admin->exec(QStringLiteral("UPDATE tst_large.album SET pic = %1, note = 'новый' WHERE id = %2")
                          .arg(RawDb::hex(png(9)), id));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbRefresh);
        QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsString(), id);
        checkShown(*w, QStringLiteral("after Refresh"));
        // Checked against the literal too, since checkShown() would also pass if the UPDATE had
        // changed nothing.
        QCOMPARE(w->findChild<TDBMemo *>(QStringLiteral("DBMemo_note"))->toPlainText(), QStringLiteral("новый"));
        walk(QStringLiteral("after Refresh"));
        QCOMPARE(answers->boxes.size(), 0);
    }

    void saveBlobWritesTheServersBytes()
    {
        // Bytes of every value, in a size that comes in many network packets.
        QByteArray big = png(1);
        // A xorshift generator with a fixed seed gives the same bytes on every run. The seed must
        // not be 0, as shifts and XORs would then yield only zeros. The bytes follow a whole PNG,
        // so the value still starts as a picture.
        quint32 state = 2463534242u;
        while (big.size() < 3 * 1024 * 1024 + 7) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            big.append(char(state & 0xff));
        }
        // Done before the window opens, so the rows it reads already belong to the large value.
        m_admin->exec(QStringLiteral("UPDATE tst_large.album SET pic = %1 WHERE id = 5").arg(RawDb::hex(big)));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        openTicked(*w, answers, QStringLiteral("album"));
        w->query()->SetRecNo(5);
        w->query()->SetRecNo(1); // away, so that the value is read again
        w->query()->SetRecNo(5);
        w->viewers()->SetPopupTarget(w->findChild<TPictureControl *>(QStringLiteral("pic")));
        const QString target = m_files.filePath(QStringLiteral("saved.png"));
        answers->fileNames.push_back(target);
        ctl<QAction>(w, "SaveBlob1")->trigger();
        QCOMPARE(answers->boxes.size(), 0);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray written = saved.readAll();
        // Length first, then a hash, so that a mismatch prints a short message instead of 3 MiB.
        // Both sides give the hash in lower-case hex.
        QCOMPARE(written.size(), big.size());
        QCOMPARE(QCryptographicHash::hash(written, QCryptographicHash::Sha256).toHex(),
                 m_admin->value(QStringLiteral("SELECT SHA2(pic, 256) FROM tst_large.album WHERE id = 5")));
    }

    void loadedValueShowsAfterMovingAwayAndBack()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        openTicked(*w, answers, QStringLiteral("album"));
        // Taken before the load, as the base from which the expected rows are built.
        const QStringList before = hexOf(QStringLiteral("album"));
        dac::Query &q = *w->query();
        q.SetRecNo(2);
        const QByteArray loaded = png(12);
        loadBlob(*w, answers, loaded);
        QCOMPARE(answers->boxes.size(), 0);
        for (int rec : {1, 3, 6, 5, 4, 2}) // far enough to let the record's values go
            q.SetRecNo(rec);
        QCOMPARE(w->findChild<TPictureControl *>(QStringLiteral("pic"))->Encoded(), loaded);
        checkShown(*w, QStringLiteral("back"));

        // Only the picture of that row changed on the server.
        QStringList expected = before;
        // Index 1 is the row with id 2, and cell 2 is its picture, after id and title. HEX()
        // writes capitals, hence toUpper().
        QStringList cells = expected[1].split(u'|');
        cells[2] = QString::fromLatin1(loaded.toHex().toUpper());
        expected[1] = cells.join(u'|');
        QCOMPARE(hexOf(QStringLiteral("album")), expected);

        // Cleared, then away and back: empty, and NULL on the server.
        answers->answers.push_back(QMessageBox::Yes);
        ctl<QAction>(w, "Clear1")->trigger();
        q.SetRecNo(6);
        q.SetRecNo(2);
        QVERIFY(!w->findChild<TPictureControl *>(QStringLiteral("pic"))->HasPicture());
        // HEX() of an empty string would be an empty cell, so this tells a real NULL from a value
        // of length zero.
        cells[2] = QStringLiteral("NULL");
        expected[1] = cells.join(u'|');
        QCOMPARE(hexOf(QStringLiteral("album")), expected);
    }

    void aSaveThatSendsEveryColumnSendsTheStoredLargeValues()
    {
        // A ticked timestamp makes a save write every column, the large ones included.
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        // openTicked() can only remove ticks, so the dialog is handled here to tick every column,
        // the timestamp included.
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        answers->onDialog = [](QDialog &dialog) {
            auto *list = ctl<QTableWidget>(&dialog, "ListView1");
            for (int row = 0; row < list->rowCount(); ++row)
                list->item(row, 0)->setCheckState(Qt::Checked);
            ctl<QPushButton>(&dialog, "Btn_OK")->click();
            return dialog.result();
        };
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), QStringLiteral("album"));
        // Makes sure the open really led to saves of all columns; without that the rest would pass
        // without testing anything.
        QVERIFY(w->query()->UpdateAllFields);
        const QStringList before = hexOf(QStringLiteral("album"));
        // Record numbers count from 1 and grid rows from 0, hence rec - 1. Column 1 is the title.
        // Each move to the next record saves the edit before it.
        for (int rec : {5, 1, 3}) {
            w->query()->SetRecNo(rec);
            TypeIntoCell(*w, rec - 1, 1, QStringLiteral("Ünïcode %1").arg(rec));
        }
        w->query()->SetRecNo(1); // the last edit is saved by the move
        QStringList expected = before;
        // Only the title cell changes. If a save sent empty values in place of large ones that
        // were not held, the picture or note cells would differ here.
        for (int rec : {5, 1, 3}) {
            QStringList cells = expected[rec - 1].split(u'|');
            cells[1] = QString::fromLatin1(QStringLiteral("Ünïcode %1").arg(rec).toUtf8().toHex().toUpper());
            expected[rec - 1] = cells.join(u'|');
        }
        QCOMPARE(hexOf(QStringLiteral("album")), expected);
    }

    void aNewRecordTakesItsPictureAndShowsIt()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        openTicked(*w, answers, QStringLiteral("album"));
        const QStringList before = hexOf(QStringLiteral("album"));
        dac::Query &q = *w->query();
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbInsert);
        // The row is taken from RecNo(), so the typing lands in the new record wherever it was
        // inserted. Id 70 is free, as init() uses 1 to 6.
        TypeIntoCell(*w, q.RecNo() - 1, 0, QStringLiteral("70"));
        TypeIntoCell(*w, q.RecNo() - 1, 1, QStringLiteral("Ωμέγα"), false);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsString(), QStringLiteral("70"));
        QVERIFY(!w->findChild<TPictureControl *>(QStringLiteral("pic"))->HasPicture());
        // The record is posted first, so the picture goes to a row the server already has. Before
        // this the viewer must be empty and not keep the previous record's picture.
        loadBlob(*w, answers, png(7));
        QCOMPARE(answers->boxes.size(), 0);
        // Remembered so that the test can leave the new record and come back, which makes the
        // viewer show it afresh.
        const int rec = q.RecNo();
        q.First();
        q.SetRecNo(rec);
        checkShown(*w, QStringLiteral("new record"));
        // Id 70 sorts after the six old rows, so the new one is simply added at the end. Its note
        // is NULL because nothing was typed there, and the old rows must be unchanged.
        QCOMPARE(hexOf(QStringLiteral("album")),
                 before + QStringList{QStringLiteral("70|%1|%2|NULL")
                                          .arg(QString::fromLatin1(QStringLiteral("Ωμέγα").toUtf8().toHex().toUpper()),
                                               QString::fromLatin1(png(7).toHex().toUpper()))});
    }

    void disconnectingLetsGoOfTheHeldValues()
    {
        // Four records of 15 MiB that are no picture: only the held values keep their bytes.
        constexpr int kMiB = 15;
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_large.heavy (id INT PRIMARY KEY, data LONGBLOB)"));
        // seq_1_to_4 is a virtual table of MariaDB's sequence engine with the numbers 1 to 4, so
        // record n is filled with the byte n.
        m_admin->exec(QStringLiteral("INSERT INTO tst_large.heavy SELECT seq, REPEAT(CHAR(seq), %1) FROM tst_large.seq_1_to_4")
                          .arg(kMiB * 1024 * 1024));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        openTicked(*w, answers, QStringLiteral("heavy"));
        // The first record's 15 MiB are already in memory at this point, so the walk adds only
        // three more values.
        const qint64 opened = residentKiB();
        for (int rec = 2; rec <= 4; ++rec) // every record's values held, within the budget
            w->query()->SetRecNo(rec);
        QCOMPARE(w->query()->FieldByName(QStringLiteral("data"))->Size(), qint64(kMiB) * 1024 * 1024);
        const qint64 walked = residentKiB();
        // Three values add about 45 MiB; asking for more than 30 MiB leaves room for other changes
        // in memory use.
        QVERIFY2(walked - opened > 2 * kMiB * 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(opened).arg(walked)));
        QTest::mouseClick(ctl<QPushButton>(w, "BitBtnImport"), Qt::LeftButton); // Disconnect
        QVERIFY(!w->connection()->Connected());
        // Measured while the window still exists, so the memory must have been let go by the
        // disconnect and not by the window's destruction. Four values are 60 MiB, and more than 45
        // MiB must be gone.
        const qint64 closed = residentKiB();
        QVERIFY2(walked - closed > 3 * kMiB * 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(walked).arg(closed)));
        QCOMPARE(answers->boxes.size(), 0);
    }

    void aRowGoneFromTheServerShowsEmptyViewersAndSaysSoOnce()
    {
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_large"));
        openTicked(*w, answers, QStringLiteral("album"));
        dac::Query &q = *w->query();
        // One deleted, one whose key changed, behind the window's back.
        m_admin->exec(QStringLiteral("DELETE FROM tst_large.album WHERE id = 3"));
        // The window read its rows earlier and still lists this record as id 5, a key under which
        // the server no longer finds anything.
        m_admin->exec(QStringLiteral("UPDATE tst_large.album SET id = 50 WHERE id = 5"));
        for (int rec : {3, 5}) {
            // Emptied for each record, so that the counts below speak of this record alone.
            answers->boxes.clear();
            q.SetRecNo(rec);
            // Lets a message that waits in the event loop appear before the boxes are counted.
            QCoreApplication::processEvents();
            QCOMPARE(answers->boxes.size(), 1);
            QCOMPARE(answers->boxes[0].icon, QMessageBox::Warning);
            // The message has to name the key the window knows, "id = 5" and not the new 50, so
            // that the user can find the record.
            QVERIFY2(answers->boxes[0].text.contains(QStringLiteral("id = %1").arg(rec)),
                     qPrintable(answers->boxes[0].text));
            QVERIFY(answers->boxes[0].text.contains(QStringLiteral("Refresh")));
            QVERIFY(!w->findChild<TPictureControl *>(QStringLiteral("pic"))->HasPicture());
            QCOMPARE(w->findChild<TDBMemo *>(QStringLiteral("DBMemo_note"))->toPlainText(), QString());
            QVERIFY(q.FieldByName(QStringLiteral("pic"))->IsNull());

            // Away and back: nothing more is said, and the other records are whole.
            q.SetRecNo(1);
            checkShown(*w, QStringLiteral("neighbour"));
            q.SetRecNo(rec);
            QCoreApplication::processEvents();
            QCOMPARE(answers->boxes.size(), 1);
        }

        // The stand-in empty values are never saved: the record cannot be changed.
        const QStringList before = hexOf(QStringLiteral("album"));
        q.SetRecNo(5);
        answers->boxes.clear();
        QVERIFY_THROWS_EXCEPTION(std::exception, q.Edit());
        QCOMPARE(q.State(), dac::DatasetState::dsBrowse);
        QCOMPARE(hexOf(QStringLiteral("album")), before);
    }
};

DORVANE_TEST_MAIN(TestLargeValues)
#include "tst_largevalues.moc"
