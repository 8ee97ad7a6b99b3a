#include "lob/Viewers.h"

#include "common/Errors.h"
#include "common/LargeText.h"
#include "dac/Query.h"
#include "lob/Property_U.h"
#include "lob/BlobPicture.h"
#include "lob/OpenFiles.h"
#include "lob/PictureZoomHook.h"
#include "lob/TextPages.h"
#include "widgets/DBEditors.h"
#include "widgets/Failures.h"
#include "widgets/FileDialogs.h"
#include "widgets/PictureControl.h"
#include "widgets/Prompter.h"
#include "widgets/Sounds.h"
#include "widgets/Splitter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>
#include <functional>

namespace {

constexpr int kMinTextPanelWidth = 340;

// Refits a panel's picture whenever the panel gets a new size (laid out late,
// scroll bar shown), so the picture never stays fitted to a stale size.
class RefitOnResize : public QObject
{
public:
    RefitOnResize(TPictureControl *picture, QObject *parent) : QObject(parent), m_picture(picture) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && m_picture)
            Guarded([this] { RefitPicture(m_picture); });
        return false;
    }

private:
    QPointer<TPictureControl> m_picture;
};

// Runs a handler whenever the watched widget gets a new size, before it lays out its children.
class OnResize : public QObject
{
public:
    OnResize(std::function<void()> handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            Guarded(m_handler);
        return false;
    }

private:
    std::function<void()> m_handler;
};

// The box layout of a viewer area's content, made on first use.
QBoxLayout *areaLayout(QScrollArea *area, QBoxLayout::Direction direction)
{
    QWidget *content = area->widget();
    if (auto *existing = qobject_cast<QBoxLayout *>(content->layout()))
        return existing;
    auto *layout = new QBoxLayout(direction, content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1); // panels go before it, so they keep to the start
    return layout;
}

QScrollArea *makeArea(const char *name, TSplitter *splitter)
{
    auto *area = new QScrollArea(splitter);
    area->setObjectName(QLatin1String(name));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setMinimumSize(0, 0);
    auto *content = new QWidget;
    content->setObjectName(area->objectName() + QStringLiteral("Content"));
    area->setWidget(content);
    splitter->addWidget(area);
    return area;
}

} // namespace

int TextPanelWidth(int screenWidth, int panels)
{
    const int share = panels > 0 ? screenWidth / panels : screenWidth;
    return share < kMinTextPanelWidth ? kMinTextPanelWidth : share;
}

void ClearBrowser(THtmlView *view)
{
    view->clear();
}

void EnsureBrowserDocument(THtmlView *view)
{
    // A text browser always has a document; an empty one is a blank page.
    if (view->document()->isEmpty())
        ClearBrowser(view);
}

void WriteBrowserHtml(THtmlView *view, const QString &html)
{
    EnsureBrowserDocument(view);
    view->setHtml(html);
    view->moveCursor(QTextCursor::Start); // a page opens at its top
}

