/*
 * Packs rows into byte blocks and hands back a row's index as its RowId. Both append overloads lay
 * a row out as end offsets followed by cell bytes, while values over kLargeValue go to m_large and
 * leave a four-byte index in the row. Readers work out a cell's span from its own mark and the one
 * before it. Blocks are kept until reset, so row pointers stay valid; replace points an old id at
 * newly appended bytes and recycles the old row's large slots.
 */
#include "dac/RowStore.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace dac {

namespace {
constexpr std::size_t kBlock = 1 << 20;
// The top two bits of a mark are flags, leaving 30 for the offset, so a row's cell bytes may not
// exceed kEndMask.
constexpr std::uint32_t kNullBit = 0x80000000u;
constexpr std::uint32_t kLargeBit = 0x40000000u; // the cell holds the index of a value kept apart
constexpr std::uint32_t kEndMask = 0x3fffffffu;
constexpr std::uint32_t kIndexSize = 4;

// Most values are a few bytes: copied here, with two overlapping moves, rather
// than through a call to memcpy each.
inline void copyValue(char *to, const char *from, std::size_t n)
{
    // The two moves meet or overlap in the middle: 12 bytes go as 0 to 7 and 4 to 11. Below four
    // bytes, first, middle and last cover them all: for 2 they are 0, 1, 1.
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

std::uint32_t endAt(const char *row, int column)
{
    std::uint32_t end;
    std::memcpy(&end, row + std::size_t(column) * 4, 4);
    return end;
}
} // namespace

void RowStore::reset(int columns)
{
    m_columns = columns;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_blocks.clear();
    m_blockSize = m_blockUsed = m_allocated = 0;
    m_large.clear();
    m_large.shrink_to_fit();
    m_freeLarge.clear();
    m_largeBytes = 0;
}

char *RowStore::allocate(std::size_t bytes)
{
    // No padding: offsets are read with memcpy, so rows need no alignment.
    if (bytes > kBlock / 4) {
        // Large rows get a block of their own, so the shared block is not wasted.
        m_blocks.emplace_back(new char[bytes]);
        m_allocated += bytes;
        char *own = m_blocks.back().get();
        // Small rows are carved from m_blocks.back(), so the shared block must go back to the end.
        // The swap exchanges owners only; no bytes move and `own` stays valid.
        if (m_blocks.size() > 1 && m_blockSize) // keep filling the shared block
            std::swap(m_blocks.back(), m_blocks[m_blocks.size() - 2]);
        return own;
    }
    if (m_blockUsed + bytes > m_blockSize) {
        m_blocks.emplace_back(new char[kBlock]);
        m_allocated += kBlock;
        m_blockSize = kBlock;
        m_blockUsed = 0;
    }
    char *at = m_blocks.back().get() + m_blockUsed;
    m_blockUsed += bytes;
    return at;
}

// Returns the slot the value now sits in, reusing a released one first. A shared array is taken by
// reference count; bytes from a fetch are copied, as the cell only points at them.
std::uint32_t RowStore::keepLarge(const Cell &cell)
{
    QByteArray bytes = cell.shared ? *cell.shared : QByteArray(cell.data, qsizetype(cell.length));
    m_largeBytes += std::size_t(bytes.size());
    if (!m_freeLarge.empty()) {
        const std::uint32_t index = m_freeLarge.back();
        m_freeLarge.pop_back();
        m_large[index] = Kept{std::move(bytes), {}};
        return index;
    }
    if (m_large.size() >= kEndMask)
        throw std::length_error("too many large values");
    m_large.push_back(Kept{std::move(bytes), {}});
    return std::uint32_t(m_large.size() - 1);
}

// Empties the slots but leaves their indexes in the row's bytes, so the row must not be read
// afterwards: a slot may soon hold another row's value.
void RowStore::releaseLarge(const char *row)
{
    for (int c = 0; c < m_columns; ++c) {
        if (const Kept *large = kept(row, c)) {
            const auto index = std::uint32_t(large - m_large.data());
            m_largeBytes -= std::size_t(large->bytes.size());
            m_large[index] = Kept();
            m_freeLarge.push_back(index);
        }
    }
}

// Calls cellAt twice for each column, once to size the row and once to write it, so both calls
// must give the same cell. The cells "ab", NULL and a 70,000-byte value get the end offsets 2, 2
// and 6, the last two flagged, in a row of 12 + 6 bytes.
template<typename CellAt>
RowId RowStore::appendCells(CellAt cellAt)
{
    std::size_t total = 0;
    for (int c = 0; c < m_columns; ++c) {
        const Cell cell = cellAt(c);
        if (cell.data)
            total += cell.length > kLargeValue ? kIndexSize : cell.length;
    }
    if (total > kEndMask)
        throw std::length_error("row too large");
    if (m_rows.size() >= 0xffffffffu)
        throw std::length_error("too many rows");
    char *row = allocate(std::size_t(m_columns) * 4 + total);
    char *out = row + std::size_t(m_columns) * 4;
    std::uint32_t end = 0;
    for (int c = 0; c < m_columns; ++c) {
        const Cell cell = cellAt(c);
        std::uint32_t mark = end;
        if (!cell.data) {
            // NULL repeats the previous end, so its span is empty and the next cell still begins
            // in the right place.
            mark |= kNullBit;
        } else if (cell.length > kLargeValue) {
            const std::uint32_t index = keepLarge(cell);
            std::memcpy(out + end, &index, kIndexSize);
            end += kIndexSize;
            mark = end | kLargeBit;
        } else {
            std::memcpy(out + end, cell.data, cell.length);
            end += std::uint32_t(cell.length);
            mark = end;
        }
        std::memcpy(row + std::size_t(c) * 4, &mark, 4);
    }
    m_rows.push_back(row);
    return RowId(m_rows.size() - 1);
}

RowId RowStore::append(const char *const *values, const unsigned long *lengths)
{
    // Every fetched row comes this way, so the common row (no value kept apart)
    // is stored in one tight pass.
    auto lengthOf = [&](int c) -> std::size_t { return values[c] ? lengths[c] : 0; };
    const int columns = m_columns; // a local: the bytes written through char * may alias members
    std::size_t total = 0;
    bool large = false;
    for (int c = 0; c < columns; ++c) {
        total += lengthOf(c);
        large |= lengthOf(c) > kLargeValue;
    }
    // The total counts large values in full at this point; appendCells sums again with four bytes
    // for each.
    if (large)
        return appendCells([&](int c) { return Cell{values[c], lengthOf(c), nullptr}; });
    if (total > kEndMask)
        throw std::length_error("row too large");
    if (m_rows.size() >= 0xffffffffu)
        throw std::length_error("too many rows");
    char *row = allocate(std::size_t(columns) * 4 + total);
    char *out = row + std::size_t(columns) * 4;
    std::uint32_t end = 0;
    for (int c = 0; c < columns; ++c) {
        const auto length = std::uint32_t(lengthOf(c));
        // A NULL has length 0 here, so copyValue leaves its null pointer alone.
        copyValue(out + end, values[c], length);
        end += length;
        const std::uint32_t mark = values[c] ? end : end | kNullBit;
        std::memcpy(row + std::size_t(c) * 4, &mark, 4);
    }
    m_rows.push_back(row);
    return RowId(m_rows.size() - 1);
}

RowId RowStore::append(const std::vector<std::optional<QByteArray>> &values)
{
    // Only a null data pointer means NULL, so an empty value points at this byte instead.
    static const char empty = 0;
    return appendCells([&](int c) {
        if (c >= int(values.size()) || !values[size_t(c)])
            return Cell{};
        const QByteArray &v = *values[size_t(c)];
        return Cell{v.isEmpty() ? &empty : v.constData(), std::size_t(v.size()), &v};
    });
}

void RowStore::replace(RowId row, const std::vector<std::optional<QByteArray>> &values)
{
    // The new row first: the values may share bytes with the old one.
    const RowId fresh = append(values);
    // Looked up only now: the append may have grown m_large and moved its entries, so a Kept
    // pointer taken earlier could dangle.
    for (int c = 0; c < m_columns; ++c) {
        // The very same bytes keep their digest.
        const Kept *before = kept(m_rows[row], c);
        const Kept *after = kept(m_rows[fresh], c);
        if (before && after && before->bytes.constData() == after->bytes.constData()
            && before->bytes.size() == after->bytes.size())
            after->digest = before->digest;
    }
    releaseLarge(m_rows[row]);
    // The old id takes over the new bytes, and the fresh id, the last one given out, is withdrawn,
    // so rowCount is unchanged.
    m_rows[row] = m_rows[fresh];
    m_rows.pop_back();
}

bool RowStore::isNull(RowId row, int column) const
{
    return endAt(m_rows[row], column) & kNullBit;
}

bool RowStore::isLarge(RowId row, int column) const
{
    return (endAt(m_rows[row], column) & (kLargeBit | kNullBit)) == kLargeBit;
}

const RowStore::Kept *RowStore::kept(const char *row, int column) const
{
    if ((endAt(row, column) & (kLargeBit | kNullBit)) != kLargeBit)
        return nullptr;
    const std::uint32_t begin = column == 0 ? 0 : endAt(row, column - 1) & kEndMask;
    std::uint32_t index;
    std::memcpy(&index, row + std::size_t(m_columns) * 4 + begin, kIndexSize);
    return &m_large[index];
}

// NULL and an empty value both give an empty view; isNull tells them apart. A view into a block
// lasts until reset, but one of a large value may end when replace releases it.
QByteArrayView RowStore::value(RowId row, int column) const
{
    const char *r = m_rows[row];
    if (const Kept *large = kept(r, column))
        return QByteArrayView(large->bytes);
    const std::uint32_t end = endAt(r, column) & kEndMask;
    const std::uint32_t begin = column == 0 ? 0 : endAt(r, column - 1) & kEndMask;
    return QByteArrayView(r + std::size_t(m_columns) * 4 + begin, qsizetype(end - begin));
}

std::optional<QByteArray> RowStore::copy(RowId row, int column) const
{
    if (isNull(row, column))
        return std::nullopt;
    if (const Kept *large = kept(m_rows[row], column))
        return large->bytes; // shared, not copied
    const QByteArrayView v = value(row, column);
    return QByteArray(v.data(), v.size());
}

QByteArray RowStore::digest(RowId row, int column) const
{
    const Kept *large = kept(m_rows[row], column);
    if (!large)
        return {};
    if (large->digest.isEmpty())
        large->digest = QCryptographicHash::hash(large->bytes, QCryptographicHash::Sha256);
    return large->digest;
}

std::size_t RowStore::memoryUsed() const
{
    // Large bytes count in full even when others share them; digests and the free list are left
    // out.
    return m_allocated + m_rows.capacity() * sizeof(const char *) + m_largeBytes
           + m_large.capacity() * sizeof(Kept);
}

} // namespace dac
