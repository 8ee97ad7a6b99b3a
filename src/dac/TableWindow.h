#pragma once

#include "dac/RowStore.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace dac {

// A table too big to hold, seen through a window onto the server: its records
// in an order the server keeps (the sort columns, then a key that names each
// row), read a page at a time. A walk over the key index hands in the key of
// every stride-th record (an anchor), so that a page is read from the nearest
// anchor by keyset (`WHERE (col, key) >= (…)`), never by OFFSET. The first
// page is one screen, the anchors follow it every stride records.
//
// Invariants: page i begins at position start(i) and holds size(i) records;
// the pages follow each other without gap, so positions count 0..count-1; a
// page's records are the rows from its anchor up to the next one, in the
// server's order; only loaded pages hold rows (RowIds of the dataset's store),
// and at most kResident of them are loaded. Page 0 has no lower bound. Until
// the walk ends, the count is an estimate and the pages past the last anchor
// are unknown.
class TableWindow
{
public:
    using Tuple = std::vector<std::optional<QByteArray>>;

    // One column of the order: the sort columns, then the key's columns (never NULL).
    struct OrderColumn
    {
        QByteArray name; // quoted
        bool descending = false;
        bool nullable = false;
        bool binary = false; // compared as bytes: its values are written as hexadecimal literals
    };
    struct Plan
    {
        QByteArray columns;     // the select list of a page
        QByteArray from;        // " FROM `t`"
        QByteArray where;       // what Find keeps, or empty
        std::vector<OrderColumn> order;
        std::vector<int> orderFields; // the result's fields that hold the order's columns
    };

    // Records per page, from the number the table is expected to hold: a map of
    // at most about kMaxAnchors keys, a page never smaller than kMinStride.
    static int strideFor(std::int64_t expected);
    static constexpr int kMinStride = 256;
    static constexpr std::int64_t kMaxAnchors = 32768;
    // Pages held at most; the page being looked at and those around it are read anew when they come back.
    static constexpr int kResident = 16;

    // A new window, its first page not read yet; then that page's rows. The
    // first page is a screen (`first` records), so that it shows at once; one
    // that comes back short is the whole result, and the count is exact.
    static constexpr int kFirstPage = 100;
    void start(Plan plan, int stride, std::int64_t estimate, int first = kFirstPage);
    void firstPage(std::vector<RowId> rows);
    int first() const { return m_first; }
    // Records before page `page` as the walk counts them: the first page, then full strides.
    std::int64_t walkOffset(std::size_t page) const
    {
        return page == 0 ? 0 : m_first + std::int64_t(page - 1) * m_stride;
    }
    void clear();
    bool active() const { return !m_start.empty(); }
    const Plan &plan() const { return m_plan; }
    int stride() const { return m_stride; }

    // The number of records: exact once the walk ended or the count is known
    // otherwise (counted()), else an estimate. mapped(): every page is known.
    std::int64_t count() const;
    bool counted() const { return m_counted || m_exact; }
    bool mapped() const { return m_counted; }
    // The same records in another order: their number is known before the walk maps them.
    void knowCount(std::int64_t count)
    {
        m_estimate = count;
        m_exact = true;
    }

    // Page lookups. pageOf: -1 for a position past the pages known so far.
    int pageOf(std::int64_t pos) const;
    int pages() const { return int(m_start.size()); }
    std::int64_t start(int page) const { return m_start[size_t(page)]; }
    int size(int page) const { return m_size[size_t(page)]; }
    bool loaded(int page) const { return m_loaded[size_t(page)]; }
    bool loadedAt(std::int64_t pos) const;
    // The row at a position of a loaded page.
    RowId operator[](std::int64_t pos) const;
    std::optional<std::int64_t> find(RowId row) const; // among the loaded pages
    std::vector<RowId> held() const; // every loaded page's rows

    // The statement that reads a page; `literal` writes a value as an SQL literal.
    QByteArray pageStatement(int page, const std::function<QByteArray(const QByteArray &)> &literal) const;
    // The statement the walk runs: the order's columns, in order, of every record.
    QByteArray walkStatement() const;
    // A page's rows came: its size becomes what the server holds now (another
    // session may have added or removed rows), and the pages after it move.
    // Returns the rows of pages let go to stay within kResident (`keep` stays).
    std::vector<RowId> pageRead(int page, std::vector<RowId> rows, int keep);
    // Forgets every page's rows (the rows are gone from the store).
    void unloadAll();
    // Every loaded page's rows, for moving them to a new store.
    void remap(const std::function<RowId(RowId)> &to);

    // The walk's anchors, in order from the second page on, and its end:
    // `total` records, counted from the first.
    void anchorsArrived(std::vector<Tuple> anchors);
    void walkEnded(std::int64_t total);
    // A walk taken up again after it stopped starts at the last anchor known,
    // which stands walkOffset(anchors()) records from the first.
    std::size_t anchors() const { return m_anchors.size(); }
    QByteArray walkStatementFromLastAnchor(const std::function<QByteArray(const QByteArray &)> &literal) const;
    std::size_t anchorBytes() const; // what the map holds, for the benchmark's bound

    // Edits of the user's, at a loaded position: a new record shown there,
    // dropped or kept, a record deleted.
    void showNew(std::int64_t pos, RowId row);
    void dropNew(std::int64_t pos) { remove(pos); }
    void remove(std::int64_t pos);

private:
    void resize(int page, int size);
    QByteArray walkFrom(const QByteArray &start) const;
    // "at or after the anchor" (after=true) or "before it" over the order's columns from `from` on.
    QByteArray bound(const Tuple &anchor, size_t from, bool after,
                     const std::function<QByteArray(const QByteArray &)> &literal) const;

    Plan m_plan;
    int m_stride = kMinStride;
    int m_first = kFirstPage;
    std::int64_t m_estimate = 0;
    bool m_counted = false; // the walk ended: every page is known
    bool m_exact = false;   // the estimate is the exact count
    std::vector<Tuple> m_anchors;       // page i's first record's order values, for i >= 1 (m_anchors[i-1])
    std::vector<std::int64_t> m_start;  // by page
    std::vector<int> m_size;            // by page
    std::vector<bool> m_loaded;
    std::vector<std::vector<RowId>> m_rows; // by page, when loaded
    std::vector<std::uint64_t> m_used;      // by page: when last read or looked at
    std::uint64_t m_clock = 0;
};

} // namespace dac
