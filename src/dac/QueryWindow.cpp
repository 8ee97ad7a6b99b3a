// A table too big to hold, seen through a window onto the server: which table
// qualifies, its first page, the walk that maps and counts its records, the
// pages read as they are looked at, and its sort and Find by the server.

#include "dac/Query.h"

#include "dac/KeyWalk.h"
#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <thread>

namespace dac {

namespace {

std::uint64_t freeMemory()
{
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

// What LIKE finds the text in: its wildcards and escape character taken as themselves.
QByteArray likePattern(const QString &text)
{
    QByteArray needle = text.toUtf8();
    needle.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    return '%' + needle + '%';
}

} // namespace

bool Query::TableOpensAsWindow(const QString &table)
{
    const auto size = m_connection->EstimateTableSize(table);
    const std::uint64_t free = freeMemory();
    if (!size || !(size->rows > WindowRows || (free > 0 && std::uint64_t(qMax<qint64>(0, size->bytes)) > free / 4)))
        return false;
    // A unique key over NOT NULL columns, all of them among the columns to open.
    SelectedRows rows;
    m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
        rows = s.select("SHOW INDEX FROM " + QuoteIdent(table).toUtf8());
    });
    const QStringList columns = m_own && m_own->table == table ? m_own->columns : QStringList();
    std::map<QByteArray, bool> usable;
    for (const auto &r : rows) {
        if (r.size() < 10 || !r[2] || !r[1] || *r[1] != "0")
            continue;
        const QString column = QString::fromUtf8(r[4].value_or(QByteArray()));
        const bool nullable = r[9].value_or(QByteArray()) == "YES";
        const bool chosen = columns.isEmpty() || columns.contains(column, Qt::CaseInsensitive);
        auto [it, added] = usable.try_emplace(*r[2], true);
        it->second = it->second && !nullable && chosen;
    }
    return std::any_of(usable.begin(), usable.end(), [](const auto &k) { return k.second; });
}

std::optional<TableWindow::Plan> Query::windowPlan(const QByteArray &statement, const std::vector<int> &deferred,
                                                   qint64 &estimate)
{
    if (!m_own)
        return std::nullopt;
    const auto size = m_connection->EstimateTableSize(m_own->table);
    if (!size)
        return std::nullopt; // a view, or a table the server does not describe
    const std::uint64_t free = freeMemory();
    const bool big = size->rows > WindowRows || (free > 0 && std::uint64_t(qMax<qint64>(0, size->bytes)) > free / 4);
    if (!big)
        return std::nullopt;
    // Only a key that names each row gives every record a place to be read from.
    const WriteTarget *t = primaryTarget();
    if (!t || !t->keyed())
        return std::nullopt;
    TableWindow::Plan plan;
    const QByteArray from = " FROM " + QuoteIdent(m_own->table).toUtf8();
    plan.columns = statement.mid(7, statement.size() - 7 - from.size()); // "SELECT " … from
    plan.from = from;
    for (int f : t->keyFields) {
        if (std::find(deferred.begin(), deferred.end(), f) != deferred.end())
            return std::nullopt;
        const Field &field = *m_fields[size_t(f)];
        plan.order.push_back({QuoteIdent(field.m_column).toUtf8(), false, false, field.m_binary});
        plan.orderFields.push_back(f);
    }
    estimate = size->rows;
    return plan;
}

std::vector<RowId> Query::appendRows(RowStore &store, ResultRows &rows, const std::vector<int> &deferred)
{
    // A store numbers the rows it takes one after another.
    const RowId first = RowId(store.rowCount());
    storeRows(store, rows, deferred);
    std::vector<RowId> ids(store.rowCount() - first);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

std::vector<RowId> Query::adopt(const RowStore &incoming, const std::vector<RowId> &rows)
{
    std::vector<RowId> ids;
    ids.reserve(rows.size());
    std::vector<std::optional<QByteArray>> values(size_t(incoming.columns()));
    for (RowId r : rows) {
        for (int f = 0; f < incoming.columns(); ++f)
            values[size_t(f)] = incoming.copy(r, f);
        ids.push_back(m_store.append(values));
    }
    return ids;
}

void Query::readFirstPage(Session &s, TableWindow::Plan plan, qint64 estimate, const std::vector<int> &deferred)
{
    m_rows.clear();
    TableWindow &w = m_rows.window();
    w.start(std::move(plan), TableWindow::strideFor(estimate), estimate);
    s.exec(w.pageStatement(0, [&](const QByteArray &v) { return s.literal(v); }));
    ResultRows rows(s, ResultRows::Mode::Streamed);
    if (deferred.empty())
        readFields(rows); // the columns the page has, not those of the probe
    m_store.reset(int(m_fields.size()));
    auto forget = qScopeGuard([&] { m_rows.clear(); });
    w.firstPage(appendRows(m_store, rows, deferred)); // nothing shows the store while the result opens
    forget.dismiss();
    forgetFilter();
    m_indexFieldNames.clear();
}

void Query::startWalk()
{
    TableWindow &w = m_rows.window();
    m_walkFailure.clear();
    if (w.mapped())
        return;
    QByteArray sql;
    m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
        sql = w.walkStatementFromLastAnchor([&](const QByteArray &v) { return s.literal(v); });
    });
    // Taken up again, the walk starts at the last anchor known: the next one is a stride on.
    m_walkBase = w.walkOffset(w.anchors());
    m_walkFirstAt = w.anchors() == 0 ? w.first() : w.stride();
    m_walk = std::make_unique<KeyWalk>(*m_connection, sql, m_walkFirstAt, w.stride(), int(w.plan().order.size()));
    m_walkTimer.start();
}

