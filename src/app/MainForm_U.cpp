/*
 * Builds the main window and joins its parts: one connection, table, query and data source are
 * handed to the viewers, the connection panel and the browser, which then talk through signals and
 * callbacks wired here. Status texts flow from those parts into the four panels of the status bar.
 * Construction order matters, since later steps look up widgets by name and rely on signals being
 * connected in sequence. Closing first stops running work, then asks about open files and the
 * session, and saves the layout only when nothing objects.
 */
#include "app/MainForm_U.h"

#include "about/About_Dorvane_U.h"
#include "browse/Browser.h"
#include "connection/ConnectionPanel.h"
#include "dac/Connection.h"
#include "platform/Settings.h"
#include "widgets/StatementProgress.h"
#include "dac/Query.h"
#include "lob/ColumnFiles.h"
#include "lob/Viewers.h"
#include "platform/Memory.h"
#include "lob/OpenFiles.h"
#include "platform/TempFiles.h"
#include "widgets/AppIcon.h"
#include "widgets/DBGrid.h"
#include "widgets/DesignedForm.h"
#include "widgets/Failures.h"
#include "widgets/Splitter.h"
#include "widgets/StatusBar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Read in the constructor and written in closeEvent; changing a key's text makes the window forget
// the value stored under the old one.
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kBlobWidthKey = QStringLiteral("window/pictureAreaWidth");
const QString kMemoHeightKey = QStringLiteral("window/textAreaHeight");
} // namespace

