#include "widgets/DBGrid.h"

#include "common/Errors.h"
#include "dac/Query.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace {
constexpr int kShownTextLimit = 1000; // characters a cell shows of a long value
}

TDBGridModel::TDBGridModel(dac::DataSource *source, QObject *parent) : QAbstractTableModel(parent), m_source(source)
{
}

dac::Query *TDBGridModel::query() const
{
    return m_source->DataSet();
}

void TDBGridModel::reset()
{
    beginResetModel();
    endResetModel();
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
    if (!columns.empty())
        return int(columns.size());
    return query()->Active() ? query()->FieldCount() : 0;
}

int TDBGridModel::fieldOf(int column) const
{
    if (column < 0)
        return -1;
    if (!columns.empty()) {
        // Resolved once per column, not per painted cell.
        return size_t(column) < columns.size() ? columns[size_t(column)].field : -1;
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
        if (!f->IsNull() && f->AsString() == text)
            return true; // nothing changed: no edit begins
        q->Edit();
        f->SetAsString(text);
        return true;
    } catch (...) {
        if (onFailure)
            onFailure(std::current_exception());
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
        if (!columns.empty())
            return size_t(section) < columns.size() ? QVariant(columns[size_t(section)].title) : QVariant();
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

    connect(source, &dac::DataSource::LayoutChanged, this, [this] {
        m_markedRow = -1;
        m_model->reset();
        ApplyColumns();
        followRecord();
    });
    connect(source, &dac::DataSource::DataChanged, this, [this] {
        const int row = m_model->query()->RecNo() - 1;
        if (row >= 0 && row < m_model->rowCount())
            Q_EMIT m_model->dataChanged(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
    });
    connect(source, &dac::DataSource::RecordMoved, this, &TDBGrid::followRecord);
    connect(source, &dac::DataSource::StateChanged, this, [this] {
        const int row = m_model->query()->RecNo() - 1;
        if (row >= 0 && row < m_model->rowCount())
            Q_EMIT m_model->headerDataChanged(Qt::Vertical, row, row);
    });
}

void TDBGrid::AddColumn(const TGridColumn &column)
{
    m_model->beginResetModel();
    m_model->columns.push_back(column);
    const dac::Field *f = m_model->query()->FindField(column.fieldName);
    m_model->columns.back().field = f ? f->Index() : -1;
    m_model->endResetModel();
    ApplyColumns();
}

void TDBGrid::ClearColumns()
{
    m_model->beginResetModel();
    m_model->columns.clear();
    m_model->endResetModel();
    ApplyColumns();
}

int TDBGrid::DefaultWidth(int field) const
{
    const dac::Query *q = m_model->query();
    if (field < 0 || field >= q->FieldCount())
        return 64;
    const dac::Field *f = q->Fields(field);
    const QFontMetrics fm(font());
    const qint64 chars = f->IsBlob() ? 6 : qMax<qint64>(1, f->DisplayWidth());
    const qint64 byValue = chars * fm.averageCharWidth();
    const int byTitle = horizontalHeader()->fontMetrics().horizontalAdvance(f->FieldName()) + 12;
    return int(qMin<qint64>(qMax<qint64>(byValue + 8, byTitle), 1 << 20));
}

void TDBGrid::ApplyColumns()
{
    int sorted = -1;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        int width = DefaultWidth(m_model->fieldOf(c));
        if (!m_model->columns.empty()) {
            const TGridColumn &col = m_model->columns[size_t(c)];
            if (col.width >= 0)
                width = col.width;
            if (col.sortType == TSortType::stAscending)
                sorted = c;
        }
        setColumnWidth(c, width);
    }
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
    // Only the rows whose indicator changed, so a move costs the same in any table.
    const int previous = m_markedRow;
    m_markedRow = row;
    if (previous >= 0 && previous < m_model->rowCount() && previous != row)
        Q_EMIT m_model->headerDataChanged(Qt::Vertical, previous, previous);
    Q_EMIT m_model->headerDataChanged(Qt::Vertical, row, row);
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
        if (m_model->onFailure)
            m_model->onFailure(std::current_exception());
    }
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        if (confirmDelete && confirmDelete()) {
            try {
                m_model->query()->Delete();
            } catch (...) {
                if (m_model->onFailure)
                    m_model->onFailure(std::current_exception());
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
