#include "rtf/RtfReader.h"

#include "rtf/RtfCodePages.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <QCryptographicHash>
#include <QStringDecoder>

#include <cctype>
#include <map>
#include <string_view>
#include <vector>

namespace {

using rtf::charsetCodePage;
using rtf::CodePages;
using rtf::isLeadByte;

constexpr int kMaxDepth = 1000; // deeper groups are read as flat text
constexpr long kMaxNumber = 1000000000L;

enum class Destination { Text, Skip, FontTable, ColorTable, Picture };

struct State
{
    QTextCharFormat chars;
    Qt::Alignment alignment = Qt::AlignLeft;
    int unicodeSkip = 1;
    Destination destination = Destination::Text;
    int font = -1;
    bool hidden = false;
    bool locked = false;  // inside a field result, list number or shape: made by the word processor
    bool inTable = false; // \intbl in force
};

// Words that start a group whose text the word processor makes itself (a field's
// result, a list number, a shape's text): shown, but not changed in place.
bool locksText(std::string_view w)
{
    return w == "field" || w == "fldrslt" || w == "listtext" || w == "pntext" || w == "shp" || w == "shprslt"
           || w == "shptxt" || w == "result" || w == "upr" || w == "shppict" || w == "nesttableprops";
}

struct Span
{
    qsizetype begin, end;
};

class Reader
{
public:
    Reader(QByteArrayView rtf, QTextDocument *document, RtfMap *map) : m_rtf(rtf), m_document(document), m_map(map)
    {
        m_stack.emplace_back();
    }

