#include "dac/CollationKeys.h"

#include "common/Utf8.h"
#include "common/Errors.h"
#include "dac/Session.h"


#include <algorithm>
#include <cstring>

namespace dac {

namespace {

// Characters per statement: keeps each well below the smallest packet limit.
constexpr std::size_t kPerStatement = 4000;

// Most weights are a few bytes: one fixed-size copy (the pool and the key have room past their ends).
inline void copyWeight(char *to, const char *from, std::size_t length)
{
    if (length <= 4)
        std::memcpy(to, from, 4);
    else
        std::memcpy(to, from, length);
}

} // namespace

bool IsPlainSqlName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

CollationKeys::CollationKeys()
    : m_seen(kCodePoints / 64), m_pageOf(kCodePoints / 256, -1)
{
    // ASCII is always asked about, so that keys of plain text need no search for their characters.
    m_seen[0] = m_seen[1] = ~std::uint64_t(0);
}

void CollationKeys::see(QByteArrayView text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = std::size_t(text.size());
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (!(word & 0x8080808080808080ull)) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = NextUtf8Char(s, n, i);
        m_seen[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
}

const CollationKeys::Weight &CollationKeys::weightOf(int level, char32_t c) const
{
    const std::int32_t page = m_pageOf[c >> 8];
    return page < 0 ? m_unknown : m_pages[level][std::size_t(page) * 256 + (c & 255)];
}

void CollationKeys::setWeight(int level, char32_t c, QByteArrayView bytes)
{
    std::int32_t &page = m_pageOf[c >> 8];
    if (page < 0) {
        page = std::int32_t(m_pages[0].size() / 256);
        for (std::vector<Weight> &pages : m_pages)
            pages.resize(pages.size() + 256, m_unknown);
    }
    Weight &w = m_pages[level][std::size_t(page) * 256 + (c & 255)];
    w.offset = std::uint32_t(m_pool.size());
    w.length = std::uint16_t(bytes.size());
    m_pool.append(bytes.data(), std::size_t(bytes.size()));
}

bool CollationKeys::load(Session &s, const QByteArray &charset, const QByteArray &collation)
{
    if (!IsPlainSqlName(charset) || !IsPlainSqlName(collation))
        return false;
    // Collations that also tell accents or case apart compare level by level;
    // each level is asked for on its own (MariaDB's LEVEL clause).
    const bool multiLevel = collation.contains("uca1400") && !collation.contains("_ai_ci");
    const int asked = multiLevel ? kMaxLevels : 1;
    auto text = [&](const QByteArray &literal) {
        return charset == "utf8mb4" ? literal : "CONVERT(" + literal + " USING " + charset + ')';
    };
    auto weight = [&](const QByteArray &literal, int level) {
        return "WEIGHT_STRING(" + text(literal) + " COLLATE " + collation
               + (level ? " LEVEL " + QByteArray::number(level) : QByteArray()) + ')';
    };

    std::vector<char32_t> chars;
    for (std::size_t w = 0; w < m_seen.size(); ++w)
        for (std::uint64_t bits = m_seen[w]; bits; bits &= bits - 1)
            chars.push_back(char32_t(w * 64 + std::size_t(__builtin_ctzll(bits))));

    // The first statement also tells whether trailing blanks count and what a
    // blank weighs, on the whole and at each level asked for.
    const unsigned header = 2 + (multiLevel ? unsigned(asked) : 0);
    int levels[kMaxLevels] = {0, 1, 2};
    const std::size_t perStatement = kPerStatement / std::size_t(asked);
    bool first = true;
    for (std::size_t from = 0; from < chars.size() || first; from += perStatement) {
        QByteArray sql = "SELECT (" + text("_utf8mb4'a'") + " COLLATE " + collation + ") = " + text("_utf8mb4'a '")
                         + ", " + weight("_utf8mb4' '", 0);
        if (multiLevel)
            for (int l = 1; l <= asked; ++l)
                sql += ", " + weight("_utf8mb4' '", l);
        const std::size_t to = std::min(chars.size(), from + perStatement);
        for (std::size_t k = from; k < to; ++k) {
            QByteArray utf8;
            AppendUtf8(utf8, chars[k]);
            for (int l = 1; l <= asked; ++l)
                sql += ", " + weight("_utf8mb4 x'" + utf8.toHex() + '\'', multiLevel ? l : 0) + " w";
        }
        SelectedRows rows;
        try {
            rows = s.select(sql);
        } catch (const DatabaseError &) {
            return false;
        }
        std::vector<const char *> cells;
        std::vector<unsigned long> sizes;
        if (rows.size() == 1)
            for (const auto &v : rows[0]) {
                cells.push_back(v ? v->constData() : nullptr);
                sizes.push_back(v ? (unsigned long)v->size() : 0);
            }
        const char *const *row = cells.empty() ? nullptr : cells.data();
        const unsigned long *lengths = sizes.data();
        bool ok = row && cells.size() == header + (to - from) * std::size_t(asked);
        for (unsigned col = 0; ok && col < 3 && col < header; ++col)
            ok = row[col] && lengths[col] > 0;
        if (ok && first) {
            m_padSpace = row[0][0] == '1';
            m_levels = 1;
            m_space[0].assign(row[1], lengths[1]);
            if (multiLevel) {
                // The levels the collation compares are those whose blank weights
                // make up the blank's whole weight; the first level alone otherwise.
                const QByteArrayView whole(row[1], qsizetype(lengths[1]));
                auto at = [&](int l) {
                    return QByteArrayView(row[2 + l], row[2 + l] ? qsizetype(lengths[2 + l]) : 0);
                };
                static constexpr int kChoices[][kMaxLevels + 1] = {{3, 0, 1, 2}, {2, 0, 1, 0}, {2, 0, 2, 0},
                                                                   {1, 0, 0, 0}};
                for (const auto &choice : kChoices) {
                    QByteArray joined;
                    bool weighs = true; // a level the collation compares gives a blank some weight
                    for (int i = 0; i < choice[0]; ++i) {
                        joined += at(choice[1 + i]);
                        weighs = weighs && !at(choice[1 + i]).isEmpty();
                    }
                    if ((weighs && joined == whole) || choice[0] == 1) {
                        m_levels = choice[0];
                        for (int i = 0; i < m_levels; ++i) {
                            levels[i] = choice[1 + i];
                            m_space[i] = at(levels[i]).toByteArray().toStdString();
                        }
                        break;
                    }
                }
            }
            for (int i = 0; i < m_levels; ++i)
                ok = ok && m_space[i].size() == m_space[0].size();
        }
        for (std::size_t k = from; ok && k < to; ++k)
            for (int i = 0; ok && i < m_levels; ++i) {
                const unsigned col = unsigned(header + (k - from) * std::size_t(asked) + std::size_t(levels[i]));
                // Every weight is made of units of the blank's size; anything else is not understood.
                ok = row[col] && lengths[col] % m_space[0].size() == 0 && lengths[col] < 0x10000;
                if (ok)
                    setWeight(i, chars[k], QByteArrayView(row[col], qsizetype(lengths[col])));
            }
        if (!ok)
            return false;
        first = false;
    }
    compress();
    finish();
    // Room to copy short weights a fixed four bytes at a time.
    m_pool.append(4, '\0');
    return true;
}

void CollationKeys::finish()
{
    const std::size_t u = m_space[0].size();
    const std::int32_t first = m_pageOf[0];
    for (int l = 0; l < m_levels; ++l) {
        m_ascii[l] = m_pages[l].data() + std::size_t(first) * 256;
        for (Weight &w : m_pages[l]) {
            w.flags = 0;
            for (std::size_t k = 0; k < w.length; k += u) {
                const int c = std::memcmp(m_pool.data() + w.offset + k, m_space[l].data(), u);
                if (c == 0)
                    w.flags |= kHasBlank;
                else if (c < 0 && k == 0)
                    w.flags |= kBelowBlank;
            }
        }
    }
    // The most key bytes per value byte any character needs: its weights at
    // every level, each unit perhaps with a blank's mark after it.
    double most = 0;
    for (std::size_t page = 0; page < m_pageOf.size(); ++page) {
        if (m_pageOf[page] < 0)
            continue;
        for (char32_t c = char32_t(page * 256); c < char32_t(page * 256 + 256); ++c) {
            std::size_t units = 0;
            for (int l = 0; l < m_levels; ++l)
                units += weightOf(l, c).length / u;
            // An undecodable byte reads as U+FFFD on its own.
            const std::size_t bytes = c == kReplacementChar || c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            most = std::max(most, double(units * (u + 1)) / double(bytes));
        }
    }
    m_bytesPerByte = most;
}

void CollationKeys::compress()
{
    const std::size_t u = m_space[0].size();
    m_end.assign(u, '\0');
    if (u > 4)
        return;
    auto unitAt = [u](const char *p) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < u; ++k)
            v = (v << 8) | (unsigned char)p[k];
        return v;
    };
    std::vector<std::uint32_t> units;
    units.reserve(m_pool.size() / u + kMaxLevels);
    for (std::size_t i = 0; i + u <= m_pool.size(); i += u)
        units.push_back(unitAt(m_pool.data() + i));
    for (int l = 0; l < m_levels; ++l)
        units.push_back(unitAt(m_space[l].data()));
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    // Ranks start at 1: 0 is left for the end of a level.
    const std::size_t width = units.size() < 0x100 ? 1 : units.size() < 0x10000 ? 2 : 3;
    if (width > u)
        return;
    auto code = [&](const char *p, std::string &out) {
        const auto rank = 1 + std::size_t(std::lower_bound(units.begin(), units.end(), unitAt(p)) - units.begin());
        for (std::size_t k = width; k-- > 0;)
            out.push_back(char((rank >> (8 * k)) & 0xFF));
    };
    std::string pool;
    for (int l = 0; l < m_levels; ++l)
        for (Weight &w : m_pages[l]) {
            const std::size_t from = w.offset, count = w.length / u;
            w.offset = std::uint32_t(pool.size());
            w.length = std::uint16_t(count * width);
            for (std::size_t k = 0; k < count; ++k)
                code(m_pool.data() + from + k * u, pool);
        }
    for (int l = 0; l < m_levels; ++l) {
        std::string space;
        code(m_space[l].data(), space);
        m_space[l] = std::move(space);
    }
    m_pool = std::move(pool);
    m_end.assign(width, '\0');
}

