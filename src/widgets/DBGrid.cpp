#include "widgets/DBGrid.h"

#include "common/Errors.h"
#include "dac/Query.h"
#include "platform/Settings.h"
#include "widgets/CellPickers.h"
#include "widgets/Failures.h"
#include "widgets/GridDelegate.h"
#include "widgets/GridCopy.h"
#include "widgets/Prompter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int kShownTextLimit = TDBGridModel::kShownTextLimit;
const QString &kNullText = TDBGridModel::kNullText;
constexpr qint64 kCopyAskAbove = 16 << 20; // characters of a copy that is asked about first
const QString kCopyNullKey = QStringLiteral("grid/copyNullAsText");

constexpr int kMarkerRoom = 14; // the sort marker's place at a title's right end

// Column titles with a sort marker that points up for the ascending order,
// whatever the style draws for its own indicator.
class TGridHeader : public QHeaderView
{
public:
    TGridHeader(TDBGridModel *model, QWidget *parent) : QHeaderView(Qt::Horizontal, parent), m_model(model) {}

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (logicalIndex != m_model->sortedColumn() || rect.width() < kMarkerRoom)
            return;
        painter->save();
        painter->setClipRect(rect); // the style leaves its own clip behind
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::WindowText));
        const QPointF c(rect.right() - kMarkerRoom / 2.0, rect.center().y() + 0.5);
        const QPointF up[] = {{c.x() - 4, c.y() + 2.5}, {c.x() + 4, c.y() + 2.5}, {c.x(), c.y() - 2.5}};
        painter->drawPolygon(up, 3);
        painter->restore();
    }

private:
    TDBGridModel *m_model;
};

// The number of decimal digits of the largest value of `bits` bits.
int bitDigits(unsigned bits)
{
    return bits == 0 ? 1 : int(double(bits) * 0.30102999566398) + 1;
}
} // namespace

