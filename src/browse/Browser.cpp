#include "browse/Browser.h"

#include "browse/SelectFields_U.h"
#include "common/Errors.h"
#include "common/FUNC_PROC_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"
#include "platform/Memory.h"
#include "platform/Settings.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/DesignedForm.h"
#include "widgets/Failures.h"
#include "widgets/FindBar.h"
#include "widgets/Prompter.h"
#include "widgets/RefreshingComboBox.h"
#include "widgets/Sounds.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLocale>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include <memory>

namespace {

// The navigator's panel keeps its designed distance to both edges of the box.
constexpr int kPanel3Left = 161;
constexpr int kPanel3RightMargin = 792 - 161 - 470;

// What is remembered of the last choice.
const QString kDatabaseKey = QStringLiteral("session/database");
const QString kTableKey = QStringLiteral("session/table");
const QString kFieldSelectionKey = QStringLiteral("session/fieldSelection");

// A list shows its entry's full text as a hint when the entry is wider than the list shows.
void hintIfCut(TRefreshingComboBox *list)
{
    if (list->currentIndex() >= 0 && list->shownText() != list->currentText())
        list->setToolTip(PlainToolTip(list->currentText()));
}

} // namespace

TBrowser::TBrowser(dac::Connection *connection, dac::Table *table, dac::Query *query, dac::DataSource *source,
                   QGroupBox *box, QWidget *dataArea, QObject *parent)
    : QObject(parent), m_connection(connection), m_table(table), m_query(query), m_box(box)
{
    setObjectName(QStringLiteral("Browser"));
    m_databases = Place(new TRefreshingComboBox(box), "ComboBoxDB", 194, 64, 110, 21);
    PlaceLabel(box, "Label6", QStringLiteral("Database:"), 138, 67, m_databases);
    m_databases->setEditable(false);
    m_databases->setEnabled(false);
    m_tables = Place(new TRefreshingComboBox(box), "ComboBoxTB", 375, 65, 110, 21);
    PlaceLabel(box, "Label1", QStringLiteral("Table:"), 317, 68, m_tables);
    m_tables->setEditable(false);
    m_tables->setEnabled(false);

    m_directMode = Place(new QRadioButton(QStringLiteral("Direct mode"), box), "RBDorvane", 499, 67, 121, 17);
    m_directMode->setChecked(true);
    m_fieldSelection = Place(new QRadioButton(QStringLiteral("Field selection"), box), "RBHalvix", 633, 66, 139, 17);
    m_fieldSelection->setChecked(settings::Value(kFieldSelectionKey, false).toBool());
    connect(m_fieldSelection, &QRadioButton::toggled, this,
            [](bool on) { settings::SetValue(kFieldSelectionKey, on); });

    // Both lists read their names again when opened: databases and tables made elsewhere appear.
    m_databases->readEntries = [this] {
        QStringList names;
        if (m_connection->Connected())
            m_connection->GetDatabaseNames(names);
        return names;
    };
    m_tables->readEntries = [this] {
        QStringList names;
        if (m_connection->Connected() && !m_connection->Database().isEmpty())
            m_connection->GetTableNames(names);
        return names;
    };

    m_navigatorPanel = Place(new QWidget(box), "Panel3", kPanel3Left, 100, 470, 40);
    auto *navLayout = new QVBoxLayout(m_navigatorPanel);
    navLayout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new TDBNavigator(m_navigatorPanel);
    m_navigator->setObjectName(QStringLiteral("DBNavig"));
    m_navigator->setDataSource(source);
    navLayout->addWidget(m_navigator);
    box->installEventFilter(this);

    // The find bar stands above the grid, in the splitter's place for the rows.
    auto *gridArea = new QWidget(dataArea);
    gridArea->setObjectName(QStringLiteral("PanelGrid"));
    auto *gridColumn = new QVBoxLayout(gridArea);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    m_findBar = new TFindBar(gridArea);
    m_grid = new TDBGrid(source, gridArea);
    m_grid->setObjectName(QStringLiteral("KoGrid"));
    gridColumn->addWidget(m_findBar);
    gridColumn->addWidget(m_grid, 1);
    if (auto *splitter = qobject_cast<QSplitter *>(dataArea))
        splitter->insertWidget(0, gridArea);

    auto guarded = [this](void (TBrowser::*handler)()) {
        return [this, handler] { Guarded([&] { (this->*handler)(); }); };
    };
    // Only a user's choice runs the handlers: activated() is not emitted when code fills a list.
    connect(m_databases, &QComboBox::activated, this, guarded(&TBrowser::ComboBoxDBChosen));
    connect(m_tables, &QComboBox::activated, this, guarded(&TBrowser::ComboBoxTBChosen));
    connect(m_grid, &TDBGrid::TitleClicked, this, [this](int column) { Guarded([&] { KoGridTitleClick(column); }); });
    m_grid->gridModel()->columnsForResult = [this] { return ResultColumns(); };
    m_grid->gridModel()->cellParams = [this](int recNo, int field, QColor &background, QColor &text) {
        KoGridGetCellParams(recNo, field, background, text);
    };
    m_grid->confirmDelete = [this] { return ConfirmDelete(QMessageBox::Yes, QMessageBox::No); };
    m_navigator->confirmDelete = [this] { return ConfirmDelete(QMessageBox::Ok, QMessageBox::Cancel); };
    connect(m_findBar, &TFindBar::Changed, this, &TBrowser::FindChanged);
    connect(m_findBar, &TFindBar::Leave, m_grid, [this] { m_grid->setFocus(); });
    connect(m_findBar, &TFindBar::Entered, this, [this] { Guarded([this] { m_query->PrepareFilter(); }); });
    connect(m_query, &dac::Query::AfterRefresh, this,
            [this] { m_findBar->showFilter(m_query->FilterText(), m_query->FilterField()); });
    connect(m_navigator, &TDBNavigator::Clicked, this, [this] {
        if (m_query->Active())
            m_grid->setFocus();
    });
    m_query->OnWriteConflict = [this](dac::Query &, const dac::Query::WriteConflict &conflict) {
        playSound(SoundKind::Warning);
        const int choice = prompter().choose(m_grid->window(), QMessageBox::Warning, QStringLiteral("Dorvane"),
                                             conflict.message,
                                             {QStringLiteral("Overwrite"), QStringLiteral("Take Theirs"),
                                              QStringLiteral("Keep Editing")},
                                             2);
        return choice == 0   ? dac::Query::ConflictChoice::Overwrite
               : choice == 1 ? dac::Query::ConflictChoice::TakeTheirs
                             : dac::Query::ConflictChoice::KeepEditing;
    };
    auto postError = [this](dac::Query &, const DatabaseError &error, dac::DataAction &action) {
        KoQueryPostError(error, action);
    };
    m_query->OnPostError = postError;
    m_query->OnEditError = postError;
    m_query->OnDeleteError = postError;

    connect(m_query, &dac::Query::AfterOpen, this, guarded(&TBrowser::KoQueryAfterOpen));
    connect(m_query, &dac::Query::AfterClose, this, guarded(&TBrowser::KoQueryAfterClose));
    connect(m_query, &dac::Query::AfterScroll, this, guarded(&TBrowser::KoQueryAfterScroll));
    connect(m_query, &dac::Query::CountChanged, this, guarded(&TBrowser::KoQueryAfterScroll));
    // Told after the move or open that read the values has finished, not in its middle.
    connect(m_query, &dac::Query::LargeValuesUnavailable, this, [this](const QString &message) {
        playSound(SoundKind::Warning);
        prompter().message(m_grid->window(), QMessageBox::Warning, QStringLiteral("Dorvane"), message,
                           QMessageBox::Ok, QMessageBox::Ok);
    }, Qt::QueuedConnection);
    connect(m_query, &dac::Query::WriteChangedByServer, this, [this](const QString &message) {
        playSound(SoundKind::Warning);
        prompter().message(m_grid->window(), QMessageBox::Warning, QStringLiteral("Dorvane"), message,
                           QMessageBox::Ok, QMessageBox::Ok);
    }, Qt::QueuedConnection);
}