TMainForm_F::TMainForm_F(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainForm_F"));
    setWindowTitle(QStringLiteral("Halvix"));
    setWindowIcon(AppIcon());
    setLayoutDirection(Qt::LeftToRight);
    UseDesignedFont(this);

    m_connection = new dac::Connection(this);
    m_connection->setObjectName(QStringLiteral("KoConnection"));
    m_table = new dac::Table(m_connection, this);
    m_table->setObjectName(QStringLiteral("KoTable"));
    m_query = new dac::Query(m_connection, this);
    m_query->setObjectName(QStringLiteral("KoQuery"));
    // The source wraps the query, not the table, so the grid and navigator that TBrowser attaches
    // to it show whatever m_query has open. TBrowser uses m_table for the name of the chosen
    // table.
    m_dataSource = new dac::DataSource(m_query, this);
    m_dataSource->setObjectName(QStringLiteral("DataSource1"));
    m_progress = new TStatementProgress(m_connection, this);
    // A close asked for during long work waits for the cancelled work to stop.
    connect(m_connection, &dac::Connection::WorkFinished, this, [this] {
        if (m_closeWhenIdle) {
            // Cleared before the close is tried, so that work ending later does not close the
            // window by surprise.
            m_closeWhenIdle = false;
            // The zero timer lets this signal finish before the window closes. closeEvent then
            // runs again from the start, questions included.
            QTimer::singleShot(0, this, &QWidget::close);
        }
    });
    // Qt stacks override cursors, so each call with true needs exactly one with false; a missing
    // one would leave the wait cursor showing.
    dac::Connection::BusyHook = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The authentication box above the data area holds the connection panel and the choice of table.
    auto *panel5 = new QWidget(central);
    panel5->setObjectName(QStringLiteral("Panel5"));
    // 160 is the 20 of top margin plus the 140 of the box.
    panel5->setFixedHeight(160);
    auto *panel5Layout = new QVBoxLayout(panel5);
    panel5Layout->setContentsMargins(0, 20, 0, 0);
    auto *box = new QGroupBox(QStringLiteral("Authentication"), panel5);
    box->setObjectName(QStringLiteral("GroupBox1"));
    box->setFixedHeight(140);
    panel5Layout->addWidget(box);
    column->addWidget(panel5);
    m_aboutButton = Place(new QPushButton(QStringLiteral("About"), box), "BitBtnAbout", 25, 62, 90, 25);

    // The data area: the grid with the pictures beside it, the texts below both.
    auto *panel2 = new QWidget(central);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto *panel2Layout = new QVBoxLayout(panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    m_textSplitter = new TSplitter(Qt::Vertical, panel2);
    m_textSplitter->setObjectName(QStringLiteral("Splitter2"));
    // The splitters are nested: the grid and pictures together form the upper pane of the text
    // splitter.
    m_pictureSplitter = new TSplitter(Qt::Horizontal, m_textSplitter);
    m_pictureSplitter->setObjectName(QStringLiteral("Splitter1"));
    m_textSplitter->addWidget(m_pictureSplitter);
    panel2Layout->addWidget(m_textSplitter);
    // The stretch of 1 gives this area all the height that the fixed panel above does not use.
    column->addWidget(panel2, 1);
    setCentralWidget(central);

    m_statusBar = new TStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    // The handlers below address these panels by position: 0 current record, 1 record count, 2
    // memory use, 3 session. A new panel put between them would shift those numbers.
    m_statusBar->addPanel(QStringLiteral("Current Record"), 150);
    m_statusBar->addPanel(QStringLiteral("Records count"), 150);
    m_statusBar->addPanel(QString(), 150);
    m_statusBar->addPanel(QStringLiteral("Disconnected"), 120);
    setStatusBar(m_statusBar);

    // The viewers follow a record move before the record status does.
    m_viewers = new TLobViewers(m_connection, m_table, m_query, m_dataSource, m_pictureSplitter, m_textSplitter,
                                this);
    m_connectionPanel = new TConnectionPanel(m_connection, m_table, box, this);
    // TBrowser inserts the grid at index 0 of the picture splitter, so the grid is the first pane
    // although the viewers received the splitter earlier. The loop below depends on that.
    m_browser = new TBrowser(m_connection, m_table, m_query, m_dataSource, box, m_pictureSplitter, this);
    for (TSplitter *s : {m_pictureSplitter, m_textSplitter}) {
        s->setCollapsible(0, false);
        // Pane 0 takes the space gained when the window grows, while pane 1 keeps its size.
        s->setStretchFactor(0, 1);
        s->setStretchFactor(1, 0);
        s->setSizeCheck([this](TSplitter *sender, int size) { return Splitter1CanResize(sender, size); });
    }

    // False when the user cancels the question about unsaved changes or when saving them fails.
    m_connectionPanel->CanEndSession = [this] { return m_browser->ResolvePendingEdit(); };
    connect(m_connectionPanel, &TConnectionPanel::SessionChanging, m_browser, &TBrowser::SessionChanging);
    connect(m_connectionPanel, &TConnectionPanel::DatabasesRead, m_browser, &TBrowser::SetDatabaseNames);
    connect(m_connectionPanel, &TConnectionPanel::SessionEnded, m_browser, &TBrowser::SessionEnded);
    connect(m_connectionPanel, &TConnectionPanel::SessionStatus, this,
            [this](const QString &text, const QString &toolTip) {
                m_statusBar->setPanelText(3, text);
                m_statusBar->setPanelToolTip(3, toolTip);
            });
    connect(m_browser, &TBrowser::RecordStatus, this, [this](const QString &current, const QString &count) {
        m_statusBar->setPanelText(0, current);
        m_statusBar->setPanelText(1, count);
        // A big table's records are counted without holding the window; the count can be stopped here.
        m_statusBar->setPanelToolTip(1, m_query->Counting()
                                            ? QStringLiteral("Counting the records on the server. Double-click to stop.")
                                            : QString());
    });
    connect(m_statusBar, &TStatusBar::panelDoubleClicked, this, [this](int panel) {
        // A double-click matters only while a count is running; afterwards it does nothing.
        if (panel == 1 && m_query->Counting()) {
            m_query->StopCounting();
            m_statusBar->setPanelToolTip(1, QStringLiteral("The count is the server's estimate."));
        }
    });
    // A column as a folder of files, from the grid's column titles and the viewers' menus.
    m_columnFiles = new TColumnFiles(m_connection, m_query, this, this);
    // Both the grid and the viewers use these two handlers, so an export or import behaves the
    // same from either place.
    auto exportColumn = [this](int field) { Guarded([&] { m_columnFiles->ExportColumn(field); }); };
    auto importFolder = [this](int field) { Guarded([&] { m_columnFiles->ImportFolder(field); }); };
    // TBrowser gives the grid this name, so the lookup works only after m_browser has been built.
    if (auto *grid = findChild<TDBGrid *>(QStringLiteral("KoGrid"))) {
        connect(grid, &TDBGrid::ExportColumn, this, exportColumn);
        connect(grid, &TDBGrid::ImportFolder, this, importFolder);
    }
    connect(m_viewers, &TLobViewers::ExportColumnRequested, this, exportColumn);
    connect(m_viewers, &TLobViewers::ImportFolderRequested, this, importFolder);
    // The viewers are built after the grid's columns, for the results of field-selection mode.
    connect(m_query, &dac::Query::AfterOpen, this, [this] {
        // Qt runs slots in the order they were connected. TBrowser connected its own AfterOpen
        // handler in its constructor, so that one has finished before the viewers are added here.
        if (m_browser->FieldSelection())
            Guarded([this] { m_viewers->AddPanels(); });
    });

    m_memoryTimer = new QTimer(this);
    m_memoryTimer->setObjectName(QStringLiteral("Timer1"));
    m_memoryTimer->setInterval(1000);
    m_memoryTimer->start();
    connect(m_memoryTimer, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    connect(m_aboutButton, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtnAboutClick(); }); });

    // The order a user works in: the connection, then database, table, mode and the rows.
    const QStringList tabOrder = {"EditHost", "EditUsername", "EditPassword", "EditPort", "BitBtnImport",
                                  "ComboBoxDB", "ComboBoxTB", "RBDorvane", "RBHalvix", "KoGrid", "EditFind",
                                  "ComboBoxFindField", "BitBtnAbout"};
    // Links neighbours pairwise, EditHost to EditUsername first, so 13 names make 12 calls. The
    // widgets are found by object name and must exist by now.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(findChild<QWidget *>(tabOrder[i - 1]), findChild<QWidget *>(tabOrder[i]));

    // Place and size for a first run; restoreGeometry changes nothing when no geometry is stored.
    move(110, 115);
    resize(792, 556);
    // Must run before the stored sizes are read, because its 180s are their fallback values.
    FormCreate();
    // Where the user left the window and its viewer areas.
    restoreGeometry(settings::Value(kGeometryKey).toByteArray());
    // A stored zero, negative number or text that is no number, which toInt turns into 0, becomes
    // 1.
    m_viewers->RememberedBlobWidth = qMax(1, settings::Value(kBlobWidthKey, m_viewers->RememberedBlobWidth).toInt());
    m_viewers->RememberedMemoHeight =
            qMax(1, settings::Value(kMemoHeightKey, m_viewers->RememberedMemoHeight).toInt());
    m_connectionPanel->FocusFirstField();
}