TDBGrid::TDBGrid(dac::DataSource *source, QWidget *parent)
    : QTableView(parent), m_model(new TDBGridModel(source, this)), m_source(source)
{
    setHorizontalHeader(new TGridHeader(m_model, this));
    setModel(m_model);
    setItemDelegate(new TGridDelegate(m_model, this));
    // Cells, rows (the row titles) and all (Ctrl+A) can be chosen to copy them.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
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
    horizontalHeader()->setSortIndicatorShown(false); // the header draws its own marker
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::TitleClicked);
    // Widths the user sets are kept for the result they were set on.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_applyingWidths)
            m_userWidths[m_model->fieldOf(column)] = width;
    });

    m_setNull = new QAction(QStringLiteral("Set NULL"), this);
    m_setNull->setObjectName(QStringLiteral("SetNull1"));
    m_setNull->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    m_setNull->setShortcutContext(Qt::WidgetWithChildrenShortcut); // also from an open cell editor
    addAction(m_setNull);
    connect(m_setNull, &QAction::triggered, this, [this] { SetNull(currentIndex()); });
    m_copy = new QAction(QStringLiteral("Copy"), this);
    m_copy->setObjectName(QStringLiteral("Copy1"));
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetShortcut); // an open cell editor copies its own text
    addAction(m_copy);
    connect(m_copy, &QAction::triggered, this, [this] { Guarded([this] { CopySelection(); }); });
    m_copyNullAsText = new QAction(QStringLiteral("Copy NULL as \"NULL\""), this);
    m_copyNullAsText->setObjectName(QStringLiteral("CopyNullAsText1"));
    m_copyNullAsText->setCheckable(true);
    m_copyNullAsText->setChecked(settings::Value(kCopyNullKey, false).toBool());
    connect(m_copyNullAsText, &QAction::toggled, this, [](bool on) { settings::SetValue(kCopyNullKey, on); });
    m_selectAll = new QAction(QStringLiteral("Select All"), this);
    m_selectAll->setObjectName(QStringLiteral("SelectAll1"));
    connect(m_selectAll, &QAction::triggered, this, &QAbstractItemView::selectAll);
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("PopupMenuGrid"));
    m_popup->addAction(m_copy);
    m_popup->addAction(m_copyNullAsText);
    m_popup->addAction(m_selectAll);
    m_popup->addSeparator();
    m_popup->addAction(m_setNull);

    // A column's values as a folder of files, one per record; the window does the work.
    m_columnPopup = new QMenu(this);
    m_columnPopup->setObjectName(QStringLiteral("PopupMenuColumn"));
    QAction *exportColumn = m_columnPopup->addAction(QStringLiteral("Export Column…"));
    exportColumn->setObjectName(QStringLiteral("ExportColumn1"));
    connect(exportColumn, &QAction::triggered, this, [this] { Q_EMIT ExportColumn(m_columnPopupField); });
    QAction *importFolder = m_columnPopup->addAction(QStringLiteral("Import Folder…"));
    importFolder->setObjectName(QStringLiteral("ImportFolder1"));
    connect(importFolder, &QAction::triggered, this, [this] { Q_EMIT ImportFolder(m_columnPopupField); });
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &TDBGrid::showColumnMenu);

    // The model follows the data source itself; the view keeps its current cell on the current record.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_applyingWidths = true; });
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::applyColumns);
    // Over a span of a big result, this bar spans every record.
    m_records = new QScrollBar(Qt::Vertical, this);
    m_records->setObjectName(QStringLiteral("KoGridScroll"));
    m_records->hide();
    connect(m_records, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_syncing)
            showRecordsFrom(value + 1);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::viewScrolled);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::updateRecordBar, Qt::QueuedConnection);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TDBGrid::updateRecordBar, Qt::QueuedConnection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TDBGrid::updateRecordBar, Qt::QueuedConnection);
    connect(source->DataSet(), &dac::Query::CountChanged, this, &TDBGrid::updateRecordBar, Qt::QueuedConnection);
    connect(m_model, &TDBGridModel::sortedColumnChanged, horizontalHeader()->viewport(),
            qOverload<>(&QWidget::update));
    // Save takes the text of a cell still being edited.
    connect(source, &dac::DataSource::UpdateData, this, [this] {
        if (state() == EditingState)
            if (QWidget *editor = indexWidget(currentIndex()))
                commitData(editor);
    });
    connect(source, &dac::DataSource::LayoutChanged, this, &TDBGrid::followRecord);
    connect(source, &dac::DataSource::RecordMoved, this, &TDBGrid::followRecord);
    // A result that goes while the next one opens: the open editor and the current
    // cell go with it now; the rows follow when the open tells the model.
    connect(source->DataSet(), &dac::Query::AfterClose, this, [this] { QTableView::reset(); });
}

const TDBGrid::WidthMetrics &TDBGrid::widthMetrics() const
{
    if (!m_widthMetrics) {
        const QFontMetrics fm(font());
        WidthMetrics m;
        for (char c = '0'; c <= '9'; ++c)
            m.digit = qMax(m.digit, fm.horizontalAdvance(QLatin1Char(c)));
        m.average = fm.averageCharWidth();
        m.margins = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
        m_widthMetrics = m;
    }
    return *m_widthMetrics;
}

void TDBGrid::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_widthMetrics.reset();
    QTableView::changeEvent(event);
}

int TDBGrid::titleWidth(const QString &title) const
{
    // Shaping a title costs microseconds, and a result may have thousands of
    // them. A Latin title is the sum of its characters' advances: kerning and
    // ligatures make the shaped text narrower, if anything, by a pixel or two.
    const WidthMetrics &m = widthMetrics();
    const QFontMetrics fm = horizontalHeader()->fontMetrics();
    int sum = 0;
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        if (u >= m.latin.size())
            return fm.horizontalAdvance(title);
        int &advance = m.latin[u];
        if (advance == 0)
            advance = fm.horizontalAdvance(c);
        if (advance <= 0)
            return fm.horizontalAdvance(title); // a mark or control character: let shaping place it
        sum += advance;
    }
    return sum;
}

