/*
 * Reads RTF into a text document in one pass, without building a tree. The reader keeps a stack
 * with one formatting state per open group: an opening brace copies the top state and a closing
 * one drops it, so changes end with their group. Plain bytes gather in a pending buffer and are
 * decoded and inserted by flush, which has to run before the format, code page or group changes.
 * The destination in the state decides whether characters become text, a font name, colours,
 * picture data or nothing. Unknown control words are passed over, so damaged or newer input still
 * yields its readable text.
 */
#include "lob/RtfReader.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <iconv.h>

#include <vector>

namespace {

constexpr int kMaxDepth = 1000; // deeper groups are read as flat text
constexpr long kMaxNumber = 1000000000L;

enum class Destination { Text, Skip, FontTable, ColorTable, Picture };

// The formatting in force inside one group. It is copied when a group opens, so nested groups
// start with what surrounds them and cannot alter it.
struct State
{
    QTextCharFormat chars;
    Qt::Alignment alignment = Qt::AlignLeft;
    int unicodeSkip = 1;
    Destination destination = Destination::Text;
    int font = -1;
    bool hidden = false;
};

// Bytes of the document's code page to text; glibc knows every Windows code page.
class CodePage
{
public:
    ~CodePage() { close(); }
    // Only notes the number; the converter is opened by the next decode that has bytes to convert,
    // so a page that is never used costs nothing.
    void set(int number)
    {
        close();
        m_number = number;
    }
    QString decode(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return {};
        // Opened once and kept for later calls. A page that iconv does not know is remembered as
        // failed, and its bytes are read as Latin-1 from then on.
        if (m_cd == iconv_t(-1) && !m_failed) {
            const QByteArray name = "CP" + QByteArray::number(m_number);
            m_cd = iconv_open("UTF-8", name.constData());
            m_failed = m_cd == iconv_t(-1);
        }
        if (m_failed)
            return QString::fromLatin1(bytes);
        // Four output bytes for each input byte leave room for UTF-8 characters as well as for the
        // three-byte replacement written below.
        QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
        char *in = const_cast<char *>(bytes.constData());
        size_t inLeft = size_t(bytes.size());
        char *o = out.data();
        size_t outLeft = size_t(out.size());
        while (inLeft > 0) {
            // On a bad byte iconv stops there with the pointers already moved past what it
            // converted. One byte is stepped over, a replacement is written and the loop resumes:
            // "a", 0x81, "b" in CP1252 gives a, U+FFFD, b.
            if (iconv(m_cd, &in, &inLeft, &o, &outLeft) == size_t(-1)) {
                if (outLeft < 4)
                    break;
                // An undefined byte becomes a replacement character.
                ++in;
                --inLeft;
                const char replacement[] = "\xEF\xBF\xBD";
                std::memcpy(o, replacement, 3);
                o += 3;
                outLeft -= 3;
            }
        }
        // Puts the converter back into its initial state, since the same one serves the next call.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return QString::fromUtf8(out.constData(), qsizetype(o - out.constData()));
    }

private:
    void close()
    {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
        m_cd = iconv_t(-1);
        m_failed = false;
    }

    int m_number = 1252;
    iconv_t m_cd = iconv_t(-1);
    bool m_failed = false;
};

class Reader
{
public:
    Reader(QByteArrayView rtf, QTextDocument &document) : m_rtf(rtf), m_document(document), m_cursor(&document)
    {
        // The state beneath all groups. It is never popped, so state() is valid even for input
        // without braces.
        m_stack.emplace_back();
    }

    // Looks at one byte at a time and lets control return the position after whatever it consumed.
    // Pending text is flushed at each brace, because it must be written with the state of the
    // group it stood in.
    void run()
    {
        m_document.clear();
        m_cursor = QTextCursor(&m_document);
        qsizetype i = 0;
        const qsizetype n = m_rtf.size();
        while (i < n) {
            const char c = m_rtf[i];
            if (c == '{') {
                flush();
                if (int(m_stack.size()) < kMaxDepth) {
                    m_stack.push_back(m_stack.back());
                    m_groupStart.push_back(true);
                } else {
                    // Past the depth limit a brace is only counted, and the matching closing
                    // braces use up that count before a real group is closed. The nesting
                    // therefore stays balanced, though formatting set in there applies to the
                    // deepest real group.
                    ++m_flattened;
                }
                ++i;
            } else if (c == '}') {
                flush();
                if (m_flattened > 0) {
                    --m_flattened;
                } else if (m_stack.size() > 1) {
                    endGroup();
                    // The document has ended; WordPad writes a NUL after it.
                    if (m_stack.size() == 1)
                        break;
                }
                ++i;
            } else if (c == '\\') {
                i = control(i + 1);
            } else if (c == '\r' || c == '\n') {
                // Line breaks in the source only wrap it; paragraphs come from control words.
                ++i;
            } else {
                text(c);
                ++i;
            }
        }
        // Needed when the input ends before its groups are closed, as in a value that was cut off.
        flush();
    }

private:
    State &state() { return m_stack.back(); }

