/*
 * Builds, fills and removes the viewer panels for the text and picture fields of the open result.
 * AddMemoPanel and AddBlobPanel create a tagged group box per field and note the field's position
 * in a property, which PanelField later turns back into the field. ArrangePanels needs the final
 * number of text panels, so it belongs after the last one is added, while RefreshPanels loads the
 * values of the current record. The tag is what ties these together: it tells panel controls from
 * the rest of the form, and ClearPanels destroys whatever carries it.
 */
#include "app/MainForm_U.h"

#include "app/Application.h"
#include "common/Errors.h"
#include "dac/Query.h"
#include "lob/BlobPicture.h"
#include "widgets/DBEditors.h"
#include "widgets/PictureControl.h"
#include "widgets/Splitter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGroupBox>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVariant>

namespace {

constexpr int kMinTextPanelWidth = 340;

void tag(QObject *o)
{
    o->setProperty("Tag", -1);
}

// A missing property reads as 0, so objects that were never tagged do not match.
bool tagged(const QObject *o)
{
    return o->property("Tag").toInt() == -1;
}

// Refits a panel's picture whenever the panel gets a new size (laid out late,
// scroll bar shown), so the picture never stays fitted to a stale size.
class RefitOnResize : public QObject
{
public:
    RefitOnResize(TPictureControl *picture, QObject *parent) : QObject(parent), m_picture(picture) {}

protected:
    // Returns false so that the panel still handles its own resize. The guarded pointer covers a
    // picture destroyed before its panel.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && m_picture)
            Guarded([this] { RefitPicture(m_picture); });
        return false;
    }

private:
    QPointer<TPictureControl> m_picture;
};

// The box layout of a viewer area's content, made on first use.
QBoxLayout *areaLayout(QScrollArea *area, QBoxLayout::Direction direction)
{
    // The scroll area must already have its content widget, which is used here without a check.
    QWidget *content = area->widget();
    if (auto *existing = qobject_cast<QBoxLayout *>(content->layout()))
        return existing;
    // Constructing the layout on the content widget installs it there, so the next call finds it
    // and returns it above.
    auto *layout = new QBoxLayout(direction, content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1); // panels go before it, so they keep to the start
    return layout;
}

// Starts at the widget itself and climbs to the nearest tagged group box, passing untagged ones.
// Callers take nullptr to mean that the control is not part of a panel.
QGroupBox *groupBoxOf(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *box = qobject_cast<QGroupBox *>(p); box && tagged(box))
            return box;
    return nullptr;
}

} // namespace

// Splits the screen evenly but never below the minimum: 1920 over 3 panels gives 640 each, while
// 1920 over 8 would give 240 and becomes 340. With no panels the whole width is returned, which
// also avoids dividing by zero.
int TextPanelWidth(int screenWidth, int panels)
{
    const int share = panels > 0 ? screenWidth / panels : screenWidth;
    return share < kMinTextPanelWidth ? kMinTextPanelWidth : share;
}

dac::Field *TMainForm_F::PanelField(const QObject *panel) const
{
    // Viewers keep the position of their field: names may repeat in a result.
    const QVariant index = panel->property("FieldIndex");
    // A panel can outlast its result, so a closed query or a position past the last field throws
    // here instead of reaching Fields.
    if (!index.isValid() || !KoQuery->Active() || index.toInt() >= KoQuery->FieldCount())
        throw DorvaneError(QStringLiteral("Field %1 not found").arg(panel->objectName()));
    return KoQuery->Fields(index.toInt());
}

// The page order matters: RefreshPanels picks Simple Text and Rich Text by index 0 and 1, and
// MemoPageChange recognises the third page by its caption "HTML". The field position is kept on
// the group box, from which both look the field up.
void TMainForm_F::AddMemoPanel(dac::Field *field)
{
    const QString column = field->FieldName();
    QBoxLayout *row = areaLayout(MemoScrollBox, QBoxLayout::LeftToRight);
    auto *box = new QGroupBox(column, MemoScrollBox->widget());
    tag(box);
    box->setProperty("FieldIndex", field->Index());
    // The last item is the stretch, so a new panel goes just before it: with one panel present the
    // count is 2 and the new box lands at index 1.
    row->insertWidget(row->count() - 1, box);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    auto *pages = new QTabWidget(box);
    pages->setDocumentMode(true);
    boxLayout->addWidget(pages);

    auto *memo = new TDBMemo(DataSource1, field->Index());
    memo->setObjectName(QStringLiteral("DBMemo_") + column);
    tag(memo);
    pages->addTab(memo, QStringLiteral("Simple Text"));
    auto *rich = new TDBRichEdit(DataSource1, field->Index());
    rich->setObjectName(QStringLiteral("DBRichEdit_") + column);
    tag(rich);
    pages->addTab(rich, QStringLiteral("Rich Text"));
    auto *html = new THtmlView;
    html->setObjectName(QStringLiteral("WebBrowser_") + column);
    tag(html);
    pages->addTab(html, QStringLiteral("HTML"));
    for (TFieldLink *link : {memo->link(), rich->link()})
        link->onFailure = [](std::exception_ptr failure) { ShowFailure(failure); };

    connect(pages, &QTabWidget::tabBarClicked, this, [this, pages](int index) {
        // Only the user's pick runs the handler, after the page has changed.
        QMetaObject::invokeMethod(this, [this, pages = QPointer<QTabWidget>(pages), index] {
            // The call is queued, so the tab widget may be gone by now, for instance through
            // ClearPanels. Comparing the index drops a click whose page is no longer the current
            // one.
            if (pages && pages->currentIndex() == index)
                Guarded([&] { MemoPageChange(pages); });
        }, Qt::QueuedConnection);
    });
    connect(html, &QTextBrowser::highlighted, this, [this, html](const QUrl &link) {
        Guarded([&] { WebBrowserStatusTextChange(html, link.toString()); });
    });

    SetMemoAreaHeight(RememberedMemoHeight);
    ++m_textPanels;
}

