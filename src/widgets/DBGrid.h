#pragma once

#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QTableView>

class QAction;
class QMenu;

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace dac {
class DataSource;
class Query;
} // namespace dac

enum class TSortType { stNone, stAscending };

// An explicit grid column: which field it shows and how.
struct TGridColumn
{
    QString title;
    QString fieldName;
    int width = -1; // -1: the grid's default width for the field
    TSortType sortType = TSortType::stNone;
    int field = -1; // the field's index in the open result; found by name when the column is added without it
};

// The grid's model: one row per record of the open result, answered from
// memory, one column per explicit column (or per field while there is none).
class TDBGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Characters a cell shows of a long value, and what a NULL reads as when copied.
    static constexpr int kShownTextLimit = 1000;
    static inline const QString kNullText = QStringLiteral("NULL");

    explicit TDBGridModel(dac::DataSource *source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    dac::Query *query() const;
    // Rows are records from base()+1 on: a result of more records than a view
    // can hold comfortably (the view keeps a little for every row, and counts
    // pixels in int) shows a span of them, moved as the user scrolls.
    static constexpr int kSpanRows = 200'000;
    int base() const { return m_base; }
    int recNoOf(int row) const { return m_base + row + 1; }
    int rowOf(int recNo) const { return recNo - 1 - m_base; } // out of [0, rowCount) when not in the span
    bool spanning() const;
    void setBase(int base);
    // The field shown in a column, or -1.
    int fieldOf(int column) const;

    // The explicit columns; none means one default column per field.
    const std::vector<TGridColumn> &columns() const { return m_columns; }
    void setColumns(std::vector<TGridColumn> columns);
    // The columns a newly opened result shows, asked for inside the one reset
    // that tells the grid of it; without it, the columns stay as they are.
    std::function<std::vector<TGridColumn>()> columnsForResult;
    void addColumn(TGridColumn column);
    // The column the records are sorted by, or -1; the header shows its marker.
    int sortedColumn() const;
    void setSortedColumn(int column);
    // The user typed into a cell's editor: the record goes into editing at once.
    void beginTyping(const QModelIndex &index);
    // The text of the last cell input the record refused, taken once, for its editor to get back.
    std::optional<std::pair<QPersistentModelIndex, QString>> takeRefused();
    // The cell's editor closed; a reverted edit begun by typing is cancelled.
    void endTyping(bool reverted);

    // Cell colours: given the record number and field, may change the background and text colours.
    std::function<void(int recNo, int field, QColor &background, QColor &text)> cellParams;

Q_SIGNALS:
    // The sorted column changed: the view moves its marker.
    void sortedColumnChanged(int column);

private:
    std::optional<std::pair<QPersistentModelIndex, QString>> m_refused;
    void markCurrentRow();

    dac::DataSource *m_source;
    std::vector<TGridColumn> m_columns;
    quint64 m_generation = 0; // the result the columns were chosen for
    int m_sorted = -1;
    bool m_editByTyping = false;
    int m_markedRow = -1; // the row whose indicator shows the current record
    // The rows the view was told of: a window's count changes between resets
    // (the exact count arrives), and the view is told of rows added or taken at the end.
    int m_rowCount = 0;
    int m_base = 0;
    void followCount();
    int spanRows(int base) const; // the rows shown from a base
};

// The data grid: a table view over the open result with a collection of
// explicit columns, title clicks and per-cell colours.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(dac::DataSource *source, QWidget *parent = nullptr);

    TDBGridModel *gridModel() const { return m_model; }
    int ColumnCount() const { return int(m_model->columns().size()); }
    const TGridColumn &Column(int index) const { return m_model->columns().at(size_t(index)); }
    void AddColumn(const TGridColumn &column) { m_model->addColumn(column); }
    void ClearColumns() { m_model->setColumns({}); }
    // The width the grid gives a field's column by its declared size.
    int DefaultWidth(int field) const;
    // The width a field's column needs for its title and the values of the first `rows` rows.
    int ContentWidth(int field, int rows) const;
    // The width a field's column opens with: a text as wide as its longest value
    // among the first rows (at most a third of the grid, at least its title); a
    // number, date or bit never narrower than its values or its declared size.
    int OpeningWidth(int field) const;
    // Rows whose values decide a column's opening width.
    static constexpr int kMeasuredRows = 200;
    static constexpr int kMeasuredCells = 5000;
    static constexpr int kMeasuredColumns = 256;
    // Asks before a delete: the table to delete from (as Query::Delete takes it), or -2 for no.
    std::function<int()> confirmDelete;
    // Puts the cell's record into editing with the cell's value NULL (Ctrl+Shift+N, or the cell's menu).
    void SetNull(const QModelIndex &index);
    bool CanSetNull(const QModelIndex &index) const;
    QAction *SetNullAction() const { return m_setNull; }
    // Copies the chosen cells (Ctrl+C): tab-separated text with the titles, and an HTML table.
    void CopySelection();
    // How a NULL cell is copied: empty, or as the word NULL (the menu's choice, remembered).
    bool CopyNullAsText() const;
    using QTableView::edit;

    // The column titles' menu (PopupMenuColumn), for the field its title was clicked on.
    QMenu *ColumnMenu() const { return m_columnPopup; }

Q_SIGNALS:
    void TitleClicked(int column);
    // The column menu's commands on a field of the open result (by its position).
    void ExportColumn(int field);
    void ImportFolder(int field);

protected:
    // Reads the names an ENUM or SET cell's picker offers before its editor is made.
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusOutEvent(QFocusEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void updateGeometries() override;

private:
    // The scroll bar over every record, while the model shows a span of them.
    void updateRecordBar();
    void showRecordsFrom(int recNo); // the record at the top, the span moved when needed
    void viewScrolled();
    void moveSpan(int base);
    QScrollBar *m_records = nullptr;
    int m_lastColumn = 0; // the current cell's column, kept while the span does not hold the current record
    bool m_syncing = false;
    // What a default width is made of that depends on the font alone, measured
    // once per font rather than once per column: a result may have thousands.
    struct WidthMetrics
    {
        int digit = 0;   // the widest digit
        int average = 0; // an average character
        int margins = 0; // room beside a number
        mutable std::array<int, 0x250> latin{}; // the header's advance of each Latin character, 0 = not measured
    };
    const WidthMetrics &widthMetrics() const;
    int titleWidth(const QString &title) const;
    void followRecord();
    // Shows the columns' widths and the sort marker.
    void applyColumns();

    TDBGridModel *m_model;
    dac::DataSource *m_source;
    bool m_following = false;
    bool m_applyingWidths = false;
    QString m_widthsResult;            // the result the user's widths were set on
    std::map<int, int> m_userWidths;   // by field position
    std::map<int, int> m_openingWidths; // measured for the open result, by field position
    quint64 m_widthsGeneration = 0;     // the result they were measured for
    mutable std::optional<WidthMetrics> m_widthMetrics;
    QAction *m_setNull = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_copyNullAsText = nullptr;
    QAction *m_selectAll = nullptr;
    QMenu *m_popup = nullptr;
    QMenu *m_columnPopup = nullptr;  // PopupMenuColumn
    int m_columnPopupField = -1;     // the field whose title opened it
    void showColumnMenu(const QPoint &at);
};
