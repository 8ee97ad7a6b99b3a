/*
 * Keeps three lists of row ids in step: fetch order feeds the arranged order, and the filter picks
 * the shown rows out of that. A new sort or filter rebuilds the lists downstream of it, while an
 * unsaved record sits only in the shown list until keepNew files it in the other two.
 */
#include "dac/RowOrder.h"

#include <algorithm>

namespace dac {

void RowOrder::reset(std::vector<RowId> fetched)
{
    m_server = std::move(fetched);
    m_server.shrink_to_fit();
    m_arranged = m_server;
    m_shown = m_server;
    m_keep.clear();
}

void RowOrder::clear()
{
    for (auto *rows : {&m_server, &m_arranged, &m_shown}) {
        rows->clear();
        rows->shrink_to_fit();
    }
    m_keep.clear();
    m_keep.shrink_to_fit();
}

std::optional<std::size_t> RowOrder::find(RowId row) const
{
    const auto it = std::find(m_shown.begin(), m_shown.end(), row);
    if (it == m_shown.end())
        return std::nullopt;
    return std::size_t(it - m_shown.begin());
}

void RowOrder::arrange(const std::function<void(std::vector<RowId> &)> &sort)
{
    m_arranged = m_server;
    if (sort)
        sort(m_arranged);
    applyFilter();
}

void RowOrder::filter(std::vector<bool> keep)
{
    m_keep = std::move(keep);
    applyFilter();
}

// An unsaved record drops out of view here, since the shown list is rebuilt from m_arranged, which
// does not hold it.
void RowOrder::applyFilter()
{
    if (m_keep.empty()) {
        m_shown = m_arranged;
        return;
    }
    m_shown.clear();
    // Rows past the end of m_keep count as kept: with three flags, row 5 is shown.
    for (RowId r : m_arranged)
        if (r >= m_keep.size() || m_keep[r])
            m_shown.push_back(r);
}

void RowOrder::showNew(std::size_t pos, RowId row)
{
    m_shown.insert(m_shown.begin() + std::ptrdiff_t(std::min(pos, m_shown.size())), row);
}

void RowOrder::moveToEnd(std::size_t pos)
{
    const RowId row = m_shown.at(pos);
    m_shown.erase(m_shown.begin() + std::ptrdiff_t(pos));
    m_shown.push_back(row);
}

void RowOrder::dropNew(std::size_t pos)
{
    m_shown.erase(m_shown.begin() + std::ptrdiff_t(pos));
}

// With no row before it, the new one goes first; when `before` is not in the list, find gives the
// end and the row goes last.
void RowOrder::insertAfter(std::vector<RowId> &rows, std::optional<RowId> before, RowId row)
{
    auto at = rows.begin();
    if (before) {
        at = std::find(rows.begin(), rows.end(), *before);
        if (at != rows.end())
            ++at;
    }
    rows.insert(at, row);
}

void RowOrder::keepNew(std::size_t pos)
{
    const RowId row = m_shown.at(pos);
    const std::optional<RowId> before = pos > 0 ? std::optional(m_shown[pos - 1]) : std::nullopt;
    insertAfter(m_server, before, row);
    insertAfter(m_arranged, before, row);
    if (row < m_keep.size())
        m_keep[row] = true;
}

void RowOrder::remove(std::size_t pos)
{
    const RowId row = m_shown.at(pos);
    m_shown.erase(m_shown.begin() + std::ptrdiff_t(pos));
    for (auto *rows : {&m_server, &m_arranged})
        rows->erase(std::remove(rows->begin(), rows->end(), row), rows->end());
}

} // namespace dac