TLobViewers::TLobViewers(dac::Connection *connection, dac::Table *table, dac::Query *query,
                         dac::DataSource *source, TSplitter *pictureSplitter, TSplitter *textSplitter,
                         QObject *parent)
    : QObject(parent), m_connection(connection), m_table(table), m_query(query), m_source(source),
      m_pictureSplitter(pictureSplitter), m_textSplitter(textSplitter)
{
    setObjectName(QStringLiteral("LobViewers"));
    m_pictureArea = makeArea("BlobScrollBox", pictureSplitter);
    m_textArea = makeArea("MemoScrollBox", textSplitter);
    // The picture column never scrolls sideways; up and down as DecidePictureScrolling says.
    m_pictureArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pictureArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pictureArea->installEventFilter(new OnResize([this] { DecidePictureScrolling(); }, m_pictureArea));

    QWidget *window = pictureSplitter->window();
    m_popup = new QMenu(window);
    m_popup->setObjectName(QStringLiteral("PopupMenuBlob"));
    auto item = [](QMenu *menu, const char *name, const char *caption) {
        QAction *a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(QLatin1String(name));
        return a;
    };
    m_openFile = item(m_popup, "OpenFile1", "Open File");
    m_openWith = item(m_popup, "OpenWith1", "Open With…");
    m_viewBytes = item(m_popup, "ViewBytes1", "View Bytes");
    m_popup->addSeparator()->setObjectName(QStringLiteral("N1"));
    m_loadBlob = item(m_popup, "LoadBlob1", "Load Blob");
    m_saveBlob = item(m_popup, "SaveBlob1", "Save Blob");
    m_popup->addSeparator()->setObjectName(QStringLiteral("N2"));
    m_clear = item(m_popup, "Clear1", "Clear");
    m_popup->addSeparator()->setObjectName(QStringLiteral("N3"));
    m_properties = item(m_popup, "Properties1", "Properties");

    // The page's own items (copy, select all, ...) go before N4 each time the menu opens.
    m_memoPopup = new QMenu(window);
    m_memoPopup->setObjectName(QStringLiteral("PopupMenuMemo"));
    m_memoPopup->addSeparator()->setObjectName(QStringLiteral("N4"));
    m_openFile2 = item(m_memoPopup, "OpenFile2", "Open File");
    m_openWith2 = item(m_memoPopup, "OpenWith2", "Open With…");
    m_memoPopup->addSeparator()->setObjectName(QStringLiteral("N5"));
    m_loadBlob2 = item(m_memoPopup, "LoadBlob2", "Load Blob");
    m_saveBlob2 = item(m_memoPopup, "SaveBlob2", "Save Blob");

    m_openDialog = new TFileDialog(TFileDialog::Kind::Open, window);
    m_openDialog->setObjectName(QStringLiteral("OpenDlg"));
    m_saveDialog = new TFileDialog(TFileDialog::Kind::Save, window);
    m_saveDialog->setObjectName(QStringLiteral("SaveDlg"));
    // Asked under the name that is written, its default extension included.
    m_saveDialog->confirmOverwrite = [window](const QString &finalName) {
        playSound(SoundKind::Warning);
        return prompter().message(window, QMessageBox::Warning, QStringLiteral("Confirm Save As"),
                                  QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                      .arg(QFileInfo(finalName).absoluteFilePath()),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };

    m_openFiles = new TOpenFiles(m_query, window, this);
    connect(m_openFiles, &TOpenFiles::Stored, this, [this] { Guarded([this] { KoQueryAfterScroll(); }); });

    auto guarded = [this](void (TLobViewers::*handler)()) {
        return [this, handler] { Guarded([&] { (this->*handler)(); }); };
    };
    connect(m_popup, &QMenu::aboutToShow, this, guarded(&TLobViewers::PopupMenuBlobPopup));
    connect(m_openFile, &QAction::triggered, this, guarded(&TLobViewers::OpenFile1Click));
    connect(m_openWith, &QAction::triggered, this, guarded(&TLobViewers::OpenWith1Click));
    connect(m_viewBytes, &QAction::triggered, this, guarded(&TLobViewers::ViewBytes1Click));
    connect(m_loadBlob, &QAction::triggered, this, guarded(&TLobViewers::LoadBlob1Click));
    connect(m_saveBlob, &QAction::triggered, this, guarded(&TLobViewers::SaveBlob1Click));
    connect(m_clear, &QAction::triggered, this, guarded(&TLobViewers::Clear1Click));
    connect(m_properties, &QAction::triggered, this, guarded(&TLobViewers::Properties1Click));
    connect(m_memoPopup, &QMenu::aboutToShow, this, guarded(&TLobViewers::PopupMenuMemoPopup));
    connect(m_openFile2, &QAction::triggered, this, guarded(&TLobViewers::OpenFile2Click));
    connect(m_openWith2, &QAction::triggered, this, guarded(&TLobViewers::OpenWith2Click));
    connect(m_loadBlob2, &QAction::triggered, this, guarded(&TLobViewers::LoadBlob2Click));
    connect(m_saveBlob2, &QAction::triggered, this, guarded(&TLobViewers::SaveBlob2Click));
    connect(m_pictureSplitter, &TSplitter::moved, this, guarded(&TLobViewers::Splitter1Moved));
    connect(m_textSplitter, &TSplitter::moved, this, guarded(&TLobViewers::Splitter2Moved));
    // The whole column as a folder of files, from either panel's menu.
    auto columnItems = [this](QMenu *menu, const QString &n, const QString &separator,
                              dac::Field *(TLobViewers::*field)() const) {
        menu->addSeparator()->setObjectName(separator);
        QAction *exportColumn = menu->addAction(QStringLiteral("Export Column…"));
        exportColumn->setObjectName(QStringLiteral("ExportColumn") + n);
        connect(exportColumn, &QAction::triggered, this,
                [this, field] { Guarded([&] { Q_EMIT ExportColumnRequested((this->*field)()->Index()); }); });
        QAction *importFolder = menu->addAction(QStringLiteral("Import Folder…"));
        importFolder->setObjectName(QStringLiteral("ImportFolder") + n);
        connect(importFolder, &QAction::triggered, this,
                [this, field] { Guarded([&] { Q_EMIT ImportFolderRequested((this->*field)()->Index()); }); });
    };
    columnItems(m_popup, QStringLiteral("2"), QStringLiteral("N6"), &TLobViewers::PopupField);
    columnItems(m_memoPopup, QStringLiteral("3"), QStringLiteral("N7"), &TLobViewers::MemoPopupField);
    connect(m_query, &dac::Query::AfterClose, this, guarded(&TLobViewers::ClearPanels));
    connect(m_query, &dac::Query::AfterScroll, this, guarded(&TLobViewers::KoQueryAfterScroll));
    // Any change of the current values (a save, a cancelled edit, a re-read) may change a value's size.
    connect(m_source, &dac::DataSource::DataChanged, this, guarded(&TLobViewers::ShowTextNotices));
    connect(m_source, &dac::DataSource::LayoutChanged, this, guarded(&TLobViewers::ShowTextNotices));
    ClearPanels();
}

dac::Field *TLobViewers::fieldAt(int field, const QString &name) const
{
    if (!m_query->Active() || field >= m_query->FieldCount())
        throw DorvaneError(QStringLiteral("Field %1 not found").arg(name));
    return m_query->Fields(field);
}

const TLobViewers::PicturePanel *TLobViewers::pictureRecord(const TPictureControl *control) const
{
    for (const PicturePanel &p : m_picturePanels)
        if (p.picture == control)
            return &p;
    return nullptr;
}

const TLobViewers::TextPanel *TLobViewers::textRecord(const QWidget *page) const
{
    for (const TextPanel &p : m_textPanels)
        for (const std::unique_ptr<TViewerPage> &made : p.pages)
            if (made->widget() == page)
                return &p;
    return nullptr;
}

void TLobViewers::AddPanels()
{
    for (int i = 0; i < m_query->FieldCount(); ++i) {
        dac::Field *field = m_query->Fields(i);
        if (field->DataType() == dac::DataTypeCode::Memo)
            AddMemoPanel(field);
        else if (field->DataType() == dac::DataTypeCode::Blob)
            AddBlobPanel(field);
    }
    ArrangePanels();
    // Shown and laid out now, not by a later event, so that each picture is
    // decoded once, at the size its panel shows it.
    if (QLayout *area = m_pictureArea->widget()->layout()) {
        for (const PicturePanel &p : m_picturePanels)
            p.box->setVisible(m_pictureArea->widget()->isVisible());
        area->activate();
    }
    // Text panels too: a page in front reads its value, the others when they come to the front.
    for (const TextPanel &p : m_textPanels)
        p.box->setVisible(m_textArea->widget()->isVisible());
    // A result with records shows its first one when it scrolls there; an empty one is shown now.
    if (m_query->IsEmpty())
        RefreshPanels();
}

void TLobViewers::AddMemoPanel(dac::Field *field)
{
    const QString column = field->FieldName();
    QBoxLayout *row = areaLayout(m_textArea, QBoxLayout::LeftToRight);
    auto *box = new QGroupBox(column, m_textArea->widget());
    row->insertWidget(row->count() - 1, box);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    auto *notice = new QLabel(box);
    notice->setObjectName(QStringLiteral("LabLargeText_") + column);
    notice->setWordWrap(true);
    notice->setFrameShape(QFrame::StyledPanel);
    notice->setMargin(3);
    notice->setTextFormat(Qt::PlainText);
    notice->hide();
    boxLayout->addWidget(notice);
    auto *pages = new QTabWidget(box);
    pages->setDocumentMode(true);
    boxLayout->addWidget(pages);

    // Every page offers the panel's menu led by its own items; a page that tells
    // what is under the mouse tells the panel.
    TViewerPages made = MakeTextPages(m_source, *field);
    for (const std::unique_ptr<TViewerPage> &page : made) {
        pages->addTab(page->widget(), page->caption());
        offerMemoPopup(page.get());
        page->onStatusText(this, [this, widget = page->widget()](const QString &text) {
            Guarded([&] { WebBrowserStatusTextChange(widget, text); });
        });
    }

    // Whenever a page becomes current, by mouse, keyboard or a record move.
    connect(pages, &QTabWidget::currentChanged, this, [this, pages] { Guarded([&] { MemoPageChange(pages); }); });

    m_textPanels.push_back({field->Index(), box, pages, notice, std::move(made)});
    SetMemoAreaHeight(RememberedMemoHeight);
}

void TLobViewers::offerMemoPopup(TViewerPage *page)
{
    // A scroll area's menu position is in its viewport.
    QWidget *widget = page->widget();
    auto *scrolled = qobject_cast<QAbstractScrollArea *>(widget);
    QWidget *origin = scrolled ? scrolled->viewport() : widget;
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, origin, page, widget](const QPoint &at) {
        Guarded([&] {
            m_memoPopupTarget = widget;
            delete m_pageItems; // takes the last page's items out of the menu
            m_pageItems = page->createMenu(at);
            m_memoPopup->insertActions(m_memoPopup->actions().value(0), m_pageItems->actions());
            m_memoPopup->popup(origin->mapToGlobal(at));
        });
    });
}