int TDBGrid::DefaultWidth(int field) const
{
    const dac::Query *q = m_model->query();
    if (field < 0 || field >= q->FieldCount())
        return 64;
    const dac::Field *f = q->Fields(field);
    const WidthMetrics &m = widthMetrics();
    qint64 byValue;
    if (f->IsNumericOrTemporal() && !f->IsBlob()) {
        // Numbers, dates and times have a widest value: as many of the widest digit as
        // it has characters, so that no value of the column is cut.
        qint64 chars = qMax<qint64>(1, f->DisplayWidth());
        if (f->Kind() == dac::ValueKind::Bit)
            chars = bitDigits(unsigned(f->DisplayWidth()));
        else if (f->Kind() == dac::ValueKind::Double)
            chars = qMax<qint64>(chars, 24); // -2.2250738585072014e-308
        byValue = chars * m.digit + m.margins;
    } else {
        qint64 chars = f->IsBlob() ? 6 : qMax<qint64>(1, f->DisplayWidth());
        if (f->Kind() == dac::ValueKind::Bytes && !f->IsBlob())
            chars = 2 + 2 * chars; // room for the 0x form of bytes that are not text
        byValue = chars * m.average + 8;
    }
    const int byTitle = titleWidth(f->FieldName()) + 12 + kMarkerRoom;
    return int(qMin<qint64>(qMax<qint64>(byValue, byTitle), 1 << 20));
}

int TDBGrid::ContentWidth(int field, int rows) const
{
    const dac::Query *q = m_model->query();
    if (field < 0 || field >= q->FieldCount())
        return 64;
    const dac::Field *f = q->Fields(field);
    int widest = titleWidth(f->FieldName()) + 12 + kMarkerRoom;
    if (f->IsBlob())
        return widest;
    const QFontMetrics metrics = fontMetrics();
    const int n = qMin(rows, q->RecordCount());
    for (int r = 1; r <= n; ++r) {
        if (q->CellIsNull(r, field))
            continue;
        // What the cell shows of a long value, no more.
        const QString text = q->CellText(r, field).left(kShownTextLimit + 1);
        widest = qMax(widest, metrics.horizontalAdvance(text) + 12);
    }
    return widest;
}

int TDBGrid::OpeningWidth(int field) const
{
    const dac::Query *q = m_model->query();
    if (field < 0 || field >= q->FieldCount())
        return 64;
    const dac::Field *f = q->Fields(field);
    const int title = titleWidth(f->FieldName()) + 12 + kMarkerRoom;
    const int third = qMax(title, viewport()->width() / 3);
    // Measuring values costs a moment per column: a result of more columns than
    // a few screens show opens by the declared sizes, as fast as before.
    if (q->FieldCount() > kMeasuredColumns) {
        const int declared = DefaultWidth(field);
        return f->IsNumericOrTemporal() && !f->IsBlob() ? declared : qMin(declared, third);
    }
    const int rows = qBound(1, kMeasuredCells / qMax(1, q->FieldCount()), kMeasuredRows);
    const int content = ContentWidth(field, rows);
    if (f->IsNumericOrTemporal() && !f->IsBlob())
        return qMax(DefaultWidth(field), content); // a number never loses a digit
    return qMin(content, third);
}

void TDBGrid::applyColumns()
{
    // A result read again (Refresh, a new order) keeps the widths the user gave its columns.
    const dac::Query *q = m_model->query();
    if (!q->Active()) {
        m_applyingWidths = false;
        return; // nothing shown: the widths wait for the result
    }
    QString result = q->SQL();
    for (int i = 0; q->Active() && i < q->FieldCount(); ++i)
        result += u'\n' + q->Fields(i)->FieldName();
    if (result != m_widthsResult) {
        m_widthsResult = result;
        m_userWidths.clear();
    }
    // Measured once per open: a new order or filter shows other rows, not other columns.
    if (q->Generation() != m_widthsGeneration) {
        m_widthsGeneration = q->Generation();
        m_openingWidths.clear();
    }
    m_applyingWidths = true;
    // With its updates off the header skips finding each section's place after
    // a resize, which would make setting n widths cost n * n.
    horizontalHeader()->setUpdatesEnabled(false);
    const auto reenable = qScopeGuard([this] { horizontalHeader()->setUpdatesEnabled(true); });
    const std::vector<TGridColumn> &columns = m_model->columns();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const int field = m_model->fieldOf(c);
        int width;
        if (const auto user = m_userWidths.find(field); user != m_userWidths.end())
            width = user->second;
        else if (size_t(c) < columns.size() && columns[size_t(c)].width >= 0)
            width = columns[size_t(c)].width;
        else if (const auto measured = m_openingWidths.find(field); measured != m_openingWidths.end())
            width = measured->second;
        else
            width = m_openingWidths[field] = OpeningWidth(field);
        setColumnWidth(c, width);
    }
    m_applyingWidths = false;
}

void TDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    const auto refused = m_model->takeRefused();
    if (refused && refused->first.isValid()) {
        // The text the record refused goes back into its cell's editor, to be put right.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        // Once this editor has gone: the view is still closing it now.
        QMetaObject::invokeMethod(this, [this, at = refused->first, text = refused->second] {
            if (!at.isValid())
                return;
            setCurrentIndex(at);
            edit(at);
            if (auto *line = qobject_cast<QLineEdit *>(indexWidget(at))) {
                line->setText(text);
                line->setModified(true);
                line->selectAll();
            }
        }, Qt::QueuedConnection);
        return;
    }
    QTableView::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache)
        m_model->endTyping(true);
}

bool TDBGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    const bool opens = (trigger & editTriggers()) || trigger == AllEditTriggers;
    const int field = m_model->fieldOf(index.column());
    dac::Query *q = m_model->query();
    if (opens && state() != EditingState && field >= 0 && q->Active() && !q->AllowedValuesKnown(field)
        && (m_model->flags(index) & Qt::ItemIsEditable)) {
        // Once per result, the first time such a cell is edited; the window waits without freezing.
        const QPersistentModelIndex at(index);
        try {
            q->AllowedValues(field);
        } catch (...) {
            ShowFailure(std::current_exception());
            return false;
        }
        if (!at.isValid() || at != index)
            return false; // the result changed meanwhile (the session was lost)
    }
    if (!QTableView::edit(index, trigger, event))
        return false;
    // F2 or a click drops the list down at once; a typed letter chooses by its first letters.
    if (trigger == EditKeyPressed || trigger == DoubleClicked || trigger == SelectedClicked)
        if (auto *list = qobject_cast<TEnumPicker *>(indexWidget(index)))
            list->showPopup();
    return true;
}

void TDBGrid::followRecord()
{
    int row = m_model->rowOf(m_model->query()->RecNo());
    if (m_model->query()->RecNo() > 0 && m_model->spanning() && (row < 0 || row >= m_model->rowCount())) {
        // A record outside the span shown: the span moves to have it in the middle.
        const QScopedValueRollback<bool> syncing(m_syncing, true);
        m_model->setBase(m_model->query()->RecNo() - 1 - TDBGridModel::kSpanRows / 2);
        row = m_model->rowOf(m_model->query()->RecNo());
    }
    if (row < 0 || row >= m_model->rowCount())
        return;
    if (currentIndex().row() == row)
        return; // already there: the cells chosen stay chosen
    const int column = qMax(0, currentIndex().isValid() ? currentIndex().column() : m_lastColumn);
    m_following = true;
    setCurrentIndex(m_model->index(row, qMin(column, m_model->columnCount() - 1)));
    m_following = false;
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid())
        m_lastColumn = current.column();
    if (m_following || !current.isValid())
        return;
    dac::Query *q = m_model->query();
    // While a new result opens the old one is gone: there is no record to move to.
    if (!q->Active() || m_model->recNoOf(current.row()) == q->RecNo())
        return;
    try {
        q->SetRecNo(m_model->recNoOf(current.row())); // saves a changed record first
    } catch (...) {
        // Stay on the record that could not be saved.
        followRecord();
        ShowFailure(std::current_exception());
    }
}

