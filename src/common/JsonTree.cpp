/*
 * Checks a UTF-8 JSON text and turns it into a flat list of nodes in document order, which hold
 * offsets into the kept source instead of copies of the values. JsonParser fills the nodes and the
 * child list in one pass, or leaves a message and an offset, from which parse() works out line and
 * column. Keys, values and the indented form are decoded from the source when asked for. These
 * readers scan without checking for the end in most places, so they need a successful parse()
 * first and an existing node.
 */
#include "common/JsonTree.h"

#include "common/Utf8.h"

#include <algorithm>
#include <climits>

namespace {
const QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// The four blanks JSON allows between tokens; isspace would also let form feed and vertical tab
// through.
bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at s, or -1.
int Hex4(const unsigned char *s)
{
    // Four readable bytes are the caller's duty, though reading stops at the first that is no
    // digit. "00E9" goes 0, 0, 14, 14 * 16 + 9 = 233.
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = HexValue(s[k]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

// Bytes of the well-formed UTF-8 character starting at s[i] (a byte >= 0x80),
// or 0: overlong forms, surrogates and stray continuation bytes are refused.
int Utf8Length(const unsigned char *s, qsizetype n, qsizetype i)
{
    std::size_t at = std::size_t(i);
    const char32_t c = NextUtf8Char(s, std::size_t(n), at);
    const int length = int(at - std::size_t(i));
    // The decoder reads a bad byte as U+FFFD of one byte; a real U+FFFD has three.
    return c == kReplacementChar && length == 1 ? 0 : length;
}

bool IsHighSurrogate(int u)
{
    return u >= 0xD800 && u < 0xDC00;
}

bool IsLowSurrogate(int u)
{
    return u >= 0xDC00 && u < 0xE000;
}

// Walks the content of the valid string whose opening quote is at s[quote]:
// run(from, to) for each stretch without escapes, escape(codePoint, lone) for
// each escape, a surrogate pair of \u escapes making one code point and a
// surrogate without its partner coming alone. Stops when a call returns false.
template<typename Run, typename Escape>
void WalkString(const unsigned char *s, qsizetype quote, Run run, Escape escape)
{
    // No end check is needed in this loop: scanString() has already found the closing quote and
    // complete escapes.
    qsizetype i = quote + 1;
    for (;;) {
        qsizetype from = i;
        while (s[i] != '"' && s[i] != '\\')
            ++i;
        if (i > from && !run(from, i))
            return;
        if (s[i] == '"')
            return;
        const unsigned char e = s[i + 1];
        // For a quote, a backslash or a slash the escaped byte is itself the result, so the switch
        // leaves it alone.
        char32_t c = e;
        bool lone = false;
        i += 2;
        switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
            const int u = Hex4(s + i);
            i += 4;
            c = char32_t(u);
            if (IsHighSurrogate(u) && s[i] == '\\' && s[i + 1] == 'u' && IsLowSurrogate(Hex4(s + i + 2))) {
                c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(Hex4(s + i + 2)) - 0xDC00);
                i += 6;
            } else {
                // A high surrogate before some other escape counts as lone; that escape is left
                // for the next round.
                lone = IsHighSurrogate(u) || IsLowSurrogate(u);
            }
            break;
        }
        default: break; // " \ /
        }
        if (!escape(c, lone))
            return;
    }
}