void TLobViewers::AddBlobPanel(dac::Field *field)
{
    const QString column = field->FieldName();
    QBoxLayout *stack = areaLayout(m_pictureArea, QBoxLayout::TopToBottom);
    auto *box = new QGroupBox(column, m_pictureArea->widget());
    box->setFixedHeight(120);
    stack->insertWidget(stack->count() - 1, box);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    auto *panel = new QWidget(box);
    boxLayout->addWidget(panel);
    SetBlobAreaWidth(RememberedBlobWidth);

    auto *picture = new TPictureControl(panel);
    picture->setObjectName(column);
    picture->setGeometry(0, 0, panel->width(), panel->height());
    panel->installEventFilter(new RefitOnResize(picture, panel));
    // The whole panel offers the menu, so an empty value (no picture drawn) can be loaded.
    picture->setContextMenuPolicy(Qt::NoContextMenu);
    panel->setContextMenuPolicy(Qt::NoContextMenu);
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this, [this, box, picture](const QPoint &at) {
        m_popupTarget = picture;
        m_popup->popup(box->mapToGlobal(at));
    });

    // A double-click shows the picture in a window of its own; any other value, its bytes.
    connect(picture, &TPictureControl::DoubleClicked, this, [this, picture, index = field->Index(), column] {
        Guarded([&] {
            dac::Field *value = fieldAt(index, column);
            if (!OpenPictureZoom(value, picture) && !value->IsNull())
                showBytes(value);
        });
    });

    m_picturePanels.push_back({field->Index(), box, picture});
}

