#include "widgets/DBGrid.h"

#include "common/Errors.h"
#include "dac/Query.h"
#include "widgets/Failures.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>

namespace {
constexpr int kShownTextLimit = 1000; // characters a cell shows of a long value
const QString kNullText = QStringLiteral("NULL");

// Writes back only what the user changed: an editor opened on a value and left
// untouched writes nothing, so a NULL stays NULL and no record goes into editing.
class TGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *line = qobject_cast<QLineEdit *>(editor); line && !line->isModified())
            return;
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};
} // namespace

TDBGridModel::TDBGridModel(dac::DataSource *source, QObject *parent) : QAbstractTableModel(parent), m_source(source)
{
    connect(source, &dac::DataSource::LayoutChanged, this, [this] {
        beginResetModel();
        m_markedRow = -1;
        endResetModel();
        markCurrentRow();
    });
    connect(source, &dac::DataSource::DataChanged, this, [this] {
        const int row = query()->RecNo() - 1;
        if (row >= 0 && row < rowCount())
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(source, &dac::DataSource::RecordMoved, this, &TDBGridModel::markCurrentRow);
    connect(source, &dac::DataSource::StateChanged, this, [this] {
        const int row = query()->RecNo() - 1;
        if (row >= 0 && row < rowCount())
            Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    });
}

void TDBGridModel::markCurrentRow()
{
    // Only the rows whose indicator changed, so a move costs the same in any table.
    const int row = query()->RecNo() - 1;
    if (row < 0 || row >= rowCount())
        return;
    const int previous = m_markedRow;
    m_markedRow = row;
    if (previous >= 0 && previous < rowCount() && previous != row)
        Q_EMIT headerDataChanged(Qt::Vertical, previous, previous);
    Q_EMIT headerDataChanged(Qt::Vertical, row, row);
}

void TDBGridModel::setColumns(std::vector<TGridColumn> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    for (TGridColumn &column : m_columns) {
        if (column.field < 0) { // named only: the first field of that name
            const dac::Field *f = query()->FindField(column.fieldName);
            column.field = f ? f->Index() : -1;
        }
    }
    endResetModel();
    Q_EMIT sortedColumnChanged(sortedColumn());
}

void TDBGridModel::addColumn(TGridColumn column)
{
    std::vector<TGridColumn> columns = m_columns;
    columns.push_back(std::move(column));
    setColumns(std::move(columns));
}

int TDBGridModel::sortedColumn() const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].sortType == TSortType::stAscending)
            return int(c);
    return -1;
}

void TDBGridModel::setSortedColumn(int column)
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].sortType = int(c) == column ? TSortType::stAscending : TSortType::stNone;
    Q_EMIT sortedColumnChanged(sortedColumn());
}

dac::Query *TDBGridModel::query() const
{
    return m_source->DataSet();
}

int TDBGridModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !query()->Active())
        return 0;
    return query()->RecordCount();
}

int TDBGridModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (!m_columns.empty())
        return int(m_columns.size());
    return query()->Active() ? query()->FieldCount() : 0;
}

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
    if (!index.isValid() || !query()->Active() || index.row() >= query()->RecordCount())
        return {};
    const int field = fieldOf(index.column());
    if (field < 0)
        return {};
    const int recNo = index.row() + 1;
    const bool boolean = query()->Fields(field)->fieldType() == dac::FieldType::ftBoolean;
    const bool nullRole = role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ForegroundRole
                          || role == Qt::FontRole;
    if (nullRole && query()->CellIsNull(recNo, field) && !query()->Fields(field)->IsBlob()) {
        // Told apart from an empty text at a glance.
        switch (role) {
        case Qt::DisplayRole:
            return kNullText;
        case Qt::EditRole:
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
            return null ? tag.toLower() : tag;
        }
        if (query()->CellIsNull(recNo, field))
            return role == Qt::EditRole ? QVariant(QString()) : QVariant();
        QString text = query()->CellText(recNo, field);
        if (role == Qt::DisplayRole && text.size() > kShownTextLimit)
            text = text.left(kShownTextLimit) + u'…';
        return text;
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!cellParams)
            return {};
        QColor background, text;
        cellParams(recNo, field, background, text);
        const QColor &c = role == Qt::BackgroundRole ? background : text;
        return c.isValid() ? QVariant(c) : QVariant();
    }
    default:
        return {};
    }
}

bool TDBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if ((role != Qt::EditRole && role != Qt::CheckStateRole) || !index.isValid())
        return false;
    const int field = fieldOf(index.column());
    if (field < 0)
        return false;
    try {
        dac::Query *q = query();
        if (q->RecNo() != index.row() + 1)
            q->SetRecNo(index.row() + 1);
        dac::Field *f = q->Fields(field);
        const QString text = role == Qt::CheckStateRole
                                 ? QString::number(value.toInt() == Qt::Checked ? 1 : 0)
                                 : value.toString();
        if (f->IsNull() ? text.isEmpty() : f->AsString() == text)
            return true; // nothing changed: no edit begins
        // An empty number, date or bit means no value.
        const bool toNull = text.isEmpty() && f->IsNumericOrTemporal() && !f->Required();
        if (toNull && f->IsNull())
            return true;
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
        ShowFailure(std::current_exception());
        return false;
    }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const int field = fieldOf(index.column());
    if (field >= 0 && query()->Fields(field)->fieldType() == dac::FieldType::ftBoolean)
        f |= Qt::ItemIsUserCheckable;
    else if (field >= 0 && !query()->Fields(field)->IsBlob())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (!m_columns.empty())
            return size_t(section) < m_columns.size() ? QVariant(m_columns[size_t(section)].title) : QVariant();
        return section < query()->FieldCount() ? QVariant(query()->Fields(section)->FieldName()) : QVariant();
    }
    // The indicator column marks the current record and its state.
    if (section + 1 != query()->RecNo())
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