    void run()
    {
        if (m_document) {
            m_document->clear();
            m_cursor = QTextCursor(m_document);
        }
        qsizetype i = 0;
        const qsizetype n = m_rtf.size();
        bool closed = false;
        while (i < n) {
            const char c = m_rtf[i];
            if (c == '{' || c == '}') {
                m_trail = false;
                m_skipOwner = -1; // a fallback never reaches over a brace
            }
            if (c == '{') {
                flush();
                if (int(m_stack.size()) < kMaxDepth) {
                    m_stack.push_back(m_stack.back());
                    m_groupStart.push_back(true);
                    m_groupOffset.push_back(i);
                } else {
                    ++m_flattened;
                }
                ++i;
            } else if (c == '}') {
                flush();
                if (m_flattened > 0) {
                    --m_flattened;
                } else if (m_stack.size() > 1) {
                    if (m_stack.size() == 2)
                        noteEnd(i);
                    endGroup(i + 1);
                    // The document has ended; WordPad writes a NUL after it.
                    if (m_stack.size() == 1) {
                        closed = true;
                        break;
                    }
                }
                ++i;
            } else if (c == '\\') {
                i = control(i + 1);
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else if ((state().destination == Destination::Picture || state().destination == Destination::Skip)
                       && m_skipChars == 0) {
                // A picture's data or a skipped group: a run of bytes at a time, up to the next token.
                qsizetype j = i;
                while (j < n && m_rtf[j] != '{' && m_rtf[j] != '}' && m_rtf[j] != '\\')
                    ++j;
                if (state().destination == Destination::Picture)
                    for (qsizetype k = i; k < j; ++k)
                        if (std::isxdigit(static_cast<unsigned char>(m_rtf[k])))
                            m_pictureHex.append(m_rtf[k]);
                markContent();
                i = j;
            } else {
                m_tokenBegin = i;
                m_tokenEnd = i + 1;
                text(c);
                ++i;
            }
        }
        flush();
        if (!closed)
            noteEnd(n);
    }

private:
    State &state() { return m_stack.back(); }

    void noteEnd(qsizetype at)
    {
        if (!m_map)
            return;
        const State &s = state();
        const bool shown = s.destination == Destination::Text && !s.hidden && !s.locked;
        m_map->end = RtfChar{at, at, shown ? RtfPiece::Text : RtfPiece::Generated, qint8(s.unicodeSkip), s.inTable};
    }

    void endGroup(qsizetype end)
    {
        if (state().destination == Destination::Picture)
            insertPicture(m_groupOffset.empty() ? 0 : m_groupOffset.back(), end);
        if (state().destination == Destination::FontTable && (!m_fontName.isEmpty() || !m_fontNameText.isEmpty()))
            finishFont();
        m_stack.pop_back();
        if (!m_groupStart.empty())
            m_groupStart.pop_back();
        if (!m_groupOffset.empty())
            m_groupOffset.pop_back();
    }

    // Characters waiting to be written in the current format.
    void text(char c)
    {
        if (state().destination == Destination::Text) {
            byte(c);
            markContent();
            return;
        }
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        switch (state().destination) {
        case Destination::Text:
            break;
        case Destination::FontTable:
            if (c == ';')
                finishFont();
            else
                m_fontName.append(c);
            break;
        case Destination::ColorTable:
            if (c == ';') {
                m_colors.append(m_colorSet ? QColor(m_red, m_green, m_blue) : QColor());
                m_red = m_green = m_blue = 0;
                m_colorSet = false;
            }
            break;
        case Destination::Picture:
            if (std::isxdigit(static_cast<unsigned char>(c)))
                m_pictureHex.append(c);
            break;
        case Destination::Skip:
            break;
        }
        markContent();
    }

    // One byte of text; in a double-byte code page a lead byte takes the next byte with it.
    // A skipped pair counts as two fallback bytes, but is never split: writers use \uc1 and \uc2 for it.
    void byte(char c)
    {
        if (m_trail) {
            m_trail = false;
            if (m_trailSkipped) {
                skipped();
            } else {
                m_pending.append(c);
                if (m_units.empty())
                    m_units.push_back({m_tokenBegin, m_tokenEnd, 1});
                else {
                    m_units.back().end = m_tokenEnd;
                    ++m_units.back().bytes;
                }
            }
            return;
        }
        m_trail = uchar(c) >= 0x81 && isLeadByte(codePage(), uchar(c));
        m_trailSkipped = m_skipChars > 0;
        if (m_skipChars > 0) {
            m_skipChars = qMax(0, m_skipChars - (m_trail ? 2 : 1));
            skipped();
        } else {
            m_pending.append(c);
            m_units.push_back({m_tokenBegin, m_tokenEnd, 1});
        }
    }

    // The token just read was a fallback character of the last \u: it belongs to that character.
    void skipped()
    {
        if (m_map && m_skipOwner >= 0)
            m_map->chars[size_t(m_skipOwner)].end = m_tokenEnd;
    }

    // The code page of the current font's character set, else the document's.
    int codePage() const
    {
        const int font = m_stack.back().font >= 0 ? m_stack.back().font : m_defaultFont;
        const int page = charsetCodePage(m_fontCharsets.value(font, -1));
        return page != 0 ? page : m_documentCodePage;
    }

    void markContent()
    {
        if (!m_groupStart.empty())
            m_groupStart.back() = false;
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        const QString s = m_codePages.decode(codePage(), m_pending);
        std::vector<Span> &spans = m_spans;
        spans.clear();
        if (m_map && state().destination == Destination::Text && !state().hidden) {
            if (qsizetype(m_units.size()) == s.size()) {
                for (const Unit &u : m_units)
                    spans.push_back({u.begin, u.end});
            } else {
                // Not one character per byte or pair: which bytes made which characters.
                QList<QByteArray> pieces;
                qsizetype at = 0;
                for (const Unit &u : m_units) {
                    pieces.append(m_pending.mid(at, u.bytes));
                    at += u.bytes;
                }
                const QList<QString> parts = m_codePages.decodePieces(codePage(), pieces, s);
                qsizetype from = m_units.empty() ? 0 : m_units.front().begin;
                for (qsizetype k = 0; k < parts.size(); ++k) {
                    for (qsizetype c = 0; c < parts[k].size(); ++c)
                        spans.push_back({from, m_units[size_t(k)].end});
                    if (!parts[k].isEmpty() && k + 1 < qsizetype(m_units.size()))
                        from = m_units[size_t(k) + 1].begin;
                }
                if (qsizetype(spans.size()) != s.size()) // the whole run stands together
                    spans.assign(size_t(s.size()), Span{m_units.front().begin, m_units.back().end});
            }
        }
        m_pending.clear();
        m_units.clear();
        write(s, RtfPiece::Text, spans.data());
    }

    // Shows text in the current format; `spans` gives each character's source (with a map),
    // else it is the token just read.
    void write(const QString &s, RtfPiece piece, const Span *spans = nullptr)
    {
        if (state().destination != Destination::Text || state().hidden || s.isEmpty())
            return;
        if (m_document) {
            QTextBlockFormat block = m_cursor.blockFormat();
            if (block.alignment() != state().alignment) {
                block.setAlignment(state().alignment);
                m_cursor.setBlockFormat(block);
            }
            m_cursor.insertText(s, state().chars);
        }
        if (!m_map)
            return;
        // As the document takes text: CR LF, CR, LF and the frame marks each begin a new paragraph.
        for (qsizetype k = 0; k < s.size(); ++k) {
            QChar ch = s.at(k);
            Span span = spans ? spans[k] : Span{m_tokenBegin, m_tokenEnd};
            if (ch == u'\r' && k + 1 < s.size() && s.at(k + 1) == u'\n') {
                ++k;
                span.end = spans ? spans[k].end : m_tokenEnd;
                ch = u'\n';
            }
            if (ch == u'\n' || ch == u'\r' || ch == QChar(0xFDD0) || ch == QChar(0xFDD1))
                ch = QChar::ParagraphSeparator;
            note(ch, span, piece);
        }
    }

    void note(QChar ch, Span span, RtfPiece piece)
    {
        const State &s = state();
        m_map->text.append(ch);
        m_map->chars.push_back(RtfChar{span.begin, span.end, s.locked && piece != RtfPiece::Picture ? RtfPiece::Generated : piece,
                                       qint8(s.unicodeSkip), s.inTable});
    }

    QString decodedFontName()
    {
        const int page = charsetCodePage(m_fontCharsets.value(m_fontNumber, -1));
        return m_codePages.decode(page != 0 ? page : m_documentCodePage, m_fontName);
    }

    void finishFont()
    {
        const QString name = (m_fontNameText + decodedFontName()).trimmed();
        if (m_fontNumber >= 0 && !name.isEmpty())
            m_fonts.insert(m_fontNumber, name);
        m_fontName.clear();
        m_fontNameText.clear();
    }

    // Whether the picture's data decodes, asked of each picture once per map.
    bool decodes(const QByteArray &hex, QImage *image)
    {
        if (m_document) {
            *image = QImage::fromData(QByteArray::fromHex(hex));
            if (m_map)
                m_map->pictures.insert(QCryptographicHash::hash(hex, QCryptographicHash::Sha256), !image->isNull());
            return !image->isNull();
        }
        const QByteArray digest = QCryptographicHash::hash(hex, QCryptographicHash::Sha256);
        auto it = m_map->pictures.constFind(digest);
        if (it == m_map->pictures.cend())
            it = m_map->pictures.insert(digest, !QImage::fromData(QByteArray::fromHex(hex)).isNull());
        return it.value();
    }

    void insertPicture(qsizetype begin, qsizetype end)
    {
        if (!m_pictureKnown || m_pictureHex.isEmpty())
            return;
        QImage image;
        const bool ok = decodes(m_pictureHex, &image);
        m_pictureHex.clear();
        if (!ok)
            return;
        // The picture belongs to the text around its group.
        if (!(m_stack.size() >= 2 && m_stack[m_stack.size() - 2].destination == Destination::Text && !state().hidden))
            return;
        if (m_document) {
            const QUrl name(QStringLiteral("rtf-picture-%1").arg(++m_pictures));
            m_document->addResource(QTextDocument::ImageResource, name, image);
            QTextImageFormat format;
            format.setName(name.toString());
            format.setWidth(image.width());
            format.setHeight(image.height());
            m_cursor.insertImage(format);
        }
        if (m_map) {
            // It starts where the groups wrapped around it start (\shppict, a field's result):
            // text typed before it goes before all of them.
            size_t k = m_groupOffset.size() - 1; // the picture's own group; m_stack[k] is the one around it
            while (k > 0 && m_stack[k].locked)
                --k;
            note(QChar::ObjectReplacementCharacter, {m_groupOffset.empty() ? begin : m_groupOffset[k], end}, RtfPiece::Picture);
        }
    }

    // A control symbol standing for one character; it is a fallback character itself after \u.
    void symbol(QChar c)
    {
        if (m_skipChars > 0) {
            --m_skipChars;
            skipped();
            return;
        }
        flush();
        write(QString(c), RtfPiece::Text);
    }

    // Reads a control word or symbol starting after the backslash; returns the next position.
    qsizetype control(qsizetype i)
    {
        const qsizetype n = m_rtf.size();
        m_tokenBegin = i - 1;
        if (i >= n)
            return i;
        const char c = m_rtf[i];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            m_tokenEnd = i + 1;
            switch (c) {
            case '\'': {
                m_tokenEnd = qMin(n, i + 3);
                if (i + 2 < n) {
                    const QByteArray hex = m_rtf.sliced(i + 1, 2).toByteArray();
                    bool ok = false;
                    const int value = hex.toInt(&ok, 16);
                    if (ok && hex.size() == 2) {
                        if (state().destination == Destination::Text)
                            byte(char(value));
                        else if (m_skipChars > 0)
                            --m_skipChars;
                        else if (state().destination == Destination::FontTable)
                            m_fontName.append(char(value));
                    }
                }
                return qMin(n, i + 3);
            }
            case '\\':
            case '{':
            case '}':
                text(c);
                return i + 1;
            case '~':
                symbol(QChar(0xA0));
                return i + 1;
            case '_':
                symbol(QChar(0x2011)); // non-breaking hyphen
                return i + 1;
            case '*':
                // An optional destination: skipped unless it is one we read.
                if (!m_groupStart.empty())
                    m_ignorable = true;
                return i + 1;
            case '\r':
            case '\n':
                flush();
                paragraph(RtfPiece::Paragraph);
                return i + 1;
            default:
                return i + 1; // \- and others: nothing to show
            }
        }
        qsizetype j = i;
        while (j < n && std::isalpha(static_cast<unsigned char>(m_rtf[j])) && j - i < 32)
            ++j;
        const std::string_view word(m_rtf.data() + i, size_t(j - i));
        while (j < n && std::isalpha(static_cast<unsigned char>(m_rtf[j])))
            ++j; // an absurdly long word is cut, not misread
        bool hasNumber = false;
        long number = 0;
        bool negative = false;
        if (j < n && m_rtf[j] == '-') {
            negative = true;
            ++j;
        }
        while (j < n && std::isdigit(static_cast<unsigned char>(m_rtf[j]))) {
            hasNumber = true;
            if (number < kMaxNumber)
                number = number * 10 + (m_rtf[j] - '0');
            ++j;
        }
        if (negative)
            number = -number;
        if (j < n && m_rtf[j] == ' ')
            ++j;
        else if (m_map)
            m_map->bareWordEnds.push_back(j);
        m_tokenEnd = j;
        if (word == "bin")
            return binary(j, hasNumber && number > 0 ? number : 0);
        word_(word, hasNumber, number);
        return j;
    }

