#include "app/MainForm_U.h"

#include "app/AppIcon.h"
#include "about/About_Dorvane_U.h"
#include "app/Application.h"
#include "common/FUNC_PROC_U.h"
#include "dac/Connection.h"
#include "dac/Query.h"

#include <QApplication>
#include "lob/BlobPicture.h"
#include "platform/Sounds.h"
#include "platform/TempFiles.h"
#include "widgets/DBGrid.h"
#include "widgets/PictureControl.h"
#include "widgets/DBNavigator.h"
#include "common/Prompter.h"
#include "widgets/FileDialogs.h"
#include "widgets/Splitter.h"
#include "widgets/StatusBar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Password fields show every character as "*".
class StarPasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

template <typename W>
W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Labels size themselves to their text, whatever the font.
QLabel *label(QWidget *parent, const char *name, const char *text, int left, int top)
{
    auto *l = new QLabel(QLatin1String(text), parent);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

// Panel3 keeps its designed distance to both edges of the group box.
constexpr int kPanel3Left = 161;
constexpr int kPanel3RightMargin = 792 - 161 - 470;

} // namespace

template <typename Sender, typename Signal>
void TMainForm_F::on(Sender *sender, Signal signal, void (TMainForm_F::*handler)())
{
    connect(sender, signal, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
}

TMainForm_F::TMainForm_F(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainForm_F"));
    setWindowTitle(QStringLiteral("Halvix"));
    setWindowIcon(AppIcon());
    setLayoutDirection(Qt::LeftToRight);
    // The designed layout is measured for an 8-point font.
    QFont designed = font();
    designed.setPointSize(8);
    setFont(designed);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildComponents();

    auto *panel5 = new QWidget(central);
    panel5->setObjectName(QStringLiteral("Panel5"));
    panel5->setFixedHeight(160);
    buildConnectionPanel(panel5);
    column->addWidget(panel5);

    Panel2 = new QWidget(central);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    buildDataArea();
    column->addWidget(Panel2, 1);
    setCentralWidget(central);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->addPanel(QStringLiteral("Current Record"), 150);
    StatusBar1->addPanel(QStringLiteral("Records count"), 150);
    StatusBar1->addPanel(QString(), 150);
    StatusBar1->addPanel(QStringLiteral("Disconnected"), 120);
    setStatusBar(StatusBar1);

    wireEvents();

    move(110, 115);
    resize(792, 556);
    FormCreate();
}

TMainForm_F::~TMainForm_F()
{
    FormDestroy();
}

void TMainForm_F::buildConnectionPanel(QWidget *panel5)
{
    auto *layout = new QVBoxLayout(panel5);
    layout->setContentsMargins(0, 20, 0, 0);
    GroupBox1 = new QGroupBox(QStringLiteral("Authentication"), panel5);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFixedHeight(140);
    layout->addWidget(GroupBox1);
    GroupBox1->installEventFilter(this);

    QWidget *g = GroupBox1;
    BitBtnImport = place(new QPushButton(QStringLiteral("Connect"), g), "BitBtnImport", 25, 25, 90, 25);
    BitBtnImport->setEnabled(false);
    BitBtnAbout = place(new QPushButton(QStringLiteral("About"), g), "BitBtnAbout", 25, 62, 90, 25);

    label(g, "Label2", "Host:", 141, 30);
    EditHost = place(new QLineEdit(g), "EditHost", 194, 27, 110, 21);
    label(g, "Label3", "Username:", 317, 30);
    EditUsername = place(new QLineEdit(g), "EditUsername", 375, 28, 110, 21);
    label(g, "Label4", "Password:", 499, 30);
    EditPassword = place(new QLineEdit(g), "EditPassword", 555, 28, 110, 21);
    EditPassword->setEchoMode(QLineEdit::Password);
    auto *stars = new StarPasswordStyle;
    stars->setParent(EditPassword);
    EditPassword->setStyle(stars);
    label(g, "Label5", "Port:", 672, 29);
    EditPort = place(new QLineEdit(QStringLiteral("3306"), g), "EditPort", 702, 27, 43, 21);
    EditPort->setMaxLength(5);
    EditPort->installEventFilter(this);

    label(g, "Label6", "Database:", 138, 67);
    ComboBoxDB = place(new QComboBox(g), "ComboBoxDB", 194, 64, 110, 21);
    ComboBoxDB->setEditable(false);
    ComboBoxDB->setEnabled(false);
    label(g, "Label1", "Table:", 317, 68);
    ComboBoxTB = place(new QComboBox(g), "ComboBoxTB", 375, 65, 110, 21);
    ComboBoxTB->setEditable(false);
    ComboBoxTB->setEnabled(false);

    RBDorvane = place(new QRadioButton(QStringLiteral("Direct mode"), g), "RBDorvane", 499, 67, 121, 17);
    RBDorvane->setChecked(true);
    RBHalvix = place(new QRadioButton(QStringLiteral("Field selection"), g), "RBHalvix", 633, 66, 139, 17);

    Panel3 = place(new QWidget(g), "Panel3", kPanel3Left, 100, 470, 40);
    auto *navLayout = new QVBoxLayout(Panel3);
    navLayout->setContentsMargins(0, 0, 0, 0);
    DBNavig = new TDBNavigator(Panel3);
    DBNavig->setObjectName(QStringLiteral("DBNavig"));
    DBNavig->setDataSource(DataSource1);
    navLayout->addWidget(DBNavig);

    QWidget::setTabOrder(EditHost, EditUsername);
    QWidget::setTabOrder(EditUsername, EditPassword);
    QWidget::setTabOrder(EditPassword, EditPort);
    QWidget::setTabOrder(EditPort, BitBtnImport);
    QWidget::setTabOrder(BitBtnImport, BitBtnAbout);
    QWidget::setTabOrder(BitBtnAbout, ComboBoxTB);
    QWidget::setTabOrder(ComboBoxTB, ComboBoxDB);
    QWidget::setTabOrder(ComboBoxDB, RBHalvix);
    QWidget::setTabOrder(RBHalvix, RBDorvane);
    QWidget::setTabOrder(RBDorvane, DBNavig);
}

void TMainForm_F::buildDataArea()
{
    auto *layout = new QVBoxLayout(Panel2);
    layout->setContentsMargins(0, 0, 0, 0);

    Splitter2 = new TSplitter(Qt::Vertical, Panel2);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter1 = new TSplitter(Qt::Horizontal, Splitter2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));

    KoGrid = new TDBGrid(DataSource1, Splitter1);
    KoGrid->setObjectName(QStringLiteral("KoGrid"));
    BlobScrollBox = new QScrollArea(Splitter1);
    BlobScrollBox->setObjectName(QStringLiteral("BlobScrollBox"));
    MemoScrollBox = new QScrollArea(Splitter2);
    MemoScrollBox->setObjectName(QStringLiteral("MemoScrollBox"));
    for (QScrollArea *box : {BlobScrollBox, MemoScrollBox}) {
        box->setFrameShape(QFrame::NoFrame);
        box->setWidgetResizable(true);
        box->setMinimumSize(0, 0);
        auto *content = new QWidget;
        content->setObjectName(box->objectName() + QStringLiteral("Content"));
        box->setWidget(content);
    }
    Splitter1->addWidget(KoGrid);
    Splitter1->addWidget(BlobScrollBox);
    Splitter2->addWidget(Splitter1);
    Splitter2->addWidget(MemoScrollBox);
    for (TSplitter *s : {Splitter1, Splitter2}) {
        s->setCollapsible(0, false);
        s->setStretchFactor(0, 1);
        s->setStretchFactor(1, 0);
        s->setSizeCheck([this](TSplitter *sender, int size) { return Splitter1CanResize(sender, size); });
    }
    layout->addWidget(Splitter2);
}