void TDBGrid::updateRecordBar()
{
    const bool spanning = m_model->spanning();
    if (spanning != m_records->isVisible()) {
        setVerticalScrollBarPolicy(spanning ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        m_records->setVisible(spanning);
        updateGeometries();
    }
    if (!spanning)
        return;
    const int shown = qMax(1, viewport()->height() / qMax(1, verticalHeader()->defaultSectionSize()));
    const QScopedValueRollback<bool> syncing(m_syncing, true);
    m_records->setRange(0, qMax(0, m_model->query()->RecordCount() - shown));
    m_records->setPageStep(shown);
    m_records->setSingleStep(1);
    m_records->setValue(m_model->base() + qMax(0, rowAt(0)));
}

void TDBGrid::updateGeometries()
{
    QTableView::updateGeometries();
    if (!m_records || !m_records->isVisible())
        return;
    // The bar stands where the view's own would, beside the rows.
    const QMargins m = viewportMargins();
    const int width = m_records->sizeHint().width();
    if (m.right() != width)
        setViewportMargins(m.left(), m.top(), width, m.bottom());
    const QRect area = contentsRect();
    m_records->setGeometry(area.right() - width + 1, area.top() + m.top(), width, area.height() - m.top() - m.bottom());
}

void TDBGrid::showRecordsFrom(int recNo)
{
    const int span = TDBGridModel::kSpanRows;
    const int shown = m_records->pageStep();
    const QScopedValueRollback<bool> syncing(m_syncing, true);
    if (recNo - 1 < m_model->base() || recNo - 1 + shown > m_model->base() + m_model->rowCount())
        moveSpan(recNo - 1 - span / 2);
    verticalScrollBar()->setValue(m_model->rowOf(recNo));
}

void TDBGrid::moveSpan(int base)
{
    m_model->setBase(base);
    // The current cell stays on the current record when the span still holds it; the view stays where the user scrolled.
    const int row = m_model->rowOf(m_model->query()->RecNo());
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QScopedValueRollback<bool> following(m_following, true);
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    setCurrentIndex(m_model->index(row, qMax(0, qMin(m_lastColumn, m_model->columnCount() - 1))));
    setAutoScroll(scrolls);
}

void TDBGrid::viewScrolled()
{
    if (m_syncing || !m_records->isVisible())
        return;
    const int top = qMax(0, rowAt(0));
    const int recNo = m_model->recNoOf(top);
    const int shown = m_records->pageStep();
    // Near an end of the span with more records beyond it: the span moves on.
    const bool nearTop = top < shown && m_model->base() > 0;
    const bool nearBottom = top + 2 * shown > m_model->rowCount()
                            && m_model->base() + m_model->rowCount() < m_model->query()->RecordCount();
    if (nearTop || nearBottom) {
        const QScopedValueRollback<bool> syncing(m_syncing, true);
        moveSpan(recNo - 1 - TDBGridModel::kSpanRows / 2);
        verticalScrollBar()->setValue(m_model->rowOf(recNo));
    }
    const QScopedValueRollback<bool> syncing(m_syncing, true);
    m_records->setValue(recNo - 1);
}

bool TDBGrid::CanSetNull(const QModelIndex &index) const
{
    const int field = m_model->fieldOf(index.column());
    if (!index.isValid() || field < 0 || !(m_model->flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    const dac::Field *f = m_model->query()->Fields(field);
    return !f->Required() && !m_model->query()->CellIsNull(m_model->recNoOf(index.row()), field);
}

void TDBGrid::SetNull(const QModelIndex &index)
{
    if (!CanSetNull(index))
        return;
    if (QWidget *editor = indexWidget(index); editor && state() == EditingState)
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache); // the typed text is dropped, not written
    try {
        dac::Query *q = m_model->query();
        if (q->RecNo() != m_model->recNoOf(index.row()))
            q->SetRecNo(m_model->recNoOf(index.row()));
        q->Edit();
        q->Fields(m_model->fieldOf(index.column()))->Clear();
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

bool TDBGrid::CopyNullAsText() const
{
    return m_copyNullAsText->isChecked();
}

void TDBGrid::CopySelection()
{
    const dac::Query *q = m_model->query();
    if (!q->Active())
        return;
    // From the selection's ranges, not cell by cell: Ctrl+A on a large result is one range.
    QItemSelection chosen = selectionModel()->selection();
    if (chosen.isEmpty() && currentIndex().isValid())
        chosen.select(currentIndex(), currentIndex());
    if (chosen.isEmpty())
        return;
    auto isChosen = [&](int row, int column) {
        return chosen.contains(m_model->index(row, column));
    };
    // The rows and columns holding a chosen cell, columns in the order they are shown.
    std::vector<int> rows, columns;
    for (const QItemSelectionRange &range : chosen) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
        for (int c = range.left(); c <= range.right(); ++c)
            columns.push_back(c);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::sort(columns.begin(), columns.end(), [this](int a, int b) {
        return horizontalHeader()->visualIndex(a) < horizontalHeader()->visualIndex(b);
    });
    columns.erase(std::remove_if(columns.begin(), columns.end(), [this](int c) { return isColumnHidden(c); }),
                  columns.end());
    CopiedCells cells;
    for (int c : columns)
        cells.titles << m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    qint64 size = 0;
    for (int r : rows) {
        auto &out = cells.rows.emplace_back();
        for (int c : columns) {
            const int field = m_model->fieldOf(c);
            if (field < 0 || !isChosen(r, c)) {
                out << QString();
                continue;
            }
            const int recNo = m_model->recNoOf(r);
            if (!q->RecordLoaded(recNo)) // a window's page not read yet: read now, as the copy needs it
                const_cast<dac::Query *>(q)->LoadRecords(recNo, recNo);
            if (q->Fields(field)->IsBlob()) {
                // What the grid shows: large values stay where they are.
                out << m_model->data(m_model->index(r, c), Qt::DisplayRole).toString();
            } else if (q->CellIsNull(recNo, field)) {
                out << std::nullopt;
            } else {
                out << q->CellText(recNo, field);
                size += out.back()->size();
            }
        }
    }
    if (size > kCopyAskAbove) {
        const auto answer = prompter().message(window(), QMessageBox::Question, QStringLiteral("Copy"),
                                               QStringLiteral("The %1 rows chosen hold about %2 MB of text. Copy them?")
                                                   .arg(QLocale().toString(qint64(rows.size())))
                                                   .arg(QLocale().toString(double(size) * 2 / 1e6, 'f', 0)),
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    QGuiApplication::clipboard()->setMimeData(CellsAsMime(cells, CopyNullAsText() ? kNullText : QString()));
}

void TDBGrid::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (!at.isValid())
        return;
    // A click inside the chosen cells keeps them chosen, to copy them.
    if (selectionModel()->isSelected(at))
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    else
        setCurrentIndex(at);
    m_setNull->setEnabled(CanSetNull(at));
    m_popup->popup(event->globalPos());
}

void TDBGrid::showColumnMenu(const QPoint &at)
{
    const int field = m_model->fieldOf(horizontalHeader()->logicalIndexAt(at));
    const dac::Query *q = m_model->query();
    if (field < 0 || !q->Active())
        return;
    m_columnPopupField = field;
    // Replacing values while a record is being edited would mix the two.
    for (QAction *a : m_columnPopup->actions())
        if (a->objectName() == u"ImportFolder1")
            a->setEnabled(!q->isEditing());
    m_columnPopup->popup(horizontalHeader()->viewport()->mapToGlobal(at));
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        const dac::Query *q = m_model->query();
        if (!q->Active() || q->IsEmpty())
            return; // nothing to delete, nothing to ask
        if (const int from = confirmDelete ? confirmDelete() : -2; from >= -1) {
            try {
                m_model->query()->Delete(from);
            } catch (...) {
                ShowFailure(std::current_exception());
            }
        }
        return;
    }
    if (event->key() == Qt::Key_Escape && state() != EditingState && m_model->query()->isEditing()) {
        // Esc in a cell editor takes back the cell; then Esc takes back the record.
        try {
            m_model->query()->Cancel();
        } catch (...) {
            ShowFailure(std::current_exception());
        }
        return;
    }
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && (event->modifiers() & Qt::ControlModifier)
        && state() != EditingState && m_model->spanning()) {
        // The first and last record, not those of the span shown.
        try {
            if (event->key() == Qt::Key_Home)
                m_model->query()->First();
            else
                m_model->query()->Last();
        } catch (...) {
            ShowFailure(std::current_exception());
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