void Query::pollWalk()
{
    if (!m_walk || !m_rows.windowed()) {
        m_walkTimer.stop();
        return;
    }
    // Not while a step waits: it may be reading the window's map on the session's thread.
    if (m_connection && m_connection->Waiting())
        return;
    TableWindow &w = m_rows.window();
    KeyWalk::Taken taken = m_walk->take();
    const qint64 before = w.count();
    const int pagesBefore = w.pages();
    if (!taken.anchors.empty())
        w.anchorsArrived(std::move(taken.anchors));
    if (taken.ended) {
        m_walk.reset();
        m_walkTimer.stop();
        if (taken.failure.isEmpty())
            w.walkEnded(m_walkBase + taken.total);
        else
            m_walkFailure = taken.failure;
    }
    if (w.count() != before) {
        m_cursor.keepNear(RecordCount());
        Q_EMIT CountChanged();
    }
    // Records that could not be read before their page was known are asked for again.
    if (w.pages() != pagesBefore || taken.ended)
        Q_EMIT RowsRead(int(w.start(qMax(0, pagesBefore - 1))) + 1, RecordCount());
}

qint64 Query::RecordsCounted() const
{
    if (!Windowed())
        return RecordCount();
    return m_walk ? m_walkBase + m_walk->rowsWalked() : RecordCount();
}

void Query::StopCounting()
{
    if (!m_walk)
        return;
    pollWalk();
    m_walk.reset();
    m_walkTimer.stop();
}

bool Query::RecordLoaded(int recNo) const
{
    return m_active && recNo >= 1 && recNo <= RecordCount() && m_rows.loaded(size_t(recNo - 1));
}

void Query::WantRecords(int firstRecNo, int lastRecNo) const
{
    if (!Windowed())
        return;
    if (m_loadPosted) { // several cells of one paint: the rows between them all
        m_wanted = {qMin(m_wanted.first, firstRecNo - 1), qMax(m_wanted.second, lastRecNo - 1)};
        return;
    }
    m_wanted = {firstRecNo - 1, lastRecNo - 1};
    m_loadPosted = true;
    QTimer::singleShot(0, const_cast<Query *>(this), [q = const_cast<Query *>(this)] { q->loadWanted(); });
}

void Query::loadWanted()
{
    m_loadPosted = false;
    if (!m_active || !Windowed())
        return;
    if (m_connection->Working() || isEditing()) {
        // Asked while other work runs: read when it is over.
        m_loadPosted = true;
        QTimer::singleShot(50, this, [this] { loadWanted(); });
        return;
    }
    const TableWindow &w = m_rows.window();
    std::vector<int> pages;
    for (int pos : {m_wanted.first, m_wanted.second}) {
        const int page = w.pageOf(pos);
        if (page >= 0 && !w.loaded(page) && std::find(pages.begin(), pages.end(), page) == pages.end()
            && std::find(m_failedPages.begin(), m_failedPages.end(), page) == m_failedPages.end())
            pages.push_back(page);
    }
    if (pages.empty())
        return;
    try {
        readPages(pages);
    } catch (const DorvaneError &) {
        // Shown when the user moves there; not asked for again on every paint meanwhile.
        m_failedPages.insert(m_failedPages.end(), pages.begin(), pages.end());
    } catch (const Cancelled &) {
        m_failedPages.insert(m_failedPages.end(), pages.begin(), pages.end());
    }
}

void Query::LoadRecords(int firstRecNo, int lastRecNo)
{
    if (!Windowed())
        return;
    for (int pos = firstRecNo - 1; pos < lastRecNo && pos < RecordCount();) {
        const int at = ensureLoaded(pos);
        const TableWindow &w = m_rows.window();
        const int page = w.pageOf(at);
        if (page < 0)
            break;
        pos = int(w.start(page) + qMax(1, w.size(page)));
    }
}

