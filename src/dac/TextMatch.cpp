/*
 * Folds text into strings of character classes, so that a plain byte search finds a needle as a
 * collation would compare it. A caller notes its texts with see(), has learn() fetch the weights
 * from the server, and then folds; text folded before its characters were learned can carry other
 * classes and be missed. FoldedColumn keeps a field's folded values in one buffer, and no class
 * writes the zero byte between them, so a match never crosses two values. Both match() forms only
 * set flags in keep, so the results of several searches add up.
 */
#include "dac/TextMatch.h"

#include "common/Errors.h"
#include "common/Utf8.h"
#include "dac/CollationKeys.h"
#include "dac/Session.h"

#include <QChar>


#include <algorithm>
#include <limits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dac {

namespace {

// Characters per statement: keeps each well below the smallest packet limit.
constexpr std::size_t kPerStatement = 2000;
// Characters the server could not tell a class of match only themselves.
constexpr std::uint32_t kUnknownBase = 0x200000;

// A class written as UTF-8 writes a code point, with a fifth form for the
// classes past them; never a zero byte, as classes start at 1.
inline void appendClass(std::string &out, std::uint32_t c)
{
    // Class 0xE9 becomes C3 A9. The fifth form starts with F8, which UTF-8 itself never uses:
    // class 0x200041 becomes F8 88 80 81 81.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        const char b[] = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        out.append(b, 2);
    } else if (c < 0x10000) {
        const char b[] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        out.append(b, 3);
    } else if (c < 0x200000) {
        const char b[] = {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                          char(0x80 | (c & 0x3F))};
        out.append(b, 4);
    } else {
        const char b[] = {char(0xF8 | ((c >> 24) & 0x03)), char(0x80 | ((c >> 18) & 0x3F)),
                          char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        out.append(b, 5);
    }
}

// The first place `needle` (not empty) occurs in `text`, or nullptr. Sixteen
// places at a time are tried by their first and last byte together, which few
// places pass, so most of the text is read once at memory speed; glibc's memmem
// reads short needles a byte pair at a time.
const char *findNeedle(const char *text, std::size_t size, const std::string &needle)
{
    const std::size_t n = needle.size();
    if (n > size)
        return nullptr;
#if defined(__SSE2__)
    if (n >= 2) {
        const __m128i first = _mm_set1_epi8(needle.front());
        const __m128i last = _mm_set1_epi8(needle.back());
        std::size_t i = 0;
        // The second load reads up to text + i + n + 14, and the bound keeps that inside the text:
        // with n = 3 and size = 20, i = 0 is tried and i = 16 is not.
        for (; i + n - 1 + 16 <= size; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + n - 1));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const std::size_t at = i + std::size_t(__builtin_ctz(mask));
                // The outer bytes already match, so n - 2 are left; for n = 2 memcmp compares
                // nothing and returns 0.
                if (std::memcmp(text + at + 1, needle.data() + 1, n - 2) == 0)
                    return text + at;
                mask &= mask - 1;
            }
        }
        // The tail, shorter than one step.
        const void *rest = memmem(text + i, size - i, needle.data(), n);
        return static_cast<const char *>(rest);
    }
#endif
    return static_cast<const char *>(memmem(text, size, needle.data(), n));
}

} // namespace

// Only the Collation rule needs tables and a server. The other rules leave m_pending empty, so
// learn() returns true for them even without a session.
TextFolder::TextFolder(Rule rule, QByteArray charset, QByteArray collation)
    : m_rule(rule), m_charset(std::move(charset)), m_collation(std::move(collation))
{
    if (m_rule != Rule::Collation)
        return;
    m_pageOf.assign(kCodePoints / 256, -1);
    m_noted.assign(kCodePoints / 64, 0);
    // ASCII first: its classes come out smallest, one byte each in the folded text.
    for (char32_t c = 0; c < 0x80; ++c) {
        // see() skips ASCII bytes and relies on all 128 being queued here, so a Collation folder
        // has something to learn before its first text.
        m_noted[c >> 6] |= std::uint64_t(1) << (c & 63);
        m_pending.push_back(c);
    }
}

