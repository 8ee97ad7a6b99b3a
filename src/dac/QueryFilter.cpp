// The filter: records whose values hold a text, as the server compares characters.

#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/ResultRows.h"
#include "dac/TextMatch.h"
#include "dac/WriteTarget.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace dac {

std::vector<int> Query::FilterFields() const
{
    std::vector<int> fields;
    for (const auto &f : m_fields)
        if (f->m_type != FieldType::ftBlob)
            fields.push_back(f->m_index);
    return fields;
}

void Query::matchOnServer(const QString &text, int field, std::vector<bool> &keep)
{
    std::vector<int> fields;
    for (int f : m_deferred)
        if (m_fields[size_t(f)]->m_type != FieldType::ftBlob && (field < 0 || field == f))
            fields.push_back(f);
    const WriteTarget *t = primaryTarget(); // keyed: values are read a record at a time only then
    if (fields.empty() || !t || t->keyFields.empty())
        return;
    // The rows by their key's values, as the server sends them.
    auto keyOf = [&](auto valueAt) {
        QByteArray key;
        for (size_t k = 0; k < t->keyFields.size(); ++k) {
            const std::optional<QByteArrayView> v = valueAt(k);
            key += v ? QByteArray::number(v->size()) + ':' + v->toByteArray() : QByteArray("-");
        }
        return key;
    };
    QByteArray pattern = text.toUtf8();
    pattern.replace('!', "!!").replace('%', "!%").replace('_', "!_");
    pattern = '%' + pattern + '%';
    QByteArray select;
    for (int f : t->keyFields)
        select += (select.isEmpty() ? "" : ", ") + QuoteIdent(m_fields[size_t(f)]->m_column).toUtf8();
    std::vector<std::vector<std::optional<QByteArray>>> found;
    m_connection->run(this, ConnLostCause::clRefresh, true, [&](Session &s) {
        QByteArray where;
        for (int f : fields)
            where += (where.isEmpty() ? "" : " OR ") + QuoteIdent(m_fields[size_t(f)]->m_column).toUtf8() + " LIKE "
                     + s.literal(pattern) + " ESCAPE '!'";
        found = s.select("SELECT " + select + " FROM " + t->qualifiedName().toUtf8() + " WHERE " + where);
    });
    if (found.empty())
        return;
    std::unordered_map<QByteArray, RowId> rowOf;
    for (RowId r : m_rows.all())
        rowOf.emplace(keyOf([&](size_t k) -> std::optional<QByteArrayView> {
                          const int f = t->keyFields[k];
                          return m_store.isNull(r, f) ? std::nullopt : std::optional(m_store.value(r, f));
                      }),
                      r);
    for (const auto &row : found) {
        const auto it = rowOf.find(keyOf([&](size_t k) -> std::optional<QByteArrayView> {
            return row[k] ? std::optional<QByteArrayView>(*row[k]) : std::nullopt;
        }));
        if (it != rowOf.end())
            keep[it->second] = true;
    }
}

std::size_t Query::FilterHeldBytes() const
{
    std::size_t held = 0;
    if (m_filterIndex)
        for (const FoldedColumn &column : m_filterIndex->columns)
            held += column.heldBytes();
    return held;
}

void Query::forgetFilter()
{
    m_filterIndex.reset();
    m_filterText.clear();
    m_filterField = -1;
}

void Query::updateFilterIndex(Session *s)
{
    // What the grid shows: numbers and dates as sent, bits and bytes in their text form.
    auto shown = [this](RowId row, const Field &f) -> QByteArray {
        const QByteArrayView v = m_store.value(row, f.m_index);
        if (f.m_kind == ValueKind::Bit || f.m_kind == ValueKind::Bytes)
            return ValueText(f.m_kind, v).toUtf8();
        return v.toByteArray();
    };
    auto fold = [&](FoldedColumn &column, const std::vector<RowId> &rows) {
        const Field &f = *m_fields[size_t(column.field())];
        TextFolder &folder = column.folder();
        if (folder.rule() == TextFolder::Rule::Collation) {
            for (RowId r : rows)
                if (!m_store.isNull(r, f.m_index))
                    folder.see(m_store.value(r, f.m_index));
            if (folder.hasUnknown())
                folder.learn(s);
        }
        std::size_t count = 0, bytes = 0;
        for (RowId r : rows)
            if (!m_store.isNull(r, f.m_index)) {
                ++count;
                bytes += std::size_t(m_store.value(r, f.m_index).size());
            }
        column.reserve(count, bytes, m_store.rowCount());
        std::size_t done = 0;
        for (RowId r : rows) {
            if (m_store.isNull(r, f.m_index))
                continue;
            column.add(r, shown(r, f));
            if (s && (++done & 0xffff) == 0)
                s->checkCancelled();
        }
        column.squeeze();
    };

    if (!m_filterIndex) {
        auto index = std::make_unique<FilterIndex>();
        std::map<std::tuple<int, QByteArray, QByteArray>, TextFolder *> folders;
        for (int i : FilterFields()) {
            if (isDeferred(i))
                continue; // searched by the server
            Field &f = *m_fields[size_t(i)];
            TextFolder::Rule rule = f.m_kind == ValueKind::Bytes || f.m_kind == ValueKind::Bit
                                        ? TextFolder::Rule::Exact
                                        : TextFolder::Rule::IgnoreCase;
            if (f.m_kind == ValueKind::Text)
                rule = textCollation(s, f)      ? TextFolder::Rule::Collation
                       : f.m_caseInsensitive    ? TextFolder::Rule::IgnoreCase
                                                : TextFolder::Rule::Exact;
            const QByteArray charset = rule == TextFolder::Rule::Collation ? f.m_charset : QByteArray();
            const QByteArray collation = rule == TextFolder::Rule::Collation ? f.m_collation : QByteArray();
            TextFolder *&folder = folders[{int(rule), charset, collation}];
            if (!folder) {
                index->folders.push_back(std::make_unique<TextFolder>(rule, charset, collation));
                folder = index->folders.back().get();
            }
            index->columns.emplace_back(i, folder);
        }
        std::vector<RowId> rows;
        rows.reserve(m_store.rowCount());
        for (RowId r = 0; r < m_store.rowCount(); ++r)
            rows.push_back(r);
        for (FoldedColumn &column : index->columns)
            fold(column, rows);
        m_filterIndex = std::move(index);
        return;
    }
    std::vector<RowId> &stale = m_filterIndex->stale;
    if (stale.empty())
        return;
    std::sort(stale.begin(), stale.end());
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
    for (FoldedColumn &column : m_filterIndex->columns)
        fold(column, stale);
    stale.clear();
}