int Query::ensureLoaded(int pos)
{
    if (!Windowed())
        return pos;
    TableWindow &w = m_rows.window();
    if ((w.pageOf(pos) < 0 && pos < RecordCount()) || (!w.mapped() && pos >= RecordCount() - 1)) {
        // Past the records mapped so far: the walk maps them (taken up again
        // when it was stopped), and the window waits for it as work.
        if (!m_walk && !w.mapped())
            startWalk();
        if (m_walk) {
            const Connection::Task task(*m_connection,
                                        QStringLiteral("Reading the keys of %1").arg(QuoteIdent(m_own->table)));
            // The anchor after the position bounds its page: the walk's k-th.
            const qint64 rel = qint64(pos) - m_walkBase - m_walkFirstAt;
            const size_t needed = rel < 0 ? 0 : size_t(rel / w.stride() + 1);
            // The last record of an estimate is wherever the count ends: the walk goes to its end.
            const bool toTheEnd = pos >= RecordCount() - 1;
            KeyWalk &walk = *m_walk;
            m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
                s.compute([&] {
                    while (!walk.ended() && (toTheEnd || walk.anchorsFound() <= needed)) {
                        s.progress(m_walkBase + walk.rowsWalked(), 0);
                        s.checkCancelled();
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                });
            });
            pollWalk();
        }
        if (!m_walkFailure.isEmpty())
            throw DatabaseError(QStringLiteral("The records of %1 could not be counted: %2")
                                    .arg(QuoteIdent(m_own->table), m_walkFailure),
                                0);
    }
    pos = qBound(0, pos, qMax(0, RecordCount() - 1));
    int page = w.pageOf(pos);
    if (page < 0) // still past the pages mapped: as far as they go
        page = w.pages() - 1;
    m_failedPages.erase(std::remove(m_failedPages.begin(), m_failedPages.end(), page), m_failedPages.end());
    if (!w.loaded(page))
        readPages({page});
    // A page may come back holding fewer records than thought.
    pos = qBound(0, pos, qMax(0, RecordCount() - 1));
    if (!m_rows.loaded(size_t(pos)) && !m_rows.empty()) {
        page = w.pageOf(pos);
        if (page >= 0)
            readPages({page});
    }
    return pos;
}

void Query::readPages(const std::vector<int> &pages)
{
    TableWindow &w = m_rows.window();
    std::vector<std::vector<RowId>> read;
    const std::vector<int> deferred = m_deferred;
    // Read into a store of their own: the grid keeps painting from the dataset's meanwhile.
    RowStore incoming;
    m_connection->run(this, ConnLostCause::clOpen, true, [&](Session &s) {
        read.clear();
        incoming.reset(m_store.columns());
        for (int page : pages) {
            s.exec(w.pageStatement(page, [&](const QByteArray &v) { return s.literal(v); }));
            ResultRows rows(s, ResultRows::Mode::Stored);
            read.push_back(appendRows(incoming, rows, deferred));
        }
    });
    if (!m_active || !Windowed())
        return;
    for (auto &rows : read)
        rows = adopt(incoming, rows);
    const qint64 before = w.count();
    const int keep = m_rows.empty() ? -1 : w.pageOf(m_cursor.pos());
    for (size_t k = 0; k < pages.size(); ++k)
        for (RowId gone : w.pageRead(pages[k], std::move(read[k]), keep))
            m_recent.drop(gone);
    compactStore();
    if (w.count() != before) {
        m_cursor.keepNear(RecordCount());
        Q_EMIT CountChanged();
    }
    for (int page : pages)
        if (w.size(page) > 0)
            Q_EMIT RowsRead(int(w.start(page)) + 1, int(w.start(page)) + w.size(page));
}

void Query::compactStore()
{
    TableWindow &w = m_rows.window();
    std::size_t held = 0;
    for (int p = 0; p < w.pages(); ++p)
        if (w.loaded(p))
            held += size_t(w.size(p));
    // Rows of pages let go stay in the store until it is made anew with the rows held.
    if (m_store.rowCount() < 2 * held + size_t(4 * w.stride()))
        return;
    RowStore fresh;
    fresh.reset(m_store.columns());
    std::vector<std::optional<QByteArray>> values(size_t(m_store.columns()));
    w.remap([&](RowId r) {
        for (int f = 0; f < m_store.columns(); ++f)
            values[size_t(f)] = m_store.copy(r, f);
        return fresh.append(values);
    });
    m_store = std::move(fresh);
    // What was kept by row number goes with the old numbers.
    m_recent.clear();
    m_unavailable.clear();
}

