// The grid's model: the open result's records as rows, its fields as columns.

#include "widgets/DBGrid.h"

#include "common/Errors.h"
#include "dac/Query.h"
#include "widgets/CellPickers.h"
#include "widgets/Failures.h"

#include <QColor>
#include <QFont>
#include <QPalette>

// Signals from the data source and its query drive the model, which keeps a cached row count and,
// for large results, shows only a span of kSpanRows records starting at m_base. rowOf turns a
// record number into a row of that span and recNoOf does the reverse, so a row taken from rowOf
// must be checked against 0 and rowCount() before use.
TDBGridModel::TDBGridModel(dac::DataSource *source, QObject *parent) : QAbstractTableModel(parent), m_source(source)
{
    connect(source, &dac::DataSource::LayoutChanged, this, [this] {
        beginResetModel();
        // The old marked row means nothing after a reset; -1 keeps markCurrentRow from announcing
        // it as the row just left.
        m_markedRow = -1;
        const int total = query()->Active() ? query()->RecordCount() : 0;
        // Keeps the span where it was if the result still reaches that far, otherwise pulls it
        // back so that it ends at the last record. A result that fits in one span starts at 0.
        m_base = total > kSpanRows ? qBound(0, m_base, total - kSpanRows) : 0;
        m_rowCount = spanRows(m_base);
        // Columns are rebuilt only when the generation differs from the one they were built for,
        // so a layout change within the same result keeps the columns and the sort mark.
        if (query()->Active() && query()->Generation() != m_generation && columnsForResult) {
            m_generation = query()->Generation();
            m_columns = columnsForResult();
            m_sorted = -1;
        }
        endResetModel();
        // Has to follow endResetModel, because it emits header signals for rows that the view must
        // already know.
        markCurrentRow();
    });
    connect(source, &dac::DataSource::DataChanged, this, [this] {
        const int row = rowOf(query()->RecNo());
        if (row >= 0 && row < rowCount())
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(source, &dac::DataSource::RecordMoved, this, &TDBGridModel::markCurrentRow);
    connect(source->DataSet(), &dac::Query::CountChanged, this, &TDBGridModel::followCount);
    // The records just read may lie partly or wholly outside the span. A page that maps to rows
    // -20 to 30 is announced as 0 to 30, and one beyond either end gives top > bottom and is
    // dropped. This is the answer to the request data() makes for an unread record.
    connect(source->DataSet(), &dac::Query::RowsRead, this, [this](int first, int last) {
        const int top = qMax(0, rowOf(first)), bottom = qMin(m_rowCount - 1, rowOf(last));
        if (top > bottom || columnCount() == 0)
            return;
        Q_EMIT dataChanged(index(top, 0), index(bottom, columnCount() - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, top, bottom);
    });
    // The state shows only in the current row's indicator, so no cell needs painting again.
    connect(source, &dac::DataSource::StateChanged, this, [this] {
        const int row = rowOf(query()->RecNo());
        if (row >= 0 && row < rowCount())
            Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    });
}

bool TDBGridModel::spanning() const
{
    return query()->Active() && query()->RecordCount() > kSpanRows;
}

// Rows the span has when it starts at base: with 30 records from base on it is 30, with more than
// kSpanRows it is kSpanRows, and with base past the end or a closed query it is 0.
int TDBGridModel::spanRows(int base) const
{
    const int total = query()->Active() ? query()->RecordCount() : 0;
    return qBound(0, total - base, kSpanRows);
}

// Moves the span over a large result. Each row then stands for another record, so the model is
// reset rather than changed row by row; an unchanged base after clamping returns early and spares
// the view that reset.
void TDBGridModel::setBase(int base)
{
    const int total = query()->Active() ? query()->RecordCount() : 0;
    base = total > kSpanRows ? qBound(0, base, total - kSpanRows) : 0;
    if (base == m_base)
        return;
    beginResetModel();
    m_base = base;
    m_markedRow = -1;
    m_rowCount = spanRows(m_base);
    endResetModel();
    markCurrentRow();
}

// Brings the cached row count in line with the query's record count. Growth and shrinkage are
// announced as rows added or removed at the end, which lets a view keep its place where a reset
// would not.
void TDBGridModel::followCount()
{
    const int total = query()->Active() ? query()->RecordCount() : 0;
    // If kSpanRows were 1000, a base of 500 would fit 1500 records, but at 1450 the limit is 450:
    // the base moves there and every row changes its record, hence the reset.
    if (m_base > 0 && m_base > total - kSpanRows) {
        // The span ran past the records left: shown again from a base that fits.
        beginResetModel();
        m_base = qMax(0, total - kSpanRows);
        m_rowCount = spanRows(m_base);
        endResetModel();
        markCurrentRow();
        return;
    }
    const int now = spanRows(m_base);
    if (now > m_rowCount) {
        // From 50 rows to 80, rows 50 to 79 are announced. Qt requires the count to change between
        // the begin and end calls, which is why rowCount() returns m_rowCount and not the live
        // record count.
        beginInsertRows({}, m_rowCount, now - 1);
        m_rowCount = now;
        endInsertRows();
    } else if (now < m_rowCount) {
        beginRemoveRows({}, now, m_rowCount - 1);
        m_rowCount = now;
        endRemoveRows();
    }
    markCurrentRow();
}

void TDBGridModel::markCurrentRow()
{
    // Only the rows whose indicator changed, so a move costs the same in any table.
    const int row = rowOf(query()->RecNo());
    if (row < 0 || row >= rowCount())
        return;
    // headerData works out the sign from the current record when asked, so the signals only make
    // the view ask again for the row left and the row entered.
    const int previous = m_markedRow;
    m_markedRow = row;
    if (previous >= 0 && previous < rowCount() && previous != row)
        Q_EMIT headerDataChanged(Qt::Vertical, previous, previous);
    Q_EMIT headerDataChanged(Qt::Vertical, row, row);
}

void TDBGridModel::setColumns(std::vector<TGridColumn> columns)
{
    beginResetModel();
    m_rowCount = spanRows(m_base);
    m_columns = std::move(columns);
    m_sorted = -1;
    for (TGridColumn &column : m_columns) {
        // A name the query does not know leaves the field at -1; fieldOf passes that on and the
        // column's cells stay empty.
        if (column.field < 0) { // named only: the first field of that name
            const dac::Field *f = query()->FindField(column.fieldName);
            column.field = f ? f->Index() : -1;
        }
    }
    endResetModel();
    Q_EMIT sortedColumnChanged(sortedColumn());
}

// Goes through setColumns, so adding one column resets the model, clears the sorted column and
// looks up again any name that was not found before.
void TDBGridModel::addColumn(TGridColumn column)
{
    std::vector<TGridColumn> columns = m_columns;
    columns.push_back(std::move(column));
    setColumns(std::move(columns));
}

int TDBGridModel::sortedColumn() const
{
    return m_sorted;
}

// Records which column carries the sort mark and tells listeners; the rows are not reordered here.
// A column of -1 clears every mark.
void TDBGridModel::setSortedColumn(int column)
{
    m_sorted = column;
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].sortType = int(c) == column ? TSortType::stAscending : TSortType::stNone;
    Q_EMIT sortedColumnChanged(m_sorted);
}

// Opens the record for editing as soon as the user types. An edit or insert already under way is
// left alone and not flagged, so endTyping will not cancel what typing did not begin.
void TDBGridModel::beginTyping(const QModelIndex &index)
{
    try {
        dac::Query *q = query();
        if (q->State() != dac::DatasetState::dsBrowse)
            return;
        if (q->RecNo() != recNoOf(index.row()))
            q->SetRecNo(recNoOf(index.row()));
        q->Edit();
        // Set only after Edit() has succeeded; a refused edit leaves nothing for endTyping to
        // undo.
        m_editByTyping = true;
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

void TDBGridModel::endTyping(bool reverted)
{
    // Typing that was taken back leaves the record as it was: not in editing.
    dac::Query *q = query();
    const bool begun = m_editByTyping;
    // Cleared on every path, so one beginTyping can lead to at most one Cancel.
    m_editByTyping = false;
    if (begun && reverted && q->State() == dac::DatasetState::dsEdit && !q->Modified())
        q->Cancel();
}

dac::Query *TDBGridModel::query() const
{
    return m_source->DataSet();
}

int TDBGridModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !query()->Active())
        return 0;
    return m_rowCount;
}

// Columns that were set take precedence and remain while the query is closed; without them the
// open result's fields serve directly.
int TDBGridModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (!m_columns.empty())
        return int(m_columns.size());
    return query()->Active() ? query()->FieldCount() : 0;
}

// Translates a view column to a field index, with -1 for a column out of range or without a field.
// Callers must test for it before calling Fields().
int TDBGridModel::fieldOf(int column) const
{
    if (column < 0)
        return -1;
    if (!m_columns.empty()) {
        // Resolved once per column, not per painted cell.
        return size_t(column) < m_columns.size() ? m_columns[size_t(column)].field : -1;
    }
    return column < query()->FieldCount() ? column : -1;
}

QVariant TDBGridModel::data(const QModelIndex &index, int role) const
{
    // The cached row count can be ahead of the query until followCount has run, so the record
    // number is checked against the live count too.
    if (!index.isValid() || !query()->Active() || recNoOf(index.row()) > query()->RecordCount())
        return {};
    const int field = fieldOf(index.column());
    if (field < 0)
        return {};
    const int recNo = recNoOf(index.row());
    if (!query()->RecordLoaded(recNo)) {
        // A window's page not read yet: asked for, and painted when it comes.
        query()->WantRecords(recNo, recNo);
        return {};
    }
    const bool boolean = query()->Fields(field)->fieldType() == dac::FieldType::ftBoolean;
    const bool nullRole = role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ForegroundRole
                          || role == Qt::FontRole;
    // Comes before the boolean and colour handling: a null boolean shows kNullText instead of a
    // box, and a null's grey wins over the text colour from cellParams. Blobs are left out because
    // they have a tag of their own.
    if (nullRole && query()->CellIsNull(recNo, field) && !query()->Fields(field)->IsBlob()) {
        // Told apart from an empty text at a glance.
        switch (role) {
        case Qt::DisplayRole:
            return kNullText;
        case Qt::EditRole:
            // The editor opens empty; handing it kNullText would let that marker be saved as a
            // value.
            return QString();
        case Qt::ForegroundRole:
            return QColor(Qt::gray);
        case Qt::FontRole: {
            QFont font;
            font.setItalic(true);
            return font;
        }
        default:
            break;
        }
    }
    if (boolean && (role == Qt::DisplayRole || role == Qt::EditRole))
        return {}; // drawn as a check box
    switch (role) {
    case Qt::CheckStateRole:
        if (!boolean || query()->CellIsNull(recNo, field))
            return {};
        return query()->CellText(recNo, field).toInt() != 0 ? Qt::Checked : Qt::Unchecked;
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const dac::Field *f = query()->Fields(field);
        if (f->IsBlob() && role == Qt::DisplayRole) {
            const bool null = query()->CellIsNull(recNo, field);
            const QString tag = f->DataType() == dac::DataTypeCode::Blob ? QStringLiteral("(BLOB)")
                                                                         : QStringLiteral("(MEMO)");
            // A null blob shows "(blob)" where a filled one shows "(BLOB)".
            return null ? tag.toLower() : tag;
        }
        if (query()->CellIsNull(recNo, field))
            return role == Qt::EditRole ? QVariant(QString()) : QVariant();
        QString text = query()->CellText(recNo, field);
        // Only the displayed text is cut. The edit role returns it whole, otherwise closing an
        // editor would store the shortened value.
        if (role == Qt::DisplayRole && text.size() > kShownTextLimit)
            text = text.left(kShownTextLimit) + u'…';
        return text;
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!cellParams)
            return {};
        QColor background, text;
        // A colour the callback leaves untouched stays invalid and becomes an empty QVariant, so
        // the view uses its own.
        cellParams(recNo, field, background, text);
        const QColor &c = role == Qt::BackgroundRole ? background : text;
        return c.isValid() ? QVariant(c) : QVariant();
    }
    default:
        return {};
    }
}

