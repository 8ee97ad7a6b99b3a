/*
 * Lets the user say what the main query shall fetch from a table: ticked columns, or a statement
 * typed by hand. The constructor builds the widgets, connects them and then has FormCreate read
 * the column descriptions from information_schema and FitList enlarge the dialog around them. The
 * list itself holds the choice, with names in column 0 and types in column 1, and Btn_OKClick
 * reads it back from there. OK hands the choice to the main query and leaves opening it to the
 * caller, who must look at the dialog's result first.
 */
#include "browse/SelectFields_U.h"

#include "widgets/DesignedForm.h"
#include "widgets/Failures.h"
#include "widgets/Prompter.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "widgets/Sounds.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>

#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#include <cmath>
#include <memory>

// Rounds to whole units, and each limit still belongs to the smaller one: 1024 gives "1024", 1536
// gives "2 KB" (1.5 rounded up), 65535 gives "64 KB" and 4294967295 gives "4 GB". Zero, which
// FormCreate also passes for a column without a length, gives an empty cell.
QString SizeText(std::uint32_t n)
{
    if (n == 0)
        return {};
    if (n <= 1024)
        return QString::number(n);
    auto scaled = [](std::uint32_t value, double unit, const char *suffix) {
        const auto whole = qlonglong(std::llround(double(value) / unit)); // halves away from zero
        return QLocale().toString(whole) + u' ' + QLatin1String(suffix);
    };
    if (n <= 1048576u)
        return scaled(n, 1024.0, "KB");
    if (n <= 1073741824u)
        return scaled(n, 1048576.0, "MB");
    return scaled(n, 1073741824.0, "GB");
}

QString DefaultText(const QString &value, bool isNull)
{
    // MariaDB reports "no default" of a nullable column as the text NULL and
    // quotes string literals; MySQL gives the bare value.
    if (isNull || value == u"NULL")
        return {};
    // The NULL test above runs before the quotes come off, so a quoted 'NULL' is still shown as
    // the word NULL. The size check keeps a lone quote, which both starts and ends the text, from
    // being cut.
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        QString inner = value.mid(1, value.size() - 2);
        // Inside a literal a quote is written twice: 'it''s' becomes it's, and '' alone becomes an
        // empty text.
        inner.replace(QStringLiteral("''"), QStringLiteral("'"));
        return inner;
    }
    return value;
}

