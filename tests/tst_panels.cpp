// The large-object viewers in the real window against the private test server.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "browse/SelectFields_U.h"
#include "common/LargeText.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "lob/Property_U.h"
#include "rtf/RtfReader.h"
#include "widgets/DBEditors.h"
#include "widgets/HexView.h"
#include "widgets/JsonView.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/PictureControl.h"
#include "widgets/PlainTextSplice.h"

#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTabBar>
#include <QTabWidget>

#include <Qsci/qsciscintilla.h>

#include <QDir>
#include <QTreeView>
#include <QFile>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

class TestPanels : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    // The window, connected, in field-selection mode, with `statement` opened through the dialog.
    static std::unique_ptr<TMainForm_F> open(const QString &statement, ScopedPrompter &answers)
    {
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        OpenWithStatement(*w, answers, QStringLiteral("docs"), statement);
        return w;
    }

    // Names of the tagged controls of a kind, in the order their area shows them.
    template <typename T>
    static QStringList shown(QScrollArea *area)
    {
        QStringList names;
        QLayout *layout = area->widget()->layout();
        for (int i = 0; layout && i < layout->count(); ++i)
            if (QWidget *box = layout->itemAt(i)->widget())
                for (T *w : box->findChildren<T *>())
                    names << w->objectName();
        return names;
    }


    // A table of one text value beside other columns, with a twin row, opened in field-selection mode.
    std::unique_ptr<TMainForm_F> openLetters(const QByteArray &value, ScopedPrompter &answers)
    {
        m_admin->exec(QStringLiteral("DROP TABLE IF EXISTS tst_panels.letters"));
        m_admin->exec(QStringLiteral("CREATE TABLE tst_panels.letters (id INT PRIMARY KEY, doc LONGTEXT CHARACTER SET utf8mb4,"
                                     " other VARCHAR(10), n INT)"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_panels.letters VALUES (1, %1, 'keep', 7), (2, %1, 'twin', 8)")
                          .arg(RawDb::hex(value)));
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        OpenWithStatement(*w, answers, QStringLiteral("letters"),
                          QStringLiteral("SELECT id, doc, other, n FROM letters ORDER BY id"));
        return w;
    }

    // Every column of every row of the letters, exactly.
    QStringList letters()
    {
        return m_admin->rows(QStringLiteral("SELECT HEX(id), HEX(doc), HEX(other), HEX(n) FROM tst_panels.letters ORDER BY id"));
    }

    // The rows after a save: the twin row and the other columns as before; returns the stored value.
    QByteArray onlyTheValueChanged(const QStringList &before)
    {
        const QStringList after = letters();
        if (after.size() != 2 || before.size() != 2) {
            QTest::qFail("the table lost or gained rows", __FILE__, __LINE__);
            return {};
        }
        QStringList was = before.at(0).split(u'|'), now = after.at(0).split(u'|');
        if (after.at(1) != before.at(1) || was.at(0) != now.at(0) || was.at(2) != now.at(2) || was.at(3) != now.at(3)) {
            QTest::qFail("a column or row that was not typed into changed", __FILE__, __LINE__);
            return {};
        }
        return QByteArray::fromHex(now.at(1).toLatin1());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_panels"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_panels"));
        m_admin->exec(QStringLiteral("USE tst_panels"));
        m_admin->exec(QStringLiteral("CREATE TABLE docs (id INT PRIMARY KEY, t1 TEXT, pic BLOB, note VARCHAR(10),"
                                     " t2 TEXT, pic2 BLOB)"));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        m_admin->exec(QStringLiteral("INSERT INTO docs VALUES (1, '{\\\\rtf1 {\\\\b hi}}', %1, 'a',"
                                     " '<p>Hello <b>there</b><img src=\"http://example.org/x.png\"></p>', NULL),"
                                     " (2, 'plain text', NULL, 'b', '', NULL), (3, '{\\\\RTF1 x}', NULL, 'c', NULL, NULL),"
                                     " (4, ' {\\\\rtf1 x}', NULL, 'd', NULL, NULL), (5, NULL, NULL, 'e', NULL, NULL),"
                                     " (6, '', NULL, 'f', NULL, NULL)")
                          .arg(RawDb::hex(png)));

        // Three records of one large picture and one rich text each.
        QImage photo(400, 300, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        QByteArray photoPng;
        QBuffer photoOut(&photoPng);
        photoOut.open(QIODevice::WriteOnly);
        photo.save(&photoOut, "PNG");
        m_admin->exec(QStringLiteral("CREATE TABLE photos (id INT PRIMARY KEY, pic BLOB, doc TEXT)"));
        for (int id = 1; id <= 3; ++id)
            m_admin->exec(QStringLiteral("INSERT INTO photos VALUES (%1, %2, '{\\\\rtf1 {\\\\b same} text}')")
                              .arg(id)
                              .arg(RawDb::hex(photoPng)));
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_panels")); }

    void textPanelWidth_data()
    {
        QTest::addColumn<int>("panels");
        QTest::addColumn<int>("width");
        QTest::newRow("one") << 1 << 1280;
        QTest::newRow("three") << 3 << 426;
        QTest::newRow("four") << 4 << 340;
    }

    void textPanelWidth()
    {
        QFETCH(int, panels);
        QFETCH(int, width);
        QCOMPARE(TextPanelWidth(1280, panels), width);
    }

    void panelsInResultOrder()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT * FROM docs"), answers);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->ColumnCount(), 2);
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->Column(0).fieldName, QStringLiteral("id"));
        QCOMPARE(ctl<TDBGrid>(w, "KoGrid")->Column(1).fieldName, QStringLiteral("note"));
        QCOMPARE(shown<TDBMemo>(ctl<QScrollArea>(w, "MemoScrollBox")), QStringList({"DBMemo_t1", "DBMemo_t2"}));
        QCOMPARE(shown<TPictureControl>(ctl<QScrollArea>(w, "BlobScrollBox")), QStringList({"pic", "pic2"}));
        for (const char *name : {"DBRichEdit_t1", "WebBrowser_t1", "DBRichEdit_t2", "WebBrowser_t2"})
            QVERIFY2(w->findChild<QWidget *>(QLatin1String(name)), name);
        const int width = TextPanelWidth(QGuiApplication::primaryScreen()->geometry().width(), 2);
        for (QGroupBox *box : ctl<QScrollArea>(w, "MemoScrollBox")->widget()->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
            QCOMPARE(box->width(), width);
        QCOMPARE(ctl<QScrollArea>(w, "MemoScrollBox")->height(), 180);
        QCOMPARE(ctl<QScrollArea>(w, "BlobScrollBox")->width(), 180);
        auto *pic = w->findChild<TPictureControl *>("pic");
        QVERIFY(pic->HasPicture());
        QVERIFY(pic->Stretch());

        // Closing the result takes every viewer away and collapses both areas.
        w->query()->Close();
        QVERIFY(!w->findChild<TPictureControl *>("pic"));
        QVERIFY(!w->findChild<TDBMemo *>("DBMemo_t1"));
        QCOMPARE(ctl<QScrollArea>(w, "MemoScrollBox")->height(), 0);
        QCOMPARE(ctl<QScrollArea>(w, "BlobScrollBox")->width(), 0);
    }

    void pageChoice()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, t1 FROM docs ORDER BY id"), answers);
        auto *pages = w->findChild<QTabWidget *>();
        QVERIFY(pages);
        // "{\rtf", plain, "{\RTF", a leading blank, null, empty.
        const int expected[] = {1, 0, 0, 0, 0, 0};
        for (int rec = 1; rec <= 6; ++rec) {
            w->query()->SetRecNo(rec);
            QCOMPARE(pages->currentIndex(), expected[rec - 1]);
        }
        auto *rich = w->findChild<TDBRichEdit *>("DBRichEdit_t1");
        w->query()->SetRecNo(1);
        QCOMPARE(rich->toPlainText(), QStringLiteral("hi"));
    }

    // A JSON column opens on its JSON page; every text panel offers the bytes on
    // its Hex page, each showing the record it is moved to.
    void jsonAndHexPages()
    {
        m_admin->exec(QStringLiteral("CREATE TABLE docs_json (id INT PRIMARY KEY, j JSON, t TEXT)"));
        m_admin->exec(QStringLiteral("INSERT INTO docs_json VALUES (1, '{\"b\": 12345678901234567890, \"a\": [1, 2]}', "
                                     "'Zoë ✓ line\\nnext and more than sixteen bytes'), (2, NULL, NULL)"));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        OpenWithStatement(*w, answers, QStringLiteral("docs_json"), QStringLiteral("SELECT id, j, t FROM docs_json"));
        auto *json = w->findChild<TJsonView *>(QStringLiteral("JsonView_j"));
        QVERIFY(json);
        QVERIFY2(w->query()->FieldByName(QStringLiteral("j"))->IsJson(), "the server's metadata names j as JSON");
        auto *jsonPages = qobject_cast<QTabWidget *>(json->parentWidget()->parentWidget());
        QVERIFY(jsonPages);
        QCOMPARE(jsonPages->currentWidget(), json);
        QVERIFY(json->isValid());
        // Keys in the document's order, the big number as written.
        auto *tree = ctl<QTreeView>(json, "JsonTree");
        const QModelIndex top = tree->model()->index(0, 0);
        QCOMPARE(tree->model()->index(0, 0, top).data().toString(), QStringLiteral("b"));
        QCOMPARE(tree->model()->index(0, 1, top).data().toString(), QStringLiteral("12345678901234567890"));
        QCOMPARE(tree->model()->index(1, 0, top).data().toString(), QStringLiteral("a"));

        // The text column opens on plain text; its Hex page shows the server's bytes.
        auto *hex = w->findChild<THexView *>(QStringLiteral("HexView_t"));
        QVERIFY(hex);
        auto *textPages = qobject_cast<QTabWidget *>(hex->parentWidget()->parentWidget());
        QCOMPARE(textPages->currentIndex(), 0);
        textPages->setCurrentWidget(hex);
        const QString first = QString::fromLatin1(
            m_admin->value(QStringLiteral("SELECT HEX(LEFT(CAST(t AS BINARY), 16)) FROM docs_json WHERE id = 1")));
        QStringList pairs;
        for (qsizetype i = 0; i < first.size(); i += 2)
            pairs << first.mid(i, 2);
        const QString row = hex->rowText(0);
        QVERIFY2(row.simplified().contains(pairs.join(u' ')), qPrintable(row + QStringLiteral(" / ") + pairs.join(u' ')));
        QCOMPARE(hex->data().size(), m_admin->value(QStringLiteral("SELECT LENGTH(t) FROM docs_json WHERE id = 1")).toInt());

        // The next record (NULL in both): the JSON column opens on plain text, the Hex page says NULL.
        w->query()->SetRecNo(2);
        QCOMPARE(jsonPages->currentIndex(), 0);
        textPages->setCurrentWidget(hex);
        QVERIFY(hex->isNull());
        QCOMPARE(hex->placeholderText(), QStringLiteral("NULL"));
        m_admin->exec(QStringLiteral("DROP TABLE docs_json"));
    }

    void htmlPageRendersWithoutFetching()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, t2 FROM docs ORDER BY id"), answers);
        auto *pages = w->findChild<QTabWidget *>();
        auto *view = w->findChild<THtmlView *>("WebBrowser_t2");
        pages->setCurrentIndex(2);
        w->viewers()->MemoPageChange(pages);
        QVERIFY(view->toPlainText().contains(QStringLiteral("Hello there")));
        QCOMPARE(view->loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("http://example.org/x.css")))
                     .toByteArray(),
                 QByteArray());
        w->query()->SetRecNo(2); // an empty value: a blank page when picked
        QCOMPARE(pages->currentIndex(), 0);
        pages->setCurrentIndex(2);
        w->viewers()->MemoPageChange(pages);
        QCOMPARE(view->toPlainText(), QString());
    }

    void rememberedWidthRule()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, pic FROM docs"), answers);
        const int shownWidth = ctl<QScrollArea>(w, "BlobScrollBox")->width();
        QVERIFY(shownWidth > 0);
        w->viewers()->RememberedBlobWidth = 160;
        w->query()->SetRecNo(2);
        QCOMPARE(w->viewers()->RememberedBlobWidth, 160); // the refit step is skipped
        w->viewers()->RememberedBlobWidth = 170;
        w->query()->SetRecNo(3);
        QCOMPARE(w->viewers()->RememberedBlobWidth, shownWidth);
    }

    void emptyResultShowsItsPicturePanels()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT pic FROM docs WHERE id = 0"), answers);
        auto *pic = w->findChild<TPictureControl *>("pic");
        QVERIFY(pic);
        QVERIFY(!pic->HasPicture());
        QVERIFY(ctl<QScrollArea>(w, "BlobScrollBox")->width() > 0);
        QCOMPARE(answers->boxes.size(), 0);
    }

    void htmlViewOpensNoFile_data()
    {
        QTest::addColumn<QString>("page"); // %1: the bait's absolute path
        QTest::newRow("absolute image") << "<p>a<img src=\"%1\">b</p>";
        QTest::newRow("relative image") << "<p>a<img src=\"bait.png\">b</p>";
        QTest::newRow("file: image") << "<p>a<img src=\"file://%1\">b</p>";
        QTest::newRow("style sheet") << "<html><head><link rel=\"stylesheet\" href=\"%1\"></head><body>ab</body></html>";
        QTest::newRow("background") << "<body background=\"%1\">ab</body>";
        QTest::newRow("CSS background") << "<div style=\"background-image: url(%1)\">ab</div>";
        QTest::newRow("table background") << "<table background=\"bait.png\"><tr><td>ab</td></tr></table>";
    }

    void htmlViewOpensNoFile()
    {
        QFETCH(QString, page);
        QTemporaryDir dir;
        const QString bait = dir.filePath(QStringLiteral("bait.png"));
        QFile file(bait);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC")) > 0);
        file.close();
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path()); // relative names would resolve here
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(bait).constData(), IN_OPEN) >= 0);

        THtmlView view;
        view.resize(300, 200);
        view.show();
        WriteBrowserHtml(&view, page.arg(bait));
        view.grab(); // laid out and painted
        QCoreApplication::processEvents();

        char events[4096];
        const ssize_t n = read(watch, events, sizeof events);
        close(watch);
        QDir::setCurrent(before);
        QCOMPARE(n, ssize_t(-1)); // no event: the bait was never opened
        QVERIFY(view.toPlainText().remove(QChar::ObjectReplacementCharacter).contains(QStringLiteral("ab")));
    }

    void htmlViewNamingAnEndlessFileShowsAtOnce()
    {
        THtmlView view;
        WriteBrowserHtml(&view, QStringLiteral("<p>before<img src=\"/dev/zero\">after</p>"));
        view.grab();
        QVERIFY(view.toPlainText().startsWith(QStringLiteral("before")));
    }

    void twinNamesEachShowTheirOwnField()
    {
        ScopedPrompter answers;
        // Record 1: the first pic holds a picture, the second (of record 2) none; texts differ too.
        auto w = open(QStringLiteral("SELECT a.id, a.pic, b.pic, a.t1, b.t1 FROM docs a JOIN docs b ON b.id = a.id + 1"
                                     " ORDER BY a.id"),
                      answers);
        QCOMPARE(answers->boxes.size(), 0);
        const QList<TPictureControl *> pictures = w->findChildren<TPictureControl *>("pic");
        QCOMPARE(pictures.size(), 2);
        QCOMPARE(pictures[0]->HasPicture(), true);
        QCOMPARE(pictures[1]->HasPicture(), false);
        const QList<TDBMemo *> memos = w->findChildren<TDBMemo *>("DBMemo_t1");
        QCOMPARE(memos.size(), 2);
        QCOMPARE(memos[0]->toPlainText(), QStringLiteral("{\\rtf1 {\\b hi}}"));
        QCOMPARE(memos[1]->toPlainText(), QStringLiteral("plain text"));

        // Typing into the second writes the second table's row only.
        memos[1]->setPlainText(QStringLiteral("second only"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(m_admin->rows(QStringLiteral("SELECT id, t1 FROM tst_panels.docs WHERE id IN (1, 2) ORDER BY id")),
                 QStringList({"1|{\\rtf1 {\\b hi}}", "2|second only"}));
        m_admin->exec(QStringLiteral("UPDATE tst_panels.docs SET t1 = 'plain text' WHERE id = 2"));
        w->query()->Close();
        QCOMPARE(w->findChildren<TPictureControl *>().size(), 0);
    }

    void picturesFollowThePictureColumn()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, pic FROM photos ORDER BY id"), answers);
        auto *picture = w->findChild<TPictureControl *>("pic");
        QVERIFY(picture && picture->HasPicture());
        QWidget *panel = picture->parentWidget();
        w->viewers()->SetBlobAreaWidth(180);
        dragViewerTo(ctl<TSplitter>(w, "Splitter1"), 260);
        release(ctl<TSplitter>(w, "Splitter1"));
        QTRY_COMPARE(w->viewers()->RememberedBlobWidth, 260);
        QCOMPARE(picture->width(), panel->width());
        QCOMPARE(picture->height(), int(300.0 / 400.0 * panel->width()));
    }

    void eachRecordDecodesItsPictureOnce()
    {
        ScopedPrompter answers;
        const qint64 before = TPictureControl::Decodes();
        auto w = open(QStringLiteral("SELECT id, pic FROM photos ORDER BY id"), answers);
        QCoreApplication::processEvents(); // late layout and refits
        QCOMPARE(TPictureControl::Decodes() - before, 1);
        const qint64 opened = TPictureControl::Decodes();
        w->query()->Next();
        QCoreApplication::processEvents();
        QCOMPARE(TPictureControl::Decodes() - opened, 1);
        QCOMPARE(answers->boxes.size(), 0);
    }

    void aMoveLoadsEachTextEditorOnce()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, doc FROM photos ORDER BY id"), answers);
        auto *rich = w->findChild<TDBRichEdit *>("DBRichEdit_doc");
        QVERIFY(rich);
        QCOMPARE(rich->toPlainText(), QStringLiteral("same text"));
        // Every record holds the same document, so each load changes the editor alike.
        rich->link()->release(); // a load of the record shown already would keep what it shows
        QSignalSpy changes(rich->document(), &QTextDocument::contentsChanged);
        rich->link()->load();
        const qsizetype perLoad = changes.count();
        QVERIFY(perLoad > 0);
        changes.clear();
        w->query()->Next();
        QCOMPARE(changes.count(), perLoad);
        changes.clear();
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbNext);
        QCOMPARE(changes.count(), perLoad);
        QCOMPARE(answers->boxes.size(), 0);
    }

    void typedTextGoesIntoTheRecordWhenItIsSavedOrLeft()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, t1 FROM docs ORDER BY id"), answers);
        w->query()->SetRecNo(2);
        auto *memo = w->findChild<TDBMemo *>("DBMemo_t1");
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, QStringLiteral(" more"));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        // Typing costs no copy of the value: the record still holds the stored text.
        QCOMPARE(w->query()->FieldByName(QStringLiteral("t1"))->AsString(), QStringLiteral("plain text"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbCancel);
        QCOMPARE(memo->toPlainText(), QStringLiteral("plain text"));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);

        // Leaving the record saves what was typed.
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, QStringLiteral(" more"));
        w->query()->Next();
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT t1 FROM tst_panels.docs WHERE id = 2")),
                 QByteArray("plain text more"));
        m_admin->exec(QStringLiteral("UPDATE tst_panels.docs SET t1 = 'plain text' WHERE id = 2"));
    }

    void editingThePlainTextSaves()
    {
        ScopedPrompter answers;
        auto w = open(QStringLiteral("SELECT id, t1 FROM docs ORDER BY id"), answers);
        w->query()->SetRecNo(2);
        auto *memo = w->findChild<TDBMemo *>("DBMemo_t1");
        QCOMPARE(memo->toPlainText(), QStringLiteral("plain text"));
        memo->setPlainText(QStringLiteral("changed in the memo"));
        QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(m_admin->value(QStringLiteral("SELECT t1 FROM tst_panels.docs WHERE id = 2")),
                 QByteArray("changed in the memo"));
    }

    // One typed character changes one character of the stored value: no-break
    // spaces, line and paragraph separators and every other byte stay as stored.
    // The values are large enough to be read into the editor in pieces, with
    // piece ends inside a four-byte character and between the halves of CR LF.
    void savingThePlainTextChangesOnlyWhatWasTyped_data()
    {
        QTest::addColumn<QByteArray>("stored");
        const QByteArray special = QStringLiteral("a\u00A0b\u2028c\u2029d Zoë Ёлка 東京 😀\tend").toUtf8();
        QTest::newRow("short") << special;
        const qsizetype piece = 1 << 20;
        // Short lines, as a long line would keep the editor laying it out for a long time.
        auto filler = [](qsizetype bytes) {
            QByteArray lines;
            while (lines.size() + 12 <= bytes)
                lines += "filler line\n";
            return lines + QByteArray(bytes - lines.size(), 'x');
        };
        QByteArray split = filler(piece - 2); // the emoji's four bytes straddle the first piece's end
        split += QStringLiteral("😀").toUtf8();
        QTest::newRow("character across a piece end") << split + special;
        QByteArray crlf = filler(piece - 1); // CR ends the first piece, LF starts the next
        crlf += "\r\nsecond line\n";
        QTest::newRow("CR LF across a piece end") << crlf + special;
        QByteArray bom = "\xEF\xBB\xBF" + filler(piece); // a byte-order mark starts the value and the second piece
        bom += "\xEF\xBB\xBFsecond piece\r\n";
        QTest::newRow("byte-order marks") << bom + special;
        QByteArray lines;
        while (lines.size() < 3 * piece)
            lines += "line of Ďurica's note\r\n";
        QTest::newRow("many lines") << lines + special;
    }

    void savingThePlainTextChangesOnlyWhatWasTyped()
    {
        QFETCH(QByteArray, stored);
        m_admin->exec(QStringLiteral("DROP TABLE IF EXISTS tst_panels.notes"));
        m_admin->exec(QStringLiteral("CREATE TABLE tst_panels.notes (id INT PRIMARY KEY, body LONGTEXT"
                                     " CHARACTER SET utf8mb4, other INT)"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_panels.notes VALUES (1, X'%1', 7)")
                          .arg(QString::fromLatin1(stored.toHex())));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        OpenWithStatement(*w, answers, QStringLiteral("notes"), QStringLiteral("SELECT id, body, other FROM notes"));
        auto *memo = w->findChild<TDBMemo *>("DBMemo_body");
        QVERIFY(memo);
        // Shown whole: every character, the leading byte-order mark left out.
        QString shown = QString::fromUtf8(stored.mid(3 * stored.startsWith("\xEF\xBB\xBF")));
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        shown.replace(QChar::ParagraphSeparator, u'\n'); // how the editor reads lines out
        shown.replace(QChar::LineSeparator, u'\n');
        shown.replace(QChar::Nbsp, u' ');
        QCOMPARE(memo->toPlainText().size(), shown.size());
        QVERIFY(memo->toPlainText() == shown);
        memo->moveCursor(QTextCursor::End);
        QTest::keyClick(memo, Qt::Key_X);
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        const QByteArray hex = m_admin->value(QStringLiteral("SELECT HEX(body) FROM tst_panels.notes WHERE id = 1"));
        QVERIFY2(hex == (stored + 'x').toHex().toUpper(), "the saved value differs from the stored one plus x");
        QCOMPARE(m_admin->value(QStringLiteral("SELECT HEX(other) FROM tst_panels.notes WHERE id = 1")),
                 QByteArray("7"));
    }

    // The picture column settles wherever its splitter is: a picture fitted to a
    // wider column is taller, and the scroll bar that may then appear must not
    // narrow the column into another fit, and so on for ever.
    void pictureColumnSettlesAtEverySplitterPosition_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("landscape") << QSize(200, 150);
        QTest::newRow("portrait") << QSize(150, 200);
        QTest::newRow("square") << QSize(64, 64);
        QTest::newRow("tiny") << QSize(1, 1);
        QTest::newRow("tiny and wide") << QSize(3, 1);
        QTest::newRow("huge") << QSize(4000, 3000);
        QTest::newRow("panorama") << QSize(4000, 200);
        QTest::newRow("tower") << QSize(200, 4000);
    }

    void pictureColumnSettlesAtEverySplitterPosition()
    {
        QFETCH(QSize, size);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png, jpeg;
        QBuffer pngOut(&png), jpegOut(&jpeg);
        pngOut.open(QIODevice::WriteOnly);
        jpegOut.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&pngOut, "PNG") && image.save(&jpegOut, "JPEG"));
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_panels.shapes (id INT PRIMARY KEY, a MEDIUMBLOB, b MEDIUMBLOB,"
                                     " c BLOB)"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_panels.shapes VALUES (1, %1, %2, NULL)")
                          .arg(RawDb::hex(png), RawDb::hex(jpeg)));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        w->resize(1000, 700);
        OpenWithStatement(*w, answers, QStringLiteral("shapes"), QStringLiteral("SELECT id, a, b, c FROM shapes"));
        QCOMPARE(answers->boxes.size(), 0);
        auto *area = ctl<QScrollArea>(w, "BlobScrollBox");
        auto *splitter = ctl<TSplitter>(w, "Splitter1");
        QList<TPictureControl *> pictures;
        for (const char *name : {"a", "b", "c"})
            pictures << w->findChild<TPictureControl *>(QLatin1String(name));
        QVERIFY(pictures[0] && pictures[1] && pictures[2]);
        QVERIFY(pictures[0]->HasPicture() && pictures[1]->HasPicture());

        // What the column shows: whether it scrolls, and where each picture and its box are.
        auto layout = [&] {
            QStringList out{QString::number(area->verticalScrollBar()->isVisible())};
            for (TPictureControl *p : pictures) {
                const QRect g = p->geometry();
                out << QStringLiteral("%1,%2 %3x%4 in %5").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
                           .arg(p->parentWidget()->parentWidget()->height());
            }
            return out;
        };
        auto settled = [&](const char *when, int at) {
            QCoreApplication::processEvents();
            const QStringList now = layout();
            QCoreApplication::processEvents();
            w->viewers()->Splitter1Moved(); // fitting again changes nothing
            QCoreApplication::processEvents();
            QVERIFY2(layout() == now, qPrintable(QStringLiteral("%1 %2: %3 then %4")
                                                     .arg(QLatin1String(when)).arg(at)
                                                     .arg(now.join(u';'), layout().join(u';'))));
            // Nothing is out of reach: a column taller than its view scrolls.
            if (area->widget()->height() > area->viewport()->height())
                QVERIFY2(area->verticalScrollBar()->isVisible(), qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(when)).arg(at)));
            // A stretched picture fills its panel's width or height, the box showing all of it.
            for (int i = 0; i < 2; ++i) {
                const TPictureControl *p = pictures[i];
                const QWidget *panel = p->parentWidget();
                QVERIFY(p->Stretch());
                if (size.width() > size.height())
                    QCOMPARE(p->width(), panel->width());
                else
                    QCOMPARE(p->height(), panel->height());
            }
        };

        // Dragged across the whole window, one way and back, then let go.
        const int widest = splitter->width();
        for (int viewer = 120; viewer < widest; viewer += 23) {
            dragViewerTo(splitter, viewer);
            settled("dragged to", viewer);
        }
        for (int viewer = widest; viewer >= 120; viewer -= 31) {
            dragViewerTo(splitter, viewer);
            settled("dragged back to", viewer);
        }
        dragViewerTo(splitter, widest * 2 / 3);
        release(splitter);
        settled("let go at", widest * 2 / 3);

        // And the window made smaller and larger with the column wide.
        for (const QSize window : {QSize(700, 400), QSize(1400, 1000), QSize(640, 300), QSize(1000, 700)}) {
            w->resize(window);
            settled("window height", window.height());
        }
        QVERIFY(w->isVisible());
        QCOMPARE(answers->boxes.size(), 0);
    }

    // A large value is read into the page in front only; what was typed there
    // shows on the other page when that one comes to the front.
    void aLargeValueIsReadIntoThePageInFront()
    {
        QByteArray big;
        while (big.size() < 2 * (1 << 20))
            big += "a long plain note, Zoë\n";
        m_admin->exec(QStringLiteral("DROP TABLE IF EXISTS tst_panels.notes"));
        m_admin->exec(QStringLiteral("CREATE TABLE tst_panels.notes (id INT PRIMARY KEY, body LONGTEXT"
                                     " CHARACTER SET utf8mb4)"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_panels.notes VALUES (1, X'%1'), (2, 'short')")
                          .arg(QString::fromLatin1(big.toHex())));
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        OpenWithStatement(*w, answers, QStringLiteral("notes"), QStringLiteral("SELECT id, body FROM notes ORDER BY id"));
        auto *memo = w->findChild<TDBMemo *>("DBMemo_body");
        auto *rich = w->findChild<TDBRichEdit *>("DBRichEdit_body");
        auto *pages = qobject_cast<QTabWidget *>(memo->parentWidget()->parentWidget());
        QVERIFY(memo && rich && pages);
        QCOMPARE(pages->currentWidget(), memo);
        QVERIFY(memo->isVisible());
        QCOMPARE(memo->toPlainText().size(), QString::fromUtf8(big).size());
        QVERIFY(rich->document()->isEmpty());

        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, QStringLiteral("typed"));
        pages->setCurrentWidget(rich);
        QVERIFY(rich->toPlainText().endsWith(QStringLiteral("Zoë\ntyped")));
        QVERIFY(memo->document()->isEmpty()); // let go while behind
        pages->setCurrentWidget(memo);
        QVERIFY(memo->toPlainText().endsWith(QStringLiteral("Zoë\ntyped")));

        // A move shows the other record's value on the page in front, and back again.
        w->query()->Next();
        QCOMPARE(memo->toPlainText(), QStringLiteral("short"));
        QCOMPARE(m_admin->value(QStringLiteral("SELECT RIGHT(body, 9) FROM tst_panels.notes WHERE id = 1")),
                 QByteArray("Zoë\ntyped"));
        w->query()->Prior();
        QVERIFY(memo->toPlainText().endsWith(QStringLiteral("Zoë\ntyped")));
        QCOMPARE(answers->boxes.size(), 0);
    }

    // A text value over the limit shows its beginning, read-only, on every page,
    // with a notice; one at the limit is edited as before. A move away and back
    // shows each record's own value, and nothing of the rows changes by showing them.
    void aTextTooLargeToEditShowsItsBeginning_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("large");
        const QByteArray line = QStringLiteral("Zoë Ďurica Ёлка Ωμέγα 東京 😀 a line of a long note\n").toUtf8();
        QByteArray atLimit = line.repeated(kLargestEditableText / line.size());
        atLimit += QByteArray(kLargestEditableText - atLimit.size(), 'z');
        QTest::newRow("at the limit") << atLimit << false;
        QTest::newRow("a byte over the limit") << atLimit + 'z' << true;
        QTest::newRow("RTF over the limit") << "{\\rtf1 " + atLimit + '}' << true;
    }

    void aTextTooLargeToEditShowsItsBeginning()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, large);
        m_admin->exec(QStringLiteral("CREATE OR REPLACE TABLE tst_panels.big (id INT PRIMARY KEY,"
                                     " body LONGTEXT CHARACTER SET utf8mb4, other VARCHAR(10))"));
        m_admin->exec(QStringLiteral("INSERT INTO tst_panels.big VALUES (1, %1, 'keep'), (2, 'short', 'two')")
                          .arg(RawDb::hex(value)));
        const QString rowsSql = QStringLiteral("SELECT HEX(id), SHA2(body, 256), HEX(other) FROM tst_panels.big ORDER BY id");
        const QStringList before = m_admin->rows(rowsSql);
        ScopedPrompter answers;
        auto w = ConnectedWindow(QStringLiteral("tst_panels"));
        OpenWithStatement(*w, answers, QStringLiteral("big"), QStringLiteral("SELECT id, body, other FROM big ORDER BY id"));
        auto *memo = ctl<TDBMemo>(w, "DBMemo_body");
        auto *rich = ctl<TDBRichEdit>(w, "DBRichEdit_body");
        auto *html = ctl<THtmlView>(w, "WebBrowser_body");
        auto *notice = ctl<QLabel>(w, "LabLargeText_body");
        auto *pages = qobject_cast<QTabWidget *>(memo->parentWidget()->parentWidget());
        QVERIFY(pages);

        if (!large) {
            QVERIFY(!memo->isReadOnly());
            QVERIFY(!notice->isVisible());
            QVERIFY(memo->document()->toRawText() == PlainTextSplice::documentText(value));
            // Edited as before; saved, it is over the limit and shows as such.
            memo->moveCursor(QTextCursor::End);
            QTest::keyClick(memo, Qt::Key_X);
            QCOMPARE(w->query()->State(), dac::DatasetState::dsEdit);
            ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
            QCOMPARE(answers->boxes.size(), 0);
            QCOMPARE(m_admin->value(QStringLiteral("SELECT SHA2(body, 256) FROM tst_panels.big WHERE id = 1")),
                     QCryptographicHash::hash(value + 'x', QCryptographicHash::Sha256).toHex());
            QCOMPARE(m_admin->rows(rowsSql).at(1), before.at(1));
            QVERIFY(memo->isReadOnly());
            QVERIFY(notice->isVisible());
            return;
        }

        // The beginning of the value, a small part of it, on the plain page in front.
        QCOMPARE(pages->currentWidget(), memo);
        const QString shown = memo->document()->toRawText();
        const QString plain = memo->toPlainText();
        QVERIFY2(shown.size() > 1000 && shown.size() <= kTextBeginningBytes, qPrintable(QString::number(shown.size())));
        QVERIFY(PlainTextSplice::documentText(QByteArrayView(value).first(2 * kTextBeginningBytes)).startsWith(shown));
        QVERIFY(memo->isReadOnly());
        QVERIFY(notice->isVisible());
        QVERIFY2(notice->text().contains(BlobSizeText(value.size())), qPrintable(notice->text()));
        for (const char *command : {"Load Blob", "Save Blob", "Open File"})
            QVERIFY2(notice->text().contains(QLatin1String(command)), command);
        // Keys change nothing and start no edit.
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("typed"));
        QTest::keyClick(memo, Qt::Key_Delete);
        QCOMPARE(memo->document()->toRawText(), shown);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);

        // The other pages show the same beginning as plain text, not the whole value.
        pages->setCurrentWidget(rich);
        QVERIFY(rich->isReadOnly());
        QCOMPARE(rich->document()->toRawText(), shown);
        pages->setCurrentWidget(html);
        QCOMPARE(html->toPlainText(), plain);
        QVERIFY(notice->isVisible());
        pages->setCurrentWidget(memo);

        // Away and back: each record's own value.
        w->query()->Next();
        QCOMPARE(memo->toPlainText(), QStringLiteral("short"));
        QVERIFY(!memo->isReadOnly());
        QVERIFY(!notice->isVisible());
        w->query()->Prior();
        QCOMPARE(pages->currentWidget(), memo);
        QCOMPARE(memo->document()->toRawText(), shown);
        QVERIFY(memo->isReadOnly());
        QVERIFY(notice->isVisible());
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(m_admin->rows(rowsSql), before);
    }

    // Typing into the rich-text page of documents that word processors wrote: the
    // stored document gains the typed text's bytes at one place, and nothing else
    // of the row changes.
    void richTextIsChangedInPlace_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("atEnd");
        for (const char *file : {"tika-various.rtf", "tika-images.rtf", "tika-table.rtf", "tika-japanese.rtf", "libreoffice.rtf"})
            for (const bool atEnd : {false, true})
                QTest::addRow("%s, %s", file, atEnd ? "end" : "start") << QString::fromLatin1(file) << atEnd;
    }

    void richTextIsChangedInPlace()
    {
        QFETCH(QString, file);
        QFETCH(bool, atEnd);
        QFile in(QStringLiteral(DORVANE_FIXTURES "/") + file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray stored = in.readAll();
        ScopedPrompter answers;
        auto w = openLetters(stored, answers);
        const QStringList before = letters();
        auto *rich = w->findChild<TDBRichEdit *>(QStringLiteral("DBRichEdit_doc"));
        QVERIFY(rich && rich->isVisible());

        rich->setFocus();
        QTest::keyClick(rich, atEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
        const int at = rich->textCursor().position();
        QString expected = rich->document()->toRawText();
        QTest::keyClicks(rich, QStringLiteral("Z"));
        TypeText(rich, QStringLiteral("é東")); // key presses that carry non-ASCII text
        QTest::keyClick(rich, Qt::Key_Return);
        QTest::keyClicks(rich, QStringLiteral("x"));
        expected.insert(at, QStringLiteral("Zé東\u2029x"));
        QCOMPARE(rich->document()->toRawText(), expected);
        const int typedUpTo = rich->textCursor().position();
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(rich->textCursor().position(), typedUpTo); // the saved document is not opened again

        const QByteArray saved = onlyTheValueChanged(before);
        QVERIFY(!saved.isEmpty());
        // One stretch of bytes came in; none went.
        qsizetype start = 0;
        while (start < stored.size() && stored.at(start) == saved.at(start))
            ++start;
        QVERIFY2(saved.startsWith(stored.left(start)) && saved.endsWith(stored.mid(start)),
                 qPrintable(QString::fromLatin1(saved.mid(start, saved.size() - stored.size()))));
        // And they read as what was typed, where it was typed: to this program and to LibreOffice.
        QTextDocument read;
        ReadRtf(saved, read);
        QCOMPARE(read.toRawText(), expected);
        const QStringList office = TextByLibreOffice({stored, saved});
        if (QTest::currentTestFailed())
            return;
        const QString &was = office.at(0), &now = office.at(1);
        qsizetype same = 0;
        while (same < was.size() && was.at(same) == now.at(same))
            ++same;
        qsizetype sameEnd = 0;
        while (sameEnd < was.size() - same && now.at(now.size() - 1 - sameEnd) == was.at(was.size() - 1 - sameEnd))
            ++sameEnd;
        QCOMPARE(same + sameEnd, was.size()); // nothing LibreOffice reads went
        const QString come = now.mid(same, now.size() - was.size());
        // Found perhaps shifted along equal neighbours; the text export leaves out an empty
        // last paragraph, so text typed into one comes with its line end.
        QString typed = QStringLiteral("Zé東\nx");
        if (atEnd && come.size() == typed.size() + 1)
            typed += u'\n';
        QVERIFY2(come.size() == typed.size() && (come + come).contains(typed), qPrintable(come));
    }

    // What cannot be changed in place is undone at once, the user is told why, and
    // nothing of it reaches the server; typing goes on as before.
    void richTextRefusesWhatItCannotSplice_data()
    {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<int>("rights"); // Right presses from the start before Delete
        QTest::addColumn<QString>("reason");
        QTest::newRow("picture") << "{\\rtf1 a{\\pict\\pngblip " + png.toHex() + "}b\\par}" << 1 << "Pictures";
        QTest::newRow("cell end") << QByteArray("{\\rtf1\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\\pard after\\par}")
                                  << 1 << "Table cells";
        QTest::newRow("field result") << QByteArray("{\\rtf1 x{\\field{\\*\\fldinst PAGE}{\\fldrslt 12}}y\\par}") << 1 << "Field results";
    }

    void richTextRefusesWhatItCannotSplice()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(int, rights);
        QFETCH(QString, reason);
        ScopedPrompter answers;
        auto w = openLetters(rtf, answers);
        const QStringList before = letters();
        auto *rich = w->findChild<TDBRichEdit *>(QStringLiteral("DBRichEdit_doc"));
        QVERIFY(rich && rich->isVisible());
        const QString shown = rich->document()->toRawText();

        rich->setFocus();
        QTest::keyClick(rich, Qt::Key_Home, Qt::ControlModifier);
        for (int k = 0; k < rights; ++k)
            QTest::keyClick(rich, Qt::Key_Right);
        QTest::keyClick(rich, Qt::Key_Delete);
        QCOMPARE(answers->boxes.size(), 1);
        QVERIFY2(answers->boxes.at(0).text.startsWith(reason), qPrintable(answers->boxes.at(0).text));
        QVERIFY2(answers->boxes.at(0).text.contains(QStringLiteral("undone")), qPrintable(answers->boxes.at(0).text));
        QCOMPARE(rich->document()->toRawText(), shown);
        QCOMPARE(w->query()->State(), dac::DatasetState::dsBrowse); // nothing to save

        // Typing after it is kept, and only it.
        QTest::keyClick(rich, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(rich, QStringLiteral("!"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 1);
        const QByteArray saved = onlyTheValueChanged(before);
        QCOMPARE(saved.size(), rtf.size() + 1);
        QTextDocument read;
        ReadRtf(saved, read);
        QCOMPARE(read.toRawText(), shown + u'!');
    }

    // A value that is not RTF stays plain text when typed into on the rich-text page:
    // its own line breaks, no-break spaces and byte-order mark stay, a typed break
    // is written the way the value breaks its lines.
    void plainValueStaysPlainOnTheRichTextPage_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<QByteArray>("saved");
        const QByteArray typedCrLf = QStringLiteral("é\r\nz").toUtf8();
        QTest::newRow("CR LF, end") << QByteArray("line one\r\nline two\r\n") << true << "line one\r\nline two\r\n" + typedCrLf;
        QTest::newRow("CR LF, start") << QByteArray("line one\r\nline two") << false << typedCrLf + "line one\r\nline two";
        QTest::newRow("bare CR") << QByteArray("mac\rtext") << true << "mac\rtext" + QStringLiteral("é\rz").toUtf8();
        QTest::newRow("separators and no-break space")
            << QStringLiteral("a\u2028b\u2029c\u00A0d").toUtf8() << true << QStringLiteral("a\u2028b\u2029c\u00A0dé\u2029z").toUtf8();
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "bom text\n") << false
                                         << "\xEF\xBB\xBF" + QStringLiteral("é\nz").toUtf8() + "bom text\n";
    }

    void plainValueStaysPlainOnTheRichTextPage()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, atEnd);
        QFETCH(QByteArray, saved);
        ScopedPrompter answers;
        auto w = openLetters(stored, answers);
        const QStringList before = letters();
        auto *rich = w->findChild<TDBRichEdit *>(QStringLiteral("DBRichEdit_doc"));
        auto *pages = qobject_cast<QTabWidget *>(rich->parentWidget()->parentWidget());
        QVERIFY(pages);
        QCOMPARE(pages->currentIndex(), 0); // plain text opens on "Simple Text"
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        QCOMPARE(pages->currentWidget(), rich);

        rich->setFocus();
        QTest::keyClick(rich, atEnd ? Qt::Key_End : Qt::Key_Home, Qt::ControlModifier);
        TypeText(rich, QStringLiteral("é"));
        QTest::keyClick(rich, Qt::Key_Return);
        QTest::keyClicks(rich, QStringLiteral("z"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(onlyTheValueChanged(before).toHex(), saved.toHex());
    }

    // Pasted formatting is taken as text, in the formatting where it goes; undoing
    // a paste gives the document back its bytes.
    void pastedFormattingIsTakenAsText()
    {
        const QByteArray rtf("{\\rtf1\\ansi {\\i it}\\emdash\\par}");
        ScopedPrompter answers;
        auto w = openLetters(rtf, answers);
        const QStringList before = letters();
        auto *rich = w->findChild<TDBRichEdit *>(QStringLiteral("DBRichEdit_doc"));
        QVERIFY(rich && rich->isVisible());
        auto *pasted = new QMimeData;
        pasted->setHtml(QStringLiteral("<b>bold</b> <img src=\"x.png\">"));
        pasted->setText(QStringLiteral("bo\uFFFCld")); // the text of a selection holding a picture
        QGuiApplication::clipboard()->setMimeData(pasted);

        rich->setFocus();
        QTest::keyClick(rich, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(rich, Qt::Key_End);
        QTest::keyClick(rich, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rich->document()->toRawText(), QStringLiteral("it\u2014bold\u2029"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(onlyTheValueChanged(before), QByteArray("{\\rtf1\\ansi {\\i it}\\emdash bold\\par}"));

        // Pasted and undone: the bytes as they were.
        const QStringList saved = letters();
        QTest::keyClick(rich, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(rich, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(rich, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(rich->document()->toRawText(), QStringLiteral("it\u2014bold\u2029"));
        ctl<TDBNavigator>(w, "DBNavig")->click(TDBNavigator::nbPost);
        QCOMPARE(answers->boxes.size(), 0);
        QCOMPARE(letters(), saved);
    }
};

DORVANE_TEST_MAIN(TestPanels)
#include "tst_panels.moc"