    // Completes what the group collected before its state is dropped, since the destination is
    // known only from that state. A font name that lacks its closing semicolon is kept this way.
    void endGroup()
    {
        if (state().destination == Destination::Picture)
            insertPicture();
        if (state().destination == Destination::FontTable && !m_fontName.isEmpty())
            finishFont();
        m_stack.pop_back();
        // This list has one entry fewer than the state stack, because the bottom state belongs to
        // no group.
        if (!m_groupStart.empty())
            m_groupStart.pop_back();
    }

    // Characters waiting to be written in the current format.
    void text(char c)
    {
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        switch (state().destination) {
        case Destination::Text:
            m_pending.append(c);
            break;
        case Destination::FontTable:
            if (c == ';')
                finishFont();
            else
                m_fontName.append(c);
            break;
        case Destination::ColorTable:
            // A semicolon ends an entry, and one without components is stored as an invalid colour
            // that stands for the default. In {\colortbl;\red255\green0\blue0;} entry 0 is thus
            // the default and entry 1 is red.
            if (c == ';') {
                m_colors.append(m_colorSet ? QColor(m_red, m_green, m_blue) : QColor());
                m_red = m_green = m_blue = 0;
                m_colorSet = false;
            }
            break;
        case Destination::Picture:
            // Keeps hex digits only, so blanks between them do not disturb the data.
            if (std::isxdigit(static_cast<unsigned char>(c)))
                m_pictureHex.append(c);
            break;
        case Destination::Skip:
            break;
        }
        markContent();
    }

    // Closes the window in which \* can still turn the group into an optional destination.
    void markContent()
    {
        if (!m_groupStart.empty())
            m_groupStart.back() = false;
    }

    // Bytes are decoded as a run, not singly, because a character may take two of them: \'82\'a0
    // in code page 932 is one kana. Callers must flush before they change the state or the code
    // page, or earlier text would take on the new one.
    void flush()
    {
        if (m_pending.isEmpty())
            return;
        write(m_codePage.decode(m_pending));
        m_pending.clear();
    }

    void write(const QString &s)
    {
        if (state().destination != Destination::Text || state().hidden || s.isEmpty())
            return;
        // Alignment belongs to the whole paragraph, so it is applied when text arrives and only if
        // it differs.
        QTextBlockFormat block = m_cursor.blockFormat();
        if (block.alignment() != state().alignment) {
            block.setAlignment(state().alignment);
            m_cursor.setBlockFormat(block);
        }
        m_cursor.insertText(s, state().chars);
    }

    // Stores the name under the number given by the last \f, so "\f0 Arial;" makes font 0 Arial.
    // The name is cleared even when it is not stored, to keep it out of the next entry.
    void finishFont()
    {
        QString name = QString::fromLatin1(m_fontName).trimmed();
        if (m_fontNumber >= 0 && !name.isEmpty())
            m_fonts.insert(m_fontNumber, name);
        m_fontName.clear();
    }

    // Only data announced as PNG or JPEG is decoded, and data that does not load is dropped. The
    // digits are cleared once taken, so an enclosing picture group that ends later does not insert
    // them again.
    void insertPicture()
    {
        if (!m_pictureKnown || m_pictureHex.isEmpty())
            return;
        const QImage image = QImage::fromData(QByteArray::fromHex(m_pictureHex));
        m_pictureHex.clear();
        if (image.isNull())
            return;
        // The running number gives each picture its own resource name; with a shared name, one
        // would replace another.
        const QUrl name(QStringLiteral("rtf-picture-%1").arg(++m_pictures));
        m_document.addResource(QTextDocument::ImageResource, name, image);
        QTextImageFormat format;
        format.setName(name.toString());
        format.setWidth(image.width());
        format.setHeight(image.height());
        // The picture belongs to the text around its group.
        if (m_stack.size() >= 2 && m_stack[m_stack.size() - 2].destination == Destination::Text && !state().hidden)
            m_cursor.insertImage(format);
    }