QString CodePointName(unsigned c)
{
    return QStringLiteral("U+") + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QString ByteName(unsigned char c)
{
    return QStringLiteral("byte 0x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// Digits and the underscore belong to a word so that "true1" is refused as one word, not read as
// true with something behind it.
bool IsWordChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}
} // namespace

// One pass over the text with an explicit stack of open containers. Each
// container's children are gathered on a shared list while it is open and
// moved side by side into the tree when it closes.
class JsonParser
{
public:
    explicit JsonParser(JsonTree &tree)
        : m_tree(tree), s(reinterpret_cast<const unsigned char *>(tree.m_source.constData())), n(tree.m_source.size())
    {
    }

    // A state machine in place of recursion, so nesting uses m_open and not the call stack. Every
    // failing path has gone through fail(), which sets the error.
    bool run()
    {
        // Nodes keep offsets in 32 bits with kNoKey set apart for "no key", so every offset must
        // stay below it.
        if (n >= qsizetype(JsonTree::kNoKey))
            return fail(QStringLiteral("The text is too long to show as JSON (4 GiB or more)"), 0);
        if (QByteArrayView(m_tree.m_source).startsWith(kByteOrderMark))
            pos = kByteOrderMark.size();
        // Room for the values of a typical document: what is not used is
        // never touched, so costs no memory, and growing by copies is slow.
        nodes().reserve(size_t(n / 8 + 1));
        // FirstValue and FirstKey hold only right after an opening bracket, where a closing one
        // may follow at once. After a comma the state is Value or Key, which is why "[1,]" is
        // refused.
        enum class Expect { Value, FirstValue, FirstKey, Key, After } expect = Expect::Value;
        // Offset of the opening quote of the member name that waits for its value; -1 for array
        // elements and the outermost value.
        qsizetype key = -1;
        for (;;) {
            while (pos < n && IsBlank(s[pos]))
                ++pos;
            if (pos == n && expect == Expect::After && m_open.empty())
                return true;
            // At the end of the text c is 0, which no state accepts, so an unfinished document
            // ends in the error of whatever was expected next.
            const unsigned char c = pos < n ? s[pos] : 0;
            switch (expect) {
            case Expect::FirstKey:
                if (c == '}') {
                    close();
                    expect = Expect::After;
                    continue;
                }
                [[fallthrough]];
            case Expect::Key:
                if (c != '"')
                    return fail(expect == Expect::FirstKey ? QStringLiteral("Expected a member name in double quotes or '}'")
                                                           : QStringLiteral("Expected a member name in double quotes after ','"));
                key = pos;
                if (!scanString())
                    return false;
                while (pos < n && IsBlank(s[pos]))
                    ++pos;
                if (pos == n || s[pos] != ':')
                    return fail(QStringLiteral("Expected ':' after the member name"));
                ++pos;
                expect = Expect::Value;
                continue;
            case Expect::FirstValue:
                if (c == ']') {
                    close();
                    expect = Expect::After;
                    continue;
                }
                [[fallthrough]];
            case Expect::Value:
                if (!value(key))
                    return false;
                key = -1;
                // c was read before value() moved pos, so it is still the first byte of the value
                // just taken.
                expect = c == '{' ? Expect::FirstKey : c == '[' ? Expect::FirstValue : Expect::After;
                continue;
            case Expect::After: {
                if (m_open.empty())
                    return fail(QStringLiteral("Unexpected text after the JSON value; only blanks may follow it"));
                const bool object = s[nodes()[size_t(m_open.back().node)].begin] == '{';
                if (c == ',') {
                    ++pos;
                    expect = object ? Expect::Key : Expect::Value;
                } else if (c == (object ? '}' : ']')) {
                    // The state stays After: the closed container is itself a finished value of
                    // the one around it.
                    close();
                } else {
                    return fail(object ? QStringLiteral("Expected ',' or '}' after an object member")
                                       : QStringLiteral("Expected ',' or ']' after an array element"));
                }
                continue;
            }
            }
        }
    }

private:
    struct Open
    {
        int node;
        size_t pending; // where its children start on m_pending
    };

    std::vector<JsonTree::Node> &nodes() { return m_tree.m_nodes; }

    // Takes a whole scalar, but only the opening bracket of a container; run() brings its children
    // here one by one. The node is added after the scan, so a bad scalar leaves none.
    bool value(qsizetype key)
    {
        const qsizetype begin = pos;
        const unsigned char c = pos < n ? s[pos] : 0;
        const bool container = c == '{' || c == '[';
        if (container) {
            // Tested before pos moves, so the error points at the bracket that goes one level too
            // deep.
            if (m_open.size() == size_t(JsonTree::kMaxDepth))
                return fail(QStringLiteral("Objects and arrays nested deeper than %1 levels").arg(JsonTree::kMaxDepth));
            ++pos;
        } else if (c == '"') {
            if (!scanString())
                return false;
        } else if (c == '-' || IsDigit(c)) {
            if (!scanNumber())
                return false;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            while (pos < n && IsWordChar(s[pos]))
                ++pos;
            const QByteArrayView word(s + begin, pos - begin);
            // The comparison is exact, so "True" or "NULL" is refused. The message quotes at most
            // 20 characters of the word.
            if (word != "true" && word != "false" && word != "null")
                return fail(QStringLiteral("'%1' is not a JSON value").arg(QString::fromLatin1(word.first(std::min<qsizetype>(word.size(), 20)))), begin);
        } else if (c == ']' && !m_open.empty() && s[nodes()[size_t(m_open.back().node)].begin] == '[') {
            // Only a comma leads here: run() handles the bracket of an empty array itself, and
            // after a member name the open container is an object.
            return fail(QStringLiteral("Expected a value after ','"));
        } else {
            return fail(QStringLiteral("Expected a value (object, array, string, number, true, false or null)"), begin);
        }
        // Node indexes are int, so the count must not pass INT_MAX.
        if (nodes().size() == size_t(INT_MAX))
            return fail(QStringLiteral("Too many values to show"), begin);
        const int index = int(nodes().size());
        const int parent = m_open.empty() ? -1 : m_open.back().node;
        // The place among its siblings. This works because close() has already taken the children
        // of finished inner containers off m_pending.
        const int row = m_open.empty() ? 0 : int(m_pending.size() - m_open.back().pending);
        nodes().push_back({quint32(begin), key < 0 ? JsonTree::kNoKey : quint32(key), parent, row, 0, 0});
        if (parent >= 0)
            m_pending.push_back(index);
        // Must follow the push above: the container is its parent's child, and its own children
        // start behind it.
        if (container)
            m_open.push_back({index, m_pending.size()});
        return true;
    }

    // Needs an open container and pos on its closing bracket. In [1,[2,3],4] the nodes are
    // numbered 0 to 5 in reading order. Closing the inner array moves 3, 4 to m_children and
    // leaves 1, 2 pending; closing the outer one adds 1, 2, 5, so its first is 2 and its count 3.
    void close()
    {
        ++pos;
        const Open open = m_open.back();
        m_open.pop_back();
        JsonTree::Node &node = nodes()[size_t(open.node)];
        node.first = int(m_tree.m_children.size());
        node.count = int(m_pending.size() - open.pending);
        m_tree.m_children.insert(m_tree.m_children.end(), m_pending.begin() + qsizetype(open.pending), m_pending.end());
        m_pending.resize(open.pending);
    }

    // Starts on the opening quote and ends behind the closing one. It only checks and decodes
    // nothing; WalkString() and sourceText() rely on what it has let through.
    bool scanString()
    {
        const qsizetype quote = pos++;
        for (;;) {
            while (pos < n && s[pos] >= 0x20 && s[pos] < 0x80 && s[pos] != '"' && s[pos] != '\\')
                ++pos;
            // The error points at the opening quote, as the end of the text would not show which
            // string was left open.
            if (pos == n)
                return fail(QStringLiteral("Unterminated string: it has no closing quote"), quote);
            const unsigned char c = s[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            if (c == '\\') {
                if (pos + 1 == n)
                    return fail(QStringLiteral("Unterminated string: it has no closing quote"), quote);
                const unsigned char e = s[pos + 1];
                if (e == 'u') {
                    // The whole escape takes six bytes, and the length is tested first so that
                    // Hex4() stays inside the text. Surrogates without a partner pass here and are
                    // dealt with on decoding.
                    if (n - pos < 6 || Hex4(s + pos + 2) < 0)
                        return fail(QStringLiteral("Expected four hexadecimal digits after '\\u'"));
                    pos += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    pos += 2;
                } else {
                    return fail(QStringLiteral("Invalid escape: '\\' followed by %1 in a string").arg(describe(pos + 1)));
                }
                continue;
            }
            if (c < 0x20)
                return fail(QStringLiteral("Unescaped control character %1 in a string").arg(CodePointName(c)));
            const int length = Utf8Length(s, n, pos);
            // The message can stay empty: fail() makes the same test on this byte and puts in its
            // own text.
            if (length == 0)
                return fail(QString());
            pos += length;
        }
    }

    // Follows the JSON grammar, so "-0.5e+3" passes while "01", "1." and "1e" fail. What comes
    // behind the number is left to run().
    bool scanNumber()
    {
        if (s[pos] == '-')
            ++pos;
        // Can fail only after a minus sign, since value() comes here on a minus or a digit.
        if (pos == n || !IsDigit(s[pos]))
            return fail(QStringLiteral("Expected a digit after '-'"));
        if (s[pos] == '0') {
            if (pos + 1 < n && IsDigit(s[pos + 1]))
                return fail(QStringLiteral("A number cannot start with 0 followed by more digits"));
            ++pos;
        }
        while (pos < n && IsDigit(s[pos]))
            ++pos;
        if (pos < n && s[pos] == '.') {
            ++pos;
            if (pos == n || !IsDigit(s[pos]))
                return fail(QStringLiteral("Expected a digit after the decimal point"));
            while (pos < n && IsDigit(s[pos]))
                ++pos;
        }
        if (pos < n && (s[pos] == 'e' || s[pos] == 'E')) {
            ++pos;
            if (pos < n && (s[pos] == '+' || s[pos] == '-'))
                ++pos;
            if (pos == n || !IsDigit(s[pos]))
                return fail(QStringLiteral("Expected a digit in the exponent"));
            while (pos < n && IsDigit(s[pos]))
                ++pos;
        }
        return true;
    }

    // Names one character for a message: 'x' for a visible one, U+0020 for a blank, the byte value
    // where the bytes are no UTF-8. The index must lie inside the text.
    QString describe(qsizetype i) const
    {
        if (s[i] >= 0x80 && Utf8Length(s, n, i) == 0)
            return ByteName(s[i]);
        if (s[i] > 0x20 && s[i] < 0x7F)
            return QStringLiteral("'%1'").arg(QChar(s[i]));
        if (s[i] < 0x80)
            return CodePointName(s[i]);
        return QStringLiteral("'%1'").arg(QString::fromUtf8(reinterpret_cast<const char *>(s + i), Utf8Length(s, n, i)));
    }

    // Records the failure at `at` (where the parser stands by default). A byte
    // that is no UTF-8 there says so, whatever was expected; at the end of the
    // text the message says that the text ends.
    bool fail(QString message, qsizetype at = -1)
    {
        if (at < 0)
            at = pos;
        if (at < n && s[at] >= 0x80 && Utf8Length(s, n, at) == 0)
            message = QStringLiteral("Invalid UTF-8: ") + ByteName(s[at]);
        else if (at == n)
            message += QStringLiteral(", but the text ends");
        m_tree.m_error.message = message;
        m_tree.m_error.offset = at;
        // The constant false lets callers report and leave in one statement.
        return false;
    }

    JsonTree &m_tree;
    const unsigned char *s;
    const qsizetype n;
    qsizetype pos = 0;
    std::vector<Open> m_open;
    // Children of all open containers as node indexes, those of the innermost at the end.
    std::vector<int> m_pending;
};

// Replaces whatever was parsed before. The source is kept after a failure too, while the tree is
// left empty.
bool JsonTree::parse(const QByteArray &utf8)
{
    clear();
    m_source = utf8;
    m_valid = JsonParser(*this).run();
    if (m_valid)
        return true;
    // Containers still open at the failure have no child range yet, so the partial tree must not
    // be read.
    m_nodes = {};
    m_children = {};
    // Line and column are counted only now: the valid text before the failure
    // is read once more, which costs nothing on the way to a valid document.
    const auto *s = reinterpret_cast<const unsigned char *>(m_source.constData());
    const qsizetype end = m_error.offset;
    // A byte order mark takes no column, though the error's offset does count its three bytes.
    qsizetype lineStart = QByteArrayView(m_source).startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    int line = 1;
    for (qsizetype i = lineStart; i < end; ++i) {
        // A carriage return before a line feed is passed over and the line feed counted, so CR LF
        // makes one line break and a lone CR also makes one.
        if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == m_source.size() || s[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    int column = 1;
    // Counts characters, not bytes, by leaving out continuation bytes. In {"é" 1} the missing
    // colon is noticed at offset 6, with five characters before it, so the column is 6.
    for (qsizetype i = lineStart; i < end; ++i)
        column += (s[i] & 0xC0) != 0x80;
    m_error.line = line;
    m_error.column = column;
    return false;
}

void JsonTree::clear()
{
    m_source.clear();
    m_nodes = {};
    m_children = {};
    m_valid = false;
    m_error = {};
}

QString JsonTree::errorText() const
{
    if (m_valid || m_error.offset < 0)
        return {};
    return QStringLiteral("%1 at line %2, column %3").arg(m_error.message).arg(m_error.line).arg(m_error.column);
}

// maxChars counts UTF-16 units, and a negative value means no limit. cut may be null; otherwise it
// tells whether text was left out.
QString JsonTree::decodeString(qsizetype quote, qsizetype maxChars, bool *cut) const
{
    const auto *s = reinterpret_cast<const unsigned char *>(m_source.constData());
    QString out;
    bool left = false;
    // True once past maxChars: the text is cut back to it, never inside a pair.
    auto full = [&] {
        // Text of exactly maxChars units is not cut, so one unit more has to be decoded before a
        // cut is known. With a limit of 3, "abcd" becomes "abc".
        if (maxChars < 0 || out.size() <= maxChars)
            return false;
        qsizetype keep = maxChars;
        // The low half would fall behind the cut, so the high half goes too and the result is one
        // unit shorter.
        if (keep > 0 && out.at(keep - 1).isHighSurrogate())
            --keep;
        out.truncate(keep);
        left = true;
        return true;
    };
    WalkString(
        s, quote,
        [&](qsizetype from, qsizetype to) {
            qsizetype take = to - from;
            if (maxChars >= 0) {
                // Three bytes make at least one UTF-16 unit: decode only what can be kept.
                take = std::min(take, (maxChars - out.size() + 1) * 3 + 4);
                // Steps back to the start of a character so that none is decoded in part. That
                // takes at most three bytes, which the 4 above makes up for: a shortened stretch
                // still exceeds maxChars, and full() ends the walk.
                while (from + take < to && (s[from + take] & 0xC0) == 0x80)
                    --take;
            }
            out += QString::fromUtf8(reinterpret_cast<const char *>(s + from), take);
            return !full();
        },
        [&](char32_t c, bool lone) {
            // A surrogate alone would make the QString invalid UTF-16, so the replacement
            // character stands in for it.
            if (lone)
                c = kReplacementChar;
            if (QChar::requiresSurrogates(c)) {
                out += QChar(QChar::highSurrogate(c));
                out += QChar(QChar::lowSurrogate(c));
            } else {
                out += QChar(char16_t(c));
            }
            return !full();
        });
    if (cut)
        *cut = left;
    return out;
}

// An empty result means no key or a key that is the empty string.
QString JsonTree::key(int node, qsizetype maxChars, bool *cut) const
{
    const quint32 at = m_nodes[size_t(node)].key;
    if (at == kNoKey) {
        if (cut)
            *cut = false;
        return {};
    }
    return decodeString(at, maxChars, cut);
}

// Numbers come back as spelled in the source, so 1.50 keeps its zero and long ones lose no digits.
// maxChars limits strings only.
QString JsonTree::text(int node, qsizetype maxChars, bool *cut) const
{
    if (cut)
        *cut = false;
    switch (kind(node)) {
    case Kind::Object:
    case Kind::Array: return {};
    case Kind::String: return decodeString(offset(node), maxChars, cut);
    default: return QString::fromLatin1(sourceText(node));
    }
}

// Nodes store no end, so it is found again from the first byte. The view points into m_source and
// is good only until the next parse() or clear().
QByteArrayView JsonTree::sourceText(int node) const
{
    const auto *s = reinterpret_cast<const unsigned char *>(m_source.constData());
    const qsizetype begin = offset(node);
    qsizetype end = begin;
    switch (kind(node)) {
    case Kind::Object:
    case Kind::Array: return {};
    case Kind::String:
        // The byte after a backslash is skipped so that an escaped quote does not end the string:
        // "a\"b" gives six bytes.
        for (++end; s[end] != '"'; ++end)
            end += s[end] == '\\';
        ++end;
        break;
    case Kind::Number:
        // This loose set is enough because the number was checked and only a blank, a comma, a
        // closing bracket or the end can follow. The size test is for a number that ends the text.
        while (end < m_source.size() && (IsDigit(s[end]) || s[end] == '-' || s[end] == '+' || s[end] == '.' || s[end] == 'e' || s[end] == 'E'))
            ++end;
        break;
    case Kind::True:
    case Kind::Null: end += 4; break;
    case Kind::False: end += 5; break;
    }
    return QByteArrayView(m_source).sliced(begin, end - begin);
}

void JsonTree::appendPrettyString(QByteArray &out, qsizetype quote) const
{
    const auto *s = reinterpret_cast<const unsigned char *>(m_source.constData());
    out += '"';
    WalkString(
        s, quote,
        [&](qsizetype from, qsizetype to) {
            out.append(reinterpret_cast<const char *>(s + from), to - from);
            return true;
        },
        [&](char32_t c, bool lone) {
            // Only what a JSON string cannot hold as it is stays escaped.
            static const char kHex[] = "0123456789abcdef";
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || lone) { // a lone surrogate has no UTF-8 form
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4)
                        out += kHex[(c >> shift) & 0xF];
                } else {
                    AppendUtf8(out, c);
                }
            }
            return true;
        });
    out += '"';
}

// A negative limit means none. The limit is tested after a value is complete, so the result can
// run past it, and when cut it is not closed JSON.
QByteArray JsonTree::pretty(qsizetype limit, bool *cut) const
{
    QByteArray out;
    bool stopped = false;
    // Values come in document order, so one pass with the open containers
    // (and how many of their children are still to come) writes the text.
    struct Open
    {
        int node;
        int left;
    };
    std::vector<Open> open;
    auto indent = [&] { out.append(qsizetype(open.size()) * 2, ' '); };
    for (int node = 0; node < size(); ++node) {
        if (!open.empty()) {
            Open &parent = open.back();
            // No child written yet means this is the first, which follows the bracket without a
            // comma.
            out += parent.left == childCount(parent.node) ? "\n" : ",\n";
            --parent.left;
            indent();
            if (hasKey(node)) {
                appendPrettyString(out, m_nodes[size_t(node)].key);
                out += ": ";
            }
        }
        const Kind k = kind(node);
        if (k == Kind::String)
            appendPrettyString(out, offset(node));
        else if (!isContainer(node))
            out += sourceText(node);
        else if (childCount(node) == 0)
            out += k == Kind::Object ? "{}" : "[]";
        else {
            out += k == Kind::Object ? '{' : '[';
            open.push_back({node, childCount(node)});
            // Skips the closing loop and the limit test, as the children of this container come
            // next.
            continue;
        }
        // One value can end several containers: in [[1]] the 1 closes both.
        while (!open.empty() && open.back().left == 0) {
            const bool object = kind(open.back().node) == Kind::Object;
            // Popped before indenting, so the closing bracket lines up with the line that opened
            // the container.
            open.pop_back();
            out += '\n';
            indent();
            out += object ? '}' : ']';
        }
        if (limit >= 0 && out.size() > limit) {
            // Past the limit on the last node nothing is missing, so that does not count as cut.
            stopped = node + 1 < size();
            break;
        }
    }
    if (cut)
        *cut = stopped;
    return out;
}

// The first byte alone decides, which holds only for checked text: what is left for the default is
// a minus or a digit.
JsonTree::Kind JsonTree::kind(int node) const
{
    switch (m_source[m_nodes[size_t(node)].begin]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case 'n': return Kind::Null;
    default: return Kind::Number;
    }
}

QString JsonTree::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Object: return QStringLiteral("object");
    case Kind::Array: return QStringLiteral("array");
    case Kind::String: return QStringLiteral("string");
    case Kind::Number: return QStringLiteral("number");
    case Kind::True:
    case Kind::False: return QStringLiteral("boolean");
    case Kind::Null: return QStringLiteral("null");
    }
    return {};
}

// A cheap guess from the first byte that is not blank, without parsing: "[abc" passes, while a
// bare number or string, though valid JSON, does not. Empty text gives false.
bool JsonTree::looksLikeJson(QByteArrayView utf8)
{
    if (utf8.startsWith(kByteOrderMark))
        utf8 = utf8.sliced(kByteOrderMark.size());
    for (const char c : utf8) {
        if (!IsBlank(uchar(c)))
            return c == '{' || c == '[';
    }
    return false;
}