// The order matters at the end: the columns query and the connections must exist before FormCreate
// runs, and the list must have its designed size before FitList adds to it.
TSelectFields_F::TSelectFields_F(dac::Connection *connection, dac::Query *mainQuery, dac::Table *table,
                                 QWidget *parent)
    : QDialog(parent), m_connection(connection), m_mainQuery(mainQuery), m_table(table)
{
    setObjectName(QStringLiteral("SelectFields_F"));
    setWindowTitle(QStringLiteral("Select Fields"));
    setFixedSize(kDesignedSize);
    UseDesignedFont(this);

    m_fieldsBox = new QGroupBox(this);
    m_fieldsBox->setObjectName(QStringLiteral("GBFields"));
    m_fieldsBox->setGeometry(15, 16, 506, 161);
    m_columnList = new QTableWidget(0, 5, m_fieldsBox);
    m_columnList->setObjectName(QStringLiteral("ListView1"));
    m_columnList->setGeometry(QRect(QPoint(16, 23), kListSize));
    m_columnList->setHorizontalHeaderLabels({"Fields", "Type", "Size", "Null", "Default"});
    const int widths[] = {105, 70, 45, 35, 100};
    for (int c = 0; c < 5; ++c)
        m_columnList->setColumnWidth(c, widths[c]);
    m_columnList->verticalHeader()->hide();
    m_columnList->verticalHeader()->setDefaultSectionSize(18);
    m_columnList->horizontalHeader()->setSectionsClickable(false);
    m_columnList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_columnList->setShowGrid(true);
    m_columnList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_columnList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_columnList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_checkAll = new QPushButton(QStringLiteral("Check &All"), m_fieldsBox);
    m_checkAll->setObjectName(QStringLiteral("Btn_Check"));
    m_checkAll->setGeometry(416, 80, 75, 25);
    // Push buttons in a dialog are auto-default and would take Return while focused; with this
    // off, Return stays with OK.
    m_checkAll->setAutoDefault(false);
    m_uncheckAll = new QPushButton(QStringLiteral("&UnCheck All"), m_fieldsBox);
    m_uncheckAll->setObjectName(QStringLiteral("Btn_UnCheck"));
    m_uncheckAll->setGeometry(416, 111, 75, 25);
    m_uncheckAll->setAutoDefault(false);

    m_queryBox = new QGroupBox(this);
    m_queryBox->setObjectName(QStringLiteral("GBQuery"));
    m_queryBox->setGeometry(15, 183, 506, 148);
    // Matches the choice set below. RBQueryClick runs on clicks, not on setChecked, so the
    // starting state has to be set by hand.
    m_queryBox->setEnabled(false);
    m_statementEditor = new QsciScintilla(m_queryBox);
    m_statementEditor->setObjectName(QStringLiteral("MemoSQL"));
    m_statementEditor->setGeometry(3, 23, 500, 113);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    auto *lexer = new QsciLexerSQL(m_statementEditor);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono);
    m_statementEditor->setLexer(lexer);
    QFont gutter = mono;
    gutter.setPointSize(8);
    m_statementEditor->setMarginsFont(gutter);
    m_statementEditor->setMarginType(0, QsciScintilla::NumberMargin);
    // Room for line numbers of three digits.
    m_statementEditor->setMarginWidth(0, QStringLiteral("000"));
    // Long lines wrap at words, which is why the editor can do without a horizontal scroll bar.
    m_statementEditor->setWrapMode(QsciScintilla::WrapWord);
    m_statementEditor->setWrapVisualFlags(QsciScintilla::WrapFlagNone);
    m_statementEditor->setAutoIndent(true);
    m_statementEditor->setIndentationsUseTabs(false);
    m_statementEditor->setTabIndents(true);
    m_statementEditor->setBackspaceUnindents(true);
    m_statementEditor->SendScintilla(QsciScintillaBase::SCI_SETHSCROLLBAR, 0L);
    m_statementEditor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_statementEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The editor consumes Return and Escape itself; the dialog's buttons take them here.
    m_statementEditor->installEventFilter(this);
    m_statementEditor->viewport()->installEventFilter(this);

    // Both choices are children of the dialog, not of the boxes whose top edges they cover. As
    // siblings they exclude each other, and they stay usable while a box is disabled. The filled
    // background hides the frame behind the caption, and raise() keeps them above the box.
    m_fieldsChoice = new QRadioButton(QStringLiteral("Select Fields"), this);
    m_fieldsChoice->setObjectName(QStringLiteral("RBFields"));
    m_fieldsChoice->setGeometry(31, 16, 82, 17);
    m_fieldsChoice->adjustSize();
    m_fieldsChoice->setChecked(true);
    m_fieldsChoice->setAutoFillBackground(true);
    m_fieldsChoice->raise();
    m_queryChoice = new QRadioButton(QStringLiteral("Send Query"), this);
    m_queryChoice->setObjectName(QStringLiteral("RBQuery"));
    m_queryChoice->setGeometry(31, 183, 82, 17);
    m_queryChoice->adjustSize();
    m_queryChoice->setAutoFillBackground(true);
    m_queryChoice->raise();

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("Btn_OK"));
    m_ok->setGeometry(184, 357, 75, 25);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("Btn_Cancel"));
    m_cancel->setGeometry(280, 357, 75, 25);
    m_cancel->setAutoDefault(false);

    for (QPushButton *b : {m_checkAll, m_uncheckAll, m_ok, m_cancel})
        FitCaption(b);

    m_columnsQuery = new dac::Query(connection, this);
    m_columnsQuery->setObjectName(QStringLiteral("MyQuery"));

    // Not wrapped in Guarded like the tick buttons: Btn_OKClick catches its own failures and must
    // still reach done().
    connect(m_ok, &QPushButton::clicked, this, [this] { Btn_OKClick(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_checkAll, &QPushButton::clicked, this, [this] { Guarded([this] { Btn_CheckClick(); }); });
    connect(m_uncheckAll, &QPushButton::clicked, this, [this] { Guarded([this] { Btn_UnCheckClick(); }); });
    connect(m_queryChoice, &QRadioButton::clicked, this, [this] { RBQueryClick(); });
    connect(m_fieldsChoice, &QRadioButton::clicked, this, [this] { RBQueryClick(); });
    connect(m_columnList, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem *item) { Guarded([&] { ListView1ItemChecked(item); }); });

    Guarded([this] { FormCreate(); });
}