// Nests a plain widget in the group box and the picture in that widget. Here the picture itself
// carries the field position, unlike in a text panel, where the box does.
void TMainForm_F::AddBlobPanel(dac::Field *field)
{
    const QString column = field->FieldName();
    QBoxLayout *stack = areaLayout(BlobScrollBox, QBoxLayout::TopToBottom);
    auto *box = new QGroupBox(column, BlobScrollBox->widget());
    tag(box);
    box->setFixedHeight(120);
    stack->insertWidget(stack->count() - 1, box);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    auto *panel = new QWidget(box);
    boxLayout->addWidget(panel);
    SetBlobAreaWidth(RememberedBlobWidth);

    auto *picture = new TPictureControl(panel);
    picture->setObjectName(column);
    picture->setProperty("FieldIndex", field->Index());
    tag(picture);
    picture->setGeometry(0, 0, panel->width(), panel->height());
    // The picture is in no layout, so nothing else would refit it when the panel changes size. The
    // filter belongs to the panel and is destroyed with it.
    panel->installEventFilter(new RefitOnResize(picture, panel));
    picture->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(picture, &QWidget::customContextMenuRequested, this, [this, picture](const QPoint &at) {
        // Notes which picture the shared menu was opened on; ClearPanels resets it because that
        // control is destroyed.
        m_popupTarget = picture;
        PopupMenuBlob->popup(picture->mapToGlobal(at));
    });

    ++m_picturePanels;
    KoQueryAfterScroll();
}

void TMainForm_F::ArrangePanels()
{
    if (m_textPanels > 0) {
        const int width = TextPanelWidth(QApplication::primaryScreen()->geometry().width(), m_textPanels);
        // A text panel holds one memo, so searching for memos reaches each text box once.
        for (TDBMemo *memo : findChildren<TDBMemo *>())
            if (QGroupBox *box = groupBoxOf(memo))
                box->setFixedWidth(width);
    }
    // Panels were placed in result order as they were built: text from the
    // left, pictures from the top.
}

// A value that starts with "{\rtf" opens on the rich text page, anything else on the simple one.
// The HTML page is thus left on a refresh and is written again only when the user picks it.
void TMainForm_F::RefreshPanels()
{
    for (QTabWidget *pages : findChildren<QTabWidget *>()) {
        QGroupBox *box = groupBoxOf(pages);
        if (!box)
            continue;
        const QString value = PanelField(box)->AsString();
        pages->setCurrentIndex(value.startsWith(QStringLiteral("{\\rtf")) ? 1 : 0);
    }
    for (TPictureControl *picture : findChildren<TPictureControl *>())
        if (tagged(picture))
            ShowBlobPicture(PanelField(picture), picture);
    if (RememberedBlobWidth != 160)
        Splitter1Moved();
}

// Fills the HTML page only when it is the one showing, so its content is not built for records the
// user merely passes. An empty value clears the view, which would otherwise keep the previous
// record's page.
void TMainForm_F::MemoPageChange(QTabWidget *pages)
{
    QGroupBox *box = groupBoxOf(pages);
    if (!box || pages->tabText(pages->currentIndex()) != u"HTML")
        return;
    for (THtmlView *view : pages->findChildren<THtmlView *>()) {
        const QString value = PanelField(box)->AsString();
        if (value.isEmpty()) {
            ClearBrowser(view);
            return;
        }
        WriteBrowserHtml(view, value);
    }
}

// Ignores the status text and only moves the focus to the widget that holds the view, if that is
// visible and does not have it yet.
void TMainForm_F::WebBrowserStatusTextChange(THtmlView *view, const QString &)
{
    QWidget *sheet = view->parentWidget();
    if (sheet && sheet->isVisible() && !sheet->hasFocus())
        sheet->setFocus();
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
}

// Destroys every control made for the open result (tag -1) and collapses
// both viewer areas.
void TMainForm_F::ClearPanels()
{
    // Deleting a box also destroys the controls inside it. The guarded pointers turn null then,
    // and deleting null does nothing. Untagged helpers such as the tab widget and the resize
    // filter go with their box.
    QList<QPointer<QObject>> doomed;
    for (QObject *child : findChildren<QObject *>())
        if (tagged(child))
            doomed.append(child);
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        delete it->data(); // a control inside a destroyed box is gone already
    m_textPanels = 0;
    m_picturePanels = 0;
    m_popupTarget = nullptr;
    // Zero hides both areas until AddMemoPanel or AddBlobPanel sets the remembered sizes again.
    SetMemoAreaHeight(0);
    SetBlobAreaWidth(0);
}