bool TBrowser::FieldSelection() const
{
    return !m_directMode->isChecked();
}

bool TBrowser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_box && event->type() == QEvent::Resize) {
        m_navigatorPanel->setGeometry(kPanel3Left, m_navigatorPanel->y(),
                                      qMax(0, m_box->width() - kPanel3Left - kPanel3RightMargin),
                                      m_navigatorPanel->height());
    }
    return QObject::eventFilter(watched, event);
}

// ---- The session ---------------------------------------------------------------

void TBrowser::SessionChanging()
{
    m_databases->setEnabled(false);
    m_tables->setEnabled(false);
}

void TBrowser::SetDatabaseNames(const QStringList &names)
{
    m_databases->clear();
    m_databases->addItems(names);
    m_databases->setCurrentIndex(-1); // nothing is chosen until the user chooses
    m_databases->setEnabled(m_databases->count() > 0);
    m_tables->setEnabled(m_tables->count() > 0);
    RestoreLastChoice();
    // Where the user goes next: the table opened again, or the choice of database.
    if (m_query->Active())
        m_grid->setFocus();
    else
        m_databases->setFocus();
}

void TBrowser::RestoreLastChoice()
{
    // The database and table of last time, where they still exist; a table opens
    // again only in direct mode, as field selection would first ask for its columns.
    const int db = m_databases->findText(settings::Value(kDatabaseKey).toString());
    if (db < 0)
        return;
    m_databases->setCurrentIndex(db);
    ComboBoxDBChosen();
    const int table = m_tables->findText(settings::Value(kTableKey).toString());
    if (table < 0 || FieldSelection())
        return;
    m_tables->setCurrentIndex(table);
    ComboBoxTBChosen();
}

