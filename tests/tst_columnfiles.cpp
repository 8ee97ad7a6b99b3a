// A column exported to a folder, a file per record named by its key, and a folder imported into a column.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Query.h"
#include "lob/ColumnFiles.h"
#include "lob/Property_U.h"
#include "widgets/DBEditors.h"
#include "widgets/DBGrid.h"
#include "widgets/PictureControl.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <map>

namespace {

// Scratch database: initTestCase() drops and recreates it and cleanupTestCase() drops it again, so
// the name must not be that of a database whose contents matter.
const QString kDb = QStringLiteral("tst_colfiles");
// Several checks lean on this size. It has to exceed 100 because importFolder() needs row r100, it
// sets both cancel points, and as a multiple of 8 it gives each kind of picture value exactly 50
// rows.
constexpr int kRows = 400;

// Lowercase hex, the form in which the server's SHA2() returns its digest, so the two compare as
// plain bytes.
QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened gives the same empty result as a file of no bytes.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as a failure. Truncating keeps the tail of a longer earlier file from
// surviving behind the new bytes.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every entry of a folder, hidden ones too.
QStringList entries(const QString &folder)
{
    // Hidden entries are listed so that a temporary or dot file left behind by an export shows up
    // in the counts and key checks of the tests.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Keys that a file name cannot hold as they are.
QString keyOf(int i)
{
    // Rows 0 to 5 take the awkward keys and the rest are zero-padded: row 8 is r008, row 100 is
    // r100. Tests refer to rows by these literal names, so reordering the list or changing the
    // padding breaks them.
    static const QStringList special = {QStringLiteral("a/b%c"), QStringLiteral(".dot"), QStringLiteral("x_y"),
                                        QStringLiteral("Zoë 東京"), QStringLiteral("back\\slash:*?"),
                                        QStringLiteral("..")};
    return i < special.size() ? special[i] : QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Bytes that do not compress and are of no known kind.
QByteArray noise(int seed, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    // An xorshift generator: the same seed gives the same bytes on every run, and a shorter size
    // gives a prefix of a longer one. The state must not be zero, since shifts and XORs would keep
    // it there; the small seeds used here stay clear of that.
    quint32 state = 2463534242u + quint32(seed);
    for (char &c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = char(state >> 24);
    }
    return out;
}

// The picture column's value of row i: pictures, NULL, empty, unknown bytes, a large one.
std::optional<QByteArray> picOf(int i)
{
    // The remainder fixes the kind, so row 8 is a PNG, row 9 a GIF, row 10 a JPEG and row 11 NULL.
    // exportColumn_data() lists the expected suffixes in this same order and must change together
    // with these cases.
    switch (i % 8) {
    case 0: return QByteArray::fromHex("89504E470D0A1A0A0000000D49484452") + noise(i, 200);
    case 1: return QByteArray("GIF89a") + noise(i, 150);
    case 2: return QByteArray::fromHex("FFD8FFE000104A464946") + noise(i, 300);
    case 3: return std::nullopt;
    // Empty but not NULL: the optional holds a value, so init() stores a zero-length value and the
    // export has to write a zero-length file for it.
    case 4: return QByteArray("");
    // Row 5 alone gets 3 MiB; rows 13, 21 and so on get 100 bytes, which keeps filling the table
    // quick.
    case 5: return noise(i, i == 5 ? 3 << 20 : 100); // one value of several chunks
    default: return QByteArray("plain words ") + QByteArray::number(i);
    }
}

std::optional<QString> txtOf(int i)
{
    // A cycle of six against the pictures' eight, so NULL and empty values fall on different rows
    // in the two columns. Row 9 has a GIF but a NULL text, row 11 a NULL picture but an RTF text.
    switch (i % 6) {
    case 0: return QStringLiteral("Zoë, café, naïve %1").arg(i);
    case 1: return QStringLiteral("東京タワー %1").arg(i);
    case 2: return QStringLiteral("emoji 😀🎉 %1").arg(i);
    case 3: return std::nullopt;
    // A null QString inside a filled optional. init() tests the optional and not the string, so
    // this row goes through quote() as a text instead of being inserted as NULL.
    case 4: return QString();
    default: return QStringLiteral("{\\rtf1\\ansi row %1}").arg(i);
    }
}

} // namespace

// Each test drives a real main window through its own actions and then compares the folder and the
// table with what a separate connection, m_admin, reads from the server. Dialogs and message boxes
// go through a ScopedPrompter: a test queues folders in fileNames and replies in answers, may
// handle a dialog in onDialog, and afterwards inspects the recorded boxes. Those queues must be
// filled before columnCommand(), because the command runs to its end inside that call.
class TestColumnFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    // The table as the field-selection dialog opens it: the large values in the
    // viewers, read a record at a time, the other columns in the grid.
    static std::unique_ptr<TMainForm_F> open(ScopedPrompter &answers, const QString &table)
    {
        auto w = ConnectedWindow(kDb);
        ctl<QRadioButton>(w, "RBHalvix")->setChecked(true);
        // Accepts the field-selection dialog as it comes up, by its own OK button, and passes on
        // the result the dialog itself arrived at.
        answers->onDialog = [](QDialog &d) {
            ctl<QPushButton>(&d, "Btn_OK")->click();
            return d.result();
        };
        ChooseEntry(ctl<QComboBox>(w, "ComboBoxTB"), table);
        // Cleared so that a later dialog, such as the import preview, is not answered by this
        // handler. A test that wants its own onDialog must therefore set it after calling open().
        answers->onDialog = nullptr;
        return w;
    }

    // "Export" or "Import" on a column: from the menu of its title in the grid, of
    // its picture or of its text panel, whichever shows it.
    static void columnCommand(TMainForm_F &w, const QString &column, const QString &command)
    {
        // The three menus hold actions of the same base name, told apart by a final digit: 1 for
        // the column title, 2 for a picture, 3 for a text panel. Any command other than "Export"
        // is taken as an import.
        const QString item = command == u"Export" ? QStringLiteral("ExportColumn") : QStringLiteral("ImportFolder");
        if (auto *picture = w.findChild<TPictureControl *>(column)) {
            // The action is triggered without opening the picture's popup menu, so the control it
            // applies to has to be set by hand first. The text panel below needs the same.
            w.viewers()->SetPopupTarget(picture);
            ctl<QAction>(&w, qPrintable(item + u'2'))->trigger();
            return;
        }
        if (auto *memo = w.findChild<TDBMemo *>(QStringLiteral("DBMemo_") + column)) {
            w.viewers()->SetMemoPopupTarget(memo);
            ctl<QAction>(&w, qPrintable(item + u'3'))->trigger();
            return;
        }
        TDBGrid *grid = ctl<TDBGrid>(&w, "KoGrid");
        QHeaderView *header = grid->horizontalHeader();
        int section = -1;
        // Grid columns and query fields are numbered separately, so the header section is found by
        // asking the model which field each column shows.
        const int field = w.query()->FieldByName(column)->Index();
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->gridModel()->fieldOf(c) == field)
                section = c;
        QVERIFY2(section >= 0, qPrintable(column));
        // A point just inside the section, in the coordinates of the header's viewport, since that
        // is the widget that receives the event. sendEvent() delivers it before returning, so the
        // menu can be checked straight away.
        const QPoint at(header->sectionViewportPosition(section) + 4, header->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
        QApplication::sendEvent(header->viewport(), &event);
        QMenu *menu = ctl<QMenu>(grid, "PopupMenuColumn");
        QVERIFY(menu->isVisible());
        QAction *action = ctl<QAction>(menu, qPrintable(item + u'1'));
        // The popup is closed and its aftermath handled before the action runs, so the command's
        // own dialogs do not open while the menu is still up.
        menu->hide();
        AfterPopup(&w);
        action->trigger();
    }

    // Every column of every row, exactly.
    QStringList table(const QString &name)
    {
        // HEX() makes the comparison exact, with no collation or display conversion in between,
        // and keeps a "|" inside a value from being mistaken for the cell separator. Sorting by
        // the hex key gives two snapshots the same row order. importFolder() relies on the key
        // being cell 0 and the picture cell 1.
        return m_admin->rows(QStringLiteral("SELECT * FROM (SELECT HEX(k), HEX(pic), HEX(txt), HEX(note), HEX(n) FROM %1.%2) t "
                                            "ORDER BY 1").arg(kDb, name));
    }

    // The server's SHA-256 of the column's non-NULL values, by key.
    std::map<QByteArray, QByteArray> serverHashes(const QString &column)
    {
        std::map<QByteArray, QByteArray> out;
        // The key travels as hex and is decoded to its raw bytes, so the map can be looked up with
        // keyOf(i).toUtf8() or with a key decoded from a file name.
        for (const QString &row : m_admin->rows(QStringLiteral("SELECT HEX(k), SHA2(%1, 256) FROM %2.files "
                                                               "WHERE %1 IS NOT NULL").arg(column, kDb))) {
            const QStringList cells = row.split(u'|');
            out[QByteArray::fromHex(cells[0].toLatin1())] = cells[1].toLatin1();
        }
        return out;
    }

    // The key each file of a folder stands for, by file name.
    static std::map<QString, QByteArray> fileKeys(const QString &folder)
    {
        std::map<QString, QByteArray> out;
        for (const QString &name : entries(folder)) {
            // The last suffix is cut off before decoding, so r008.png gives r008. A name that does
            // not decode gets an empty key, which no row has, so the callers' lookup fails and
            // reports the file's name.
            const auto key = KeyOfFileName(QFileInfo(name).completeBaseName(), 1);
            out[name] = key ? key->front() : QByteArray();
        }
        return out;
    }

    // Clicks the progress window's Cancel once `after` records are done.
    struct CancelAt
    {
        QTimer timer;
        bool clicked = false;
        explicit CancelAt(int after)
        {
            // The progress window must appear at once, or a quick run could end before there is a
            // Cancel button to click. This is a static setting, which the destructor puts back to
            // 500 for the tests that follow.
            TColumnFiles::ShowProgressAfterMs = 0;
            QObject::connect(&timer, &QTimer::timeout, [this, after] {
                // The command blocks its caller, so the click has to come from a timer that fires
                // while the command processes events. The window is looked up afresh on each tick
                // because it does not exist yet when the timer starts, and clicked limits this to
                // one click.
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *p = top->findChild<QProgressDialog *>(QStringLiteral("ProgressColumnFiles"));
                        p && p->isVisible() && p->value() >= after && !clicked) {
                        QTest::mouseClick(p->findChild<QPushButton *>(), Qt::LeftButton);
                        clicked = true;
                    }
            });
            timer.start(5);
        }
        ~CancelAt() { TColumnFiles::ShowProgressAfterMs = 500; }
    };

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        // A fixed locale keeps numbers and sizes in the messages independent of the machine's
        // settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_admin = std::make_unique<RawDb>();
        // Clears what an interrupted earlier run may have left, which would make the CREATE below
        // fail.
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb));
        m_admin->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(kDb));
    }

    void init()
    {
        // Rebuilt before every test function and data row, so a test may change the table without
        // affecting the next. InnoDB matters here: importCancelled() expects rows already written
        // to be undone, which needs a transactional engine.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE %1.files (k VARCHAR(40) PRIMARY KEY, pic LONGBLOB, "
                                     "txt LONGTEXT, note VARCHAR(200), n INT) ENGINE=InnoDB").arg(kDb));
        for (int i = 0; i < kRows; ++i) {
            const auto pic = picOf(i);
            const auto txt = txtOf(i);
            // Shifted by one row against txt, so NULL falls on rows 2, 8, 14 here and on rows 3,
            // 9, 15 there.
            const auto note = txtOf(i + 1);
            // The five texts are filled in by one arg() call, so a "%" inside a value is not taken
            // for a placeholder of that call. The later arg(i) does scan the finished text, which
            // works because no value holds a "%" followed by a digit.
            m_admin->exec(QStringLiteral("INSERT INTO %1.files VALUES (%2, %3, %4, %5, %6)")
                              .arg(kDb, m_admin->quote(keyOf(i)), pic ? RawDb::hex(*pic) : QStringLiteral("NULL"),
                                   txt ? m_admin->quote(*txt) : QStringLiteral("NULL"),
                                   note ? m_admin->quote(*note) : QStringLiteral("NULL"))
                              .arg(i));
        }
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDb)); }

    void fileNames_data()
    {
        QTest::addColumn<QList<QByteArray>>("key");
        QTest::newRow("number") << QList<QByteArray>{"17"};
        QTest::newRow("slash and percent") << QList<QByteArray>{"a/b%c"};
        QTest::newRow("leading dot") << QList<QByteArray>{".."};
        // The length is given because the constructor would otherwise stop at the NUL and keep
        // just the "a".
        QTest::newRow("NUL and control") << QList<QByteArray>{QByteArray("a\0b\n", 4)};
        QTest::newRow("not UTF-8") << QList<QByteArray>{QByteArray::fromHex("FF00C3")};
        QTest::newRow("accents, CJK, emoji") << QList<QByteArray>{QStringLiteral("Zoë 東京 😀").toUtf8()};
        // Three key parts that could blur together once joined: one containing the underscore, an
        // empty one, and one whose text already looks like an escaped underscore.
        QTest::newRow("several with _") << QList<QByteArray>{"x_y", "", "%5F"};
    }

    // A name holds nothing that leaves the folder or hides the file, and gives the very key back.
    void fileNames()
    {
        QFETCH(QList<QByteArray>, key);
        const std::vector<QByteArray> values(key.begin(), key.end());
        const QString name = KeyFileName(values);
        QVERIFY(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)));
        QVERIFY(!name.startsWith(u'.'));
        // The number of parts is passed in; the name alone has to yield exactly that many values
        // again.
        const auto back = KeyOfFileName(name, values.size());
        QVERIFY(back);
        QCOMPARE(*back, values);
        // The import strips the suffix from a file name to get the key, so a name containing dots
        // must still come back whole once a suffix is added.
        QCOMPARE(QFileInfo(QDir::temp().filePath(name + QStringLiteral(".png"))).completeBaseName(), name);
    }

    void exportColumn_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("suffixes"); // of rows i % 8 (pictures) or i % 6 (texts), "-" for NULL
        // One entry per remainder, in the order of the cases in picOf() and txtOf(). The note row
        // is the txt row moved by one, since note holds txtOf(i + 1).
        QTest::newRow("pictures, from the picture's menu") << "pic" << "png gif jpg - bin bin bin bin";
        QTest::newRow("texts, from the text panel's menu") << "txt" << "txt txt txt - txt rtf";
        QTest::newRow("short texts, from the column's title") << "note" << "txt txt - txt rtf txt";
    }

    // Every non-NULL value becomes one file holding exactly the server's bytes, of its kind.
    void exportColumn()
    {
        QFETCH(QString, column);
        QFETCH(QString, suffixes);
        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("files"));
        QVERIFY(w->query()->IsTableStatement());
        // The export works on the opened result, so all 400 records must be there before the files
        // are counted.
        QCOMPARE(w->query()->RecordCount(), kRows);
        QTemporaryDir folder;
        answers->fileNames.push_back(folder.path());
        columnCommand(*w, column, QStringLiteral("Export"));

        const auto expected = serverHashes(column);
        const auto files = fileKeys(folder.path());
        // Equal counts, a known key for each file and no key twice together prove that files and
        // non-NULL values match one to one. For pic that is 350 files, for txt and note 333 each.
        QCOMPARE(files.size(), expected.size());
        std::map<QByteArray, QString> fileOf;
        for (const auto &[name, key] : files) {
            QVERIFY2(expected.count(key), qPrintable(name));
            QVERIFY2(fileOf.emplace(key, name).second, qPrintable(name)); // one file per record
            QCOMPARE(sha(readBytes(folder.filePath(name))), expected.at(key));
        }
        const QStringList kinds = suffixes.split(u' ');
        // Eight rows in a run cover each remainder of both 8 and 6, and rows from 8 on have plain
        // keys. Row 11, for example, is 11 % 8 = 3, a NULL picture, and 11 % 6 = 5, an RTF text.
        for (int i = 8; i < 16; ++i) {
            const QString suffix = kinds.value(i % kinds.size());
            if (suffix != u"-")
                QCOMPARE(QFileInfo(fileOf.at(keyOf(i).toUtf8())).suffix(), suffix);
        }
        // The keys of rows 0 and 5, the two most likely to leave the folder; both rows are
        // non-NULL in all three columns.
        QVERIFY(fileOf.count("a/b%c") && fileOf.count(".."));

        // LENGTH() counts bytes, not characters, and SUM() passes over NULL, so this is the size
        // of the files written.
        const QByteArray total = m_admin->value(QStringLiteral("SELECT SUM(LENGTH(%1)) FROM %2.files").arg(column, kDb));
        const int nulls = m_admin->value(QStringLiteral("SELECT COUNT(*) FROM %2.files WHERE %1 IS NULL")
                                             .arg(column, kDb)).toInt();
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes[0].icon, QMessageBox::Information);
        QCOMPARE(answers->boxes[0].text.split(u'\n').value(0),
                 QStringLiteral("%1 files written, %2.").arg(expected.size()).arg(BlobSizeText(total.toLongLong())));
        // 50 for pic (400 / 8), 67 for txt and note.
        QVERIFY2(answers->boxes[0].text.contains(QStringLiteral("%1 records hold NULL").arg(nulls)),
                 qPrintable(answers->boxes[0].text));
    }

    void existingFiles_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes replaces them") << int(QMessageBox::Yes);
        QTest::newRow("No skips those records") << int(QMessageBox::No);
        QTest::newRow("Cancel writes nothing") << int(QMessageBox::Cancel);
    }

    // Files already named after records are replaced only when the answer says so.
    void existingFiles()
    {
        QFETCH(int, answer);
        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("files"));
        QTemporaryDir folder;
        const QByteArray old("what was there before");
        // r008 holds a PNG; its old file is another kind: it is still that record's file.
        const QStringList before = {QStringLiteral("r008.png"), QStringLiteral("r009.txt"), QStringLiteral("r010.jpg")};
        for (const QString &name : before)
            QVERIFY(writeBytes(folder.filePath(name), old));
        // No record has the key "unrelated", so this file must stay out of the count in the
        // question, which says 3 files although the folder holds 4.
        QVERIFY(writeBytes(folder.filePath(QStringLiteral("unrelated.txt")), old));
        answers->fileNames.push_back(folder.path());
        answers->answers.push_back(QMessageBox::StandardButton(answer));
        columnCommand(*w, QStringLiteral("pic"), QStringLiteral("Export"));

        QVERIFY(!answers->boxes.isEmpty());
        QCOMPARE(answers->boxes[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QVERIFY2(answers->boxes[0].text.startsWith(QStringLiteral("3 files in ")), qPrintable(answers->boxes[0].text));
        QCOMPARE(readBytes(folder.filePath(QStringLiteral("unrelated.txt"))), old);
        const auto expected = serverHashes(QStringLiteral("pic"));
        const QStringList now = entries(folder.path());
        if (answer == QMessageBox::Cancel) {
            // The three old files and the unrelated one. The question is then the sole box, with
            // no summary after it.
            QCOMPARE(now.size(), 4);
            QCOMPARE(answers->boxes.size(), 1);
            return;
        }
        // Kept or replaced, each record has one file, and the unrelated one stays.
        QCOMPARE(now.size(), int(expected.size()) + 1);
        // Row 9 holds a GIF (9 % 8 = 1), so replacing its old .txt file also changes the suffix;
        // r008.png and r010.jpg already carry the suffix of their kind.
        const QString r009 = answer == QMessageBox::Yes ? QStringLiteral("r009.gif") : QStringLiteral("r009.txt");
        for (const QString &name : before) {
            const bool kept = answer == QMessageBox::No;
            const QString shown = name.startsWith(u"r009") ? r009 : name;
            QVERIFY2(now.contains(shown), qPrintable(shown));
            if (kept)
                QCOMPARE(readBytes(folder.filePath(shown)), old);
            else
                QCOMPARE(sha(readBytes(folder.filePath(shown))), expected.at(QFileInfo(shown).completeBaseName().toUtf8()));
        }
        // 350 after Yes, 347 after No, because the skipped records are not counted as written.
        QVERIFY(answers->boxes.last().text.startsWith(
            QStringLiteral("%1 files written").arg(expected.size() - (answer == QMessageBox::No ? 3 : 0))));
    }

    // A cancel part way keeps the files written whole and leaves no part of one.
    void exportCancelled()
    {
        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("files"));
        QTemporaryDir folder;
        answers->fileNames.push_back(folder.path());
        {
            // Clicks once 133 of the 400 records are done. The block ends right after the command,
            // which restores the progress delay before the results are checked.
            CancelAt cancel(kRows / 3);
            columnCommand(*w, QStringLiteral("pic"), QStringLiteral("Export"));
            QVERIFY(cancel.clicked);
        }
        const auto expected = serverHashes(QStringLiteral("pic"));
        const auto files = fileKeys(folder.path());
        QVERIFY(!files.empty());
        // The upper bound is 350 * 3 / 4 = 262 files. It leaves room for records finished between
        // the timer's ticks yet still shows that the export stopped early.
        QVERIFY2(files.size() < expected.size() * 3 / 4, qPrintable(QString::number(files.size())));
        for (const auto &[name, key] : files) {
            QVERIFY2(expected.count(key), qPrintable(name));
            // A half-written file would fail here, since its hash differs from that of the whole
            // value.
            QCOMPARE(sha(readBytes(folder.filePath(name))), expected.at(key));
        }
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes[0].text.startsWith(QStringLiteral("Export cancelled: %1 files written").arg(files.size())),
                 qPrintable(answers->boxes[0].text));
        // The cancelled read must not leave the connection busy, or the window could not run its
        // next statement.
        QVERIFY(!w->connection()->Working());
    }

    // The preview tells which file goes where; after OK the matched rows hold
    // exactly the files' bytes, and nothing else changed.
    void importFolder()
    {
        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("files"));
        QTemporaryDir folder;
        std::map<QByteArray, QByteArray> into; // key -> the bytes it gets
        const QList<std::pair<QString, QByteArray>> matched = {
            {QStringLiteral("a%2Fb%25c.png"), QByteArray::fromHex("89504E470D0A1A0A") + noise(1, 500)},
            {QStringLiteral("%2Edot.bin"), QByteArray("")},
            {QStringLiteral("Zoë 東京.txt"), QStringLiteral("text 😀").toUtf8()},
            {QStringLiteral("r011.gif"), QByteArray("GIF89a") + noise(2, 64)}, // was NULL
            {QStringLiteral("r100"), noise(3, 2 << 20)},
        };
        for (const auto &[name, bytes] : matched) {
            QVERIFY(writeBytes(folder.filePath(name), bytes));
            // The expected bytes are filed under the decoded key, the form in which table() and
            // the server give it. The name r100 has no suffix and is its own base name.
            into[KeyOfFileName(QFileInfo(name).completeBaseName(), 1)->front()] = bytes;
        }
        const QStringList unmatched = {QStringLiteral("nokey.png"), QStringLiteral("r100.jpg"),
                                       QStringLiteral("R999.txt")};
        // Three ways to have no record: nokey is no key, r100.jpg names the record that the file
        // r100 already fills, and R999 lies beyond the last row, r399.
        for (const QString &name : unmatched)
            QVERIFY(writeBytes(folder.filePath(name), "stray"));
        const QStringList before = table(QStringLiteral("files"));

        QStringList listedMatched, listedUnmatched;
        // Builds a dialog handler that notes both lists and then answers with the given result.
        // That result is captured by value because the parameter is gone by the time the dialog
        // opens, while the lists are shared with the test and emptied on each run.
        auto preview = [&](int result) {
            return [&, result](QDialog &d) {
                listedMatched.clear();
                listedUnmatched.clear();
                auto *m = ctl<QTableWidget>(&d, "ListMatched");
                auto *u = ctl<QTableWidget>(&d, "ListUnmatched");
                for (int r = 0; r < m->rowCount(); ++r)
                    listedMatched << m->item(r, 0)->text() + u'>' + m->item(r, 2)->text();
                for (int r = 0; r < u->rowCount(); ++r)
                    listedUnmatched << u->item(r, 0)->text();
                return result;
            };
        };
        // Cancelled in the preview: nothing is written.
        answers->fileNames.push_back(folder.path());
        answers->onDialog = preview(QDialog::Rejected);
        columnCommand(*w, QStringLiteral("pic"), QStringLiteral("Import"));
        QCOMPARE(table(QStringLiteral("files")), before);
        QCOMPARE(answers->boxes.size(), 0);
        // Sorted on both sides, so the order of rows in the preview is not part of the test.
        listedMatched.sort();
        QCOMPARE(listedMatched, QStringList({QStringLiteral("%2Edot.bin>`k` = .dot"),
                                             QStringLiteral("Zoë 東京.txt>`k` = Zoë 東京"),
                                             QStringLiteral("a%2Fb%25c.png>`k` = a/b%c"),
                                             QStringLiteral("r011.gif>`k` = r011"),
                                             QStringLiteral("r100>`k` = r100")}));
        listedUnmatched.sort();
        QStringList sortedUnmatched = unmatched;
        sortedUnmatched.sort();
        QCOMPARE(listedUnmatched, sortedUnmatched);

        // The first command used up its folder, so the second needs its own entry.
        answers->fileNames.push_back(folder.path());
        answers->onDialog = preview(QDialog::Accepted);
        columnCommand(*w, QStringLiteral("pic"), QStringLiteral("Import"));
        QCOMPARE(answers->boxes.size(), 1);
        // A PNG of 8 + 500 bytes, an empty file, a text of 9 bytes (5 plus 4 for the emoji), a GIF
        // of 6 + 64 and 2 MiB: 2,097,739 bytes in all.
        QCOMPARE(answers->boxes[0].text, QStringLiteral("5 files imported into `pic`, %1.")
                                             .arg(BlobSizeText(500 + 8 + 0 + 9 + 70 + (2 << 20))));
        // Exactly the files' bytes in the matched rows; every other value as it was.
        for (const auto &[key, bytes] : into)
            QCOMPARE(m_admin->value(QStringLiteral("SELECT SHA2(pic, 256) FROM %1.files WHERE k = %2")
                                        .arg(kDb, m_admin->quote(QString::fromUtf8(key)))),
                     sha(bytes));
        // The earlier snapshot with just the picture cell of the matched rows exchanged, so a
        // change to any other cell or row shows up. Upper case because HEX() writes it so.
        QStringList expected;
        for (const QString &row : before) {
            QStringList cells = row.split(u'|');
            const QByteArray key = QByteArray::fromHex(cells[0].toLatin1());
            if (into.count(key))
                cells[1] = QString::fromLatin1(into.at(key).toHex().toUpper());
            expected << cells.join(u'|');
        }
        QCOMPARE(table(QStringLiteral("files")), expected);
        // The result shows the new values.
        for (int rec = 1; rec <= w->query()->RecordCount(); ++rec) {
            // Record numbers start at 1. The loop leaves the query on r100, whose picture is then
            // read through the window's own result and not through m_admin.
            w->query()->SetRecNo(rec);
            if (w->query()->FieldByName(QStringLiteral("k"))->AsString() == u"r100")
                break;
        }
        QCOMPARE(sha(w->query()->FieldByName(QStringLiteral("pic"))->AsBytes()), sha(into.at("r100")));
    }

    // A cancel part way through the writing leaves the table exactly as it was.
    void importCancelled()
    {
        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("files"));
        QTemporaryDir folder;
        // One file per row, named by KeyFileName() so that the awkward keys match too. This gives
        // the import 400 records to write, enough to be caught half way.
        for (int i = 0; i < kRows; ++i)
            QVERIFY(writeBytes(folder.filePath(KeyFileName({keyOf(i).toUtf8()}) + QStringLiteral(".bin")), noise(i, 2000)));
        const QStringList before = table(QStringLiteral("files"));
        answers->fileNames.push_back(folder.path());
        {
            CancelAt cancel(kRows / 2);
            columnCommand(*w, QStringLiteral("pic"), QStringLiteral("Import"));
            // Without this check an import that never got the click, or never began, could pass
            // for one that was undone.
            QVERIFY(cancel.clicked);
        }
        // About half of the records had been handled when Cancel was clicked, so an unchanged
        // table means that their writes were taken back.
        QCOMPARE(table(QStringLiteral("files")), before);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes[0].text.startsWith(QStringLiteral("Import cancelled. Nothing was stored")),
                 qPrintable(answers->boxes[0].text));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("create");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("files"); // name:size
        QTest::addColumn<QString>("said");
        QTest::newRow("a file too large for a TINYBLOB")
            << "CREATE TABLE t (id INT PRIMARY KEY, pic TINYBLOB, v VARCHAR(5))" << "pic"
            << QStringList{"1.bin:10", "2.bin:300", "3.bin:5"} << "2.bin (into `id` = 2) was refused";
        QTest::newRow("a text too long for a VARCHAR(5), from the title")
            << "CREATE TABLE t (id INT PRIMARY KEY, pic TINYBLOB, v VARCHAR(5))" << "v"
            << QStringList{"1.txt:3", "3.txt:6"} << "3.txt (into `id` = 3) was refused";
        QTest::newRow("a table without a key")
            << "CREATE TABLE t (id INT, pic BLOB, v VARCHAR(5))" << "pic" << QStringList{"1.bin:10"}
            << "has no primary or unique key";
    }

    // A refused import stores nothing; without a key nothing is even asked, nor exported.
    void refusals()
    {
        QFETCH(QString, create);
        QFETCH(QString, column);
        QFETCH(QStringList, files);
        QFETCH(QString, said);
        m_admin->exec(QStringLiteral("DROP TABLE IF EXISTS %1.t").arg(kDb));
        m_admin->exec(QStringLiteral("USE %1").arg(kDb));
        m_admin->exec(create);
        // Table t is named without its database here and in the CREATE statements, which is why
        // USE comes first.
        m_admin->exec(QStringLiteral("INSERT INTO t VALUES (1, 'one', 'x'), (2, NULL, 'y'), (3, 'three', NULL)"));
        const QString rows = QStringLiteral("SELECT HEX(id), HEX(pic), HEX(v) FROM %1.t ORDER BY id").arg(kDb);
        const QStringList before = m_admin->rows(rows);
        QTemporaryDir folder;
        // Splits "2.bin:300" into the name and the size. The pattern is 10 bytes repeated 30
        // times, so 300 is the largest size an entry can ask for.
        for (const QString &f : files)
            QVERIFY(writeBytes(folder.filePath(f.section(u':', 0, 0)),
                               QByteArray("abcdefghij").repeated(30).left(f.section(u':', 1).toInt())));
        // The table without a key is the one data row that lists a single file; a new keyed case
        // needs at least two.
        const bool keyed = files.size() > 1;

        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("t"));
        answers->fileNames.push_back(folder.path());
        bool previewed = false;
        // Set after open(), which resets onDialog. The flag tells whether the preview was reached:
        // a refused value comes to light after it, a missing key before it.
        answers->onDialog = [&](QDialog &) {
            previewed = true;
            return int(QDialog::Accepted);
        };
        columnCommand(*w, column, QStringLiteral("Import"));
        QCOMPARE(answers->boxes.size(), 1);
        QCOMPARE(answers->boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(answers->boxes[0].text.contains(said), qPrintable(answers->boxes[0].text));
        QCOMPARE(m_admin->rows(rows), before);
        QCOMPARE(previewed, keyed);
        // An import that asks takes the folder from the queue; one refused for want of a key
        // leaves it there.
        QCOMPARE(answers->fileNames.size(), size_t(keyed ? 0 : 1)); // no folder asked for without a key
        if (keyed)
            return;
        answers->boxes.clear();
        columnCommand(*w, column, QStringLiteral("Export"));
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes[0].text.contains(said), qPrintable(answers->boxes[0].text));
        // The folder was still queued and could have been used, yet it holds nothing but the file
        // the test put there.
        QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("1.bin")});
    }

    // A table that cannot take writes back is named in the preview.
    void previewWarnsWithoutRollback()
    {
        // MyISAM has no transactions, so rows written before a failure or a cancel would stay
        // written.
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE %1.m (id INT PRIMARY KEY, pic BLOB) ENGINE=MyISAM").arg(kDb));
        m_admin->exec(QStringLiteral("INSERT INTO %1.m VALUES (1, 'x')").arg(kDb));
        QTemporaryDir folder;
        QVERIFY(writeBytes(folder.filePath(QStringLiteral("1.bin")), "new"));
        ScopedPrompter answers;
        auto w = open(answers, QStringLiteral("m"));
        answers->fileNames.push_back(folder.path());
        QString warning;
        // The label is read while the dialog is alive, and Rejected then ends the import before
        // any write, so the old value can be checked below.
        answers->onDialog = [&](QDialog &d) {
            warning = ctl<QLabel>(&d, "LabelNoRollback")->text();
            return int(QDialog::Rejected);
        };
        columnCommand(*w, QStringLiteral("pic"), QStringLiteral("Import"));
        QVERIFY2(warning.contains(QStringLiteral("(MyISAM) cannot take writes back")), qPrintable(warning));
        QCOMPARE(m_admin->value(QStringLiteral("SELECT pic FROM %1.m").arg(kDb)), QByteArray("x"));
        // init() rebuilds just the files table, so this one is removed here.
        m_admin->exec(QStringLiteral("DROP TABLE %1.m").arg(kDb));
    }
};

DORVANE_TEST_MAIN(TestColumnFiles)
#include "tst_columnfiles.moc"