TMainForm_F::~TMainForm_F()
{
    // The child objects are deleted only after this body ends, so m_connection can still be used
    // here.
    FormDestroy();
}

void TMainForm_F::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Guarded([this] { FormResize(); });
}

void TMainForm_F::closeEvent(QCloseEvent *event)
{
    if (m_connection->Working()) {
        // Nothing can be asked while the session is busy: the work stops first.
        m_closeWhenIdle = true;
        // The flag is set before this call, so a WorkFinished sent while cancelling would still
        // find it.
        m_connection->Cancel();
        event->ignore();
        return;
    }
    bool canClose = true;
    // Copies still open elsewhere are named before they are removed, while the session can still store them.
    if (!Guarded([&] { canClose = m_viewers->OpenFiles()->CloseQuery(); }))
        canClose = false;
    // Skipped once the open files have refused. As above, a handler that fails counts as a refusal
    // and the window stays open.
    if (canClose && !Guarded([&] { m_connectionPanel->FormCloseQuery(canClose); }))
        canClose = false;
    if (!canClose) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead; a refused close leaves the stored layout as it was.
    settings::SetValue(kGeometryKey, saveGeometry());
    settings::SetValue(kBlobWidthKey, m_viewers->RememberedBlobWidth);
    settings::SetValue(kMemoHeightKey, m_viewers->RememberedMemoHeight);
    event->accept();
}

void TMainForm_F::FormCreate()
{
    m_viewers->RememberedBlobWidth = 180;
    m_viewers->RememberedMemoHeight = 180;
    m_viewers->ClearPanels();
}

// Called from the destructor, so the session is closed and the temporary files are deleted even if
// the window goes without a close event.
void TMainForm_F::FormDestroy()
{
    m_connection->Close();
    DeleteTempFiles();
}

void TMainForm_F::FormResize()
{
    // The count panel takes the spare width: the other three need 150 + 150 + 120 = 420, and 30
    // more is left free. A frame 792 wide gives it 342.
    m_statusBar->setPanelWidth(1, frameGeometry().width() - 450);
}

// Runs once a second from m_memoryTimer.
void TMainForm_F::Timer1Timer()
{
    m_statusBar->setPanelText(2, GetMemoryUsedText());
}

bool TMainForm_F::Splitter1CanResize(TSplitter *, int newSize)
{
    // Both splitters share this check, so the sender does not matter: 120 is accepted, 119
    // refused.
    return newSize >= 120;
}

void TMainForm_F::BitBtnAboutClick()
{
    // The box is modal, and how it was closed makes no difference here.
    ShowAboutBox(this);
}
