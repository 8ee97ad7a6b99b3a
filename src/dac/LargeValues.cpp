/*
 * Keeps large values in a list whose order is the order of use, with a running byte total beside
 * it. Finding or storing an entry brings it to the front and trimming takes from the back, so the
 * total has to change with each entry that comes or goes.
 */
#include "dac/LargeValues.h"

#include <algorithm>

namespace dac {

std::size_t LargeValues::bytes() const
{
    std::size_t n = 0;
    for (const auto &v : values)
        n += v ? std::size_t(v->size()) : 0;
    return n;
}

const LargeValues *LargeValueCache::find(RowId row)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [row](const LargeValues &e) { return e.row == row; });
    if (it == m_entries.end())
        return nullptr;
    // Splicing relinks the node without copying it, so pointers to the entries stay valid.
    m_entries.splice(m_entries.begin(), m_entries, it);
    return &m_entries.front();
}

const LargeValues &LargeValueCache::put(LargeValues values, std::optional<RowId> keep)
{
    // The row's earlier entry goes first, or its bytes would stay in the total.
    drop(values.row);
    m_bytes += values.bytes();
    m_entries.push_front(std::move(values));
    trim(keep);
    return m_entries.front();
}

void LargeValueCache::trim(std::optional<RowId> keep)
{
    if (m_entries.empty())
        return;
    // Oldest first; the newest entry, at the front, stays.
    auto it = std::prev(m_entries.end());
    while (it != m_entries.begin() && (m_bytes > kBudgetBytes || m_entries.size() > kBudgetRecords)) {
        // Taken before the erase, which invalidates `it`. With 17 entries and the oldest one kept,
        // the next oldest goes instead.
        const auto newer = std::prev(it);
        if (!keep || it->row != *keep) {
            m_bytes -= it->bytes();
            m_entries.erase(it);
        }
        it = newer;
    }
}

const LargeValues *LargeValueCache::peek(RowId row) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [row](const LargeValues &e) { return e.row == row; });
    return it == m_entries.end() ? nullptr : &*it;
}

void LargeValueCache::drop(RowId row)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [row](const LargeValues &e) { return e.row == row; });
    if (it == m_entries.end())
        return;
    m_bytes -= it->bytes();
    m_entries.erase(it);
}

void LargeValueCache::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

} // namespace dac