TDBGrid::TDBGrid(dac::DataSource *source, QWidget *parent)
    : QTableView(parent), m_model(new TDBGridModel(source, this)), m_source(source)
{
    setModel(m_model);
    setItemDelegate(new TGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabKeyNavigation(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(17);
    verticalHeader()->setMinimumWidth(11);
    horizontalHeader()->setFixedHeight(24);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::TitleClicked);

    m_setNull = new QAction(QStringLiteral("Set NULL"), this);
    m_setNull->setObjectName(QStringLiteral("SetNull1"));
    m_setNull->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    m_setNull->setShortcutContext(Qt::WidgetWithChildrenShortcut); // also from an open cell editor
    addAction(m_setNull);
    connect(m_setNull, &QAction::triggered, this, [this] { SetNull(currentIndex()); });
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("PopupMenuGrid"));
    m_popup->addAction(m_setNull);

    // The model follows the data source itself; the view keeps its current cell on the current record.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::applyColumns);
    connect(m_model, &TDBGridModel::sortedColumnChanged, this, [this](int column) {
        horizontalHeader()->setSortIndicatorShown(column >= 0);
        if (column >= 0)
            horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
    });
    connect(source, &dac::DataSource::LayoutChanged, this, &TDBGrid::followRecord);
    connect(source, &dac::DataSource::RecordMoved, this, &TDBGrid::followRecord);
}

int TDBGrid::DefaultWidth(int field) const
{
    const dac::Query *q = m_model->query();
    if (field < 0 || field >= q->FieldCount())
        return 64;
    const dac::Field *f = q->Fields(field);
    const QFontMetrics fm(font());
    qint64 chars = f->IsBlob() ? 6 : qMax<qint64>(1, f->DisplayWidth());
    if (f->Kind() == dac::ValueKind::Bytes && !f->IsBlob())
        chars = 2 + 2 * chars; // room for the 0x form of bytes that are not text
    const qint64 byValue = chars * fm.averageCharWidth();
    const int byTitle = horizontalHeader()->fontMetrics().horizontalAdvance(f->FieldName()) + 12;
    return int(qMin<qint64>(qMax<qint64>(byValue + 8, byTitle), 1 << 20));
}

void TDBGrid::applyColumns()
{
    const std::vector<TGridColumn> &columns = m_model->columns();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        int width = DefaultWidth(m_model->fieldOf(c));
        if (size_t(c) < columns.size() && columns[size_t(c)].width >= 0)
            width = columns[size_t(c)].width;
        setColumnWidth(c, width);
    }
    const int sorted = m_model->sortedColumn();
    horizontalHeader()->setSortIndicatorShown(sorted >= 0);
    if (sorted >= 0)
        horizontalHeader()->setSortIndicator(sorted, Qt::AscendingOrder);
}

void TDBGrid::followRecord()
{
    const int row = m_model->query()->RecNo() - 1;
    if (row < 0 || row >= m_model->rowCount())
        return;
    const int column = qMax(0, currentIndex().column());
    m_following = true;
    setCurrentIndex(m_model->index(row, qMin(column, m_model->columnCount() - 1)));
    m_following = false;
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_following || !current.isValid())
        return;
    dac::Query *q = m_model->query();
    if (current.row() + 1 == q->RecNo())
        return;
    try {
        q->SetRecNo(current.row() + 1); // saves a changed record first
    } catch (...) {
        // Stay on the record that could not be saved.
        followRecord();
        ShowFailure(std::current_exception());
    }
}

bool TDBGrid::CanSetNull(const QModelIndex &index) const
{
    const int field = m_model->fieldOf(index.column());
    if (!index.isValid() || field < 0 || !(m_model->flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    const dac::Field *f = m_model->query()->Fields(field);
    return !f->Required() && !m_model->query()->CellIsNull(index.row() + 1, field);
}

void TDBGrid::SetNull(const QModelIndex &index)
{
    if (!CanSetNull(index))
        return;
    if (QWidget *editor = indexWidget(index); editor && state() == EditingState)
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache); // the typed text is dropped, not written
    try {
        dac::Query *q = m_model->query();
        if (q->RecNo() != index.row() + 1)
            q->SetRecNo(index.row() + 1);
        q->Edit();
        q->Fields(m_model->fieldOf(index.column()))->Clear();
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

void TDBGrid::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (!at.isValid())
        return;
    setCurrentIndex(at);
    m_setNull->setEnabled(CanSetNull(at));
    m_popup->popup(event->globalPos());
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        const dac::Query *q = m_model->query();
        if (!q->Active() || q->IsEmpty())
            return; // nothing to delete, nothing to ask
        if (confirmDelete && confirmDelete()) {
            try {
                m_model->query()->Delete();
            } catch (...) {
                ShowFailure(std::current_exception());
            }
        }
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
        // Enter moves on like Tab.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QTableView::keyPressEvent(&tab);
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    // Leaving the grid drops a new record nobody typed into.
    dac::Query *q = m_model->query();
    if (state() != EditingState && q->State() == dac::DatasetState::dsInsert && !q->Modified())
        q->Cancel();
}