void Query::PrepareFilter()
{
    if (Windowed())
        return; // the server finds: nothing to get ready

    // Asked for by a queued call, it may come while a statement runs (the filter
    // itself asking the server): the filter then gets ready on its own way.
    // Work first: while it runs, the index may be being built on the session's thread.
    if (!m_connection || m_connection->Working() || m_connection->Waiting() || !m_active || m_filterIndex)
        return;
    const Connection::Task task(*m_connection, QStringLiteral("Getting ready to find"));
    withSession([&](Session *s) { updateFilterIndex(s); });
}

void Query::withSession(const std::function<void(Session *)> &work)
{
    // Folding millions of values takes seconds: it runs on the session's thread,
    // which also asks the server what it must, while the window paints and keeps
    // the keys typed meanwhile.
    if (m_connection && m_connection->Connected()) {
        m_connection->run(this, ConnLostCause::clRefresh, true,
                          [&](Session &s) { s.compute([&] { work(&s); }); });
        return;
    }
    const Connection::Busy busy;
    work(nullptr);
}

void Query::SetFilter(const QString &text, int field)
{
    if (!m_active)
        return;
    if (field >= FieldCount())
        field = -1;
    ensureBrowseForMove();
    if (Windowed())
        return windowFilter(text, field); // the server finds, with LIKE in each column's collation
    // The server may be asked (characters not met yet, large text): keys typed
    // meanwhile wait, as during any statement, instead of starting another.
    std::optional<Connection::Task> task;
    if (m_connection)
        task.emplace(*m_connection, QStringLiteral("Finding \"%1\"").arg(text));
    const std::optional<RowId> current = m_rows.empty() ? std::nullopt : std::optional(m_rows[size_t(m_cursor.pos())]);
    if (text.isEmpty()) {
        m_rows.filter({});
    } else {
        const QByteArray needle = text.toUtf8();
        // A text typed on from the last one keeps fewer rows: only those shown
        // need looking at, when they are few enough for a look at each to be quicker.
        constexpr std::size_t kNarrowBelow = 8; // of every row
        bool searchesServer = false;
        for (int f : m_deferred)
            searchesServer = searchesServer || (m_fields[size_t(f)]->m_type != FieldType::ftBlob && (field < 0 || field == f));
        const bool narrowing = !m_filterText.isEmpty() && text.startsWith(m_filterText) && field == m_filterField
                               && !searchesServer && m_rows.filtered()
                               && m_rows.size() * kNarrowBelow < m_store.rowCount();
        const std::vector<RowId> candidates = narrowing ? m_rows.shown() : std::vector<RowId>();
        std::vector<bool> keep(m_store.rowCount(), false);
        auto match = [&](Session *s) {
            updateFilterIndex(s);
            std::map<TextFolder *, std::string> folded; // the needle under each rule
            for (const FoldedColumn &column : m_filterIndex->columns) {
                if (field >= 0 && column.field() != field)
                    continue;
                TextFolder &folder = column.folder();
                auto [it, added] = folded.try_emplace(&folder);
                if (added) {
                    folder.see(needle);
                    if (folder.hasUnknown())
                        folder.learn(s);
                    folder.fold(needle, it->second);
                }
                if (narrowing)
                    column.match(it->second, candidates, keep);
                else
                    column.match(it->second, keep);
            }
        };
        // With every value folded and every character of the text known, a key
        // costs a few milliseconds of search and needs no session; otherwise the
        // folding and the server's answers run as work.
        bool ready = m_filterIndex && m_filterIndex->stale.empty();
        if (ready)
            for (const FoldedColumn &column : m_filterIndex->columns) {
                column.folder().see(needle);
                ready = ready && !column.folder().hasUnknown();
            }
        if (ready)
            match(nullptr);
        else
            withSession(match);
        // Large text read a record at a time: the server searches it, with LIKE
        // under the column's collation, which compares as the folding does.
        if (searchesServer)
            matchOnServer(text, field, keep);
        m_rows.filter(std::move(keep));
    }
    m_filterText = text;
    m_filterField = field;
    const std::optional<std::size_t> at = current ? m_rows.find(*current) : std::nullopt;
    m_cursor.restart(int(at.value_or(0)), int(m_rows.size()));
    readCurrentLargeValues();
    Q_EMIT LayoutChanged();
    Q_EMIT RecordChanged();
    Q_EMIT AfterScroll();
}

} // namespace dac