std::uint32_t TextFolder::classOf(char32_t c) const
{
    if (c < 0x80)
        return m_ascii[c];
    const std::int32_t page = m_pageOf[c >> 8];
    return page < 0 ? 0 : m_pages[std::size_t(page) * 256 + (c & 255)];
}

void TextFolder::setClass(char32_t c, std::uint32_t cls)
{
    if (c < 0x80) {
        m_ascii[c] = cls;
        return;
    }
    // A page is added when the first of its 256 characters gets a class. U+0416 lies in block 4,
    // at place 0x16 of its page.
    std::int32_t &page = m_pageOf[c >> 8];
    if (page < 0) {
        page = std::int32_t(m_pages.size() / 256);
        m_pages.resize(m_pages.size() + 256, 0);
    }
    m_pages[std::size_t(page) * 256 + (c & 255)] = cls;
}

std::uint32_t TextFolder::intern(const QByteArray &weight)
{
    if (weight.isEmpty())
        return kIgnored;
    // Numbers count from 1 in the order weights are first met, since 0 means not known. A weight
    // already in the map keeps its number and the new one is dropped.
    const auto [it, added] = m_classOfWeight.try_emplace(weight.toStdString(),
                                                         std::uint32_t(m_classOfWeight.size() + 1));
    return it->second;
}

void TextFolder::see(QByteArrayView utf8)
{
    if (m_rule != Rule::Collation)
        return;
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    const std::size_t n = std::size_t(utf8.size());
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = NextUtf8Char(s, n, i);
        // The bit is set when a character is noted, not when its class arrives, so it is queued
        // once, and not again after a failed learn().
        std::uint64_t &bits = m_noted[c >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (c & 63);
        if (!(bits & bit)) {
            bits |= bit;
            m_pending.push_back(c);
        }
    }
}

bool TextFolder::learn(Session *s)
{
    if (m_pending.empty())
        return true;
    std::vector<char32_t> chars;
    // This empties m_pending whatever the outcome, so hasUnknown() turns false: each exit below
    // must have given every character taken a class.
    chars.swap(m_pending);
    std::sort(chars.begin(), chars.end());
    auto unknown = [&](std::size_t from) {
        for (std::size_t k = from; k < chars.size(); ++k)
            setClass(chars[k], kUnknownBase + chars[k]);
    };
    // Both names go into the SQL unquoted, so one that is not a plain name ends here, before a
    // statement is built.
    if (!s || !IsPlainSqlName(m_charset) || !IsPlainSqlName(m_collation)) {
        unknown(0);
        return false;
    }
    // A character the column's character set cannot hold turns into '?' there:
    // it must not then match the question marks the values hold.
    const bool narrow = m_charset != "utf8mb4";
    for (std::size_t from = 0; from < chars.size(); from += kPerStatement) {
        const std::size_t to = std::min(chars.size(), from + kPerStatement);
        QByteArray sql = "SELECT 1";
        for (std::size_t k = from; k < to; ++k) {
            QByteArray utf8;
            AppendUtf8(utf8, chars[k]);
            const QByteArray literal = "_utf8mb4 x'" + utf8.toHex() + '\'';
            const QByteArray text = narrow ? "CONVERT(" + literal + " USING " + m_charset + ')' : literal;
            sql += ", WEIGHT_STRING(" + text + " COLLATE " + m_collation + ')';
            // Converted there and back, a character the set lacks no longer equals itself, and
            // this column is not 1.
            if (narrow)
                sql += ", CONVERT(" + text + " USING utf8mb4) = " + literal + " COLLATE utf8mb4_bin";
        }
        std::vector<std::vector<std::optional<QByteArray>>> rows;
        try {
            rows = s->select(sql);
        } catch (const DatabaseError &) {
            rows.clear();
        }
        const std::size_t per = narrow ? 2 : 1;
        // 2000 characters in a narrow set need 1 + 2000 * 2 = 4001 columns. Batches already
        // answered keep their classes; this one and those after it get classes of their own.
        if (rows.size() != 1 || rows[0].size() != 1 + (to - from) * per) {
            unknown(from);
            return false;
        }
        for (std::size_t k = from; k < to; ++k) {
            const auto &weight = rows[0][1 + (k - from) * per];
            const bool held = !narrow || rows[0][2 + (k - from) * per].value_or("0") == "1";
            // A NULL weight counts as unknown, while an empty one goes to intern() and makes the
            // character ignored.
            setClass(chars[k], weight && held ? intern(*weight) : kUnknownBase + chars[k]);
        }
    }
    return true;
}

