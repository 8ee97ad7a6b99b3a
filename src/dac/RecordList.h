#pragma once

#include "dac/RowOrder.h"
#include "dac/TableWindow.h"

#include <cstddef>
#include <optional>

namespace dac {

// The records a dataset shows: a result held whole (RowOrder), or a big
// table's window onto the server (TableWindow). Positions count in the shown
// order either way; through a window, only the positions of loaded pages have
// a row, and the dataset loads a position's page before it uses its row.
//
// Invariant: exactly one of the two holds records; the whole result's own
// operations (arrange, filter, the server's order) are used only without a window.
class RecordList
{
public:
    bool windowed() const { return m_window.active(); }
    RowOrder &whole() { return m_whole; }
    const RowOrder &whole() const { return m_whole; }
    TableWindow &window() { return m_window; }
    const TableWindow &window() const { return m_window; }

    void clear()
    {
        m_whole.clear();
        m_window.clear();
    }
    std::size_t size() const { return windowed() ? std::size_t(m_window.count()) : m_whole.size(); }
    bool empty() const { return size() == 0; }
    // The row at a position; through a window, that of a loaded page.
    RowId operator[](std::size_t pos) const { return windowed() ? m_window[std::int64_t(pos)] : m_whole[pos]; }
    RowId at(std::size_t pos) const { return windowed() ? m_window[std::int64_t(pos)] : m_whole.at(pos); }
    // Whether the position's row is at hand (always, for a whole result).
    bool loaded(std::size_t pos) const { return !windowed() || m_window.loadedAt(std::int64_t(pos)); }
    std::optional<std::size_t> find(RowId row) const
    {
        if (!windowed())
            return m_whole.find(row);
        const auto at = m_window.find(row);
        return at ? std::optional<std::size_t>(std::size_t(*at)) : std::nullopt;
    }
    bool filtered() const { return windowed() ? !m_window.plan().where.isEmpty() : m_whole.filtered(); }

    // The user's edits at a loaded position.
    void showNew(std::size_t pos, RowId row)
    {
        windowed() ? m_window.showNew(std::int64_t(pos), row) : m_whole.showNew(pos, row);
    }
    // The last page must be loaded through a window.
    void moveToEnd(std::size_t pos)
    {
        if (!windowed())
            return m_whole.moveToEnd(pos);
        const RowId row = m_window[std::int64_t(pos)];
        m_window.remove(std::int64_t(pos));
        m_window.showNew(m_window.count(), row);
    }
    void dropNew(std::size_t pos) { windowed() ? m_window.dropNew(std::int64_t(pos)) : m_whole.dropNew(pos); }
    // Through a window a saved record is in its page already.
    void keepNew(std::size_t pos)
    {
        if (!windowed())
            m_whole.keepNew(pos);
    }
    void remove(std::size_t pos) { windowed() ? m_window.remove(std::int64_t(pos)) : m_whole.remove(pos); }

    // A whole result's own.
    void reset(std::vector<RowId> fetched) { m_whole.reset(std::move(fetched)); }
    const std::vector<RowId> &shown() const { return m_whole.shown(); }
    const std::vector<RowId> &all() const { return m_whole.all(); }
    const std::vector<RowId> &serverOrder() const { return m_whole.serverOrder(); }
    void arrange(const std::function<void(std::vector<RowId> &)> &sort) { m_whole.arrange(sort); }
    void filter(std::vector<bool> keep) { m_whole.filter(std::move(keep)); }

private:
    RowOrder m_whole;
    TableWindow m_window;
};

} // namespace dac
