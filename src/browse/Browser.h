#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class DatabaseError;
class QComboBox;
class TRefreshingComboBox;
class QGroupBox;
class QRadioButton;
class QWidget;
class TDBGrid;
class TDBNavigator;
class TFindBar;

struct TGridColumn;
namespace dac {
class Connection;
class DataSource;
class Query;
class Table;
enum class DataAction;
} // namespace dac

// Browsing: the choice of database and table, the mode of opening a table,
// the grid, the record navigator and the record status.
class TBrowser : public QObject
{
    Q_OBJECT
public:
    // The lists, the mode and the navigator go into the authentication box,
    // the grid into the data area.
    TBrowser(dac::Connection *connection, dac::Table *table, dac::Query *query, dac::DataSource *source,
             QGroupBox *box, QWidget *dataArea, QObject *parent = nullptr);

    // True in field-selection mode: the large-object columns get viewers.
    bool FieldSelection() const;

    // Handlers, under their designed names.
    void ComboBoxDBClick();
    void ComboBoxDBChange();
    void ComboBoxTBClick();
    void ComboBoxTBChange();
    // A user's choice in a list: the click handler, then the change handler.
    void ComboBoxDBChosen();
    void ComboBoxTBChosen();
    void KoGridTitleClick(int column);
    void KoGridGetCellParams(int recNo, int field, QColor &background, QColor &text);
    void KoQueryPostError(const DatabaseError &error, dac::DataAction &action);
    // Field-selection mode: true when the dialog ended with OK and left a statement in the query.
    bool ShowSelectFields();
    // Direct mode: the table's ordinary columns, found through a probe statement.
    void OpenDirect();
    // Saves the record being edited before the table is left; false when it could not be.
    bool SaveOpenEdit();
    // Before the session or the window goes: a record with changes not saved is
    // saved, dropped or kept, as the user answers. False keeps everything as it is.
    bool ResolvePendingEdit();
    // Before a table's rows are read: when the server's estimate of them passes half
    // the memory the machine has free, the user says whether to go on.
    bool ConfirmLargeOpen();
    // What the machine has free, in bytes; a test puts in its own figure.
    static inline std::function<std::optional<std::uint64_t>()> AvailableMemory;
    // Asks before a delete, naming the table and the row; the table to delete from
    // (as the query's Delete takes it), or -2 when the user says no.
    int ConfirmDelete(QMessageBox::StandardButton yes, QMessageBox::StandardButton no);
    void ClearGridColumns();
    void KoQueryAfterOpen();
    // The grid's columns for the result just opened, chosen with its rows.
    std::vector<TGridColumn> ResultColumns() const;
    void KoQueryAfterClose();
    void KoQueryAfterScroll();
    // The find bar's text or column changed: the records holding the text are shown.
    void FindChanged(const QString &text, int field);

    // The session's side: lists out of date, the databases of a new session, the session closed.
    void SessionChanging();
    void SetDatabaseNames(const QStringList &names);
    // Chooses the database and table of last time again (remembered settings).
    void RestoreLastChoice();
    void SessionEnded();

Q_SIGNALS:
    // The two record status texts changed.
    void RecordStatus(const QString &current, const QString &count);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    dac::Connection *m_connection;
    dac::Table *m_table;
    dac::Query *m_query;
    QGroupBox *m_box;
    TRefreshingComboBox *m_databases = nullptr; // designed as ComboBoxDB
    TRefreshingComboBox *m_tables = nullptr;    // ComboBoxTB
    QRadioButton *m_directMode = nullptr;  // RBDorvane: "Direct mode"
    QRadioButton *m_fieldSelection = nullptr; // RBHalvix: "Field selection"
    QWidget *m_navigatorPanel = nullptr;   // Panel3
    TDBNavigator *m_navigator = nullptr;   // DBNavig
    TDBGrid *m_grid = nullptr;             // KoGrid
    TFindBar *m_findBar = nullptr;         // PanelFind, above the grid
};