void TextFolder::fold(QByteArrayView utf8, std::string &out) const
{
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    const std::size_t n = std::size_t(utf8.size());
    switch (m_rule) {
    case Rule::Exact:
    case Rule::IgnoreCase: {
        const bool fold = m_rule == Rule::IgnoreCase;
        for (std::size_t i = 0; i < n;) {
            // Numbers and dates are ASCII: a byte each, without a call per character.
            if (s[i] < 0x7F) {
                // One is added so that a NUL writes no zero byte: 'A' gives 0x42, or 0x62 when
                // case is ignored. Byte 0x7F takes the path below, because its class, 0x80, needs
                // two bytes.
                const unsigned char c = fold && s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i];
                out += char(c + 1);
                ++i;
                continue;
            }
            char32_t c = NextUtf8Char(s, n, i);
            if (fold)
                c = QChar::toCaseFolded(c);
            appendClass(out, std::uint32_t(c) + 1);
        }
        break;
    }
    case Rule::Collation:
        for (std::size_t i = 0; i < n;) {
            const char32_t c = s[i] < 0x80 ? char32_t(s[i++]) : NextUtf8Char(s, n, i);
            std::uint32_t cls = classOf(c);
            // A text of ignored characters alone folds to nothing; as a needle it then matches
            // every row that has a value.
            if (cls == kIgnored)
                continue;
            appendClass(out, cls ? cls : kUnknownBase + c);
        }
        break;
    }
}

void FoldedColumn::reserve(std::size_t values, std::size_t bytes, std::size_t)
{
    m_owner.reserve(m_owner.size() + values);
    m_replaced.reserve(m_replaced.size() + values);
    m_anchor.reserve(m_anchor.size() + values / kAnchorEvery + 1);
    // The extra byte per value is its zero byte. The size is an estimate, as folding can lengthen
    // text: a two-byte é of unknown class takes five bytes.
    m_text.reserve(m_text.size() + bytes + values);
}

void FoldedColumn::squeeze()
{
    m_owner.shrink_to_fit();
    m_anchor.shrink_to_fit();
    // A folded text seldom runs far past its reserve; copying it back would double it for a moment.
    if (m_text.capacity() > m_text.size() + m_text.size() / 4)
        m_text.shrink_to_fit();
}

std::size_t FoldedColumn::heldBytes() const
{
    return m_text.capacity() + m_owner.capacity() * sizeof(RowId) + m_replaced.capacity() / 8
           + m_anchor.capacity() * sizeof(std::size_t) + m_later.size() * 2 * sizeof(void *) * 2;
}

std::optional<std::size_t> FoldedColumn::valueOf(RowId row) const
{
    // m_later goes first, because a row found both there and in the ordered part has its newest
    // value in m_later.
    if (!m_later.empty())
        if (const auto it = m_later.find(row); it != m_later.end())
            return it->second;
    const auto end = m_owner.begin() + std::ptrdiff_t(m_inOrder);
    const auto it = std::lower_bound(m_owner.begin(), end, row);
    if (it == end || *it != row)
        return std::nullopt;
    const std::size_t value = std::size_t(it - m_owner.begin());
    return m_replaced[value] ? std::nullopt : std::optional(value);
}

