#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dac {

using RowId = std::uint32_t;

// The rows of one result in large shared blocks: each row is a table of
// cell end offsets (the top bit marks NULL) followed by the cell bytes.
// No object per cell, no copy per fetch beyond the bytes themselves.
class RowStore
{
public:
    void reset(int columns);
    int columns() const { return m_columns; }
    std::size_t rowCount() const { return m_rows.size(); }

    // values[i] == nullptr is NULL.
    RowId append(const char *const *values, const unsigned long *lengths);
    RowId append(const std::vector<std::optional<QByteArray>> &values);
    // Gives the row new values; the old bytes stay until the store is reset.
    void replace(RowId row, const std::vector<std::optional<QByteArray>> &values);

    bool isNull(RowId row, int column) const;
    QByteArrayView value(RowId row, int column) const;
    std::optional<QByteArray> copy(RowId row, int column) const;

    // Bytes held, blocks and row table included.
    std::size_t memoryUsed() const;

private:
    char *allocate(std::size_t bytes);

    int m_columns = 0;
    std::vector<const char *> m_rows;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockSize = 0;
    std::size_t m_blockUsed = 0;
    std::size_t m_allocated = 0;
};

} // namespace dac