// Writes an editor's text or a toggled check box into the query's current record and leaves it in
// editing; nothing is posted here.
bool TDBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if ((role != Qt::EditRole && role != Qt::CheckStateRole) || !index.isValid())
        return false;
    const int field = fieldOf(index.column());
    if (field < 0)
        return false;
    if (!query()->Active())
        return false; // the result went (a new one is opening): nothing to write into
    try {
        dac::Query *q = query();
        // The field is read and written through the current record, so the move must come before
        // both.
        if (q->RecNo() != recNoOf(index.row()))
            q->SetRecNo(recNoOf(index.row()));
        dac::Field *f = q->Fields(field);
        const QString text = role == Qt::CheckStateRole
                                 ? QString::number(value.toInt() == Qt::Checked ? 1 : 0)
                                 : value.toString();
        // Storing "12" over "12", or an empty text over a null, counts as no change. The second
        // case keeps a visit to a null cell from turning it into an empty text, and
        // endTyping(true) closes an edit that only typing had opened.
        if (f->IsNull() ? text.isEmpty() : f->AsString() == text) {
            endTyping(true);
            return true; // nothing changed: no edit begins
        }
        // An empty number, date or bit means no value.
        const bool toNull = text.isEmpty() && f->IsNumericOrTemporal() && !f->Required();
        if (toNull && f->IsNull()) {
            endTyping(true);
            return true;
        }
        // Drops the typing flag without cancelling, since the edit now has a change to keep.
        endTyping(false);
        q->Edit();
        try {
            if (toNull)
                f->Clear();
            else
                f->SetAsString(text);
        } catch (...) {
            if (!q->Modified())
                q->Cancel(); // the refused text was the only change
            throw;
        }
        return true;
    } catch (...) {
        // The refused text is kept with a persistent index, which follows the cell if rows move,
        // until takeRefused collects it. It is stored before the failure is shown.
        if (role == Qt::EditRole)
            m_refused.emplace(QPersistentModelIndex(index), value.toString());
        ShowFailure(std::current_exception());
        return false;
    }
}