void TBrowser::SessionEnded()
{
    ClearGridColumns();
    m_databases->clear();
    m_tables->clear();
    m_databases->setEnabled(false);
    m_tables->setEnabled(false);
}

// ---- Database and table choice ---------------------------------------------------

void TBrowser::ComboBoxDBChosen()
{
    if (!SaveOpenEdit()) {
        m_databases->setCurrentIndex(m_databases->findText(m_connection->Database()));
        return;
    }
    ComboBoxDBClick();
    ComboBoxDBChange();
    settings::SetValue(kDatabaseKey, m_databases->currentText());
}

void TBrowser::ComboBoxTBChosen()
{
    if (!SaveOpenEdit()) {
        m_tables->setCurrentIndex(m_tables->findText(m_table->TableName()));
        return;
    }
    ComboBoxTBClick();
    ComboBoxTBChange();
    settings::SetValue(kTableKey, m_tables->currentText());
}

bool TBrowser::SaveOpenEdit()
{
    // Leaving the table leaves its record: a changed record is saved first, as a
    // move to another record saves it, and one that cannot be saved stays open.
    if (!m_query->Active() || !m_query->isEditing())
        return true;
    try {
        m_query->Post();
    } catch (...) {
        ShowFailure(std::current_exception());
        return false;
    }
    return true;
}

bool TBrowser::ResolvePendingEdit()
{
    if (!m_query->Active() || !m_query->PendingChanges()) {
        if (m_query->Active() && m_query->isEditing())
            m_query->Cancel(); // nothing typed: nothing to lose
        return true;
    }
    playSound(SoundKind::Warning);
    const auto answer = prompter().message(
            m_grid->window(), QMessageBox::Question, QStringLiteral("Confirm"),
            QStringLiteral("Record %1 has changes that are not saved. Save them?").arg(m_query->RecNo()),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Discard) {
        m_query->Cancel();
        return true;
    }
    if (answer != QMessageBox::Save)
        return false;
    try {
        m_query->Post(); // a failure has been shown by the save's error handler
    } catch (...) {
        ShowFailure(std::current_exception());
        return false;
    }
    return true;
}

