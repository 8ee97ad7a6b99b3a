#pragma once

// Internal to the data access layer: the large values of a result whose rows
// are read without them, kept for the records shown last.

#include "dac/RowStore.h"

#include <QByteArray>

#include <cstddef>
#include <list>
#include <optional>
#include <vector>

namespace dac {

// The values one row holds in the fields read when a record shows them, in the
// order of those fields.
struct LargeValues
{
    RowId row = 0;
    std::vector<std::optional<QByteArray>> values;
    std::size_t bytes() const;
};

// The large values of the records read last, newest first. Holds at most a few
// records and a few tens of MiB, but always the record named as kept (the
// current one), however large: moving back and forth between neighbours costs
// nothing, and a table of pictures never stays in memory whole.
class LargeValueCache
{
public:
    static constexpr std::size_t kBudgetBytes = std::size_t(64) << 20;
    static constexpr std::size_t kBudgetRecords = 16;

    // The row's values, made the newest; nullptr when not held.
    const LargeValues *find(RowId row);
    // The row's values without making them the newest.
    const LargeValues *peek(RowId row) const;
    // Holds the values as the newest, replacing the row's earlier ones, then lets
    // go of the oldest beyond the budget, never those of `keep` or the new ones.
    const LargeValues &put(LargeValues values, std::optional<RowId> keep);
    // Lets go of the oldest beyond the budget, never those of `keep` or the newest.
    void trim(std::optional<RowId> keep);
    void drop(RowId row);
    // Lets go of everything, memory included.
    void clear();
    std::size_t bytes() const { return m_bytes; }

private:
    std::list<LargeValues> m_entries;
    std::size_t m_bytes = 0;
};

} // namespace dac
