/*
 * Keeps a map of a large ordered query result as consecutive pages and writes the SQL that reads a
 * page or walks the keys. After start() and firstPage(), anchorsArrived() appends pages of assumed
 * size, walkEnded() fixes the last one, and pageRead() replaces an assumed size with the one
 * actually read. Lookups by position search m_start, so size changes go through resize(), which
 * moves the pages behind. The vectors indexed by page grow together, while m_anchors is one
 * shorter because page 0 has no anchor.
 */
#include "dac/TableWindow.h"

#include <QByteArrayList>

#include <algorithm>

namespace dac {

int TableWindow::strideFor(std::int64_t expected)
{
    // Rounds up, so 10,000,000 expected records give a stride of 306, not 305. Up to 8,388,608
    // records the lower clamp applies and the stride is 256.
    const std::int64_t stride = (expected + kMaxAnchors - 1) / kMaxAnchors;
    return int(std::clamp<std::int64_t>(stride, kMinStride, 1 << 20));
}

void TableWindow::start(Plan plan, int stride, std::int64_t estimate, int first)
{
    clear();
    m_plan = std::move(plan);
    m_stride = stride;
    m_first = first;
    m_estimate = estimate;
    m_start = {0};
    m_size = {0};
    m_loaded = {false};
    m_rows.emplace_back();
    m_used = {0};
}

void TableWindow::firstPage(std::vector<RowId> rows)
{
    // A full first page proves nothing about the end: 99 rows of 100 settle the count, exactly 100
    // leave it to the walk.
    m_counted = rows.size() < size_t(m_first);
    m_estimate = std::max<std::int64_t>(m_estimate, std::int64_t(rows.size()));
    pageRead(0, std::move(rows), -1);
}

void TableWindow::clear()
{
    m_plan = {};
    m_counted = false;
    m_exact = false;
    m_estimate = 0;
    m_anchors.clear();
    m_anchors.shrink_to_fit();
    m_start.clear();
    m_size.clear();
    m_loaded.clear();
    m_rows.clear();
    m_used.clear();
}

std::int64_t TableWindow::count() const
{
    if (m_start.empty())
        return 0;
    const std::int64_t known = m_start.back() + m_size.back();
    // Before the walk ends, the larger number wins: 100 known records against an estimate of 5000
    // give 5000.
    return m_counted ? known : std::max(known, m_estimate);
}

int TableWindow::pageOf(std::int64_t pos) const
{
    if (m_start.empty() || pos < 0 || pos >= m_start.back() + m_size.back())
        return -1;
    // The last page that starts at or before the position: pages left empty start where the next one does.
    const auto it = std::upper_bound(m_start.begin(), m_start.end(), pos);
    // With starts 0, 100, 356, 356, position 356 gives page 3, passing over the empty page 2.
    return int(it - m_start.begin()) - 1;
}

bool TableWindow::loadedAt(std::int64_t pos) const
{
    const int page = pageOf(pos);
    return page >= 0 && m_loaded[size_t(page)];
}

RowId TableWindow::operator[](std::int64_t pos) const
{
    const int page = pageOf(pos);
    // Both at() calls check: page -1 becomes a huge index and throws, and an unloaded page has no
    // rows, so its lookup throws too.
    return m_rows.at(size_t(page)).at(size_t(pos - m_start[size_t(page)]));
}

std::optional<std::int64_t> TableWindow::find(RowId row) const
{
    for (size_t p = 0; p < m_rows.size(); ++p) {
        if (!m_loaded[p])
            continue;
        const auto &rows = m_rows[p];
        if (const auto it = std::find(rows.begin(), rows.end(), row); it != rows.end())
            return m_start[p] + (it - rows.begin());
    }
    // Means not held at present; the record may still be on an unloaded page.
    return std::nullopt;
}

std::vector<RowId> TableWindow::held() const
{
    std::vector<RowId> rows;
    for (size_t p = 0; p < m_rows.size(); ++p)
        rows.insert(rows.end(), m_rows[p].begin(), m_rows[p].end());
    return rows;
}

// Spells out the comparison column by column, because directions may differ and NULL needs its own
// terms. For ascending a and id with anchor (5, 7), after gives (a > 5 OR (a = 5 AND id >= 7)) and
// before gives (a < 5 OR (a = 5 AND id < 7)). The two are complements, so neighbouring pages
// neither overlap nor leave a gap.
QByteArray TableWindow::bound(const Tuple &anchor, size_t from, bool after,
                              const std::function<QByteArray(const QByteArray &)> &literal) const
{
    const OrderColumn &c = m_plan.order[from];
    const std::optional<QByteArray> &v = anchor[from];
    // A lambda, so that the value is dereferenced only past the point where NULL has been ruled
    // out.
    auto lit = [&] {
        if (!c.binary)
            return literal(*v);
        return "X'" + v->toHex() + '\'';
    };
    // Later and earlier in the order; the server puts NULL first going up and last going down.
    const QByteArray later = c.descending ? " < " : " > ";
    const QByteArray earlier = c.descending ? " > " : " < ";
    const bool nullsFirst = !c.descending;
    if (from + 1 == m_plan.order.size()) // the key's last column: never NULL, and it alone decides
        return c.name + (after ? (c.descending ? " <= " : " >= ") : earlier) + lit();
    const QByteArray rest = bound(anchor, from + 1, after, literal);
    if (!v) {
        const QByteArray tie = "(" + c.name + " IS NULL AND " + rest + ")";
        // Going up, the non-NULL values follow a NULL anchor; going down, they precede it. On the
        // other side only rows that are NULL here too can match, decided by the remaining columns.
        const bool othersFollow = nullsFirst == after;
        return othersFollow ? "(" + c.name + " IS NOT NULL OR " + tie + ")" : tie;
    }
    const QByteArray value = lit();
    // Comparing a NULL column with a value is not true in SQL, so these terms alone would drop its
    // NULL rows.
    QByteArray cond = c.name + (after ? later : earlier) + value + " OR (" + c.name + " = " + value + " AND " + rest + ")";
    // NULLs stand before every value going up and after them going down.
    if (c.nullable && nullsFirst != after)
        cond = c.name + " IS NULL OR " + cond;
    // The parentheses keep the OR together when the caller joins conditions with AND.
    return "(" + cond + ")";
}

QByteArray TableWindow::pageStatement(int page, const std::function<QByteArray(const QByteArray &)> &literal) const
{
    QList<QByteArray> conds;
    if (!m_plan.where.isEmpty())
        conds << "(" + m_plan.where + ")";
    if (page > 0)
        conds << bound(m_anchors[size_t(page - 1)], 0, true, literal);
    const bool bounded = size_t(page) < m_anchors.size();
    if (bounded)
        conds << bound(m_anchors[size_t(page)], 0, false, literal);
    QByteArray sql = "SELECT " + m_plan.columns + m_plan.from;
    if (!conds.isEmpty())
        sql += " WHERE " + conds.join(" AND ");
    QList<QByteArray> order;
    for (const OrderColumn &c : m_plan.order)
        order << c.name + (c.descending ? " DESC" : "");
    sql += " ORDER BY " + order.join(", ");
    // Between two anchors the rows are the page, whatever others did since the
    // walk; the cap only bounds memory should another session add a great many.
    const bool last = m_counted && page + 1 == pages();
    const std::int64_t size = page == 0 ? m_first : m_stride;
    // With a first page of 100 and a stride of 256, a page with a known end gets LIMIT 1024; while
    // the end is unknown, page 0 gets 100 and a later page 256.
    sql += " LIMIT " + QByteArray::number(bounded || last ? std::max<std::int64_t>(size, m_stride) * 4 : size);
    return sql;
}

QByteArray TableWindow::walkStatementFromLastAnchor(const std::function<QByteArray(const QByteArray &)> &literal) const
{
    // The bound includes the anchor itself, so a resumed walk returns that record first, if it
    // still exists.
    return walkFrom(m_anchors.empty() ? QByteArray() : bound(m_anchors.back(), 0, true, literal));
}

QByteArray TableWindow::walkStatement() const
{
    return walkFrom({});
}

QByteArray TableWindow::walkFrom(const QByteArray &start) const
{
    QList<QByteArray> names, order, conds;
    for (const OrderColumn &c : m_plan.order) {
        names << c.name;
        order << c.name + (c.descending ? " DESC" : "");
    }
    if (!m_plan.where.isEmpty())
        conds << "(" + m_plan.where + ")";
    if (!start.isEmpty())
        conds << start;
    QByteArray sql = "SELECT " + names.join(", ") + m_plan.from;
    if (!conds.isEmpty())
        sql += " WHERE " + conds.join(" AND ");
    return sql + " ORDER BY " + order.join(", ");
}

void TableWindow::resize(int page, int size)
{
    // If a page shrinks from 256 to 250, the pages behind it start 6 earlier, which keeps the
    // positions without gaps.
    const std::int64_t delta = size - m_size[size_t(page)];
    if (delta == 0)
        return;
    m_size[size_t(page)] = size;
    for (size_t j = size_t(page) + 1; j < m_start.size(); ++j)
        m_start[j] += delta;
}

std::vector<RowId> TableWindow::pageRead(int page, std::vector<RowId> rows, int keep)
{
    resize(page, int(rows.size()));
    m_rows[size_t(page)] = std::move(rows);
    m_loaded[size_t(page)] = true;
    m_used[size_t(page)] = ++m_clock;
    if (keep >= 0)
        m_used[size_t(keep)] = ++m_clock;
    std::vector<RowId> released;
    int resident = int(std::count(m_loaded.begin(), m_loaded.end(), true));
    while (resident > kResident) {
        int oldest = -1;
        // Picks the least recently stamped page, passing over the one just read and the one to
        // keep.
        for (int p = 0; p < pages(); ++p)
            if (m_loaded[size_t(p)] && p != page && p != keep && (oldest < 0 || m_used[size_t(p)] < m_used[size_t(oldest)]))
                oldest = p;
        if (oldest < 0)
            break;
        auto &gone = m_rows[size_t(oldest)];
        released.insert(released.end(), gone.begin(), gone.end());
        // Only the rows go; start, size and anchor stay, so positions hold and the page can be
        // read again.
        gone = {};
        m_loaded[size_t(oldest)] = false;
        --resident;
    }
    return released;
}

void TableWindow::unloadAll()
{
    for (size_t p = 0; p < m_rows.size(); ++p) {
        m_rows[p] = {};
        m_loaded[p] = false;
    }
}

void TableWindow::remap(const std::function<RowId(RowId)> &to)
{
    for (size_t p = 0; p < m_rows.size(); ++p)
        for (RowId &r : m_rows[p])
            r = to(r);
}

void TableWindow::anchorsArrived(std::vector<Tuple> anchors)
{
    for (Tuple &a : anchors) {
        // Must come before the new size is pushed, since back() still has to be the previous
        // page's size.
        m_start.push_back(m_start.back() + m_size.back());
        m_size.push_back(m_stride);
        m_loaded.push_back(false);
        m_rows.emplace_back();
        m_used.push_back(0);
        m_anchors.push_back(std::move(a));
    }
}

void TableWindow::walkEnded(std::int64_t total)
{
    m_counted = true;
    // The last page holds what is left after the full pages before it; one
    // already read holds what the server gave it.
    const size_t last = m_start.size() - 1;
    // Uses the walk's own offset, as m_start may have shifted with pages read or edited since.
    // With a first page of 100, a stride of 256 and a total of 1000, page 4 starts at 868 and gets
    // 132.
    if (!m_loaded[last])
        resize(int(last), int(std::max<std::int64_t>(0, total - walkOffset(last))));
}

std::size_t TableWindow::anchorBytes() const
{
    // The capacity of m_start stands in for the other vectors kept by page; the row ids held are
    // not counted.
    std::size_t bytes = m_anchors.capacity() * sizeof(Tuple)
                        + m_start.capacity() * (sizeof(std::int64_t) * 2 + sizeof(int) + sizeof(std::vector<RowId>));
    for (const Tuple &t : m_anchors)
        for (const auto &v : t)
            bytes += sizeof(v) + (v ? size_t(v->capacity()) + 24 : 0);
    return bytes;
}

void TableWindow::showNew(std::int64_t pos, RowId row)
{
    int page = pageOf(pos);
    if (page < 0)
        page = pages() - 1; // after the last record
    auto &rows = m_rows[size_t(page)];
    // A position just past the last record is clamped to the end of the last page's rows, which
    // appends the row.
    const auto at = std::min<std::int64_t>(pos - m_start[size_t(page)], std::int64_t(rows.size()));
    rows.insert(rows.begin() + at, row);
    resize(page, m_size[size_t(page)] + 1);
}

void TableWindow::remove(std::int64_t pos)
{
    // The position must lie on a loaded page, as nothing is checked here. A page emptied this way
    // stays in the map with size 0, and its anchor still serves as a bound after its record is
    // gone.
    const int page = pageOf(pos);
    auto &rows = m_rows[size_t(page)];
    rows.erase(rows.begin() + (pos - m_start[size_t(page)]));
    resize(page, m_size[size_t(page)] - 1);
}

} // namespace dac