    // A control symbol standing for one character; it is a fallback character itself after \u.
    void symbol(QChar c)
    {
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        flush();
        write(QString(c));
    }

    // Reads a control word or symbol starting after the backslash; returns the next position.
    qsizetype control(qsizetype i)
    {
        const qsizetype n = m_rtf.size();
        if (i >= n)
            return i;
        const char c = m_rtf[i];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            switch (c) {
            case '\'': {
                // The byte joins the pending run undecoded, as it may be half of a character. The
                // position moves past the quote and two digits even if they are not valid hex, and
                // never beyond the end.
                if (i + 2 < n) {
                    const QByteArray hex = m_rtf.sliced(i + 1, 2).toByteArray();
                    bool ok = false;
                    const int byte = hex.toInt(&ok, 16);
                    if (ok && hex.size() == 2) {
                        if (m_skipChars > 0)
                            --m_skipChars;
                        else if (state().destination == Destination::Text)
                            m_pending.append(char(byte));
                        else if (state().destination == Destination::FontTable)
                            m_fontName.append(char(byte));
                    }
                }
                return qMin(n, i + 3);
            }
            case '\\':
            case '{':
            case '}':
                // An escaped brace or backslash goes the way of an ordinary character, so it obeys
                // the destination and counts as a fallback.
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
                // A backslash before a line break means the same as \par.
                flush();
                paragraph();
                return i + 1;
            default:
                return i + 1; // \- and others: nothing to show
            }
        }
        qsizetype j = i;
        while (j < n && std::isalpha(static_cast<unsigned char>(m_rtf[j])) && j - i < 32)
            ++j;
        const QByteArray word = m_rtf.sliced(i, j - i).toByteArray();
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
            // Stops adding digits once the limit is reached but still reads past them: 12345678901
            // is taken as 1234567890, and its last digit does not end up in the text.
            if (number < kMaxNumber)
                number = number * 10 + (m_rtf[j] - '0');
            ++j;
        }
        if (negative)
            number = -number;
        // One blank after a control word is its delimiter and not text. In "\fs24 Hi" the word is
        // fs, the number 24, and reading goes on at the H.
        if (j < n && m_rtf[j] == ' ')
            ++j;
        // Handled before word_ so that the raw bytes are jumped over inside skipped groups too; a
        // brace among them would upset the nesting. A missing or negative length counts as 0.
        if (word == "bin")
            return binary(j, hasNumber && number > 0 ? number : 0);
        word_(word, hasNumber, number);
        return j;
    }

    // \binN: N raw bytes follow that must not be read as RTF, whatever they hold.
    qsizetype binary(qsizetype i, long length)
    {
        m_ignorable = false;
        // A length greater than what is left is cut to the end of the input.
        const qsizetype end = qMin(m_rtf.size(), i + qsizetype(length));
        if (m_skipChars > 0)
            --m_skipChars; // the data counts as one fallback character
        else if (state().destination == Destination::Picture)
            m_pictureHex.append(m_rtf.sliced(i, end - i).toByteArray().toHex());
        markContent();
        return end;
    }

    void paragraph()
    {
        if (state().destination != Destination::Text || state().hidden)
            return;
        // The new paragraph starts with a fresh block format that takes only the alignment from
        // the state, while the character format carries over.
        m_cursor.insertBlock(QTextBlockFormat(), state().chars);
        QTextBlockFormat block;
        block.setAlignment(state().alignment);
        m_cursor.setBlockFormat(block);
    }

    void word_(const QByteArray &w, bool hasNumber, long n)
    {
        // Read before markContent at the end clears it: the \* mark applies only to the first word
        // of a group.
        const bool starting = !m_groupStart.empty() && m_groupStart.back();
        const bool ignorable = m_ignorable;
        m_ignorable = false;
        State &s = state();
        // A control word counts as one character after \u.
        if (m_skipChars > 0 && w != "u") {
            --m_skipChars;
            return;
        }
        // Nothing inside a skipped group can switch it back, not even a picture or table; only its
        // closing brace ends it.
        if (s.destination == Destination::Skip)
            return;
        // A toggle without a number, or with any number but 0, switches on: \b and \b1 start bold,
        // \b0 ends it.
        const bool on = !hasNumber || n != 0;

        if (w == "fonttbl") {
            flush();
            s.destination = Destination::FontTable;
        } else if (w == "colortbl") {
            flush();
            s.destination = Destination::ColorTable;
        } else if (w == "pict") {
            flush();
            s.destination = Destination::Picture;
            // Starts each picture afresh, so neither the format mark nor the digits of an earlier
            // one carry over.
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
            if (w == "f" && hasNumber)
                m_fontNumber = int(n);
        } else if (s.destination == Destination::ColorTable) {
            // Keeps components within 0 to 255, the range QColor accepts.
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

    // Applies the words that matter in plain text. Each branch that writes or changes the look
    // flushes first, so that earlier text keeps its place and its old format. A word that matches
    // nothing has no further effect.
    void formatWord(const QByteArray &w, bool hasNumber, long n, bool on)
    {
        State &s = state();
        if (w == "par" || w == "sect" || w == "page") {
            flush();
            paragraph();
        } else if (w == "line") {
            flush();
            write(QString(QChar::LineSeparator));
        } else if (w == "tab" || w == "cell" || w == "nestcell") {
            // Tables are not rebuilt: cells end in a tab and rows in a paragraph, which gives
            // tab-separated lines.
            flush();
            write(QStringLiteral("\t"));
        } else if (w == "row" || w == "nestrow") {
            flush();
            paragraph();
        } else if (w == "u" && hasNumber) {
            flush();
            // Numbers are signed 16-bit, so negative ones stand for the upper half: -3913 becomes
            // 61623. The skip count is set after the write, ready for the fallback that follows.
            write(QString(QChar(char16_t(n < 0 ? n + 65536 : n))));
            m_skipChars = s.unicodeSkip;
        } else if (w == "uc" && hasNumber) {
            s.unicodeSkip = int(qBound(0L, n, 10L));
        } else if (w == "ansicpg" && hasNumber) {
            // Bytes gathered so far belong to the old code page and must be decoded before it
            // changes.
            flush();
            m_codePage.set(int(n));
        } else if (w == "emdash" || w == "endash" || w == "bullet" || w == "lquote" || w == "rquote"
                   || w == "ldblquote" || w == "rdblquote") {
            flush();
            static const QMap<QByteArray, QChar> symbols = {
                {"emdash", QChar(0x2014)}, {"endash", QChar(0x2013)}, {"bullet", QChar(0x2022)},
                {"lquote", QChar(0x2018)}, {"rquote", QChar(0x2019)}, {"ldblquote", QChar(0x201C)},
                {"rdblquote", QChar(0x201D)}};
            write(QString(symbols.value(w)));
        } else {
            // The words below change how the following text looks, so what is pending is written
            // first. \fs counts half points: \fs24 gives 12 points, and the result is kept between
            // 1 and 1000.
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
                // A number missing from the font table leaves the current family in place.
                if (m_fonts.contains(int(n)))
                    s.chars.setFontFamilies({m_fonts.value(int(n))});
            } else if (w == "cf" && hasNumber) {
                // An index outside the table also yields an invalid colour, so a bad number falls
                // back to the default just as entry 0 usually does.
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
                // \plain resets the characters and leaves the alignment alone; \pard below does
                // the reverse.
                s.chars = QTextCharFormat();
                s.hidden = false;
            } else if (w == "pard") {
                s.alignment = Qt::AlignLeft;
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

    // A view, not a copy: the bytes must stay alive while run is working.
    QByteArrayView m_rtf;
    QTextDocument &m_document;
    QTextCursor m_cursor;
    std::vector<State> m_stack;
    std::vector<bool> m_groupStart; // whether the group has had no content yet
    int m_flattened = 0;
    bool m_ignorable = false;
    int m_skipChars = 0;
    // Text bytes of the current format, not decoded yet; flush empties it.
    QByteArray m_pending;
    CodePage m_codePage;
    QMap<int, QString> m_fonts;
    int m_fontNumber = -1;
    QByteArray m_fontName;
    // In the order of the colour table, since \cf and the background words refer to entries by
    // position.
    QList<QColor> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorSet = false;
    QByteArray m_pictureHex;
    bool m_pictureKnown = false;
    int m_pictures = 0;
};

} // namespace

// Replaces whatever the document held. The reading is finished on return, so the caller's buffer
// is needed only during the call.
void ReadRtf(QByteArrayView rtf, QTextDocument &document)
{
    Reader(rtf, document).run();
}