void TLobViewers::ArrangePanels()
{
    if (!m_textPanels.empty()) {
        const int width = TextPanelWidth(QApplication::primaryScreen()->geometry().width(),
                                         int(m_textPanels.size()));
        for (const TextPanel &p : m_textPanels)
            p.box->setFixedWidth(width);
    }
    // Panels were placed in result order as they were built: text from the
    // left, pictures from the top.
}

void TLobViewers::KoQueryAfterScroll()
{
    RefreshPanels();
}

void TLobViewers::RefreshPanels()
{
    for (const TextPanel &p : m_textPanels) {
        const dac::Field *field = fieldAt(p.field, p.box->title());
        const QByteArray value = field->AsBytes(); // shared, not copied
        const TViewerPage *best = ChooseTextPage(p.pages, *field, value);
        {
            const QSignalBlocker quiet(p.tabs); // the page shows the record once, below
            p.tabs->setCurrentIndex(best ? p.tabs->indexOf(best->widget()) : -1);
        }
        MemoPageChange(p.tabs);
    }
    ShowTextNotices();
    for (const PicturePanel &p : m_picturePanels)
        ShowBlobPicture(fieldAt(p.field, p.picture->objectName()), p.picture);
    DecidePictureScrolling();
    if (RememberedBlobWidth != 160)
        Splitter1Moved();
}