// Hands the refused text over once; the exchange leaves the member empty, so a second call gets
// nothing.
std::optional<std::pair<QPersistentModelIndex, QString>> TDBGridModel::takeRefused()
{
    return std::exchange(m_refused, std::nullopt);
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const int field = fieldOf(index.column());
    // A boolean is toggled through its check box and gets no text editor; a blob gets neither.
    if (field >= 0 && query()->Fields(field)->fieldType() == dac::FieldType::ftBoolean)
        f |= Qt::ItemIsUserCheckable;
    else if (field >= 0 && !query()->Fields(field)->IsBlob())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::ToolTipRole && orientation == Qt::Horizontal) {
        // The full origin of what the column shows.
        const int field = fieldOf(section);
        return field >= 0 ? QVariant(query()->Fields(field)->Origin()) : QVariant();
    }
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (!m_columns.empty())
            return size_t(section) < m_columns.size() ? QVariant(m_columns[size_t(section)].title) : QVariant();
        return section < query()->FieldCount() ? QVariant(query()->Fields(section)->FieldName()) : QVariant();
    }
    // The indicator column marks the current record and its state.
    if (recNoOf(section) != query()->RecNo())
        return QString();
    switch (query()->State()) {
    case dac::DatasetState::dsEdit:
        return QStringLiteral("I");
    case dac::DatasetState::dsInsert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("▶");
    }
}
