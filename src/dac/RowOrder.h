#pragma once

#include "dac/RowStore.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace dac {

// The records a result shows and their order. Every row, in the server's order
// with inserts and deletes applied, is arranged by the sort; the filter then
// chooses the rows shown. Positions count in the shown order. A new record not
// saved yet is shown but belongs to no other list until it is saved.
class RowOrder
{
public:
    void reset(std::vector<RowId> fetched);
    void clear();

    bool empty() const { return m_shown.empty(); }
    std::size_t size() const { return m_shown.size(); }
    RowId operator[](std::size_t pos) const { return m_shown[pos]; }
    RowId at(std::size_t pos) const { return m_shown.at(pos); }
    const std::vector<RowId> &shown() const { return m_shown; }
    // Every row of the result in the arranged order, the filter aside.
    const std::vector<RowId> &all() const { return m_arranged; }
    // Every row in the server's order, inserts and deletes applied.
    const std::vector<RowId> &serverOrder() const { return m_server; }
    std::optional<std::size_t> find(RowId row) const;

    // Arranges every row anew, starting from the server's order; no sort leaves that order.
    void arrange(const std::function<void(std::vector<RowId> &)> &sort);
    // Shows only the rows `keep` says yes to (indexed by row); an empty one shows all.
    void filter(std::vector<bool> keep);
    bool filtered() const { return !m_keep.empty(); }

    // A new record shown at `pos`, and what may happen to it.
    void showNew(std::size_t pos, RowId row);
    void moveToEnd(std::size_t pos);
    void dropNew(std::size_t pos);
    // Saved: it joins every list after the row shown before it, and a filter keeps it.
    void keepNew(std::size_t pos);
    // Deleted: the row leaves every list.
    void remove(std::size_t pos);

private:
    void applyFilter();
    static void insertAfter(std::vector<RowId> &rows, std::optional<RowId> before, RowId row);

    std::vector<RowId> m_server;   // fetch order, with inserts and deletes applied
    std::vector<RowId> m_arranged; // sorted, or the server's order
    std::vector<RowId> m_shown;    // the arranged rows the filter keeps
    std::vector<bool> m_keep;      // by row; empty without a filter
};

} // namespace dac