std::size_t CollationKeys::keyRoom(QByteArrayView text) const
{
    return std::size_t(double(text.size()) * m_bytesPerByte) + 1 + 4
           + std::size_t(m_levels) * (m_space[0].size() + 1 + m_end.size());
}

char *CollationKeys::writeKey(QByteArrayView text, char *p) const
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = std::size_t(text.size());
    for (int l = 0; l < m_levels; ++l) {
        p = appendLevel(l, s, n, p);
        // A level that ends before another's must sort first; one padded with blanks ends in its own mark.
        if (!m_padSpace && l + 1 < m_levels) {
            std::memcpy(p, m_end.data(), m_end.size());
            p += m_end.size();
        }
    }
    return p;
}

char *CollationKeys::appendLevel(int level, const unsigned char *s, std::size_t n, char *p) const
{
    const char *pool = m_pool.data();
    const Weight *ascii = m_ascii[level];
    // Weights are read by value: writes through the key's char pointer would
    // otherwise make the compiler read them again after every byte written.
    if (!m_padSpace) {
        for (std::size_t i = 0; i < n;) {
            const Weight w = s[i] < 0x80 ? ascii[s[i++]] : weightOf(level, NextUtf8Char(s, n, i));
            copyWeight(p, pool + w.offset, w.length);
            p += w.length;
        }
        return p;
    }
    // Trailing blanks do not count: a shorter value compares as if filled up with
    // blanks. A blank is written with a mark after it that tells whether the first
    // weight after its run is below or above a blank's, and every key ends with
    // the mark between the two, so that where one key ends memcmp already meets
    // the answer the padded comparison gives.
    const std::size_t u = m_space[level].size();
    const char *space = m_space[level].data();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n;) {
        const Weight w = s[i] < 0x80 ? ascii[s[i++]] : weightOf(level, NextUtf8Char(s, n, i));
        if (!(w.flags & kHasBlank)) {
            if (w.length) {
                for (const char mark = (w.flags & kBelowBlank) ? '\0' : '\2'; run; --run) {
                    std::memcpy(p, space, u);
                    p[u] = mark;
                    p += u + 1;
                }
                copyWeight(p, pool + w.offset, w.length);
                p += w.length;
            }
            continue;
        }
        for (std::size_t k = 0; k < w.length; k += u) {
            const char *unit = pool + w.offset + k;
            const int c = std::memcmp(unit, space, u);
            if (c == 0) {
                ++run;
                continue;
            }
            for (; run; --run) {
                std::memcpy(p, space, u);
                p[u] = c < 0 ? '\0' : '\2';
                p += u + 1;
            }
            std::memcpy(p, unit, u);
            p += u;
        }
    }
    std::memcpy(p, space, u);
    p[u] = '\1';
    return p + u + 1;
}

} // namespace dac
