#include "lob/TextPages.h"

#include "common/LargeText.h"
#include "dac/Query.h"
#include "lob/Viewers.h"
#include "widgets/DBEditors.h"
#include "widgets/HexView.h"
#include "widgets/JsonView.h"

#include <QMenu>
#include <QScrollBar>

namespace {

// A text edit's own menu at a point of its viewport: the position in the document
// (a link under the mouse) takes the scrolling into account.
QMenu *textEditMenu(QTextEdit *edit, const QPoint &at)
{
    return edit->createStandardContextMenu(
        at + QPoint(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value()));
}

// A page bound to the record through its field link: it loads each value itself,
// and what is typed reaches the record when it is saved or left, or when flushed.
class BoundPage : public TViewerPage
{
public:
    BoundPage(QWidget *editor, TFieldLink *link, QString caption)
        : TViewerPage(editor, std::move(caption)), m_link(link)
    {
        m_link->start();
    }
    void show(const dac::Field &) override {}
    QByteArray value() override { return m_link->value ? m_link->value() : QByteArray(); }
    void flush() override { m_link->flush(); }
    void discard() override { m_link->discard(); }

private:
    TFieldLink *m_link;
};

class PlainPage : public BoundPage
{
public:
    explicit PlainPage(TDBMemo *memo) : BoundPage(memo, memo->link(), QStringLiteral("Simple Text")), m_memo(memo) {}
    int preference(const dac::Field &, QByteArrayView) const override { return 1; }
    bool isReadOnly() const override { return m_memo->isReadOnly(); }
    QMenu *createMenu(const QPoint &) override { return m_memo->createStandardContextMenu(); }

private:
    TDBMemo *m_memo;
};

class RichPage : public BoundPage
{
public:
    explicit RichPage(TDBRichEdit *rich) : BoundPage(rich, rich->link(), QStringLiteral("Rich Text")), m_rich(rich) {}
    // A value too large to edit opens on the plain page, which shows its beginning at once.
    int preference(const dac::Field &, QByteArrayView value) const override
    {
        return value.startsWith("{\\rtf") && !IsShownFromBeginning(value.size()) ? 2 : 0;
    }
    bool isReadOnly() const override { return m_rich->isReadOnly(); }
    QMenu *createMenu(const QPoint &at) override { return textEditMenu(m_rich, at); }

private:
    TDBRichEdit *m_rich;
};

// A page that only shows the value: nothing is typed on it, so nothing waits to
// be flushed or discarded.
class ShownPage : public TViewerPage
{
public:
    using TViewerPage::TViewerPage;
    bool isReadOnly() const override { return true; }
    QByteArray value() override { return {}; }
    void flush() override {}
    void discard() override {}
};

class HtmlPage : public ShownPage
{
public:
    explicit HtmlPage(THtmlView *view) : ShownPage(view, QStringLiteral("HTML")), m_view(view) {}
    int preference(const dac::Field &, QByteArrayView) const override { return 0; }
    void show(const dac::Field &field) override
    {
        if (IsShownFromBeginning(field.Size())) {
            // Not rendered: a page cut short is no page, and the whole one
            // would take as long as the editors.
            const QByteArray value = field.AsBytes(); // shared, not copied
            m_view->setPlainText(QString::fromUtf8(TextBeginning(value)));
            return;
        }
        const QString value = field.AsString();
        if (value.isEmpty())
            ClearBrowser(m_view);
        else
            WriteBrowserHtml(m_view, value);
    }
    QMenu *createMenu(const QPoint &at) override { return textEditMenu(m_view, at); }
    void onStatusText(QObject *receiver, std::function<void(const QString &)> tell) override
    {
        QObject::connect(m_view, &QTextBrowser::highlighted, receiver,
                         [tell = std::move(tell)](const QUrl &link) { tell(link.toString()); });
    }

private:
    THtmlView *m_view;
};

class JsonPage : public ShownPage
{
public:
    explicit JsonPage(TJsonView *view) : ShownPage(view, QStringLiteral("JSON")), m_view(view) {}
    // Opened on for a JSON column; offered for any text that may be JSON.
    int preference(const dac::Field &field, QByteArrayView value) const override
    {
        return field.IsJson() && !value.isEmpty() ? 3 : 0;
    }
    void show(const dac::Field &field) override
    {
        if (field.IsNull())
            m_view->clear();
        else
            m_view->setJson(field.AsBytes()); // shared, not copied
    }
    QMenu *createMenu(const QPoint &) override { return new QMenu; }

private:
    TJsonView *m_view;
};

class HexPage : public ShownPage
{
public:
    explicit HexPage(THexView *view) : ShownPage(view, QStringLiteral("Hex")), m_view(view) {}
    int preference(const dac::Field &, QByteArrayView) const override { return 0; }
    void show(const dac::Field &field) override
    {
        if (field.IsNull())
            m_view->setNull();
        else
            m_view->setData(field.AsBytes()); // shared, not copied
    }
    QMenu *createMenu(const QPoint &) override { return m_view->createStandardContextMenu(); }

private:
    THexView *m_view;
};

} // namespace

TViewerPages MakeTextPages(dac::DataSource *source, const dac::Field &field)
{
    TViewerPages pages;
    auto add = [&](const char *namePrefix, std::unique_ptr<TViewerPage> page) {
        page->widget()->setObjectName(QLatin1String(namePrefix) + field.FieldName());
        pages.push_back(std::move(page));
    };
    add("DBMemo_", std::make_unique<PlainPage>(new TDBMemo(source, field.Index())));
    add("DBRichEdit_", std::make_unique<RichPage>(new TDBRichEdit(source, field.Index())));
    add("WebBrowser_", std::make_unique<HtmlPage>(new THtmlView));
    add("JsonView_", std::make_unique<JsonPage>(new TJsonView));
    add("HexView_", std::make_unique<HexPage>(new THexView));
    return pages;
}

TViewerPage *ChooseTextPage(const TViewerPages &pages, const dac::Field &field, QByteArrayView value)
{
    TViewerPage *best = nullptr;
    int bestPreference = 0;
    for (const std::unique_ptr<TViewerPage> &page : pages) {
        const int preference = page->preference(field, value);
        if (!best || preference > bestPreference) {
            best = page.get();
            bestPreference = preference;
        }
    }
    return best;
}
