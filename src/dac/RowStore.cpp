#include "dac/RowStore.h"

#include <cstring>
#include <stdexcept>

namespace dac {

namespace {
constexpr std::size_t kBlock = 1 << 20;
constexpr std::uint32_t kNullBit = 0x80000000u;
constexpr std::uint32_t kEndMask = 0x7fffffffu;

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
}

char *RowStore::allocate(std::size_t bytes)
{
    // No padding: offsets are read with memcpy, so rows need no alignment.
    if (bytes > kBlock / 4) {
        // Large rows get a block of their own, so the shared block is not wasted.
        m_blocks.emplace_back(new char[bytes]);
        m_allocated += bytes;
        char *own = m_blocks.back().get();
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

RowId RowStore::append(const char *const *values, const unsigned long *lengths)
{
    std::size_t total = 0;
    for (int c = 0; c < m_columns; ++c)
        total += values[c] ? lengths[c] : 0;
    if (total > kEndMask)
        throw std::length_error("row too large");
    char *row = allocate(std::size_t(m_columns) * 4 + total);
    char *out = row + std::size_t(m_columns) * 4;
    std::uint32_t end = 0;
    for (int c = 0; c < m_columns; ++c) {
        std::uint32_t mark = end;
        if (values[c]) {
            std::memcpy(out + end, values[c], lengths[c]);
            end += std::uint32_t(lengths[c]);
            mark = end;
        } else {
            mark |= kNullBit;
        }
        std::memcpy(row + std::size_t(c) * 4, &mark, 4);
    }
    if (m_rows.size() >= 0xffffffffu)
        throw std::length_error("too many rows");
    m_rows.push_back(row);
    return RowId(m_rows.size() - 1);
}

RowId RowStore::append(const std::vector<std::optional<QByteArray>> &values)
{
    std::vector<const char *> data(size_t(m_columns), nullptr);
    std::vector<unsigned long> lengths(size_t(m_columns), 0);
    static const char empty = 0;
    for (int c = 0; c < m_columns && c < int(values.size()); ++c) {
        if (values[size_t(c)]) {
            data[size_t(c)] = values[size_t(c)]->isEmpty() ? &empty : values[size_t(c)]->constData();
            lengths[size_t(c)] = (unsigned long)values[size_t(c)]->size();
        }
    }
    return append(data.data(), lengths.data());
}

void RowStore::replace(RowId row, const std::vector<std::optional<QByteArray>> &values)
{
    const RowId fresh = append(values);
    m_rows[row] = m_rows[fresh];
    m_rows.pop_back();
}

bool RowStore::isNull(RowId row, int column) const
{
    return endAt(m_rows[row], column) & kNullBit;
}

QByteArrayView RowStore::value(RowId row, int column) const
{
    const char *r = m_rows[row];
    const std::uint32_t end = endAt(r, column) & kEndMask;
    const std::uint32_t begin = column == 0 ? 0 : endAt(r, column - 1) & kEndMask;
    return QByteArrayView(r + std::size_t(m_columns) * 4 + begin, qsizetype(end - begin));
}

std::optional<QByteArray> RowStore::copy(RowId row, int column) const
{
    if (isNull(row, column))
        return std::nullopt;
    const QByteArrayView v = value(row, column);
    return QByteArray(v.data(), v.size());
}

std::size_t RowStore::memoryUsed() const
{
    return m_allocated + m_rows.capacity() * sizeof(const char *);
}

} // namespace dac