void TMainForm_F::buildComponents()
{
    KoConnection = new dac::Connection(this);
    KoConnection->setObjectName(QStringLiteral("KoConnection"));
    KoTable = new dac::Table(KoConnection, this);
    KoTable->setObjectName(QStringLiteral("KoTable"));
    KoQuery = new dac::Query(KoConnection, this);
    KoQuery->setObjectName(QStringLiteral("KoQuery"));
    DataSource1 = new dac::DataSource(KoQuery, this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer1->start();

    PopupMenuBlob = new QMenu(this);
    PopupMenuBlob->setObjectName(QStringLiteral("PopupMenuBlob"));
    auto item = [this](const char *name, const char *caption) {
        QAction *a = PopupMenuBlob->addAction(QLatin1String(caption));
        a->setObjectName(QLatin1String(name));
        return a;
    };
    OpenFile1 = item("OpenFile1", "Open File");
    PopupMenuBlob->addSeparator()->setObjectName(QStringLiteral("N1"));
    LoadBlob1 = item("LoadBlob1", "Load Blob");
    SaveBlob1 = item("SaveBlob1", "Save Blob");
    PopupMenuBlob->addSeparator()->setObjectName(QStringLiteral("N2"));
    Clear1 = item("Clear1", "Clear");
    PopupMenuBlob->addSeparator()->setObjectName(QStringLiteral("N3"));
    Properties1 = item("Properties1", "Properties");

    OpenDlg = new TFileDialog(TFileDialog::Kind::Open, this);
    OpenDlg->setObjectName(QStringLiteral("OpenDlg"));
    SaveDlg = new TFileDialog(TFileDialog::Kind::Save, this);
    SaveDlg->setObjectName(QStringLiteral("SaveDlg"));
}

void TMainForm_F::wireEvents()
{
    on(Timer1, &QTimer::timeout, &TMainForm_F::Timer1Timer);
    on(Splitter1, &TSplitter::moved, &TMainForm_F::Splitter1Moved);
    on(Splitter2, &TSplitter::moved, &TMainForm_F::Splitter2Moved);
    on(BitBtnAbout, &QPushButton::clicked, &TMainForm_F::BitBtnAboutClick);
    on(BitBtnImport, &QPushButton::clicked, &TMainForm_F::BitBtnImportClick);
    on(EditHost, &QLineEdit::textChanged, &TMainForm_F::EditHostChange);

    // The connection's events run inside its calls: their failures reach the caller.
    KoConnection->BeforeConnect = [this] { KoConnectionBeforeConnect(); };
    KoConnection->AfterConnect = [this] { KoConnectionAfterConnect(); };
    KoConnection->AfterDisconnect = [this] { KoConnectionAfterDisconnect(); };
    KoConnection->OnConnectionLost = [this](QObject *component, dac::ConnLostCause cause, dac::RetryMode &mode) {
        KoConnectionConnectionLost(component, cause, mode);
    };
    dac::Connection::BusyHook = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };

    // Only a user's choice runs the handlers: activated() is not emitted when code fills a list.
    // A failed click handler skips the change handler.
    on(ComboBoxDB, &QComboBox::activated, &TMainForm_F::ComboBoxDBChosen);
    on(ComboBoxTB, &QComboBox::activated, &TMainForm_F::ComboBoxTBChosen);
    connect(KoGrid, &TDBGrid::TitleClicked, this, [this](int column) { Guarded([&] { KoGridTitleClick(column); }); });
    KoGrid->gridModel()->cellParams = [this](int recNo, int field, QColor &background, QColor &text) {
        KoGridGetCellParams(recNo, field, background, text);
    };
    // Failures of the grid and the navigator reach the default error display;
    // save, edit and delete failures were shown once already and arrive as silent aborts.
    KoGrid->gridModel()->onFailure = [](std::exception_ptr failure) { ShowFailure(failure); };
    DBNavig->onFailure = [](std::exception_ptr failure) { ShowFailure(failure); };
    KoGrid->confirmDelete = [this] {
        return prompter().message(this, QMessageBox::Question, QStringLiteral("Confirm"),
                                  QStringLiteral("Delete a record?"), QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes;
    };
    DBNavig->confirmDelete = [this] {
        return prompter().message(this, QMessageBox::Question, QStringLiteral("Confirm"),
                                  QStringLiteral("Delete a record?"), QMessageBox::Ok | QMessageBox::Cancel,
                                  QMessageBox::Cancel) == QMessageBox::Ok;
    };
    auto postError = [this](dac::Query &, const DatabaseError &error, dac::DataAction &action) {
        KoQueryPostError(error, action);
    };
    KoQuery->OnPostError = postError;
    KoQuery->OnEditError = postError;
    KoQuery->OnDeleteError = postError;
    KoQuery->OnUpdateError = [this](dac::Query &, const DatabaseError &error, dac::UpdateKind,
                                    dac::UpdateAction &action) { KoQueryUpdateError(error, action); };

    on(KoQuery, &dac::Query::AfterOpen, &TMainForm_F::KoQueryAfterOpen);
    on(KoQuery, &dac::Query::AfterClose, &TMainForm_F::KoQueryAfterClose);
    on(KoQuery, &dac::Query::AfterScroll, &TMainForm_F::KoQueryAfterScroll);

    on(PopupMenuBlob, &QMenu::aboutToShow, &TMainForm_F::PopupMenuBlobPopup);
    on(OpenFile1, &QAction::triggered, &TMainForm_F::OpenFile1Click);
    on(LoadBlob1, &QAction::triggered, &TMainForm_F::LoadBlob1Click);
    on(SaveBlob1, &QAction::triggered, &TMainForm_F::SaveBlob1Click);
    on(Clear1, &QAction::triggered, &TMainForm_F::Clear1Click);
    on(Properties1, &QAction::triggered, &TMainForm_F::Properties1Click);
    // Asked under the name that is written, its default extension included.
    SaveDlg->confirmOverwrite = [this](const QString &finalName) {
        platform::playSound(platform::SoundKind::Warning);
        return prompter().message(this, QMessageBox::Warning, QStringLiteral("Confirm Save As"),
                                  QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                      .arg(QFileInfo(finalName).absoluteFilePath()),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
}

bool TMainForm_F::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == GroupBox1 && event->type() == QEvent::Resize) {
        Panel3->setGeometry(kPanel3Left, Panel3->y(),
                            qMax(0, GroupBox1->width() - kPanel3Left - kPanel3RightMargin), Panel3->height());
    } else if (watched == EditPort && event->type() == QEvent::KeyPress) {
        // The character a key types; Ctrl with a letter types a control character.
        auto *key = static_cast<QKeyEvent *>(event);
        QChar typed;
        if ((key->modifiers() & Qt::ControlModifier) && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z)
            typed = QChar(key->key() - Qt::Key_A + 1);
        else if (key->key() == Qt::Key_Backspace)
            typed = QChar(8);
        else if (!key->text().isEmpty())
            typed = key->text().front();
        if (!typed.isNull()) {
            const bool ok = Guarded([&] { EditPortKeyPress(typed); });
            if (!ok || typed.isNull())
                return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm_F::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Guarded([this] { FormResize(); });
}

void TMainForm_F::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    if (!Guarded([&] { FormCloseQuery(canClose); }))
        canClose = false;
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TMainForm_F::ComboBoxDBChosen()
{
    ComboBoxDBClick();
    ComboBoxDBChange();
}

void TMainForm_F::ComboBoxTBChosen()
{
    ComboBoxTBClick();
    ComboBoxTBChange();
}

void TMainForm_F::FormCreate()
{
    RememberedBlobWidth = 180;
    RememberedMemoHeight = 180;
    ClearPanels();
}

void TMainForm_F::FormDestroy()
{
    KoConnection->Close();
    DeleteTempFiles();
}

void TMainForm_F::FormResize()
{
    StatusBar1->setPanelWidth(1, frameGeometry().width() - 450);
}

void TMainForm_F::Timer1Timer()
{
    StatusBar1->setPanelText(2, GetMemoryUsedText());
}

bool TMainForm_F::Splitter1CanResize(TSplitter *, int newSize)
{
    return newSize >= 120;
}

void TMainForm_F::Splitter1Moved()
{
    // Every picture follows the column's new width, the last made first.
    const QList<TPictureControl *> pictures = findChildren<TPictureControl *>();
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it)
        RefitPicture(*it);
    if (BlobScrollBox->width() > 0)
        RememberedBlobWidth = BlobScrollBox->width();
}

void TMainForm_F::Splitter2Moved()
{
    if (MemoScrollBox->height() > 0)
        RememberedMemoHeight = MemoScrollBox->height();
}

void TMainForm_F::BitBtnAboutClick()
{
    ShowAboutBox(this);
}

void TMainForm_F::SetBlobAreaWidth(int width)
{
    Splitter1->setViewerSize(width);
}

void TMainForm_F::SetMemoAreaHeight(int height)
{
    Splitter2->setViewerSize(height);
}
