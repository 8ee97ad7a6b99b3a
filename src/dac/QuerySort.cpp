/*
 * Sorts a result by one or more fields; a sort made here moves row ids and leaves the stored
 * values in place. A key text or a field number becomes a list of key specs, and applySort hands a
 * windowed result to the server and sorts any other one here. sortRows gives each row an
 * eight-byte number that follows the first key, and turns to the full values or the later keys
 * when two numbers tie. Text goes by keys built from the server's collation weights where those
 * can be had, otherwise by the byte and case-folding rules here. Collations must be looked up
 * before sortRows runs, because it uses just the ones already noted in the fields.
 */
#include "dac/CollationKeys.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QtEndian>

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>

namespace dac {

namespace {


// Reads the key list from left to right, the first key weighing most. For example, "name DESC;
// `a;b` CIS" gives two keys: name descending, and the column a;b without regard to case. Option
// words may be in any case, and the last of ASC and DESC counts. Text with nothing but spaces and
// separators gives an empty list, which applySort takes as no sorting.
std::vector<SortKeySpec> parseKeys(const QString &text, const Query &query)
{
    std::vector<SortKeySpec> keys;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // One segment: a name, then option words, up to ";" or ",".
        while (i < n && text.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        if (text.at(i) == u';' || text.at(i) == u',') {
            ++i;
            continue;
        }
        QString name;
        // Between backquotes, spaces and separators belong to the name and a doubled backquote
        // stands for one. SortByField stores its name through QuoteIdent, so the quoted form has
        // to be readable here.
        if (text.at(i) == u'`') {
            ++i;
            for (;;) {
                if (i >= n)
                    throw DorvaneError(QStringLiteral("Invalid IndexFieldNames format!"));
                if (text.at(i) == u'`') {
                    if (i + 1 < n && text.at(i + 1) == u'`') {
                        name += u'`';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += text.at(i++);
            }
        } else {
            while (i < n && !text.at(i).isSpace() && text.at(i) != u';' && text.at(i) != u',')
                name += text.at(i++);
        }
        SortKeySpec key;
        const Field *field = query.FieldByName(name);
        key.field = field->Index();
        // The column's own rule is the starting point. CIS can switch case-insensitivity on, and
        // no option word switches it off.
        key.caseInsensitive = field->CaseInsensitive();
        for (;;) {
            while (i < n && text.at(i).isSpace())
                ++i;
            if (i >= n || text.at(i) == u';' || text.at(i) == u',')
                break;
            QString word;
            while (i < n && !text.at(i).isSpace() && text.at(i) != u';' && text.at(i) != u',')
                word += text.at(i++);
            const QString option = word.toUpper();
            if (option == u"ASC")
                key.descending = false;
            else if (option == u"DESC")
                key.descending = true;
            else if (option == u"CIS")
                key.caseInsensitive = true;
            else
                throw DorvaneError(QStringLiteral("Invalid IndexFieldNames format!"));
        }
        keys.push_back(key);
    }
    return keys;
}

int compareBytes(QByteArrayView a, QByteArrayView b)
{
    // memcmp compares bytes as unsigned, so UTF-8 text comes out in code point order. When the
    // shared length is equal, the shorter value comes first: "ab" before "abc".
    const int c = std::memcmp(a.data(), b.data(), size_t(std::min(a.size(), b.size())));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Case-insensitive order of UTF-8 text; plain ASCII is compared in place.
int compareText(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Every byte before i was ASCII in both values, so i is a character boundary in each and
        // the remainders can be decoded on their own.
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if ((x | y) & 0x80)
            return QString::compare(QString::fromUtf8(a.sliced(i)), QString::fromUtf8(b.sliced(i)),
                                    Qt::CaseInsensitive);
        // Folding must go to lower case, as in prefixKey. The underscore (0x5f) lies between the
        // upper-case and lower-case letters, so folding one of the two the other way would make
        // the short key and the full comparison disagree.
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Exact order of decimal numbers written as text ("-12.50", "3").
int compareDecimal(QByteArrayView a, QByteArrayView b)
{
    const bool negA = !a.isEmpty() && a[0] == '-';
    const bool negB = !b.isEmpty() && b[0] == '-';
    if (negA != negB)
        return negA ? -1 : 1;
    // Drops the sign and leading zeros but keeps one digit before the point: "-007.5" becomes
    // "7.5" and "0.5" stays as it is. After this, the position of the point is the count of
    // integer digits, so "12.5" (2) is larger than "9.75" (1) before a digit is compared.
    auto strip = [](QByteArrayView v) {
        if (!v.isEmpty() && (v[0] == '-' || v[0] == '+'))
            v = v.sliced(1);
        while (v.size() > 1 && v[0] == '0' && v[1] != '.')
            v = v.sliced(1);
        return v;
    };
    const QByteArrayView x = strip(a), y = strip(b);
    const qsizetype dotX = x.indexOf('.') < 0 ? x.size() : x.indexOf('.');
    const qsizetype dotY = y.indexOf('.') < 0 ? y.size() : y.indexOf('.');
    int c = dotX != dotY ? (dotX < dotY ? -1 : 1) : 0;
    if (c == 0) {
        // Same number of integer digits: compare digit by digit, missing fraction digits as 0.
        const qsizetype len = std::max(x.size(), y.size());
        for (qsizetype i = 0; i < len && c == 0; ++i) {
            const char dx = i < x.size() ? x[i] : '0';
            const char dy = i < y.size() ? y[i] : '0';
            if (dx != dy)
                c = dx < dy ? -1 : 1;
        }
    }
    // The steps above compare magnitudes; for two negative numbers the order turns round, so -12.5
    // comes before -3.
    return negA ? -c : c;
}

// Times need a numeric value because their hours vary in length: as bytes, "100:00:00" would come
// before "99:00:00". Each colon multiplies the total so far by 60. "-01:30:00.5" runs through 1,
// 90 and 5400, gains the fraction and returns -5400.5.
long double timeSeconds(QByteArrayView v)
{
    // [-]H...H:MM:SS[.ffffff]
    bool negative = !v.isEmpty() && v[0] == '-';
    if (negative)
        v = v.sliced(1);
    long double total = 0;
    long double part = 0;
    long double fraction = 0, scale = 1;
    bool inFraction = false;
    for (char c : v) {
        if (c == ':') {
            total = total * 60 + part;
            part = 0;
        } else if (c == '.') {
            inFraction = true;
        } else if (c >= '0' && c <= '9') {
            // The scale shrinks before it is used, so the first fraction digit counts tenths and
            // the second hundredths.
            if (inFraction)
                fraction += (c - '0') * (scale /= 10);
            else
                part = part * 10 + (c - '0');
        }
    }
    total = total * 60 + part + fraction;
    return negative ? -total : total;
}

} // namespace

namespace {

// The kind of a key picks both its eight-byte number in sortRows and its full comparison in
// compareValues. The two must order values alike, or the sort gets contradictory answers.
enum class Kind { Number, Decimal, Text, Bytes, Time, DateTime };

Kind kindOf(const Field &f, bool caseInsensitive)
{
    switch (f.fieldType()) {
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
    case FieldType::ftFloat:
    case FieldType::ftBoolean:
        return Kind::Number;
    case FieldType::ftBCD:
        return Kind::Decimal;
    case FieldType::ftTime:
        return Kind::Time;
    case FieldType::ftDate:
    case FieldType::ftDateTime:
        return Kind::DateTime;
    // For strings and memos the key's case rule decides, not the field's alone, so CIS moves a
    // case-sensitive column from Bytes to Text.
    case FieldType::ftString:
    case FieldType::ftMemo:
        return caseInsensitive ? Kind::Text : Kind::Bytes;
    default:
        return Kind::Bytes;
    }
}

// Signed values and doubles as unsigned numbers in the same order.
std::uint64_t orderedSigned(std::int64_t v) { return std::uint64_t(v) ^ (std::uint64_t(1) << 63); }
// The bits of an IEEE double already ascend for positive numbers, so setting the top bit puts them
// above the negatives. Negative numbers have all bits inverted, because their bits grow with
// magnitude. The leading bits become 0x3fff for -2.0, 0x400f for -1.0 and 0xbff0 for 1.0.
std::uint64_t orderedDouble(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return (bits & (std::uint64_t(1) << 63)) ? ~bits : bits | (std::uint64_t(1) << 63);
}

// The first eight bytes, big-endian; case-folded for text. A byte that is not
// ASCII ends the prefix with the highest value, so the full comparison decides.
std::uint64_t prefixKey(QByteArrayView v, bool fold)
{
    std::uint64_t key = 0;
    int i = 0;
    for (; i < 8 && i < v.size(); ++i) {
        unsigned char c = (unsigned char)v[i];
        if (fold) {
            if (c & 0x80) {
                for (; i < 8; ++i)
                    key = (key << 8) | 0xff;
                return key;
            }
            if (c >= 'A' && c <= 'Z')
                c += 32;
        }
        key = (key << 8) | c;
    }
    // Short values are filled with zeros on the right: "ab" gives 0x6162000000000000, below the
    // key of "abc". A value that really ends in zero bytes ties with the shorter one, and the full
    // comparison separates them.
    for (; i < 8; ++i)
        key <<= 8;
    return key;
}

// Punctuation is skipped, so "2024-03-05 10:20:30" becomes 20240305102030. The largest unit stands
// first and each has a fixed width, so the numbers ascend with time. The digit limit keeps the
// result well inside 64 bits.
std::int64_t digitsValue(QByteArrayView v, int maxDigits)
{
    std::int64_t n = 0;
    int digits = 0;
    for (char c : v) {
        if (c == '.')
            break; // fractions of a second are left to the full comparison
        if (c >= '0' && c <= '9' && digits < maxDigits) {
            n = n * 10 + (c - '0');
            ++digits;
        }
    }
    return n;
}

int compareValues(Kind kind, QByteArrayView a, QByteArrayView b, bool bit)
{
    switch (kind) {
    case Kind::Number: {
        // BIT values arrive as raw bytes rather than digits, so they must not reach the number
        // parser below.
        if (bit) {
            const quint64 u = BitValue(a), w = BitValue(b);
            return u < w ? -1 : w < u ? 1 : 0;
        }
        // A view need not end in a zero byte, which strtold relies on to stop; hence the copies.
        const QByteArray x = a.toByteArray(), y = b.toByteArray();
        const long double u = std::strtold(x.constData(), nullptr), w = std::strtold(y.constData(), nullptr);
        return u < w ? -1 : w < u ? 1 : 0;
    }
    case Kind::Decimal:
        return compareDecimal(a, b);
    case Kind::Time: {
        const long double u = timeSeconds(a), w = timeSeconds(b);
        return u < w ? -1 : w < u ? 1 : 0;
    }
    case Kind::Text:
        return compareText(a, b);
    // Dates are written with fixed widths and the year first, so byte order is time order,
    // fractions of a second included.
    case Kind::DateTime:
    case Kind::Bytes:
        return compareBytes(a, b);
    }
    return 0;
}

} // namespace

// The key of every value of one text column in its collation's order, by row.
// Keys live in blocks that never move, each with room to read eight bytes past a key.
struct TextKeys
{
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t used = 0, size = 0;
    // Both lists are indexed by row id, not by position in the sort. A NULL value keeps a null
    // pointer here, so callers test for NULL before they ask for a key or its prefix.
    std::vector<const char *> at;
    std::vector<std::uint32_t> length;

    // Returns the place for the next key without claiming it: the caller writes there and then
    // adds the bytes actually used. If the current block cannot hold the request plus eight bytes,
    // its remainder is given up for a new block of 4 MiB, or more for a longer key.
    char *room(std::size_t bytes)
    {
        if (blocks.empty() || used + bytes + 8 > size) {
            size = std::max<std::size_t>(std::size_t(4) << 20, bytes + 8);
            blocks.emplace_back(new char[size]);
            used = 0;
        }
        return blocks.back().get() + used;
    }
    QByteArrayView of(RowId row) const { return {at[row], qsizetype(length[row])}; }
    // The first eight bytes, big-endian, zero-filled.
    std::uint64_t prefix(RowId row) const
    {
        const std::size_t n = std::min<std::size_t>(8, length[row]);
        std::uint64_t key = 0;
        // Eight bytes are read whatever the key's length, which the spare room in each block
        // allows. What lies past the key is masked off below: with n = 3 the shift by 24 leaves
        // the low 40 bits set, and their complement keeps the top three bytes. A full key returns
        // earlier, as shifting a 64-bit number by 64 is undefined.
        std::memcpy(&key, at[row], 8);
        key = qFromBigEndian(key);
        return n == 8 ? key : n == 0 ? 0 : key & ~(~std::uint64_t(0) >> (8 * n));
    }
};

namespace {

// A statement's one row of a character set and a collation, or nothing.
std::pair<QByteArray, QByteArray> characterSetAndCollation(Session &s, const QByteArray &sql)
{
    const auto rows = s.select(sql);
    // The server gives NULL for both on a column without a character set, such as a number, and
    // that counts as no answer.
    if (rows.size() != 1 || rows[0].size() != 2 || !rows[0][0] || !rows[0][1])
        return {};
    return {*rows[0][0], *rows[0][1]};
}

// The character set and collation of a column of a table, or nothing.
std::pair<QByteArray, QByteArray> columnCollation(Session &s, const Field &f)
{
    // An expression has no source column, so there is nothing to look up and the caller turns to
    // the session's collation.
    if (f.SourceDatabase().isEmpty() || f.SourceTable().isEmpty() || f.SourceColumn().isEmpty())
        return {};
    const QByteArray sql = "SELECT CHARACTER_SET_NAME, COLLATION_NAME FROM information_schema.COLUMNS"
                           " WHERE TABLE_SCHEMA = " + s.literal(f.SourceDatabase().toUtf8())
                           + " AND TABLE_NAME = " + s.literal(f.SourceTable().toUtf8())
                           + " AND COLUMN_NAME = " + s.literal(f.SourceColumn().toUtf8());
    return characterSetAndCollation(s, sql);
}

// The session's collation, which literals and expressions over them take. A
// result's own collation number is no help: it names the collation results are
// sent in (the general one of old servers, the stand-in of newer servers'
// uca1400 default), not the expression's.
std::pair<QByteArray, QByteArray> sessionCollation(Session &s)
{
    return characterSetAndCollation(s, "SELECT @@character_set_connection, @@collation_connection");
}

} // namespace

bool Query::textCollation(Session *s, Field &f)
{
    // Text as the session reads it (UTF-8), in a character set, not plain bytes.
    if (f.m_kind != ValueKind::Text || f.m_binary || !m_connection || !m_connection->Options.UseUnicode)
        return false;
    // The answer is kept in the field, so later sorts by it send no query. Without a session, a
    // collation found earlier is all that can be reported.
    if (!f.m_collation.isEmpty())
        return true;
    if (!s)
        return false;
    try {
        // A caller that cannot ask falls back to its own rule.
        std::tie(f.m_charset, f.m_collation) = columnCollation(*s, f);
        // An expression: the session's collation, as for a literal.
        if (f.m_collation.isEmpty())
            std::tie(f.m_charset, f.m_collation) = sessionCollation(*s);
    } catch (const DatabaseError &e) {
        // A lost connection goes up to the caller; any other server error just means the collation
        // stays unknown.
        if (IsConnectionLostError(unsigned(e.code())))
            throw;
        return false;
    }
    return !f.m_collation.isEmpty();
}

// Builds a sort key for each non-NULL value of one column, so that comparing keys as bytes gives
// the collation's order. False means the caller must use its own comparison for this column; keys
// may then be half filled and must be dropped.
bool Query::collationKeys(Session *s, const SortKeySpec &spec, const std::vector<RowId> &rows, TextKeys &keys)
{
    Field &f = *m_fields[size_t(spec.field)];
    // Asked for before the sort began: the sort itself runs apart from the window.
    if (f.m_collation.isEmpty() || !s)
        return false;
    const RowStore &store = m_store;
    try {
        // CIS on a column that tells case apart: the character set's general rule.
        const QByteArray collation = spec.caseInsensitive && !f.m_caseInsensitive ? f.m_charset + "_general_ci"
                                                                                  : f.m_collation;
        // Two passes are needed: the values are first shown to the weights, which are then loaded
        // from the server, and after that the keys can be written.
        CollationKeys weights;
        for (RowId r : rows)
            if (!store.isNull(r, spec.field))
                weights.see(store.value(r, spec.field));
        if (!weights.load(*s, f.m_charset, collation))
            return false;
        s->checkCancelled();
        // Sized by the whole store, because row ids index it and the rows being sorted may be
        // fewer.
        keys.at.assign(store.rowCount(), nullptr);
        keys.length.assign(store.rowCount(), 0);
        for (RowId r : rows) {
            if (store.isNull(r, spec.field))
                continue;
            const QByteArrayView v = store.value(r, spec.field);
            // keyRoom gives the space to reserve and writeKey returns the real end. Advancing by
            // the real length lets the next key start right behind this one.
            char *p = keys.room(weights.keyRoom(v));
            const char *end = weights.writeKey(v, p);
            keys.at[r] = p;
            keys.length[r] = std::uint32_t(end - p);
            keys.used += std::size_t(end - p);
        }
        return true;
    } catch (const DatabaseError &e) {
        if (IsConnectionLostError(unsigned(e.code())))
            throw;
        return false;
    }
}

// Reorders rows in place. It needs at least one key, and works without a session by the local
// rules alone.
void Query::sortRows(Session *s, const std::vector<SortKeySpec> &keys, std::vector<RowId> &rows)
{
    struct Item
    {
        std::uint64_t key;
        RowId row;
        std::uint32_t rank; // 0 for NULL, which comes first
    };
    const RowStore &store = m_store;
    const SortKeySpec &first = keys.front();
    const Field &f0 = *m_fields[size_t(first.field)];
    const Kind kind0 = kindOf(f0, first.caseInsensitive);
    const bool bit = f0.m_kind == ValueKind::Bit;
    const bool isUnsigned = f0.m_kind == ValueKind::Unsigned;
    const bool isFloat = f0.m_kind == ValueKind::Float || f0.m_kind == ValueKind::Double;
    // Whether equal keys may still hold different values.
    const bool tieBreak = kind0 == Kind::Text || kind0 == Kind::Bytes || kind0 == Kind::Decimal
                          || kind0 == Kind::DateTime;

    // Text in its collation's order where the server can tell the weights.
    std::vector<std::unique_ptr<TextKeys>> text(keys.size());
    // An entry left null means that key uses compareValues for the whole column. Weights and plain
    // bytes are never mixed within one key, since their orders do not fit together.
    for (size_t k = 0; k < keys.size(); ++k) {
        const Kind kind = kindOf(*m_fields[size_t(keys[k].field)], keys[k].caseInsensitive);
        if (kind != Kind::Text && kind != Kind::Bytes)
            continue;
        auto t = std::make_unique<TextKeys>();
        if (collationKeys(s, keys[k], rows, *t))
            text[k] = std::move(t);
    }
    const TextKeys *text0 = text[0].get();

    std::vector<Item> items;
    items.reserve(rows.size());
    for (RowId r : rows) {
        // NULL has no value to read, and its rank sets it apart from a real value whose number is
        // also 0. Descending order puts NULLs last.
        if (store.isNull(r, first.field)) {
            items.push_back({0, r, 0});
            continue;
        }
        const QByteArrayView v = store.value(r, first.field);
        std::uint64_t key = 0;
        switch (kind0) {
        case Kind::Number:
            if (bit) {
                key = BitValue(v);
            } else if (isFloat) {
                double d = 0;
                std::from_chars(v.data(), v.data() + v.size(), d);
                key = orderedDouble(d);
            } else if (isUnsigned) {
                std::uint64_t u = 0;
                std::from_chars(v.data(), v.data() + v.size(), u);
                key = u;
            } else {
                std::int64_t i = 0;
                std::from_chars(v.data(), v.data() + v.size(), i);
                key = orderedSigned(i);
            }
            break;
        case Kind::Decimal: {
            const QByteArray text = v.toByteArray();
            // A double may round two decimals to one number, as with 9007199254740992 and
            // 9007199254740993, but it does not swap their order. The tie is settled digit by
            // digit later.
            key = orderedDouble(std::strtod(text.constData(), nullptr));
            break;
        }
        case Kind::Time:
            // Whole microseconds, the finest a TIME holds: "00:00:01.5" becomes 1500000. Equal
            // numbers are therefore equal times and need no second look.
            key = orderedSigned(std::int64_t(std::llround(timeSeconds(v) * 1000000.0L)));
            break;
        case Kind::DateTime:
            key = orderedSigned(digitsValue(v, 14));
            break;
        case Kind::Text:
        case Kind::Bytes:
            key = text0 ? text0->prefix(r) : prefixKey(v, kind0 == Kind::Text);
            break;
        }
        items.push_back({key, r, 1});
    }

    // Compares by the second key onwards, for rows equal in the first. NULL is tested before the
    // text keys are touched, because a NULL row has none. Rows equal in every key give false, as a
    // strict ordering requires.
    auto later = [&](RowId a, RowId b) {
        for (size_t k = 1; k < keys.size(); ++k) {
            const SortKeySpec &spec = keys[k];
            const Field &f = *m_fields[size_t(spec.field)];
            const bool nullA = store.isNull(a, spec.field), nullB = store.isNull(b, spec.field);
            int c = nullA || nullB ? (nullA == nullB ? 0 : nullA ? -1 : 1)
                    : text[k]      ? compareBytes(text[k]->of(a), text[k]->of(b))
                                   : compareValues(kindOf(f, spec.caseInsensitive), store.value(a, spec.field),
                                                   store.value(b, spec.field), f.m_kind == ValueKind::Bit);
            if (c != 0)
                return spec.descending ? c > 0 : c < 0;
        }
        return false;
    };
    const bool desc = first.descending;
    // A stable sort leaves fully equal rows in the order they came in. Descending swaps each
    // comparison instead of reversing the finished list, which would also reverse those equal
    // rows.
    std::stable_sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
        if (a.rank != b.rank)
            return desc ? a.rank > b.rank : a.rank < b.rank;
        if (a.key != b.key)
            return desc ? a.key > b.key : a.key < b.key;
        if (a.rank && text0) {
            // The prefixes came from these same keys, so the tie must be settled by them and not
            // by the raw values.
            const int c = compareBytes(text0->of(a.row), text0->of(b.row));
            if (c != 0)
                return desc ? c > 0 : c < 0;
        } else if (a.rank && tieBreak) {
            // Reached for kinds whose number can leave something out: "customer1" and "customer2"
            // share their first eight bytes, and two datetimes may differ just in the fraction of
            // a second.
            const int c = compareValues(kind0, store.value(a.row, first.field), store.value(b.row, first.field), bit);
            if (c != 0)
                return desc ? c > 0 : c < 0;
        }
        return keys.size() > 1 && later(a.row, b.row);
    });
    for (size_t i = 0; i < items.size(); ++i)
        rows[i] = items[i].row;
}

void Query::SetIndexFieldNames(const QString &keysText)
{
    // On a closed result the text is kept unparsed, so a wrong field name raises no error at this
    // point.
    if (!m_active) {
        m_indexFieldNames = keysText;
        return;
    }
    // Parsing finishes before applySort starts, so a malformed text leaves the present order and
    // the stored key text as they were.
    applySort(parseKeys(keysText, *this), keysText);
}

// Uses the field's index directly, without a name lookup. The quoted name is what gets stored as
// the key text.
void Query::SortByField(int field)
{
    const Field &f = *m_fields.at(size_t(field));
    if (!m_active) {
        m_indexFieldNames = QuoteIdent(f.m_name);
        return;
    }
    SortKeySpec key;
    key.field = field;
    key.caseInsensitive = f.CaseInsensitive();
    applySort({key}, QuoteIdent(f.m_name));
}

void Query::applySort(const std::vector<SortKeySpec> &keys, const QString &keysText)
{
    // Deferred columns are left out of the stored rows, so a sort would find nothing to compare.
    // The check comes first, before anything has changed.
    for (const SortKeySpec &key : keys)
        if (isDeferred(key.field))
            throw DorvaneError(QStringLiteral("The records cannot be sorted by %1: its values are read one record at "
                                              "a time")
                                   .arg(m_fields[size_t(key.field)]->m_name));
    ensureBrowseForMove();
    if (Windowed())
        return windowSort(keys, keysText); // the server sorts, in its collation
    // The current record is remembered by row id, because its position changes with the sort. If
    // row 7 stands at position 0 and the sort puts it at 41, the cursor goes to 41.
    const RowId current = m_rows.empty() ? 0 : m_rows[size_t(m_cursor.pos())];

    if (keys.empty()) {
        m_rows.arrange(nullptr);
    } else {
        // One piece of work: the collations are asked for, then millions of rows
        // are sorted on the session's thread while the window turns its events,
        // keeps input out and offers Cancel. The rows shown change only at the end.
        const Connection::Task task(*m_connection, QStringLiteral("Sorting by %1")
                                                            .arg(QuoteIdent(m_fields[size_t(keys.front().field)]->m_name)));
        // A copy in the server's order, not the order now shown: ties do not depend on earlier
        // sorts, and a failure part way leaves the shown rows alone.
        std::vector<RowId> order = m_rows.serverOrder();
        if (m_connection->Connected()) {
            m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
                for (const SortKeySpec &key : keys)
                    textCollation(&s, *m_fields[size_t(key.field)]);
                s.compute([&] { sortRows(&s, keys, order); });
            });
        } else {
            // Without a connection no weights can be loaded, so text falls back to byte order or
            // simple case folding and may come out differently than when connected.
            const Connection::Busy busy;
            sortRows(nullptr, keys, order);
        }
        m_rows.arrange([&](std::vector<RowId> &rows) { rows = std::move(order); });
    }
    // Set once the new order is in place, so an exception from the sort keeps the old key text
    // with the old order.
    m_indexFieldNames = keysText;
    if (!m_rows.empty())
        m_cursor.moved(int(m_rows.find(current).value_or(0)));
    // Sent after the cursor has its new position, so a listener that asks for the current record
    // gets the same one as before the sort.
    Q_EMIT LayoutChanged();
    if (!m_rows.empty())
        Q_EMIT AfterScroll();
}

} // namespace dac
