// Reading RTF into a text document.
#include "TestSupport.h"

#include "rtf/RtfReader.h"
#include "rtf/RtfSplice.h"
#include "rtf/RtfWriter.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

namespace {

// The character format at the first character of `text` in the document.
QTextCharFormat formatOf(QTextDocument &doc, const QString &text)
{
    // Offsets in toPlainText() serve as cursor positions because it gives one character for each
    // document position, a paragraph end as a line feed. The first match counts, so a word looked
    // up must not occur earlier in the text. If the text is absent the result is an empty format,
    // which equals another empty one: a test that compares two documents must check the word's
    // presence itself.
    const int at = doc.toPlainText().indexOf(text);
    if (at < 0)
        return {};
    QTextCursor c(&doc);
    // A cursor reports the format of the character before it, hence the step past the first
    // character: for a word at 0, position 1 gives the format of its first letter.
    c.setPosition(at + 1);
    return c.charFormat();
}

// Alignment belongs to the paragraph, so one word picks out the whole line. A missing text gives
// no alignment flag at all, which equals none of the alignments the tests expect, so the
// comparison fails.
Qt::Alignment alignmentOf(QTextDocument &doc, const QString &text)
{
    const int at = doc.toPlainText().indexOf(text);
    return at < 0 ? Qt::Alignment() : doc.findBlock(at).blockFormat().alignment();
}

// Gives empty bytes when the file cannot be opened, the same as for an empty file. A test that
// would pass on empty input has to check for that first, as
// wordProcessorDocumentsChangeOnlyWhereTyped does.
QByteArray fixture(const QString &name)
{
    QFile in(QStringLiteral(DORVANE_FIXTURES "/") + name);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Documents written by word processors: pictures, tables, headers and footers,
// fields, footnotes, styles, document information, code pages.
const char *const kWordProcessorFixtures[] = {"libreoffice.rtf",        "libreoffice-bin-skipping.rtf", "tika-japanese.rtf",
                                              "tika-ms932.rtf",         "tika-wordpad-czech.rtf",       "tika-various.rtf",
                                              "tika-images.rtf",        "tika-table.rtf"};

// The lengths of the common start and the common end of two sequences, not overlapping.
template <typename T>
std::pair<qsizetype, qsizetype> commonEnds(const T &a, const T &b)
{
    qsizetype start = 0;
    while (start < a.size() && start < b.size() && a.at(start) == b.at(start))
        ++start;
    qsizetype end = 0;
    // Both bounds leave out what the start has already claimed. For "aa" and "aaa" the start is 2
    // and the end stays 0, so the difference is one "a"; without the bounds the end would be 2 as
    // well, and the callers' length 3 - 2 - 2 would be negative.
    while (end < a.size() - start && end < b.size() - start && a.at(a.size() - 1 - end) == b.at(b.size() - 1 - end))
        ++end;
    return {start, end};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a partner named with _data once for
// each row that partner adds. The tests go from reading (text, formats, pictures, damaged input)
// to writing and reading back, then to the map from shown characters to source bytes, and last to
// RtfSplice, which edits the source bytes in place.
class TestRtf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In the expected text a line feed stands for a paragraph end; text() turns it into U+2029
    // before comparing. Line separators and no-break spaces are written as themselves.
    void text_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("plain");
        // The space after a control word ends the word and is not text. Each \par closes a
        // paragraph, so the last one leaves an empty paragraph behind it, hence the final line
        // feed.
        QTest::newRow("paragraphs") << QByteArray("{\\rtf1\\ansi one\\par two\\par}") << "one\ntwo\n";
        QTest::newRow("line break and tab") << QByteArray("{\\rtf1 a\\line b\\tab c}") << "a\u2028b\tc";
        QTest::newRow("tables skipped") << QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                                                      "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}x}")
                                        << "x";
        QTest::newRow("headers and footers skipped") << QByteArray("{\\rtf1{\\header h}{\\headerf hf}{\\headerl hl}{\\headerr hr}"
                                                                   "{\\footer f}{\\footerf ff}{\\footerl fl}{\\footerr fr}x}")
                                                     << "x";
        QTest::newRow("optional destination skipped") << QByteArray("{\\rtf1{\\*\\generator Writer;}{\\*\\unknown z}y}")
                                                      << "y";
        QTest::newRow("unicode with fallback") << QByteArray("{\\rtf1\\uc1 caf\\u233?\\u8364? \\uc2\\u8364\\'80\\'80!}")
                                               << "café€ €!";
        QTest::newRow("negative unicode") << QByteArray("{\\rtf1\\u-3913?}") << QString(QChar(char16_t(65536 - 3913)));
        QTest::newRow("cp1252 bytes") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 \\'e9\\'80\\'93}") << "é€“";
        QTest::newRow("cp1251 bytes") << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}") << "При";
        // The font's charset chooses the code page for \' bytes, over the document's own. Charset
        // 204 reads cf f0 e8 as Cyrillic and 161 reads e1 as Greek; the closing brace brings back
        // \f0, so the last e9 is é again.
        QTest::newRow("font charsets") << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial Cyr;}"
                                                     "{\\f2\\fcharset161 Arial Greek;}}\\f0\\'e9{\\f1\\'cf\\'f0\\'e8}{\\f2\\'e1}\\'e9}")
                                       << "éПриαé";
        // No \f appears in the body: \deff0 alone must bring in the charset of font 0, under which
        // 9c is ś.
        QTest::newRow("default font charset") << QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset238 Arial CE;}}\\'9c}")
                                              << "ś";
        // Charset 1 names no code page of its own, so the bytes fall back to the one from
        // \ansicpg: cf in 1251 is П.
        QTest::newRow("charset without code page")
            << QByteArray("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset1 Arial;}}\\f0\\'cf}") << "П";
        // A lead byte may be escaped while its second byte is a plain character. 82 a0 gives あ,
        // and 83 followed by the letter A (41) gives ア, so the A must not be shown by itself.
        QTest::newRow("double-byte pairs") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0\\'82\\'a0\\'83A}")
                                           << "あア";
        QTest::newRow("double-byte fallback")
            << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0\\uc1\\u20320\\'c4\\'e3\\uc2\\u22909\\'ba\\'c3!}") << "你好!";
        QTest::newRow("mac code page") << QByteArray("{\\rtf1\\mac caf\\'8e}") << "café";
        QTest::newRow("pc code page") << QByteArray("{\\rtf1\\pc caf\\'82}") << "café";
        QTest::newRow("escaped braces") << QByteArray("{\\rtf1 \\{a\\}\\\\}") << "{a}\\";
        // \cell becomes a tab and \row a paragraph end, so the last cell too has its tab before
        // the line feed.
        QTest::newRow("table cells as text") << QByteArray("{\\rtf1\\trowd\\cellx100\\cellx200 a\\cell b\\cell\\row}")
                                             << "a\tb\t\n";
        // The nested row ends inside \nesttableprops, an optional destination that must therefore
        // be read and not skipped. The \nonesttables group is for readers without nested tables:
        // if its \par were taken, an extra empty paragraph would follow the inner row.
        QTest::newRow("nested table cells") << QByteArray("{\\rtf1\\trowd\\cellx100\\cellx200\\pard\\intbl\\itap2 b\\nestcell c\\nestcell"
                                                          "{\\*\\nesttableprops\\trowd\\cellx50\\cellx100\\nestrow}"
                                                          "{\\nonesttables\\par}\\pard\\intbl a\\cell d\\cell\\row}")
                                            << "b\tc\t\na\td\t\n";
        // Hidden text ends at \v0, at \plain or with its group. b, d, f and the hidden é are
        // dropped, and so is the \par next to b, which must not start a paragraph.
        QTest::newRow("hidden text") << QByteArray("{\\rtf1 a{\\v b\\par}c\\v d\\v0 e\\v f\\plain g{\\v\\u233?}h}") << "acegh";
        QTest::newRow("symbols") << QByteArray("{\\rtf1 a\\emdash b\\~c\\_d}") << "a\u2014b\u00A0c\u2011d";
        // A control symbol counts as one fallback character, just as a plain one does; otherwise
        // the hyphen would show twice.
        QTest::newRow("symbol as fallback") << QByteArray("{\\rtf1 \\u8209\\_x}") << "\u2011x";
        // The eight bytes after "\bin8 " are }{\par\b and must be passed over by count. Read as
        // RTF, the brace among them would close the picture early and the \par would add a
        // paragraph. The two braces after them are the real ends.
        QTest::newRow("binary data skipped") << QByteArray("{\\rtf1 a{\\*\\shppict{\\pict\\wmetafile8\\bin8 }{\\par\\b}}b}")
                                             << "ab";
        QTest::newRow("binary without length") << QByteArray("{\\rtf1 a\\bin b}") << "ab";
        QTest::newRow("binary of negative length") << QByteArray("{\\rtf1 a\\bin-2 bc}") << "abc";
        // A length beyond the input takes what is left: the \par and the braces count as data, and
        // only "a" is shown.
        QTest::newRow("binary past the end") << QByteArray("{\\rtf1 a\\bin99 }\\par}") << "a";
        // The document ends with the brace that closes its first group, and what follows is
        // ignored. The NUL is appended as a single character because a string literal turned into
        // a QByteArray stops at the first NUL.
        QTest::newRow("bytes after the document") << QByteArray("{\\rtf1 a\\par}\r\n") + '\0' + "b}" << "a\n";
        QTest::newRow("field result shown") << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}")
                                            << "link";
    }

    void text()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, plain);
        QTextDocument doc;
        ReadRtf(rtf, doc);
        // Raw text keeps line separators and no-break spaces; paragraphs end in U+2029.
        QCOMPARE(doc.toRawText(), QString(plain).replace(u'\n', QChar::ParagraphSeparator));
    }

    void formatting()
    {
        QTextDocument doc;
        // \fs counts half points, so \fs48 is 24 points. The colour table opens with an empty
        // entry, which takes index 0, so \cf1 is red and \highlight2 is blue. Each paragraph
        // starts with \pard to drop the alignment of the one before it.
        ReadRtf("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
                "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                "\\pard\\qc {\\b Bold}{\\i Italic}{\\ul Under}{\\strike Gone}\\par"
                "\\pard\\qr {\\fs48 Big}{\\cf1 Red}{\\highlight2 Marked}{\\f1 Mono}\\par"
                "\\pard\\qj \\b Heavy\\b0 Light\\plain plain\\par}",
                doc);
        QCOMPARE(formatOf(doc, "Bold").fontWeight(), int(QFont::Bold));
        QVERIFY(formatOf(doc, "Italic").fontItalic());
        QVERIFY(formatOf(doc, "Under").fontUnderline());
        QVERIFY(formatOf(doc, "Gone").fontStrikeOut());
        QVERIFY(!formatOf(doc, "Italic").fontUnderline()); // groups end their formats
        QCOMPARE(formatOf(doc, "Big").fontPointSize(), 24.0);
        QCOMPARE(formatOf(doc, "Red").foreground().color(), QColor(255, 0, 0));
        QCOMPARE(formatOf(doc, "Marked").background().color(), QColor(0, 0, 255));
        QCOMPARE(formatOf(doc, "Mono").fontFamilies().toStringList(), QStringList{"Courier New"});
        QCOMPARE(formatOf(doc, "Heavy").fontWeight(), int(QFont::Bold));
        // Heavy and Light are in the same group, so only \b0 can end the bold here.
        QVERIFY(formatOf(doc, "Light").fontWeight() != int(QFont::Bold));
        QCOMPARE(alignmentOf(doc, "Bold"), Qt::AlignHCenter);
        QCOMPARE(alignmentOf(doc, "Big"), Qt::AlignRight);
        QCOMPARE(alignmentOf(doc, "plain"), Qt::AlignJustify);
    }

    void fontNames_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("family");
        // The name is what stands directly in the font's group, up to the semicolon. Nested groups
        // such as \falt and \panose, before or after it, must not add their text.
        QTest::newRow("alternative name") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\froman Times New Roman{\\*\\falt Times};}}\\f0 x}")
                                          << "Times New Roman";
        QTest::newRow("panose before name")
            << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fswiss{\\*\\panose 020b0604020202020204}Arial{\\*\\falt Helvetica};}}\\f0 x}")
            << "Arial";
        // The bytes of a name are decoded with the charset of the entry they stand in: under 128
        // the pairs 82 6c and 82 72 are the full-width letters Ｍ and Ｓ.
        QTest::newRow("name in its charset") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset128 \\'82\\'6c\\'82\\'72 Gothic;}}\\f0 x}")
                                             << "ＭＳ Gothic";
        // What this program writes for a name that is not ASCII reads back the same, save after save.
        QTextDocument written;
        QTextCharFormat format;
        // The name mixes Japanese letters with Æ and ø, which the Shift-JIS of the row above does
        // not have, so one charset of that kind cannot carry it. WriteRtf runs while the table is
        // being filled, and its output goes through the same check as the rows written by hand.
        format.setFontFamilies({QStringLiteral("ＭＳ ゴシック Ærø")});
        QTextCursor(&written).insertText(QStringLiteral("x"), format);
        QTest::newRow("non-ASCII name as written") << WriteRtf(written) << "ＭＳ ゴシック Ærø";
    }

    void fontNames()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, family);
        QTextDocument doc;
        ReadRtf(rtf, doc);
        QCOMPARE(formatOf(doc, "x").fontFamilies().toStringList(), QStringList{family});
    }

    void pictures()
    {
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        QTextDocument doc;
        // The same PNG comes in twice, as hex digits and as raw bytes after \bin with their count.
        // The \nonshppict group repeats the first picture for older readers and must add nothing,
        // or a third object character would appear in the text.
        ReadRtf("{\\rtf1 before{\\*\\shppict{\\pict\\pngblip\\picw3\\pich2 " + png.toHex() + "}}"
                "{\\nonshppict{\\pict\\wmetafile8 0102}}mid{\\pict\\pngblip\\bin" + QByteArray::number(png.size()) + " " + png
                    + "}after}",
                doc);
        QCOMPARE(doc.toPlainText(), QStringLiteral("before\uFFFCmid\uFFFCafter"));
        // Each picture is one character, at 6 and at 10: "before" fills 0 to 5 and "mid" 7 to 9.
        // The cursor stands one place further on because it reports the format of the character
        // before it.
        for (const int at : {7, 11}) { // the hex picture and the raw \bin one
            QTextCursor c(&doc);
            c.setPosition(at);
            QVERIFY(c.charFormat().isImageFormat());
            // The image format holds only a name; the picture itself is a resource that the
            // document keeps under that name. Asking for its size shows that the bytes were
            // decoded, not merely that a placeholder was put in.
            const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(c.charFormat().toImageFormat().name())).value<QImage>();
            QCOMPARE(shown.size(), QSize(3, 2));
        }
    }

    // These rows name no expected text: what is tested is that reading comes to an end. They cover
    // groups that close too often or never, numbers too large for an int, input that stops inside
    // an escape, and sizes that would exhaust the stack of a reader calling itself for each brace.
    void malformedInputEnds_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::newRow("unbalanced closing") << QByteArray("{\\rtf1 a}}}}} b");
        QTest::newRow("never closed") << QByteArray("{\\rtf1 {\\b a");
        QTest::newRow("huge number") << QByteArray("{\\rtf1\\fs99999999999999999999 a\\u99999999999999 b\\uc99999999 c}");
        QTest::newRow("deep nesting") << QByteArray(200000, '{') + "x" + QByteArray(200000, '}');
        QTest::newRow("truncated escape") << QByteArray("{\\rtf1 a\\'");
        QTest::newRow("truncated word") << QByteArray("{\\rtf1 a\\");
        QTest::newRow("bad hex picture") << QByteArray("{\\rtf1{\\pict\\pngblip zz11}}");
        QTest::newRow("long word") << QByteArray("{\\rtf1\\") + QByteArray(100000, 'a') + " x}";
        QTest::newRow("not rtf") << QByteArray("plain text, no braces");
    }

    void malformedInputEnds()
    {
        QFETCH(QByteArray, rtf);
        QTextDocument doc;
        ReadRtf(rtf, doc);
        // Even an empty QTextDocument counts one character, its final paragraph separator, so this
        // holds for rows that give no text and still shows that the document is usable.
        QVERIFY(doc.characterCount() >= 1);
    }

    void writerRoundTrip()
    {
        QTextDocument original;
        ReadRtf("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}"
                "\\pard\\qc {\\b Bold}{\\i Italic}{\\ul Under}{\\strike Gone} caf\\u233? \\{x\\}\\\\\\par"
                "\\pard\\qr {\\fs40 Big}{\\cf1 Red}{\\highlight2 Marked}{\\f1 Mono}a\\line b\\tab c \\u8364? \\u-10179?\\u-8704?}",
                original);
        const QByteArray written = WriteRtf(original);
        QVERIFY(written.startsWith("{\\rtf1"));
        // Characters outside ASCII have to be written as escapes. The cast matters where char is
        // signed: there a byte such as e9 would be negative and pass as less than 0x80.
        for (char c : written)
            QVERIFY2(uchar(c) < 0x80, "7-bit output");
        QTextDocument again;
        ReadRtf(written, again);
        QCOMPARE(again.toRawText(), original.toRawText());
        for (const char *word : {"Bold", "Italic", "Under", "Gone", "Big", "Red", "Marked", "Mono"}) {
            // Without this, a word missing from both documents would give two empty formats, and
            // all the comparisons below would hold.
            QVERIFY2(original.toPlainText().contains(QLatin1String(word)), word);
            const QTextCharFormat a = formatOf(original, QLatin1String(word));
            const QTextCharFormat b = formatOf(again, QLatin1String(word));
            QCOMPARE(b.fontWeight(), a.fontWeight());
            QCOMPARE(b.fontItalic(), a.fontItalic());
            QCOMPARE(b.fontUnderline(), a.fontUnderline());
            QCOMPARE(b.fontStrikeOut(), a.fontStrikeOut());
            QCOMPARE(b.fontPointSize(), a.fontPointSize());
            QCOMPARE(b.foreground().color(), a.foreground().color());
            QCOMPARE(b.background().color(), a.background().color());
            QCOMPARE(b.fontFamilies(), a.fontFamilies());
        }
        // The loop shows only that both documents agree. These lines name the values, so a format
        // lost already in the first reading is noticed too.
        QCOMPARE(formatOf(again, "Bold").fontWeight(), int(QFont::Bold));
        QCOMPARE(formatOf(again, "Red").foreground().color(), QColor(255, 0, 0));
        QCOMPARE(formatOf(again, "Mono").fontFamilies().toStringList(), QStringList{"Courier New"});
        QCOMPARE(alignmentOf(again, "Bold"), Qt::AlignHCenter);
        QCOMPARE(alignmentOf(again, "Big"), Qt::AlignRight);
        // Writing what was read back gives the same bytes.
        QCOMPARE(WriteRtf(again), written);
    }

    void mutatedInputsEnd()
    {
        // A fixed-seed run of damaged documents: every one must be read to its end.
        const QByteArray seeds[] = {
            "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\pard\\qc{\\b B}"
            "\\i I\\par\\u233?\\'e9{\\*\\x y}{\\pict\\pngblip 89504e47}\\cell\\row\\line\\tab}",
            "{\\rtf1{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}\\uc2\\u8364\\'80\\'80\\emdash\\~}",
            // The words of other writers: binary data, double-byte fonts, hidden text, nested tables.
            "{\\rtf1\\mac\\deff1{\\fonttbl{\\f1\\fcharset128 \\'82\\'6c\\u65325?{\\*\\falt x};}}{\\headerf h}\\f1\\'82\\'a0"
            "\\v hid\\v0\\_{\\pict\\pngblip\\bin4 }{\\}a\\nestcell\\nestrow{\\*\\nesttableprops\\nestrow}}\\r\\n",
        };
        // Mostly characters that have a meaning in RTF, so that inserted ones often make or break
        // a group, an escape or a number. The modulus below uses sizeof less one to leave out the
        // closing NUL.
        const char alphabet[] = "{}\\'abcdefu0123456789-?* \r\n";
        quint32 state = 12345;
        // Unsigned arithmetic wraps around by definition, so the fixed start value gives the same
        // sequence on every run and a failing document can be met again.
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (int run = 0; run < 20000; ++run) {
            QByteArray s = seeds[next() % std::size(seeds)];
            // One to eight edits, each of them inserting a character, removing up to four bytes,
            // overwriting one byte with any value, or copying in up to 15 bytes of the document
            // itself. Removals can empty the string, so the position, the overwriting and the
            // copying each avoid a modulus by zero or an index into nothing.
            for (int e = 1 + int(next() % 8); e > 0; --e) {
                const int at = s.isEmpty() ? 0 : int(next() % quint32(s.size()));
                switch (next() % 4) {
                case 0: s.insert(at, alphabet[next() % (sizeof alphabet - 1)]); break;
                case 1: s.remove(at, 1 + int(next() % 4)); break;
                case 2: if (!s.isEmpty()) s[at] = char(next() % 256); break;
                default: s.insert(at, s.mid(int(next() % quint32(s.size() + 1)), int(next() % 16))); break;
                }
            }
            QTextDocument doc;
            ReadRtf(s, doc);
            QVERIFY(doc.characterCount() >= 1);
        }
    }

    void documentWrittenByLibreOffice()
    {
        // LibreOffice Writer's own RTF of a document first written by WriteRtf.
        QFile file(QStringLiteral(DORVANE_FIXTURES "/libreoffice.rtf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTextDocument doc;
        ReadRtf(file.readAll(), doc);
        // Only the beginning is compared, so whatever may follow these two lines does not matter.
        QVERIFY2(doc.toPlainText().startsWith(QStringLiteral("Bold Italic Under Gone café\nBig Red Marked Mono euro €")),
                 qPrintable(doc.toPlainText()));
        QCOMPARE(formatOf(doc, "Bold").fontWeight(), int(QFont::Bold));
        QVERIFY(formatOf(doc, "Italic").fontItalic());
        QVERIFY(formatOf(doc, "Under").fontUnderline());
        QVERIFY(formatOf(doc, "Gone").fontStrikeOut());
        QCOMPARE(formatOf(doc, "Big").fontPointSize(), 20.0);
        QCOMPARE(formatOf(doc, "Red").foreground().color(), QColor(255, 0, 0));
        QCOMPARE(formatOf(doc, "Marked").background().color(), QColor(0, 128, 0));
        // Only the first family is compared, whatever the list names after it; value(0) gives an
        // empty string for an empty list, so that case fails the comparison and does not read past
        // the end.
        QCOMPARE(formatOf(doc, "Mono").fontFamilies().toStringList().value(0), QStringLiteral("Courier New"));
        QCOMPARE(alignmentOf(doc, "Bold"), Qt::AlignHCenter);
        QCOMPARE(alignmentOf(doc, "Big"), Qt::AlignRight);
    }

    void demoDocumentReads()
    {
        // The sample that the demo database shows: it must keep its words.
        const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}"
                               "{\\colortbl ;\\red200\\green30\\blue30;}\\f0\\fs24 Hello {\\b bold} and "
                               "{\\cf1 red}, caf\\u233\\'e9.\\par}";
        QTextDocument doc;
        ReadRtf(rtf, doc);
        QCOMPARE(doc.toPlainText(), QStringLiteral("Hello bold and red, café.\n"));
    }

    void documentsFromOtherWriters_data()
    {
        // Samples from other projects' test suites (see fixtures/README); the phrases are the ones
        // those suites assert, not anything this reader produced.
        QTest::addColumn<QString>("file");
        // A row passes when each phrase of "present" is found and none of "absent" is. The rest of
        // the text is free to differ, which suits long documents.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("StarWriter, Shift-JIS fonts") << "tika-japanese.rtf"
                                                     << QStringList{QStringLiteral("\uff08\uff27\uff28\uff31\uff09"), QStringLiteral("\u6771\u4eac\u90fd\u4e09\u9df9\u5e02")}
                                                     << QStringList{};
        QTest::newRow("Word, code page 932") << "tika-ms932.rtf" << QStringList{QStringLiteral("\u3053\u3093\u306b\u3061\u306f")}
                                             << QStringList{};
        QTest::newRow("WordPad, Central European and Western fonts")
            << "tika-wordpad-czech.rtf"
            << QStringList{QStringLiteral("\u010Cl\u00E1nek t\u00FDdne"), QStringLiteral("starov\u011Bk\u00E9 \u017Eidovsk\u00E9 n\u00E1bo\u017Eensk\u00E9 texty")}
            << QStringList{};
        // The 24 bytes after \bin look like text; only the paragraph after them is the document's.
        QTest::newRow("LibreOffice, binary shape result") << "libreoffice-bin-skipping.rtf" << QStringList{QStringLiteral("text")}
                                                          << QStringList{QStringLiteral("MUST NOT IMPORT")};
    }

    void documentsFromOtherWriters()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFile in(QStringLiteral(DORVANE_FIXTURES "/") + file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QTextDocument doc;
        ReadRtf(in.readAll(), doc);
        const QString text = doc.toPlainText();
        for (const QString &phrase : present)
            QVERIFY2(text.contains(phrase), qPrintable(phrase));
        for (const QString &phrase : absent)
            QVERIFY2(!text.contains(phrase), qPrintable(phrase));
    }

    // The map of a reading names the characters the document shows, one source each.
    void mapShowsWhatTheDocumentShows_data()
    {
        // Takes over the columns and rows of text_data. The fixture rows still have to fill the
        // column "plain", though with an empty string, since the test compares the map with the
        // document and does not fetch that column.
        text_data();
        for (const char *name : kWordProcessorFixtures)
            QTest::newRow(name) << fixture(QString::fromLatin1(name)) << QString();
    }

    void mapShowsWhatTheDocumentShows()
    {
        QFETCH(QByteArray, rtf);
        QTextDocument doc;
        RtfMap map;
        ReadRtf(rtf, doc, &map);
        QCOMPARE(map.text, doc.toRawText());
        // One entry for each UTF-16 unit, so a position in the text is also an index into chars.
        // Characters outside the BMP take two entries.
        QCOMPARE(qsizetype(map.chars.size()), map.text.size());
        // MapRtf reads without a document; it must show the same text, as the splice tests below
        // rely on it to read edited bytes.
        QCOMPARE(MapRtf(rtf).text, map.text);
        // The end lies past the last byte, so it may equal the size of the input, and a range may
        // be empty.
        for (const RtfChar &c : map.chars)
            QVERIFY(c.begin <= c.end && c.end <= rtf.size());
    }

    // Positions and lengths count characters of the shown text, not bytes of the source: in
    // "{\rtf1 {\b bold} x\par}" position 4 is the place after the d. The expected bytes show where
    // in the source the text has to go and which bytes may go with it.
    void spliceInPlace_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        QTest::addColumn<QString>("refusal");     // a word of the reason

        // The place after "bold" could be on either side of the brace. The text goes inside, so it
        // takes the format of the character before it.
        QTest::newRow("typed after a bold word") << QByteArray("{\\rtf1 {\\b bold} x\\par}") << 4 << 0 << "er"
                                                 << QByteArray("{\\rtf1 {\\b bolder} x\\par}") << QString();
        // At a paragraph start there is no character before it in the same paragraph. The text
        // goes behind \pard\plain\b, next to the b, and so takes the format of its own paragraph
        // and not that of the one above.
        QTest::newRow("typed at a paragraph start") << QByteArray("{\\rtf1 a\\par\\pard\\plain\\b b\\par}") << 2 << 0 << "Z"
                                                    << QByteArray("{\\rtf1 a\\par\\pard\\plain\\b Zb\\par}") << QString();
        // The space has to be added: \emdash1 would read as the word with the number 1, and the
        // typed digit would vanish.
        QTest::newRow("after a word with no space") << QByteArray("{\\rtf1 a\\emdash\\par}") << 2 << 0 << "1"
                                                    << QByteArray("{\\rtf1 a\\emdash 1\\par}") << QString();
        QTest::newRow("non-ASCII, one fallback") << QByteArray("{\\rtf1 x}") << 1 << 0 << "é€"
                                                 << QByteArray("{\\rtf1 x\\u233?\\u8364?}") << QString();
        QTest::newRow("non-ASCII, two fallbacks") << QByteArray("{\\rtf1\\uc2 x}") << 1 << 0 << "é"
                                                  << QByteArray("{\\rtf1\\uc2 x\\u233??}") << QString();
        QTest::newRow("non-ASCII, no fallback") << QByteArray("{\\rtf1\\uc0 x}") << 1 << 0 << "é1"
                                                << QByteArray("{\\rtf1\\uc0 x\\u233 1}") << QString();
        QTest::newRow("outside the BMP") << QByteArray("{\\rtf1 x}") << 1 << 0 << "😀"
                                         << QByteArray("{\\rtf1 x\\u-10179?\\u-8704?}") << QString();
        // Control words get a closing space and control symbols such as \{ and \~ do not, as a
        // space after those would be text.
        QTest::newRow("escapes and breaks") << QByteArray("{\\rtf1 x}") << 1 << 0 << "{\\}\t\u2029\u2028\u00A0"
                                            << QByteArray("{\\rtf1 x\\{\\\\\\}\\tab \\par \\line \\~}") << QString();
        QTest::newRow("character and its fallback deleted") << QByteArray("{\\rtf1 caf\\u233\\'e9 ok}") << 3 << 1 << ""
                                                            << QByteArray("{\\rtf1 caf ok}") << QString();
        QTest::newRow("double-byte pair deleted") << QByteArray("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}") << 0 << 1 << ""
                                                  << QByteArray("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a2}") << QString();
        // \par goes with its own space, and a space must then part \b from the text: \bb would be
        // another control word.
        QTest::newRow("paragraphs joined after a word") << QByteArray("{\\rtf1 a\\b\\par b}") << 1 << 1 << ""
                                                        << QByteArray("{\\rtf1 a\\b b}") << QString();
        // c and d go, on either side of a closing brace. The brace stays, so the groups remain
        // balanced and the formats around them keep their reach.
        QTest::newRow("text across groups deleted, braces kept") << QByteArray("{\\rtf1 a{\\b bc}d}") << 2 << 2 << ""
                                                                 << QByteArray("{\\rtf1 a{\\b b}}") << QString();
        QTest::newRow("selection typed over") << QByteArray("{\\rtf1 a{\\i bc}d}") << 1 << 2 << "X"
                                              << QByteArray("{\\rtf1 a{\\i X}d}") << QString();
        // The report replaces "abcd" by "abXcd". Only the X is new, so the equal characters before
        // and after it keep their bytes, and with them the italic group.
        QTest::newRow("a report naming more than changed") << QByteArray("{\\rtf1 a{\\i bc}d}") << 0 << 4 << "abXcd"
                                                           << QByteArray("{\\rtf1 a{\\i bXc}d}") << QString();
        // A drag reports everything between the two places as changed; only the dragged text moves.
        QTest::newRow("text dragged back over formatting") << QByteArray("{\\rtf1 one {\\b two} {\\i three}}") << 0 << 13 << "threeone two "
                                                           << QByteArray("{\\rtf1 threeone {\\b two} {\\i }}") << QString();
        QTest::newRow("text dragged on over formatting") << QByteArray("{\\rtf1 one {\\b two} {\\i three}}") << 0 << 13 << "two threeone "
                                                         << QByteArray("{\\rtf1 {\\b two} {\\i threeone }}") << QString();
        // The text is a, tab, tab. Position 2 lies between the two \cell words, so the x needs a
        // space to end the first one and has to come before the second, which closes its cell.
        QTest::newRow("typed into an empty cell") << QByteArray("{\\rtf1\\trowd\\cellx1\\cellx2\\pard\\intbl a\\cell\\cell\\row}") << 2
                                                  << 0 << "x" << QByteArray("{\\rtf1\\trowd\\cellx1\\cellx2\\pard\\intbl a\\cell x\\cell\\row}")
                                                  << QString();
        QTest::newRow("page break deleted") << QByteArray("{\\rtf1 a\\page b}") << 1 << 1 << "" << QByteArray("{\\rtf1 ab}")
                                            << QString();
        QTest::newRow("empty document") << QByteArray("{\\rtf1 }") << 0 << 0 << "hi" << QByteArray("{\\rtf1 hi}") << QString();
        QTest::newRow("after the last paragraph") << QByteArray("{\\rtf1 a\\par}") << 2 << 0 << "b"
                                                  << QByteArray("{\\rtf1 a\\par b}") << QString();
        // The map passes over hidden text, so a and b are neighbours in it. The X goes before the
        // hidden group; inside it, the X would not be shown.
        QTest::newRow("hidden text kept") << QByteArray("{\\rtf1 a{\\v hidden}b}") << 1 << 0 << "X"
                                          << QByteArray("{\\rtf1 aX{\\v hidden}b}") << QString();
        QTest::newRow("hidden text kept when deleting") << QByteArray("{\\rtf1 a{\\v hidden}b}") << 0 << 2 << ""
                                                        << QByteArray("{\\rtf1 {\\v hidden}}") << QString();

        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        // Two groups in the source but one character in the text. What is typed next to the
        // picture has to stay clear of both: the rows put it before the first or behind the
        // second.
        const QByteArray picture = "{\\*\\shppict{\\pict\\pngblip " + png.toHex() + "}}{\\nonshppict{\\pict\\wmetafile8 00}}";
        QTest::newRow("typed before a picture that starts the document")
            << "{\\rtf1 " + picture + "text}" << 0 << 0 << "A" << "{\\rtf1 A" + picture + "text}" << QString();
        QTest::newRow("typed after a picture that ends it")
            << "{\\rtf1 text" + picture + "}" << 5 << 0 << "A" << "{\\rtf1 text" + picture + "A}" << QString();
        QTest::newRow("picture typed over") << "{\\rtf1 a" + picture + "b}" << 1 << 1 << "x" << QByteArray() << "Pictures";

        // The shown text is a, tab, b, tab, paragraph end, "after", so 1 and 3 are cell ends, 4 is
        // the row end and 5 the first place behind the table. An edit that would take away one of
        // these ends, or put text between the last \cell and \row, is refused whole.
        const QByteArray table("{\\rtf1\\trowd\\cellx1\\cellx2\\pard\\intbl a\\cell b\\cell\\row\\pard after}");
        QTest::newRow("cell end deleted") << table << 1 << 1 << "" << QByteArray() << "cell";
        QTest::newRow("row end deleted") << table << 4 << 1 << "" << QByteArray() << "cell";
        QTest::newRow("typed after the last cell") << table << 4 << 0 << "x" << QByteArray() << "cell";
        QTest::newRow("typed over cells") << table << 0 << 3 << "x" << QByteArray() << "cell";
        // No \pard follows the \row, so the last paragraph is still under \intbl and belongs to
        // the table, though it has no cell of its own.
        QTest::newRow("typed after a row, still in the table")
            << QByteArray("{\\rtf1\\trowd\\cellx1\\pard\\intbl a\\cell\\row\\par}") << 3 << 0 << "x" << QByteArray() << "cell";
        QTest::newRow("typed after a table") << table << 5 << 0 << "x"
                                             << QByteArray("{\\rtf1\\trowd\\cellx1\\cellx2\\pard\\intbl a\\cell b\\cell\\row\\pard xafter}")
                                             << QString();
        // The field shows "12" between a and b. That text is computed from the instruction, so
        // neither deleting in it nor typing between its digits is accepted.
        const QByteArray field("{\\rtf1 a{\\field{\\*\\fldinst PAGE}{\\fldrslt 12}}b}");
        QTest::newRow("field result deleted") << field << 1 << 1 << "" << QByteArray() << "Field";
        QTest::newRow("typed into a field result") << field << 2 << 0 << "x" << QByteArray() << "Field";
        // The number and its tab are shown as text, but they come from the list, not from the
        // paragraph's own words, so an edit of them is refused.
        QTest::newRow("list number deleted") << QByteArray("{\\rtf1{\\listtext 1.\\tab}item}") << 0 << 1 << "" << QByteArray()
                                             << "list";
        QTest::newRow("section break deleted") << QByteArray("{\\rtf1 a\\sect b}") << 1 << 1 << "" << QByteArray() << "section";
        // A fallback that the reader takes from behind a group's end cannot go with its character.
        QTest::newRow("fallback behind a brace") << QByteArray("{\\rtf1 {\\u233}?x}") << 0 << 1 << "" << QByteArray()
                                                 << "rewriting";
    }

    void spliceInPlace()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(int, position);
        QFETCH(int, removed);
        QFETCH(QString, added);
        QFETCH(QByteArray, expected);
        QFETCH(QString, refusal);
        RtfSplice splice(rtf);
        const QString before = splice.text();
        // replace() returns an empty string when it has made the edit and otherwise the reason for
        // refusing it.
        const QString why = splice.replace(position, removed, added);
        if (expected.isEmpty()) {
            QVERIFY2(why.contains(refusal, Qt::CaseInsensitive), qPrintable(why));
            // A refusal must leave nothing half done: bytes and text are both as they were.
            QCOMPARE(splice.source(), rtf);
            QCOMPARE(splice.text(), before);
            return;
        }
        QCOMPARE(why, QString());
        QCOMPARE(splice.source(), expected);
        // An accepted edit must change the text just as QString::replace does with the same
        // arguments, so the splice and an editor showing the same text stay in step.
        QCOMPARE(splice.text(), QString(before).replace(position, removed, added));
    }

    // Text put back as it was gets back its bytes, though a splice would read the same.
    void undoingGivesBackTheBytes_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("added");
        QTest::newRow("typed after a word with no space") << QByteArray("{\\rtf1 a\\emdash\\par}") << 2 << 0 << "1";
        QTest::newRow("paragraphs joined") << QByteArray("{\\rtf1 a\\b\\par b}") << 1 << 1 << "";
        QTest::newRow("typed over a selection") << QByteArray("{\\rtf1 a{\\i bc}d}") << 1 << 3 << "X";
    }

    // In the first row "1" is typed after \emdash, which also brings in a space. Merely deleting
    // the "1" would leave that space behind, shown by nothing but still a change to the bytes; the
    // undo must remove it too.
    void undoingGivesBackTheBytes()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(int, position);
        QFETCH(int, removed);
        QFETCH(QString, added);
        RtfSplice splice(rtf);
        const QString text = splice.text();
        QCOMPARE(splice.replace(position, removed, added), QString());
        const QByteArray changed = splice.source();
        // Makes sure that the edit did change the bytes, as otherwise the comparison with the
        // first bytes would prove nothing.
        QVERIFY(changed != rtf);
        // The reverse edit takes out as many characters as were added and puts back the ones
        // removed, cut from the text saved before the change. For an insertion of "1" at 2 that is
        // replace(2, 1, "").
        QCOMPARE(splice.replace(position, added.size(), text.mid(position, removed)), QString()); // undo
        QCOMPARE(splice.source(), rtf);
        QCOMPARE(splice.replace(position, removed, added), QString()); // redo
        QCOMPARE(splice.source(), changed);
    }

    // Many edits in a row, anywhere: each is made or refused whole, and what the
    // user cannot type (braces, pictures, tables, headers, fields) keeps its count.
    void randomEditsKeepTheStructure_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *name : kWordProcessorFixtures)
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void randomEditsKeepTheStructure()
    {
        QFETCH(QString, file);
        const QByteArray rtf = fixture(file);
        // Counted as plain byte sequences, so "\cell" also finds \cellx. That does no harm, since
        // the same count is taken before and after, and all of them have to stay equal.
        const QByteArray structure[] = {"{", "}", "\\pict", "\\bin", "\\header", "\\footer", "\\field", "\\fldrslt",
                                        "\\trowd", "\\cell", "\\row", "\\info", "\\stylesheet", "\\footnote", "\\sect"};
        // Holds no brace and no backslash: typed, a brace would be written as an escape and would
        // raise the counts that must not change.
        const QString alphabet = QStringLiteral("ab Z9é東\t\u2029\u2028.");
        RtfSplice splice(rtf);
        quint32 state = 2024;
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        int made = 0;
        for (int run = 0; run < 200; ++run) {
            const QString text = splice.text();
            const QByteArray source = splice.source();
            // From 0 up to and including the size, so that typing after the last character is
            // tried as well. The number removed is at most 3 and is cut to what is left behind the
            // position.
            const qsizetype at = text.isEmpty() ? 0 : qsizetype(next() % quint32(text.size() + 1));
            const qsizetype removed = qMin<qsizetype>(text.size() - at, next() % 4);
            QString added;
            for (int k = int(next() % 4); k > 0; --k)
                added += alphabet.at(next() % alphabet.size());
            const QString why = splice.replace(at, removed, added);
            if (why.isEmpty()) {
                ++made;
                QCOMPARE(splice.text(), QString(text).replace(at, removed, added));
                // Reads the edited bytes anew. The splice carries its text along from edit to
                // edit, and this shows that it has not drifted away from what the bytes say.
                QCOMPARE(MapRtf(splice.source()).text, splice.text());
            } else {
                QCOMPARE(splice.source(), source);
                QCOMPARE(splice.text(), text);
            }
        }
        QVERIFY2(made > 40, qPrintable(QString::number(made))); // most edits are made, even in a table of one-letter cells
        for (const QByteArray &word : structure)
            QVERIFY2(splice.source().count(word) == rtf.count(word), word.constData());
    }

    // Typing into documents that word processors wrote changes the text there and
    // nothing else: the bytes outside the change stay, and LibreOffice, reading
    // both versions, finds exactly the typed text added or the deleted text gone.
    void wordProcessorDocumentsChangeOnlyWhereTyped()
    {
        // One edit of one fixture: the bytes before and after it, and the text it took away and
        // put in. These are gathered first so that LibreOffice can read them all in one call;
        // atEnd marks edits at the end of the text, which the comparison treats apart.
        struct Change
        {
            QString name;
            QByteArray before, after;
            QString removed, added;
            bool atEnd;
        };
        std::vector<Change> changes;
        const QString typed = QStringLiteral("Zé東😀 \u2029new");
        for (const char *name : kWordProcessorFixtures) {
            const QByteArray rtf = fixture(QString::fromLatin1(name));
            QVERIFY2(!rtf.isEmpty(), name);
            const QString text = MapRtf(rtf).text;
            // After a letter in the middle, deleting a letter a third in, at the start and at the end.
            qsizetype middle = text.size() / 2;
            // Stopping behind a letter avoids places where typing is rightly refused, such as
            // between a last cell and its row end. The letter to delete, a third in, is sought in
            // the same way, so that no cell end or picture is hit.
            while (middle < text.size() && !text.at(middle - 1).isLetter())
                ++middle;
            qsizetype third = text.size() / 3;
            while (third < text.size() && !text.at(third).isLetter())
                ++third;
            const struct
            {
                const char *where;
                qsizetype at, removed;
                QString added;
            } edits[] = {{"start", 0, 0, typed}, {"middle", middle, 0, typed}, {"end", text.size(), 0, typed}, {"deleted", third, 1, {}}};
            for (const auto &e : edits) {
                const QString label = QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(e.where));
                RtfSplice splice(rtf);
                const QString why = splice.replace(e.at, e.removed, e.added);
                QVERIFY2(why.isEmpty(), qPrintable(label + QStringLiteral(": ") + why));
                const QByteArray after = splice.source();
                // Our own reading: the text changed there, and only there.
                QCOMPARE(MapRtf(after).text, QString(text).replace(e.at, e.removed, e.added));
                // The bytes: one stretch changed; what went holds no brace; what came is text.
                const auto [start, end] = commonEnds(rtf, after);
                const QByteArray gone = rtf.mid(start, rtf.size() - start - end);
                const QByteArray come = after.mid(start, after.size() - start - end);
                // Typing alone removes nothing, so every old byte must be found again in the
                // common start or the common end.
                QVERIFY2(e.removed > 0 || gone.isEmpty(), qPrintable(label));
                QVERIFY2(!gone.contains('{') && !gone.contains('}'), qPrintable(label));
                // A character needs at least one byte in the source, and an escaped one needs
                // more, so fewer new bytes than characters would mean that some were lost.
                QVERIFY2(e.added.isEmpty() || come.size() >= e.added.size(), qPrintable(label));
                changes.push_back({label, rtf, after, text.mid(e.at, e.removed), e.added, e.at == text.size()});
            }
        }

        // LibreOffice reads each version on its own.
        QList<QByteArray> documents;
        // The versions are laid in pairs, so change k has its documents at 2k and 2k + 1; the loop
        // below reads the results by the same rule.
        for (const Change &c : changes)
            documents << c.before << c.after;
        const QStringList read = TextByLibreOffice(documents);
        // A check that fails inside a called function ends only that function. Without this return
        // the loop would go on to index a list that may be too short.
        if (QTest::currentTestFailed())
            return;
        for (size_t k = 0; k < changes.size(); ++k) {
            const QString before = read.at(2 * qsizetype(k)), after = read.at(2 * qsizetype(k) + 1);
            QVERIFY2(!before.isEmpty(), qPrintable(changes[k].name));
            const auto [start, end] = commonEnds(before, after);
            const QString gone = before.mid(start, before.size() - start - end);
            const QString come = after.mid(start, after.size() - start - end);
            QString added = changes[k].added;
            // The shown text ends a paragraph with U+2029, the exported one with a line feed.
            added.replace(QChar::ParagraphSeparator, u'\n');
            // The text export leaves out an empty last paragraph: text typed into one comes with its line end.
            if (changes[k].atEnd && come == added + u'\n')
                added += u'\n';
            // The difference found is the typed text, perhaps shifted along equal neighbours.
            QVERIFY2(come.size() == added.size() && gone.size() == changes[k].removed.size(),
                     qPrintable(QStringLiteral("%1: LibreOffice finds \"%2\" gone and \"%3\" come").arg(changes[k].name, gone, come)));
            if (!changes[k].removed.isEmpty())
                QVERIFY2(QString(gone + gone).contains(changes[k].removed), qPrintable(changes[k].name));
            else
                QVERIFY2(QString(come + come).contains(added), qPrintable(changes[k].name));
        }
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the output of moc
// has to be included here, after the class. Without it the slots that Qt Test looks up would have
// no meta-object.
DORVANE_TEST_MAIN(TestRtf)
#include "tst_rtf.moc"
