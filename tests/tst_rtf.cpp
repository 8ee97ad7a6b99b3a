// Reading RTF into a text document.
#include "TestSupport.h"

#include "rtf/RtfReader.h"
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
    const int at = doc.toPlainText().indexOf(text);
    if (at < 0)
        return {};
    QTextCursor c(&doc);
    c.setPosition(at + 1);
    return c.charFormat();
}

Qt::Alignment alignmentOf(QTextDocument &doc, const QString &text)
{
    const int at = doc.toPlainText().indexOf(text);
    return at < 0 ? Qt::Alignment() : doc.findBlock(at).blockFormat().alignment();
}

} // namespace

class TestRtf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("plain");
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
        QTest::newRow("font charsets") << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial Cyr;}"
                                                     "{\\f2\\fcharset161 Arial Greek;}}\\f0\\'e9{\\f1\\'cf\\'f0\\'e8}{\\f2\\'e1}\\'e9}")
                                       << "éПриαé";
        QTest::newRow("default font charset") << QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset238 Arial CE;}}\\'9c}")
                                              << "ś";
        QTest::newRow("charset without code page")
            << QByteArray("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset1 Arial;}}\\f0\\'cf}") << "П";
        QTest::newRow("double-byte pairs") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0\\'82\\'a0\\'83A}")
                                           << "あア";
        QTest::newRow("double-byte fallback")
            << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0\\uc1\\u20320\\'c4\\'e3\\uc2\\u22909\\'ba\\'c3!}") << "你好!";
        QTest::newRow("mac code page") << QByteArray("{\\rtf1\\mac caf\\'8e}") << "café";
        QTest::newRow("pc code page") << QByteArray("{\\rtf1\\pc caf\\'82}") << "café";
        QTest::newRow("escaped braces") << QByteArray("{\\rtf1 \\{a\\}\\\\}") << "{a}\\";
        QTest::newRow("table cells as text") << QByteArray("{\\rtf1\\trowd\\cellx100\\cellx200 a\\cell b\\cell\\row}")
                                             << "a\tb\t\n";
        QTest::newRow("nested table cells") << QByteArray("{\\rtf1\\trowd\\cellx100\\cellx200\\pard\\intbl\\itap2 b\\nestcell c\\nestcell"
                                                          "{\\*\\nesttableprops\\trowd\\cellx50\\cellx100\\nestrow}"
                                                          "{\\nonesttables\\par}\\pard\\intbl a\\cell d\\cell\\row}")
                                            << "b\tc\t\na\td\t\n";
        QTest::newRow("hidden text") << QByteArray("{\\rtf1 a{\\v b\\par}c\\v d\\v0 e\\v f\\plain g{\\v\\u233?}h}") << "acegh";
        QTest::newRow("symbols") << QByteArray("{\\rtf1 a\\emdash b\\~c\\_d}") << "a\u2014b\u00A0c\u2011d";
        QTest::newRow("symbol as fallback") << QByteArray("{\\rtf1 \\u8209\\_x}") << "\u2011x";
        QTest::newRow("binary data skipped") << QByteArray("{\\rtf1 a{\\*\\shppict{\\pict\\wmetafile8\\bin8 }{\\par\\b}}b}")
                                             << "ab";
        QTest::newRow("binary without length") << QByteArray("{\\rtf1 a\\bin b}") << "ab";
        QTest::newRow("binary of negative length") << QByteArray("{\\rtf1 a\\bin-2 bc}") << "abc";
        QTest::newRow("binary past the end") << QByteArray("{\\rtf1 a\\bin99 }\\par}") << "a";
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
        QVERIFY(formatOf(doc, "Light").fontWeight() != int(QFont::Bold));
        QCOMPARE(alignmentOf(doc, "Bold"), Qt::AlignHCenter);
        QCOMPARE(alignmentOf(doc, "Big"), Qt::AlignRight);
        QCOMPARE(alignmentOf(doc, "plain"), Qt::AlignJustify);
    }

    void fontNames_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("family");
        QTest::newRow("alternative name") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\froman Times New Roman{\\*\\falt Times};}}\\f0 x}")
                                          << "Times New Roman";
        QTest::newRow("panose before name")
            << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fswiss{\\*\\panose 020b0604020202020204}Arial{\\*\\falt Helvetica};}}\\f0 x}")
            << "Arial";
        QTest::newRow("name in its charset") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset128 \\'82\\'6c\\'82\\'72 Gothic;}}\\f0 x}")
                                             << "ＭＳ Gothic";
        // What this program writes for a name that is not ASCII reads back the same, save after save.
        QTextDocument written;
        QTextCharFormat format;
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
        ReadRtf("{\\rtf1 before{\\*\\shppict{\\pict\\pngblip\\picw3\\pich2 " + png.toHex() + "}}"
                "{\\nonshppict{\\pict\\wmetafile8 0102}}mid{\\pict\\pngblip\\bin" + QByteArray::number(png.size()) + " " + png
                    + "}after}",
                doc);
        QCOMPARE(doc.toPlainText(), QStringLiteral("before\uFFFCmid\uFFFCafter"));
        for (const int at : {7, 11}) { // the hex picture and the raw \bin one
            QTextCursor c(&doc);
            c.setPosition(at);
            QVERIFY(c.charFormat().isImageFormat());
            const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(c.charFormat().toImageFormat().name())).value<QImage>();
            QCOMPARE(shown.size(), QSize(3, 2));
        }
    }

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
        for (char c : written)
            QVERIFY2(uchar(c) < 0x80, "7-bit output");
        QTextDocument again;
        ReadRtf(written, again);
        QCOMPARE(again.toRawText(), original.toRawText());
        for (const char *word : {"Bold", "Italic", "Under", "Gone", "Big", "Red", "Marked", "Mono"}) {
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
        const char alphabet[] = "{}\\'abcdefu0123456789-?* \r\n";
        quint32 state = 12345;
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (int run = 0; run < 20000; ++run) {
            QByteArray s = seeds[next() % std::size(seeds)];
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
        QVERIFY2(doc.toPlainText().startsWith(QStringLiteral("Bold Italic Under Gone café\nBig Red Marked Mono euro €")),
                 qPrintable(doc.toPlainText()));
        QCOMPARE(formatOf(doc, "Bold").fontWeight(), int(QFont::Bold));
        QVERIFY(formatOf(doc, "Italic").fontItalic());
        QVERIFY(formatOf(doc, "Under").fontUnderline());
        QVERIFY(formatOf(doc, "Gone").fontStrikeOut());
        QCOMPARE(formatOf(doc, "Big").fontPointSize(), 20.0);
        QCOMPARE(formatOf(doc, "Red").foreground().color(), QColor(255, 0, 0));
        QCOMPARE(formatOf(doc, "Marked").background().color(), QColor(0, 128, 0));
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
};

DORVANE_TEST_MAIN(TestRtf)
#include "tst_rtf.moc"