    // \binN: N raw bytes follow that must not be read as RTF, whatever they hold.
    qsizetype binary(qsizetype i, long length)
    {
        m_ignorable = false;
        const qsizetype end = qMin(m_rtf.size(), i + qsizetype(length));
        if (m_skipChars > 0)
            --m_skipChars; // the data counts as one fallback character
        else if (state().destination == Destination::Picture)
            m_pictureHex.append(m_rtf.sliced(i, end - i).toByteArray().toHex());
        m_skipOwner = -1; // binary data is never part of a character
        markContent();
        return end;
    }

    void paragraph(RtfPiece piece)
    {
        if (state().destination != Destination::Text || state().hidden)
            return;
        if (m_document) {
            m_cursor.insertBlock(QTextBlockFormat(), state().chars);
            QTextBlockFormat block;
            block.setAlignment(state().alignment);
            m_cursor.setBlockFormat(block);
        }
        if (m_map)
            note(QChar::ParagraphSeparator, {m_tokenBegin, m_tokenEnd}, piece);
    }

    void word_(std::string_view w, bool hasNumber, long n)
    {
        m_trail = false;
        const bool starting = !m_groupStart.empty() && m_groupStart.back();
        const bool ignorable = m_ignorable;
        m_ignorable = false;
        State &s = state();
        // A control word counts as one character after \u.
        if (m_skipChars > 0 && w != "u") {
            --m_skipChars;
            skipped();
            return;
        }
        if (s.destination == Destination::Skip)
            return;
        const bool on = !hasNumber || n != 0;
        if (locksText(w)) {
            flush();
            s.locked = true;
        }

        if (w == "fonttbl") {
            flush();
            s.destination = Destination::FontTable;
        } else if (w == "colortbl") {
            flush();
            s.destination = Destination::ColorTable;
        } else if (w == "pict") {
            flush();
            s.destination = Destination::Picture;
            m_pictureKnown = false;
            m_pictureHex.clear();
        } else if (w == "shppict" || w == "nesttableprops") {
            // The modern form of a picture, and the end of a nested table row: read, though marked optional.
        } else if (w == "pngblip" || w == "jpegblip") {
            if (s.destination == Destination::Picture)
                m_pictureKnown = true;
        } else if (w == "stylesheet" || w == "info" || w == "header" || w == "footer" || w == "headerl"
                   || w == "headerr" || w == "headerf" || w == "footerl" || w == "footerr" || w == "footerf"
                   || w == "footnote"
                   || w == "filetbl" || w == "listtable" || w == "listoverridetable" || w == "revtbl"
                   || w == "rsidtbl" || w == "generator" || w == "xmlnstbl" || w == "themedata"
                   || w == "colorschememapping" || w == "latentstyles" || w == "datastore" || w == "fldinst"
                   || w == "object" || w == "nonshppict" || w == "bkmkstart" || w == "bkmkend"
                   || w == "nonesttables") { // the stand-in for nested tables, which are read
            flush();
            s.destination = Destination::Skip;
        } else if (ignorable && starting) {
            // Also inside tables and pictures: an alternative font name or a picture's id is no part of them.
            flush();
            s.destination = Destination::Skip;
        } else if (s.destination == Destination::FontTable) {
            if (w == "f" && hasNumber) {
                m_fontNumber = int(n);
            } else if (w == "u" && hasNumber) {
                // A font name written as Unicode (as this program writes names that are not ASCII).
                m_fontNameText += decodedFontName() + QChar(char16_t(n < 0 ? n + 65536 : n));
                m_fontName.clear();
                m_skipChars = s.unicodeSkip;
                m_skipOwner = -1;
            } else if (w == "uc" && hasNumber) {
                s.unicodeSkip = int(qBound(0L, n, 10L));
            } else if (w == "fcharset" && hasNumber && m_fontNumber >= 0) {
                m_fontCharsets.insert(m_fontNumber, int(n));
            }
        } else if (s.destination == Destination::ColorTable) {
            const int v = int(qBound(0L, n, 255L));
            if (w == "red") {
                m_red = v;
                m_colorSet = true;
            } else if (w == "green") {
                m_green = v;
                m_colorSet = true;
            } else if (w == "blue") {
                m_blue = v;
                m_colorSet = true;
            }
        } else if (s.destination == Destination::Picture) {
            // Sizes and scaling of the picture are taken from the picture itself.
        } else {
            formatWord(w, hasNumber, n, on);
        }
        markContent();
    }