void TSelectFields_F::FormCreate()
{
    // Closes the columns query on every way out, including an exception from Execute or from
    // reading a field.
    struct CloseAfter { dac::Query *q; ~CloseAfter() { q->Close(); } } closer{m_columnsQuery};
    m_columnsQuery->SetSQL(QStringLiteral(
        "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE, COLUMN_DEFAULT "
        "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"));
    // In the order of the question marks: schema first, then table.
    m_columnsQuery->Params = {m_connection->Database(), m_table->TableName()};
    m_columnsQuery->Execute();
    const QColor blue(Qt::blue);
    // All rows at once: added one at a time, each costs the list a relayout.
    m_columnList->setRowCount(m_columnsQuery->Active() ? m_columnsQuery->RecordCount() : 0);
    m_columnsQuery->First();
    while (m_columnsQuery->Active() && !m_columnsQuery->IsEmpty() && !m_columnsQuery->Eof()) {
        const QString type = m_columnsQuery->FieldByName(QStringLiteral("DATA_TYPE"))->AsString();
        // The length is read as 32 bits and taken unsigned, so 4294967295 stays itself.
        const dac::Field *length = m_columnsQuery->FieldByName(QStringLiteral("CHARACTER_MAXIMUM_LENGTH"));
        // A column without a character length has NULL here and counts as 0, which SizeText shows
        // as an empty cell.
        const auto n = std::uint32_t(length->IsNull() ? 0 : length->AsString().toLongLong());
        const dac::Field *def = m_columnsQuery->FieldByName(QStringLiteral("COLUMN_DEFAULT"));
        const QStringList cells = {m_columnsQuery->FieldByName(QStringLiteral("COLUMN_NAME"))->AsString(), type,
                                   SizeText(n), m_columnsQuery->FieldByName(QStringLiteral("IS_NULLABLE"))->AsString(),
                                   DefaultText(def->AsString(), def->IsNull())};
        // Records count from 1 and rows from 0, so record 1 fills row 0.
        const int row = m_columnsQuery->RecNo() - 1;
        for (int c = 0; c < 5; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // Only the name cell can be ticked. No cell gets the editable flag, so the texts that
            // Btn_OKClick later uses as column names stay as they were read.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (c == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags));
            if (type == u"timestamp")
                item->setForeground(blue); // timestamp entries are drawn in blue
            // Timestamp columns start unticked and the others ticked, so pressing OK at once
            // selects everything except timestamps.
            if (c == 0)
                item->setCheckState(type == u"timestamp" ? Qt::Unchecked : Qt::Checked);
            m_columnList->setItem(row, c, item);
        }
        m_columnsQuery->Next();
    }
    FitList();
}

// Call it once per dialog: the boxes, buttons and editor are moved and enlarged from where they
// stand, so a second call would add the extra size again.
void TSelectFields_F::FitList()
{
    // Columns as wide as their longest entry, the list as tall as its rows (up to
    // a screenful): the dialog grows from its designed size by what the list needs.
    constexpr int kMostRowsShown = 20;
    constexpr int kMostExtraWidth = 420;
    QHeaderView *titles = m_columnList->horizontalHeader();
    m_columnList->resizeColumnsToContents();
    int columnsWidth = 0;
    for (int c = 0; c < m_columnList->columnCount(); ++c)
        columnsWidth += m_columnList->columnWidth(c);
    const int frame = 2 * m_columnList->frameWidth();
    // Room for the vertical scroll bar is counted even when the rows fit, so that its appearance
    // never covers the last column.
    const int scrollBar = m_columnList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_columnList);
    const int rows = qMin(m_columnList->rowCount(), kMostRowsShown);
    const int rowsHeight = rows * m_columnList->verticalHeader()->defaultSectionSize();
    // Twenty rows of 18 pixels make at most 360 for the rows, plus the titles and the frame. A
    // short list gives a negative difference, which becomes 0 and keeps the designed height.
    const int extraHeight = qMax(0, titles->sizeHint().height() + rowsHeight + frame - kListSize.height());
    const int extraWidth = qBound(0, columnsWidth + frame + scrollBar - kListSize.width(), kMostExtraWidth);
    // Switched on after the widths were added up; a stretched last column would have falsified the
    // sum. From here it fills whatever width is left over.
    titles->setStretchLastSection(true);
    setFixedSize(kDesignedSize.width() + extraWidth, kDesignedSize.height() + extraHeight);
    m_columnList->resize(kListSize.width() + extraWidth, kListSize.height() + extraHeight);
    m_fieldsBox->resize(m_fieldsBox->width() + extraWidth, m_fieldsBox->height() + extraHeight);
    // Half the extra height keeps the two buttons at the same place relative to the middle of the
    // taller list.
    for (QWidget *button : {static_cast<QWidget *>(m_checkAll), static_cast<QWidget *>(m_uncheckAll)})
        button->move(button->x() + extraWidth, button->y() + extraHeight / 2);
    // Top and bottom move by the same amount, so the box slides down without growing taller: with
    // 100 extra, its top goes from 183 to 283 and its height stays 148. Only the right edge adds
    // width.
    m_queryBox->setGeometry(m_queryBox->geometry().adjusted(0, extraHeight, extraWidth, extraHeight));
    m_statementEditor->resize(m_statementEditor->width() + extraWidth, m_statementEditor->height());
    m_queryChoice->move(m_queryChoice->x(), m_queryChoice->y() + extraHeight);
    // Half the extra width keeps the pair where it was relative to the dialog's centre.
    for (QWidget *button : {static_cast<QWidget *>(m_ok), static_cast<QWidget *>(m_cancel)})
        button->move(button->x() + extraWidth / 2, button->y() + extraHeight);
}

