// The splice that keeps a text page's stored bytes: edits the keyboard tests do
// not reach (a drag within the page, undo, formatting, invalid UTF-8), and random
// edits checked against the document they must describe; and the beginning of a
// value too large to edit, as the pages show it.
#include "TestSupport.h"

#include "common/LargeText.h"
#include "widgets/PlainTextSplice.h"

#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>

namespace {
const QByteArray kMixed = "one\rtwo\r\nthree\nfour\r\n"; // mostly CR LF

QTextCursor selection(QTextDocument *doc, int from, int to)
{
    QTextCursor c(doc);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    return c;
}
} // namespace

class TestPlainTextSplice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textDraggedWithinThePageKeepsItsBytes()
    {
        QPlainTextEdit page;
        PlainTextSplice splice(page.document());
        splice.show(kMixed);
        // As a drop does it: the selection removed and inserted elsewhere in one edit block.
        QTextCursor c = selection(page.document(), 4, 8); // "two" and its CR LF
        const QString dragged = c.selectedText();
        c.beginEditBlock();
        c.removeSelectedText();
        c.setPosition(page.document()->characterCount() - 1);
        c.insertText(dragged);
        c.endEditBlock();
        QCOMPARE(splice.bytes(), QByteArray("one\rthree\nfour\r\ntwo\r\n"));
    }

    void undoPutsBackTheBytesItRemoved()
    {
        QPlainTextEdit page;
        PlainTextSplice splice(page.document());
        splice.show(kMixed);
        QCOMPARE(splice.lineBreak(), QByteArray("\r\n"));
        selection(page.document(), 3, 14).removeSelectedText(); // the bare CR to the LF
        QCOMPARE(splice.bytes(), QByteArray("onefour\r\n"));
        page.document()->undo();
        QCOMPARE(splice.bytes(), kMixed);
        // A break typed there anew is the value's own.
        QTextCursor(page.document()).insertText(QStringLiteral("\n"));
        QCOMPARE(splice.bytes(), "\r\n" + kMixed);
    }

    void formattingChangesNoByte()
    {
        QPlainTextEdit page;
        PlainTextSplice splice(page.document());
        splice.show(kMixed);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        selection(page.document(), 0, page.document()->characterCount() - 1).mergeCharFormat(bold);
        QCOMPARE(splice.bytes(), kMixed);
    }

    void whatCannotBeStoredIsRefused_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid UTF-8") << QByteArray("ok \xFF\xC3 z\r\n") << QStringLiteral("x")
                                       << QStringLiteral("not valid UTF-8");
        QTest::newRow("an object") << QByteArray("ok\r\n") << QString(QChar::ObjectReplacementCharacter)
                                   << QStringLiteral("cannot be stored in a plain text value");
        QTest::newRow("half a character") << QByteArray("ok") << QString(QChar(0xD83D))
                                          << QStringLiteral("Half of a character");
    }

    void whatCannotBeStoredIsRefused()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QPlainTextEdit page;
        PlainTextSplice splice(page.document());
        QSignalSpy refused(&splice, &PlainTextSplice::refused);
        splice.show(value);
        QTextCursor(page.document()).insertText(typed);
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.at(0).at(0).toString().contains(message), qPrintable(refused.at(0).at(0).toString()));
        QCOMPARE(splice.bytes(), value);
    }

    // Random edits, undo included: the bytes always read back as the document
    // shows them, and a value edited at one end keeps the other end's bytes.
    void randomEditsKeepBytesAndDocumentInStep_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("CR") << QByteArray("x\ry\rz");
        QTest::newRow("mixed, separators") << QByteArray("m\r\nn\no\rp\xE2\x80\xA9q\xE2\x80\xA8r");
        QTest::newRow("byte-order mark, no-break space, emoji") << QByteArray("\xEF\xBB\xBFh\xC2\xA0\t\xF0\x9F\x98\x80\xE6\x9D\xB1z");
        QTest::newRow("NUL") << QByteArray("a\0b\r\n", 5);
        QTest::newRow("empty") << QByteArray();
    }

    void randomEditsKeepBytesAndDocumentInStep()
    {
        QFETCH(QByteArray, value);
        const QStringList typed{QStringLiteral("X"), QString(QChar::ParagraphSeparator), QStringLiteral("é"),
                                QStringLiteral("😁"), QStringLiteral("ab\ncd"), QString(QChar::LineSeparator)};
        const QByteArray bom = value.startsWith("\xEF\xBB\xBF") ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        for (quint32 seed = 1; seed <= 150; ++seed) {
            QPlainTextEdit page;
            QTextDocument *doc = page.document();
            PlainTextSplice splice(doc);
            QSignalSpy refused(&splice, &PlainTextSplice::refused);
            splice.show(value);
            QRandomGenerator random(seed);
            for (int step = 0; step < 12; ++step) {
                const QString shown = doc->toRawText();
                auto place = [&] { // never inside a surrogate pair, as the cursor keys never are
                    int p = random.bounded(doc->characterCount());
                    return p < shown.size() && shown.at(p).isLowSurrogate() ? p - 1 : p;
                };
                int from = place(), to = place();
                if (from > to)
                    std::swap(from, to);
                QTextCursor c = selection(doc, from, to);
                switch (random.bounded(3)) {
                case 0: c.insertText(typed.at(random.bounded(typed.size()))); break;
                case 1: c.removeSelectedText(); break;
                default: doc->undo(); break;
                }
            }
            QCOMPARE(refused.size(), 0);
            const QByteArray bytes = splice.bytes();
            QVERIFY2(bytes.startsWith(bom), qPrintable(QString::number(seed)));
            QString expected = doc->toRawText();
            expected.replace(QChar::LineSeparator, QChar::ParagraphSeparator); // a typed one is a line break
            QString stored = PlainTextSplice::documentText(QByteArrayView(bytes).sliced(bom.size()));
            stored.replace(QChar::LineSeparator, QChar::ParagraphSeparator);
            QVERIFY2(stored == expected, qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(QString::fromLatin1(bytes.toHex(' ')))));
        }
    }

    // The beginning keeps within both limits, ends after a line break when lines
    // fill most of it, and never splits a character or a CR LF pair.
    void beginningOfALargeValue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qsizetype>("length");
        const qsizetype limit = kTextBeginningBytes;
        const qsizetype lines = kTextBeginningLines;
        auto repeat = [](const QByteArray &piece, qsizetype times) { return piece.repeated(times); };
        QTest::newRow("short, whole") << QByteArray("two\nlines") << qsizetype(9);
        const QByteArray line(99, 'w');
        QTest::newRow("whole lines within the bytes")
            << repeat(line + '\n', 3 * limit / 100) << limit / 100 * 100;
        QTest::newRow("LF lines beyond the line limit") << repeat("x\n", lines + 500) << 2 * lines;
        QTest::newRow("CR LF lines") << repeat("x\r\n", lines + 500) << 3 * lines;
        QTest::newRow("CR lines") << repeat("x\r", lines + 500) << 2 * lines;
        QTest::newRow("paragraph separators") << repeat("x\xE2\x80\xA9", lines + 500) << 4 * lines;
        QTest::newRow("a four-byte character across the limit")
            << QByteArray(limit - 2, 'a') + repeat("\xF0\x9F\x98\x80", 10) << limit - 2;
        QTest::newRow("a CR LF across the limit")
            << QByteArray(limit - 1, 'a') + "\r\n" + QByteArray(100, 'b') << limit - 1;
        QTest::newRow("a short line, then a long one")
            << "title\n" + QByteArray(2 * limit, 'b') << limit;
        QTest::newRow("three-byte characters, no break")
            << repeat("\xE6\x9D\xB1", limit) << limit / 3 * 3;
    }

    void beginningOfALargeValue()
    {
        QFETCH(QByteArray, value);
        QFETCH(qsizetype, length);
        const QByteArrayView beginning = TextBeginning(value);
        QCOMPARE(beginning.size(), length);
        QVERIFY(beginning.data() == value.constData());
        QVERIFY(beginning.isValidUtf8());
        // The page shows no more lines than the limit (the last break opens an empty line).
        QPlainTextEdit page;
        PlainTextSplice(page.document()).show(beginning.toByteArray());
        QVERIFY2(page.document()->blockCount() <= kTextBeginningLines + 1,
                 qPrintable(QString::number(page.document()->blockCount())));
    }
};

DORVANE_TEST_MAIN(TestPlainTextSplice)
#include "tst_plaintextsplice.moc"