    void formatWord(std::string_view w, bool hasNumber, long n, bool on)
    {
        State &s = state();
        if (w == "par" || w == "sect" || w == "page") {
            flush();
            paragraph(w == "par" ? RtfPiece::Paragraph : w == "page" ? RtfPiece::Page : RtfPiece::Section);
        } else if (w == "line") {
            flush();
            write(QString(QChar::LineSeparator), RtfPiece::Line);
        } else if (w == "tab" || w == "cell" || w == "nestcell") {
            flush();
            write(QStringLiteral("\t"), w == "tab" ? RtfPiece::Tab : RtfPiece::Cell);
        } else if (w == "row" || w == "nestrow") {
            flush();
            paragraph(RtfPiece::Row);
        } else if (w == "u" && hasNumber) {
            flush();
            const qsizetype before = m_map ? m_map->text.size() : 0;
            write(QString(QChar(char16_t(n < 0 ? n + 65536 : n))), RtfPiece::Text);
            m_skipChars = s.unicodeSkip;
            m_skipOwner = m_map && m_map->text.size() > before ? m_map->text.size() - 1 : -1;
        } else if (w == "uc" && hasNumber) {
            flush();
            s.unicodeSkip = int(qBound(0L, n, 10L));
        } else if (w == "ansicpg" && hasNumber) {
            flush();
            m_documentCodePage = int(n);
        } else if (w == "mac" || w == "pc" || w == "pca") {
            flush();
            m_documentCodePage = w == "mac" ? 10000 : w == "pc" ? 437 : 850;
        } else if (w == "deff" && hasNumber) {
            flush();
            m_defaultFont = int(n);
        } else if (w == "emdash" || w == "endash" || w == "bullet" || w == "lquote" || w == "rquote"
                   || w == "ldblquote" || w == "rdblquote") {
            flush();
            static const QMap<QByteArray, QChar> symbols = {
                {"emdash", QChar(0x2014)}, {"endash", QChar(0x2013)}, {"bullet", QChar(0x2022)},
                {"lquote", QChar(0x2018)}, {"rquote", QChar(0x2019)}, {"ldblquote", QChar(0x201C)},
                {"rdblquote", QChar(0x201D)}};
            write(QString(symbols.value(QByteArray(w.data(), qsizetype(w.size())))), RtfPiece::Text);
        } else {
            flush();
            if (w == "b")
                s.chars.setFontWeight(on ? QFont::Bold : QFont::Normal);
            else if (w == "i")
                s.chars.setFontItalic(on);
            else if (w == "ul")
                s.chars.setFontUnderline(on);
            else if (w == "ulnone")
                s.chars.setFontUnderline(false);
            else if (w == "strike")
                s.chars.setFontStrikeOut(on);
            else if (w == "v")
                s.hidden = on;
            else if (w == "fs" && hasNumber && n > 0)
                s.chars.setFontPointSize(qBound(1.0, double(n) / 2.0, 1000.0));
            else if (w == "f" && hasNumber) {
                s.font = int(n);
                if (m_fonts.contains(int(n)))
                    s.chars.setFontFamilies({m_fonts.value(int(n))});
            } else if (w == "cf" && hasNumber) {
                const QColor c = m_colors.value(int(n));
                if (c.isValid())
                    s.chars.setForeground(c);
                else
                    s.chars.clearForeground();
            } else if ((w == "highlight" || w == "cb" || w == "chcbpat") && hasNumber) {
                const QColor c = m_colors.value(int(n));
                if (c.isValid())
                    s.chars.setBackground(c);
                else
                    s.chars.clearBackground();
            } else if (w == "plain") {
                s.chars = QTextCharFormat();
                s.hidden = false;
                s.font = -1;
            } else if (w == "pard") {
                s.alignment = Qt::AlignLeft;
                s.inTable = false;
            } else if (w == "intbl") {
                s.inTable = true;
            } else if (w == "itap" && hasNumber) {
                s.inTable = n > 0;
            } else if (w == "ql") {
                s.alignment = Qt::AlignLeft;
            } else if (w == "qc") {
                s.alignment = Qt::AlignHCenter;
            } else if (w == "qr") {
                s.alignment = Qt::AlignRight;
            } else if (w == "qj") {
                s.alignment = Qt::AlignJustify;
            }
        }
    }