void TLobViewers::MemoPageChange(QTabWidget *pages)
{
    for (const TextPanel &p : m_textPanels) {
        if (p.tabs != pages)
            continue;
        // A page not bound to the record shows its value when it comes to the front.
        for (const std::unique_ptr<TViewerPage> &page : p.pages)
            if (page->widget() == pages->currentWidget())
                page->show(*fieldAt(p.field, p.box->title()));
        return;
    }
}

void TLobViewers::ShowTextNotices()
{
    for (const TextPanel &p : m_textPanels) {
        const dac::Field *field = m_query->Active() && p.field < m_query->FieldCount() ? m_query->Fields(p.field)
                                                                                        : nullptr;
        const qint64 size = field ? field->Size() : 0;
        const bool large = IsShownFromBeginning(size);
        if (large)
            p.notice->setText(tr("Only the beginning of this %1 text is shown, read-only. Right-click for"
                                 " Open File, Save Blob or Load Blob to see, save or replace all of it.")
                                  .arg(BlobSizeText(size)));
        p.notice->setVisible(large);
    }
}

void TLobViewers::WebBrowserStatusTextChange(QWidget *page, const QString &)
{
    QWidget *sheet = page->parentWidget();
    if (sheet && sheet->isVisible() && !sheet->hasFocus())
        sheet->setFocus();
}

// Destroys every control made for the open result and collapses both viewer areas.
void TLobViewers::ClearPanels()
{
    for (auto it = m_textPanels.rbegin(); it != m_textPanels.rend(); ++it)
        delete it->box;
    for (auto it = m_picturePanels.rbegin(); it != m_picturePanels.rend(); ++it)
        delete it->box;
    m_textPanels.clear();
    m_picturePanels.clear();
    m_popupTarget = nullptr;
    m_memoPopupTarget = nullptr;
    SetMemoAreaHeight(0);
    SetBlobAreaWidth(0);
}

void TLobViewers::DecidePictureScrolling()
{
    // The boxes' heights as fitted to the column's whole width: when they fit
    // its height no scroll bar is needed; when they do not, one is shown and
    // the pictures fit the narrower width, which makes them no taller.
    const QWidget *content = m_pictureArea->widget();
    const int width = std::max(m_pictureArea->contentsRect().width(), content->minimumSizeHint().width());
    int height = 0;
    for (const PicturePanel &p : m_picturePanels)
        height += FittedBoxHeight(p.picture, width);
    const bool scroll = height > m_pictureArea->contentsRect().height();
    const Qt::ScrollBarPolicy policy = scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (m_pictureArea->verticalScrollBarPolicy() != policy)
        m_pictureArea->setVerticalScrollBarPolicy(policy);
}

void TLobViewers::Splitter1Moved()
{
    DecidePictureScrolling();
    // Every picture follows the column's new width, the last made first.
    for (auto it = m_picturePanels.rbegin(); it != m_picturePanels.rend(); ++it)
        RefitPicture(it->picture);
    if (m_pictureArea->width() > 0)
        RememberedBlobWidth = m_pictureArea->width();
}

void TLobViewers::Splitter2Moved()
{
    if (m_textArea->height() > 0)
        RememberedMemoHeight = m_textArea->height();
}

void TLobViewers::SetBlobAreaWidth(int width)
{
    m_pictureSplitter->setViewerSize(width);
}

void TLobViewers::SetMemoAreaHeight(int height)
{
    m_textSplitter->setViewerSize(height);
}
