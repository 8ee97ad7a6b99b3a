#pragma once

// Internal to the data access layer: sort keys that order text as the server does.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string>
#include <vector>

namespace dac {

class Session;

// Whether a character set's or collation's name can go into a statement as it is.
bool IsPlainSqlName(const QByteArray &name);

// Byte strings that compare with memcmp as the server orders text under one
// collation. The server tells the weight of every character that occurs, all
// in one statement; a value's key is then its characters' weights in turn (level
// by level where the collation has several), so building keys costs one pass
// over the values and no further round trip.
// Contractions of language collations (two letters weighing as one) are not
// seen that way: those letters weigh as they do alone.
class CollationKeys
{
public:
    CollationKeys();

    // Notes the characters of a value (UTF-8, as the session reads text).
    void see(QByteArrayView text);
    // Asks the server for the weights of the characters noted, in the collation
    // of the character set given; false when it cannot (no session, unknown name).
    bool load(Session &s, const QByteArray &charset, const QByteArray &collation);
    // Room the key of a value may need at most.
    std::size_t keyRoom(QByteArrayView text) const;
    // Writes the key of a value at `p` (keyRoom bytes free); returns its end.
    char *writeKey(QByteArrayView text, char *p) const;

private:
    struct Weight
    {
        std::uint32_t offset = 0; // into m_pool
        std::uint16_t length = 0; // bytes; 0 for a character that weighs nothing
        std::uint8_t flags = 0;   // kHasBlank, kBelowBlank
    };
    static constexpr std::uint8_t kHasBlank = 1;   // some unit weighs as a blank
    static constexpr std::uint8_t kBelowBlank = 2; // the first unit is below a blank's
    static constexpr int kMaxLevels = 3;
    const Weight &weightOf(int level, char32_t c) const;
    void setWeight(int level, char32_t c, QByteArrayView bytes);
    char *appendLevel(int level, const unsigned char *s, std::size_t n, char *p) const;
    // Writes every weight unit as its rank among the units that occur, in as
    // few bytes as the count needs: the same order, shorter keys, and the first
    // bytes of a key tell more.
    void compress();
    // Marks weights that hold a blank and sizes the room a key may need.
    void finish();

    std::vector<std::uint64_t> m_seen;     // one bit per code point
    std::vector<std::int32_t> m_pageOf;    // code point / 256 -> page, or -1
    std::vector<Weight> m_pages[kMaxLevels]; // 256 weights per page, for each level compared
    const Weight *m_ascii[kMaxLevels] = {}; // the first page of each level
    std::string m_pool;                    // the weights' bytes
    Weight m_unknown;                      // characters not asked about
    int m_levels = 1;                      // levels compared, coarsest first
    std::string m_space[kMaxLevels];       // the weight of a blank at each level
    std::string m_end;                     // ends a level that is not the last, below every weight
    bool m_padSpace = false;               // trailing blanks do not count
    double m_bytesPerByte = 1;             // key bytes per value byte at most, levels and marks included
};

} // namespace dac
