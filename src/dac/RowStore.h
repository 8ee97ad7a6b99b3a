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
// Large values are kept apart as shared byte arrays, so that editing, saving
// and reading them back pass the same bytes around instead of copying them.
class RowStore
{
public:
    void reset(int columns);
    int columns() const { return m_columns; }
    std::size_t rowCount() const { return m_rows.size(); }

    // values[i] == nullptr is NULL.
    RowId append(const char *const *values, const unsigned long *lengths);
    RowId append(const std::vector<std::optional<QByteArray>> &values);
    // Gives the row new values. Its large values are released at once; the rest
    // of its old bytes stay until the store is reset.
    void replace(RowId row, const std::vector<std::optional<QByteArray>> &values);

    bool isNull(RowId row, int column) const;
    // Whether the value is kept apart (copy() then shares it instead of copying).
    bool isLarge(RowId row, int column) const;
    QByteArrayView value(RowId row, int column) const;
    std::optional<QByteArray> copy(RowId row, int column) const;
    // SHA-256 of a value kept apart, worked out once per value; empty for other values.
    QByteArray digest(RowId row, int column) const;

    // Values above this size are kept apart.
    static constexpr std::size_t kLargeValue = 64 * 1024;

    // Bytes held, blocks and row table included.
    std::size_t memoryUsed() const;

private:
    struct Cell
    {
        const char *data = nullptr; // nullptr is NULL
        std::size_t length = 0;
        const QByteArray *shared = nullptr; // set when the bytes may be shared instead of copied
    };
    template<typename CellAt>
    RowId appendCells(CellAt cellAt);
    char *allocate(std::size_t bytes);
    std::uint32_t keepLarge(const Cell &cell);
    void releaseLarge(const char *row);
    struct Kept
    {
        QByteArray bytes;
        mutable QByteArray digest; // worked out when first asked for
    };
    const Kept *kept(const char *row, int column) const; // nullptr unless kept apart

    int m_columns = 0;
    std::vector<const char *> m_rows;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockSize = 0;
    std::size_t m_blockUsed = 0;
    std::size_t m_allocated = 0;
    std::vector<Kept> m_large;
    std::vector<std::uint32_t> m_freeLarge;
    std::size_t m_largeBytes = 0;
};

} // namespace dac
