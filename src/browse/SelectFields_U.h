#pragma once

#include <QDialog>
#include <QSize>

#include <cstdint>

class QGroupBox;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;
class QsciScintilla;

namespace dac {
class Connection;
class Query;
class Table;
} // namespace dac

// "1 KB", "16 MB", "4 GB" or the plain number for a column's maximum length; empty for 0.
QString SizeText(std::uint32_t length);
// A column default as a user reads it: no quotes around text, nothing for "no default".
QString DefaultText(const QString &columnDefault, bool isNull);

// Picks the columns of the current table to fetch, or takes a typed statement,
// and leaves the statement in the main query.
class TSelectFields_F : public QDialog
{
    Q_OBJECT
public:
    TSelectFields_F(dac::Connection *connection, dac::Query *mainQuery, dac::Table *table, QWidget *parent = nullptr);

    // Handlers, under their designed names.
    void FormCreate();
    // Grows the dialog so that the column list shows its entries whole.
    void FitList();
    void ListView1ItemChecked(QTableWidgetItem *item);
    void Btn_CheckClick();
    void Btn_UnCheckClick();
    void RBQueryClick();
    void Btn_OKClick();

    bool IsTimestampEntry(int row) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setAllTicks(bool ticked);

    QRadioButton *m_fieldsChoice = nullptr;    // RBFields: "Select Fields"
    QGroupBox *m_fieldsBox = nullptr;          // GBFields
    static constexpr QSize kDesignedSize{534, 414};
    static constexpr QSize kListSize{385, 121}; // the column list's designed size
    QTableWidget *m_columnList = nullptr;      // ListView1: the table's columns, ticked to fetch
    QPushButton *m_checkAll = nullptr;         // Btn_Check
    QPushButton *m_uncheckAll = nullptr;       // Btn_UnCheck
    QRadioButton *m_queryChoice = nullptr;     // RBQuery: "Send Query"
    QGroupBox *m_queryBox = nullptr;           // GBQuery
    QsciScintilla *m_statementEditor = nullptr; // MemoSQL: the typed statement
    QPushButton *m_ok = nullptr;               // Btn_OK
    QPushButton *m_cancel = nullptr;           // Btn_Cancel
    dac::Query *m_columnsQuery = nullptr;      // MyQuery: reads the column list

    dac::Connection *m_connection;
    dac::Query *m_mainQuery;
    dac::Table *m_table;
};