// A row without a type cell counts as not a timestamp. The match is exact, so datetime columns do
// not qualify.
bool TSelectFields_F::IsTimestampEntry(int row) const
{
    const QTableWidgetItem *type = m_columnList->item(row, 1);
    return type && type->text() == u"timestamp";
}

// Warns when a timestamp column gets ticked. Nothing happens before the dialog is visible, so
// filling the list in the constructor brings no warnings.
void TSelectFields_F::ListView1ItemChecked(QTableWidgetItem *item)
{
    if (!isVisible() || item->column() != 0)
        return;
    // itemChanged also fires for other changes: act on the tick only.
    const bool ticked = item->checkState() == Qt::Checked;
    if (item->data(Qt::UserRole).isValid() && item->data(Qt::UserRole).toBool() == ticked)
        return;
    // Remembers the tick last handled. Storing it fires itemChanged again, and that nested call
    // ends at the comparison above because the role already equals the tick. It must therefore be
    // stored before the message is shown.
    item->setData(Qt::UserRole, ticked);
    if (!ticked || !IsTimestampEntry(item->row()))
        return;
    QString name = item->text();
    // Raises only a to z, 32 code points down (a is 97, A is 65); other letters keep their form.
    // The cell itself is unchanged, since name is a copy.
    for (QChar &c : name)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    playSound(SoundKind::Information);
    prompter().message(this, QMessageBox::Information, QStringLiteral("Information"),
                       u'"' + name + QStringLiteral("\" is timestamp field, ")
                           + QStringLiteral("we don't suggest to querying this field to customize traffic."),
                       QMessageBox::Ok, QMessageBox::Ok);
}

// Goes through the items, so each tick that really changes reaches ListView1ItemChecked: Check All
// warns once for every timestamp column that was not ticked yet.
void TSelectFields_F::setAllTicks(bool ticked)
{
    for (int row = 0; row < m_columnList->rowCount(); ++row)
        m_columnList->item(row, 0)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TSelectFields_F::Btn_CheckClick() { setAllTicks(true); }
void TSelectFields_F::Btn_UnCheckClick() { setAllTicks(false); }

// Serves both radio buttons and reads their state instead of being told which was clicked. The box
// is enabled before the focus is set, because a disabled editor cannot take it.
void TSelectFields_F::RBQueryClick()
{
    m_queryBox->setEnabled(m_queryChoice->isChecked());
    m_fieldsBox->setEnabled(m_fieldsChoice->isChecked());
    if (m_queryChoice->isChecked())
        m_statementEditor->setFocus();
}

void TSelectFields_F::Btn_OKClick()
{
    int result = QDialog::Accepted;
    try {
        // Reset first, so that a value left from an earlier choice does not carry over to this
        // one; a typed statement leaves it false.
        m_mainQuery->UpdateAllFields = false;
        if (m_fieldsChoice->isChecked()) {
            QStringList columns;
            for (int row = 0; row < m_columnList->rowCount(); ++row) {
                if (m_columnList->item(row, 0)->checkState() != Qt::Checked)
                    continue;
                columns << m_columnList->item(row, 0)->text();
                // One ticked timestamp column sets this for the whole query. With id and name
                // ticked and a timestamp column left out, the list is id, name and the flag stays
                // false.
                if (IsTimestampEntry(row))
                    m_mainQuery->UpdateAllFields = true;
            }
            if (columns.isEmpty())
                result = QDialog::Rejected; // the main query stays as it was
            else // built by the query, which may then read large values a record at a time
                m_mainQuery->PrepareTableColumns(m_table->TableName(), columns);
        } else {
            const QString statement = m_statementEditor->text();
            // Only a text without any characters counts as empty; it also clears the main query's
            // statement, while an empty column choice does not touch it.
            if (statement.isEmpty()) {
                result = QDialog::Rejected;
                m_mainQuery->SetSQL(statement);
            } else {
                m_mainQuery->PrepareStatement(statement); // opened by the caller, replacing what shows
            }
        }
    } catch (...) {
        // The OK button's rule: a failure while reading the choice is dropped
        // without a message, and the dialog ends with the result in force.
    }
    done(result);
}

// Returning true keeps the key from the editor, so Return ends the dialog instead of starting a
// new line. Modifiers are not looked at: Shift+Return presses OK as well. Other keys go on to the
// editor.
bool TSelectFields_F::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_statementEditor || watched == m_statementEditor->viewport()) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_ok->click();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_cancel->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