std::size_t FoldedColumn::startOf(std::size_t value) const
{
    // Value 37 starts from anchor 2, where value 32 begins, and passes 5 zero bytes. memchr finds
    // each of them as long as value is below m_owner.size().
    std::size_t at = m_anchor[value / kAnchorEvery];
    for (std::size_t k = value % kAnchorEvery; k > 0; --k)
        at = std::size_t(static_cast<const char *>(std::memchr(m_text.data() + at, '\0', m_text.size() - at))
                         - m_text.data())
             + 1;
    return at;
}

// With rows 3, 7, 5, 9 the first two extend the ordered part; 5 goes to m_later, and so does 9,
// since the ordered part stops growing once m_later is in use.
void FoldedColumn::add(RowId row, QByteArrayView utf8)
{
    const std::size_t value = m_owner.size();
    // This must run before the new value is recorded, or valueOf() could return the new one and
    // the older would still match.
    if (const auto older = valueOf(row))
        m_replaced[*older] = true;
    m_text += '\0';
    if (value % kAnchorEvery == 0)
        m_anchor.push_back(m_text.size());
    // Rows come in order while the values are first folded: those are found by a binary search.
    if (m_later.empty() && value == m_inOrder && (value == 0 || m_owner[value - 1] < row))
        ++m_inOrder;
    else
        m_later[row] = std::uint32_t(value);
    m_owner.push_back(row);
    m_replaced.push_back(false);
    m_folder->fold(utf8, m_text);
}

void FoldedColumn::match(const std::string &needle, std::vector<bool> &keep) const
{
    const char *text = m_text.data();
    const std::size_t size = m_text.size();
    if (needle.empty()) {
        for (std::size_t v = 0; v < m_owner.size(); ++v)
            if (!m_replaced[v])
                keep[m_owner[v]] = true;
        return;
    }
    // Without values there is no anchor, and m_anchor[0] below would not exist.
    if (m_owner.empty())
        return;
    // The value the last match lay in and where it starts; matches come in order,
    // so the values are walked once over the whole search, by anchors where they can.
    std::size_t value = 0, from = m_anchor[0];
    std::size_t at = 0;
    while (at < size) {
        const char *hit = findNeedle(text + at, size - at, needle);
        if (!hit)
            break;
        const std::size_t offset = std::size_t(hit - text);
        // From value 0 to a match in value 40, two anchors lead to value 32 and the loop after
        // this one walks the other 8.
        while (value / kAnchorEvery + 1 < m_anchor.size() && m_anchor[value / kAnchorEvery + 1] <= offset) {
            value = (value / kAnchorEvery + 1) * kAnchorEvery;
            from = m_anchor[value / kAnchorEvery];
        }
        for (;;) {
            // A zero byte before the match means that the match lies in a later value.
            const auto *end = static_cast<const char *>(std::memchr(text + from, '\0', size - from));
            if (!end || std::size_t(end - text) >= offset)
                break;
            ++value;
            from = std::size_t(end - text) + 1;
        }
        if (!m_replaced[value])
            keep[m_owner[value]] = true;
        // One match settles a value, so the search goes on at the start of the next; without
        // another zero byte this was the last value.
        const auto *end = static_cast<const char *>(std::memchr(text + offset, '\0', size - offset));
        if (!end)
            break;
        ++value;
        from = at = std::size_t(end - text) + 1;
    }
}

void FoldedColumn::match(const std::string &needle, const std::vector<RowId> &rows, std::vector<bool> &keep) const
{
    for (RowId r : rows) {
        if (keep[r])
            continue;
        const std::optional<std::size_t> value = valueOf(r);
        if (!value)
            continue;
        const std::size_t from = startOf(*value);
        // An empty last value starts at the end of m_text, where memchr gets no bytes and finds
        // none, so `to` equals `from`.
        const auto *end = static_cast<const char *>(std::memchr(m_text.data() + from, '\0', m_text.size() - from));
        const std::size_t to = end ? std::size_t(end - m_text.data()) : m_text.size();
        if (needle.empty() || memmem(m_text.data() + from, to - from, needle.data(), needle.size()))
            keep[r] = true;
    }
}

} // namespace dac