std::size_t Query::WindowHeldBytes() const
{
    return Windowed() ? m_rows.window().anchorBytes() + m_store.memoryUsed() : 0;
}

void Query::reopenWindow(TableWindow::Plan plan, const QString &what)
{
    const Connection::Task task(*m_connection, what);
    TableWindow &w = m_rows.window();
    // Another order of the same records keeps their count; another filter starts from none.
    const bool sameRecords = plan.where == w.plan().where;
    const qint64 estimate = sameRecords ? w.count() : 0;
    const bool exact = sameRecords && w.counted();
    const int stride = w.stride();
    // The new order's first page is read before the old one goes: a failure or a
    // cancel leaves the window as it was (its walk taken up again when needed).
    // The old walk stops first, so that the server does not scan for both.
    m_walk.reset();
    m_walkTimer.stop();
    TableWindow next;
    next.start(plan, stride, estimate);
    std::vector<RowId> first;
    const std::vector<int> deferred = m_deferred;
    RowStore incoming;
    m_connection->run(this, ConnLostCause::clOpen, true, [&](Session &s) {
        incoming.reset(m_store.columns());
        s.exec(next.pageStatement(0, [&](const QByteArray &v) { return s.literal(v); }));
        ResultRows rows(s, ResultRows::Mode::Stored);
        first = appendRows(incoming, rows, deferred);
    });
    first = adopt(incoming, first);
    m_walk.reset();
    m_walkTimer.stop();
    m_failedPages.clear();
    w.start(std::move(plan), stride, estimate);
    if (exact)
        w.knowCount(estimate);
    w.firstPage(std::move(first));
    m_recent.clear();
    m_unavailable.clear();
    compactStore();
    m_cursor.restart(0, RecordCount());
    startWalk();
}

void Query::windowSort(const std::vector<SortKeySpec> &keys, const QString &text)
{
    TableWindow::Plan plan = m_rows.window().plan();
    const WriteTarget *t = primaryTarget();
    std::vector<TableWindow::OrderColumn> order;
    std::vector<int> fields;
    for (const SortKeySpec &k : keys) {
        const Field &f = *m_fields[size_t(k.field)];
        if (f.m_column.isEmpty())
            throw DorvaneError(QStringLiteral("The records cannot be sorted by %1: it is no column of the table")
                                   .arg(f.m_name));
        if (std::find(fields.begin(), fields.end(), k.field) != fields.end())
            continue;
        order.push_back({QuoteIdent(f.m_column).toUtf8(), k.descending, !f.m_notNull, f.m_binary});
        fields.push_back(k.field);
    }
    // The key decides between equal values, and names each record's place.
    for (int f : t->keyFields)
        if (std::find(fields.begin(), fields.end(), f) == fields.end()) {
            const Field &field = *m_fields[size_t(f)];
            order.push_back({QuoteIdent(field.m_column).toUtf8(), false, false, field.m_binary});
            fields.push_back(f);
        }
    plan.order = std::move(order);
    plan.orderFields = std::move(fields);
    reopenWindow(std::move(plan), keys.empty() ? QStringLiteral("Reading the rows in the table's order")
                                               : QStringLiteral("Sorting by %1")
                                                     .arg(QuoteIdent(m_fields[size_t(keys.front().field)]->m_name)));
    m_indexFieldNames = text;
    Q_EMIT LayoutChanged();
    Q_EMIT AfterScroll();
}

void Query::windowFilter(const QString &text, int field)
{
    TableWindow::Plan plan = m_rows.window().plan();
    QList<QByteArray> matches;
    if (!text.isEmpty()) {
        const QByteArray pattern = likePattern(text);
        m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
            const QByteArray like = " LIKE " + s.literal(pattern);
            for (int f : FilterFields()) {
                const Field &column = *m_fields[size_t(f)];
                if ((field >= 0 && f != field) || column.m_column.isEmpty())
                    continue;
                const QByteArray name = QuoteIdent(column.m_column).toUtf8();
                // Text compares under its column's collation, as the folded values do; other
                // values as the text the grid shows.
                matches << (column.m_kind == ValueKind::Text ? name : "CAST(" + name + " AS CHAR)") + like;
            }
        });
        if (matches.isEmpty())
            matches << "FALSE";
    }
    plan.where = matches.join(" OR ");
    reopenWindow(std::move(plan), QStringLiteral("Finding \"%1\"").arg(text));
    m_filterText = text;
    m_filterField = field;
    readCurrentLargeValues();
    Q_EMIT LayoutChanged();
    Q_EMIT RecordChanged();
    Q_EMIT AfterScroll();
}

} // namespace dac