bool TBrowser::ConfirmLargeOpen()
{
    // The row store's own bookkeeping per row (offsets, order), beside the data.
    constexpr std::uint64_t kPerRow = 64;
    const std::optional<std::uint64_t> free = AvailableMemory ? AvailableMemory() : platform::availableBytes();
    if (!free)
        return true;
    // A big table with a key is read a page at a time: nothing to ask.
    if (m_query->TableOpensAsWindow(m_table->TableName()))
        return true;
    const auto size = m_connection->EstimateTableSize(m_table->TableName());
    if (!size)
        return true;
    const std::uint64_t needed = std::uint64_t(qMax<qint64>(0, size->bytes))
                                 + std::uint64_t(qMax<qint64>(0, size->rows)) * kPerRow;
    if (needed <= *free / 2)
        return true;
    const QLocale locale;
    auto mb = [&](std::uint64_t bytes) { return locale.toString(qulonglong((bytes + (1 << 20) - 1) >> 20)); };
    playSound(SoundKind::Warning);
    return prompter().message(m_grid->window(), QMessageBox::Warning, QStringLiteral("Confirm"),
                              QStringLiteral("The table %1 holds about %2 rows. Reading them takes about %3 MB of "
                                             "memory, more than half of what this machine has free (%4 MB). Open "
                                             "it anyway?")
                                  .arg(dac::QuoteIdent(m_table->TableName()), locale.toString(size->rows),
                                       mb(needed), mb(*free)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

int TBrowser::ConfirmDelete(QMessageBox::StandardButton yes, QMessageBox::StandardButton no)
{
    QWidget *over = m_grid->window();
    const QString question = QStringLiteral("Delete a record?");
    std::vector<dac::Query::RecordSource> sources;
    try {
        sources = m_query->RecordSources();
    } catch (const DorvaneError &) {
        // How the rows are named could not be read: the delete itself will say why.
    }
    if (sources.size() <= 1) {
        QString text = question;
        if (!sources.empty())
            text += QStringLiteral("\n\nRecord %1 will be deleted from %3 (the row %2).")
                        .arg(m_query->RecNo())
                        .arg(sources[0].row, sources[0].table);
        return prompter().message(over, QMessageBox::Question, QStringLiteral("Confirm"), text, yes | no, no) == yes
                   ? -1
                   : -2;
    }
    // A record of several tables: the row goes from the one table the user picks.
    QString text = question + QStringLiteral("\n\nRecord %1 holds fields of %2 tables; its row will be deleted "
                                             "from the one you choose:")
                                  .arg(m_query->RecNo())
                                  .arg(sources.size());
    QStringList choices;
    for (const auto &s : sources) {
        text += QStringLiteral("\n%1 (the row %2)").arg(s.table, s.row);
        choices << QStringLiteral("Delete from %1").arg(s.table);
    }
    choices << QStringLiteral("Cancel");
    const int chosen = prompter().choose(over, QMessageBox::Question, QStringLiteral("Confirm"), text, choices,
                                         int(choices.size()) - 1);
    return chosen >= 0 && chosen < int(sources.size()) ? chosen : -2;
}

void TBrowser::ComboBoxDBClick()
{
    if (m_databases->currentIndex() < 0)
        return;
    // The grid shows a table of the chosen database or nothing.
    m_query->Close();
    ClearGridColumns();
    m_tables->clear();
    m_tables->setEnabled(false);
    m_connection->SetDatabase(m_databases->currentText());
    QStringList tables;
    m_connection->GetTableNames(tables);
    m_tables->addItems(tables);
    m_tables->setCurrentIndex(-1);
    m_tables->setEnabled(m_tables->count() > 0);
}

void TBrowser::ComboBoxDBChange()
{
    m_databases->setToolTip(QString());
    m_tables->setToolTip(QString());
    hintIfCut(m_databases);
}

void TBrowser::ComboBoxTBClick()
{
    if (m_tables->currentIndex() < 0)
        return;
    m_table->SetTableName(m_tables->currentText());
    if (m_directMode->isChecked()) {
        if (ConfirmLargeOpen())
            OpenDirect();
    } else if (ShowSelectFields()) {
        // The result shown stays until the chosen one opens: the grid is told once.
        if (!m_query->IsTableStatement() || ConfirmLargeOpen())
            m_query->Execute();
        else
            m_query->Close();
    }
}

void TBrowser::ComboBoxTBChange()
{
    m_tables->setToolTip(QString());
    hintIfCut(m_tables);
}

bool TBrowser::ShowSelectFields()
{
    auto dialog = std::make_unique<TSelectFields_F>(m_connection, m_query, m_table);
    return prompter().execDialog(*dialog) == QDialog::Accepted;
}

void TBrowser::OpenDirect()
{
    // The table's ordinary columns as the server has them now; Refresh reads them anew.
    m_query->OpenTable(m_table->TableName());
}

// ---- The grid and the record status ------------------------------------------------

void TBrowser::ClearGridColumns()
{
    m_grid->ClearColumns();
}

void TBrowser::KoQueryAfterOpen()
{
    // A new result: the find bar offers its columns, and every record shows.
    std::vector<std::pair<int, QString>> findColumns;
    const QStringList titles = m_query->FieldTitles();
    for (int f : m_query->FilterFields())
        findColumns.emplace_back(f, titles.at(f));
    m_findBar->setColumns(findColumns);
    if (m_directMode->isChecked())
        return; // the grid's columns were chosen with its rows (ResultColumns)
    bool pictures = false;
    for (int i = 0; i < m_query->FieldCount(); ++i)
        pictures = pictures || m_query->Fields(i)->DataType() == dac::DataTypeCode::Blob;
    // A picture viewer shows the record status even of an empty result, which scrolls nowhere.
    if (pictures && m_query->IsEmpty())
        KoQueryAfterScroll();
}

std::vector<TGridColumn> TBrowser::ResultColumns() const
{
    // Direct mode: every field of the result. Field selection: all but the large
    // objects, which the viewers show.
    if (m_directMode->isChecked())
        return {};
    const int limit = QApplication::primaryScreen()->geometry().width() - 200;
    const QStringList titles = m_query->FieldTitles();
    // By position: a result may name two columns alike (a join), and each shows its own field.
    std::vector<TGridColumn> columns;
    for (int i = 0; i < m_query->FieldCount(); ++i) {
        dac::Field *field = m_query->Fields(i);
        if (field->IsBlob())
            continue; // shown by the viewers
        TGridColumn column;
        column.title = titles.at(i);
        column.fieldName = field->FieldName();
        column.field = i;
        const int width = m_grid->OpeningWidth(i);
        column.width = width > limit ? limit : width;
        columns.push_back(column);
    }
    return columns;
}

void TBrowser::KoQueryAfterScroll()
{
    const QLocale locale;
    QString count = locale.toString(m_query->RecordCount());
    if (!m_query->CountKnown())
        count = QStringLiteral("about ") + count; // the server's estimate, until the records are counted
    else if (m_query->Filtered() && !m_query->Windowed())
        count += QStringLiteral(" of ") + locale.toString(m_query->TotalCount());
    Q_EMIT RecordStatus(QStringLiteral("Current Record: ") + locale.toString(m_query->RecNo()),
                        QStringLiteral("Records count : ") + count);
}

void TBrowser::FindChanged(const QString &text, int field)
{
    Guarded([&] { m_query->SetFilter(text, field); });
    // A filter that could not be set (the record being edited could not be
    // saved) leaves the bar showing the one that holds.
    if (text != m_query->FilterText() || field != m_query->FilterField())
        m_findBar->showFilter(m_query->FilterText(), m_query->FilterField());
}

void TBrowser::KoQueryAfterClose()
{
    m_findBar->setColumns({});
    m_query->SetIndexFieldNames(QString());
    Q_EMIT RecordStatus(QStringLiteral("Current Record"), QStringLiteral("Records count"));
}

void TBrowser::KoGridGetCellParams(int recNo, int, QColor &background, QColor &text)
{
    if (recNo % 2 == 0)
        background = m_grid->palette().color(QPalette::Midlight);
    if (m_query->RecordCount() < 2)
        return;
    if (recNo == m_query->RecNo()) {
        text = Qt::white;
        background = Qt::black;
    }
}

void TBrowser::KoGridTitleClick(int column)
{
    TDBGridModel *model = m_grid->gridModel();
    if (column < 0 || column >= model->columnCount())
        return;
    const int field = model->fieldOf(column);
    if (field < 0)
        return;
    // By position, so that the second of two columns named alike sorts by its own values.
    m_query->SortByField(field);
    model->setSortedColumn(column);
}

void TBrowser::KoQueryPostError(const DatabaseError &error, dac::DataAction &action)
{
    // A save cut off by a lost connection may have dropped the record: the typed values are kept.
    if (const auto *lost = dynamic_cast<const LostWriteError *>(&error); lost && !lost->values().isEmpty())
        QGuiApplication::clipboard()->setText(lost->values());
    bool hasDateTime = false;
    for (int i = 0; i < m_query->FieldCount() && !hasDateTime; ++i)
        hasDateTime = m_query->Fields(i)->fieldType() == dac::FieldType::ftDateTime;
    action = dac::DataAction::daAbort;
    playSound(SoundKind::Error);
    const auto *matched = dynamic_cast<const RowsMatchedError *>(&error);
    const QString text = matched && matched->found() == 0 && hasDateTime
                             ? QStringLiteral("Failed update, this error happening when Attributes timestamp fields is "
                                              "\"ON UPDATE CURRENT_TIMESTAMP\"")
                             : error.message();
    prompter().message(m_grid->window(), QMessageBox::Critical, QStringLiteral("Dorvane"), text, QMessageBox::Ok,
                       QMessageBox::Ok);
}