    struct Unit
    {
        qsizetype begin, end; // the tokens of one byte, or of a double-byte pair
        qsizetype bytes;
    };

    QByteArrayView m_rtf;
    QTextDocument *m_document;
    RtfMap *m_map;
    QTextCursor m_cursor;
    std::vector<State> m_stack;
    std::vector<bool> m_groupStart; // whether the group has had no content yet
    std::vector<qsizetype> m_groupOffset; // where each open group's brace is
    int m_flattened = 0;
    bool m_ignorable = false;
    int m_skipChars = 0;
    qsizetype m_skipOwner = -1; // the character whose fallback is being skipped
    qsizetype m_tokenBegin = 0, m_tokenEnd = 0; // the token being read
    QByteArray m_pending;
    std::vector<Unit> m_units; // the source of m_pending
    std::vector<Span> m_spans; // the source of each character of m_pending, decoded
    CodePages m_codePages;
    int m_documentCodePage = 1252;
    int m_defaultFont = -1;
    QMap<int, int> m_fontCharsets;
    bool m_trail = false; // the next byte completes a double-byte character
    bool m_trailSkipped = false;
    QMap<int, QString> m_fonts;
    int m_fontNumber = -1;
    QByteArray m_fontName;
    QString m_fontNameText; // the part of the name already decoded, before a \u
    QList<QColor> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorSet = false;
    QByteArray m_pictureHex;
    bool m_pictureKnown = false;
    int m_pictures = 0;
};

} // namespace

void ReadRtf(QByteArrayView rtf, QTextDocument &document, RtfMap *map)
{
    if (map)
        *map = RtfMap();
    Reader(rtf, &document, map).run();
}

RtfMap MapRtf(QByteArrayView rtf, const RtfMap *known)
{
    RtfMap map;
    if (known) {
        map.pictures = known->pictures;
        // A reading again after a change: about as long as the last.
        map.text.reserve(known->text.size() + 1024);
        map.chars.reserve(known->chars.size() + 1024);
        map.bareWordEnds.reserve(known->bareWordEnds.size() + 1024);
    }
    Reader(rtf, nullptr, &map).run();
    return map;
}
