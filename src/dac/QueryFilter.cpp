// The filter: records whose values hold a text, as the server compares characters.

#include "dac/Connection.h"
#include "dac/Query.h"
#include "dac/TextMatch.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace dac {

std::vector<int> Query::FilterFields() const
{
    std::vector<int> fields;
    for (const auto &f : m_fields)
        if (f->m_type != FieldType::ftBlob && !isDeferred(f->m_index))
            fields.push_back(f->m_index);
    return fields;
}

void Query::forgetFilter()
{
    m_filterIndex.reset();
    m_filterText.clear();
    m_filterField = -1;
}

void Query::updateFilterIndex()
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
            if (folder.hasUnknown() && m_connection && m_connection->Connected())
                folder.learn(*m_connection, m_connection->handle());
        }
        for (RowId r : rows)
            if (!m_store.isNull(r, f.m_index))
                column.add(r, shown(r, f));
    };

    if (!m_filterIndex) {
        auto index = std::make_unique<FilterIndex>();
        std::map<std::tuple<int, QByteArray, QByteArray>, TextFolder *> folders;
        for (int i : FilterFields()) {
            Field &f = *m_fields[size_t(i)];
            TextFolder::Rule rule = f.m_kind == ValueKind::Bytes || f.m_kind == ValueKind::Bit
                                        ? TextFolder::Rule::Exact
                                        : TextFolder::Rule::IgnoreCase;
            if (f.m_kind == ValueKind::Text)
                rule = textCollation(f)         ? TextFolder::Rule::Collation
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

void Query::SetFilter(const QString &text, int field)
{
    if (!m_active)
        return;
    if (field >= FieldCount())
        field = -1;
    ensureBrowseForMove();
    const std::optional<RowId> current = m_rows.empty() ? std::nullopt : std::optional(m_rows[size_t(m_pos)]);
    if (text.isEmpty()) {
        m_rows.filter({});
    } else {
        {
            // Folding a million rows takes a moment, once: the window shows it is busy.
            std::optional<Connection::Busy> busy;
            if (!m_filterIndex)
                busy.emplace();
            updateFilterIndex();
        }
        const QByteArray needle = text.toUtf8();
        // A text typed on from the last one keeps fewer rows: only those shown
        // need looking at, when they are few enough for a look at each to be quicker.
        constexpr std::size_t kNarrowBelow = 8; // of every row
        const bool narrowing = !m_filterText.isEmpty() && text.startsWith(m_filterText) && field == m_filterField
                               && m_rows.filtered() && m_rows.size() * kNarrowBelow < m_store.rowCount();
        const std::vector<RowId> candidates = narrowing ? m_rows.shown() : std::vector<RowId>();
        std::vector<bool> keep(m_store.rowCount(), false);
        std::map<TextFolder *, std::string> folded; // the needle under each rule
        for (const FoldedColumn &column : m_filterIndex->columns) {
            if (field >= 0 && column.field() != field)
                continue;
            TextFolder &folder = column.folder();
            auto [it, added] = folded.try_emplace(&folder);
            if (added) {
                folder.see(needle);
                if (folder.hasUnknown() && m_connection && m_connection->Connected())
                    folder.learn(*m_connection, m_connection->handle());
                folder.fold(needle, it->second);
            }
            if (narrowing)
                column.match(it->second, candidates, keep);
            else
                column.match(it->second, keep);
        }
        m_rows.filter(std::move(keep));
    }
    m_filterText = text;
    m_filterField = field;
    const std::optional<std::size_t> at = current ? m_rows.find(*current) : std::nullopt;
    m_pos = int(at.value_or(0));
    m_bof = true;
    m_eof = m_rows.empty();
    readCurrentLargeValues();
    Q_EMIT LayoutChanged();
    Q_EMIT RecordChanged();
    Q_EMIT AfterScroll();
}

} // namespace dac
