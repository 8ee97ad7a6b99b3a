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
QMenu *textEditMenu(QWidget *page, const QPoint &at)
{
    auto *edit = static_cast<QTextEdit *>(page);
    return edit->createStandardContextMenu(
        at + QPoint(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value()));
}

bool anyText(const dac::Field &) { return true; }

std::vector<TextPageKind> makeKinds()
{
    std::vector<TextPageKind> kinds;
    kinds.push_back({QStringLiteral("Simple Text"), QStringLiteral("DBMemo_"), anyText,
                     [](const dac::Field &, QByteArrayView) { return 1; },
                     [](dac::DataSource *source, const dac::Field &field) -> QWidget * {
                         auto *memo = new TDBMemo(source, field.Index());
                         memo->link()->start();
                         return memo;
                     },
                     nullptr,
                     [](QWidget *page, const QPoint &) {
                         return static_cast<TDBMemo *>(page)->createStandardContextMenu();
                     }});
    kinds.push_back({QStringLiteral("Rich Text"), QStringLiteral("DBRichEdit_"), anyText,
                     // A value too large to edit opens on the plain page, which shows its beginning at once.
                     [](const dac::Field &, QByteArrayView value) {
                         return value.startsWith("{\\rtf") && !IsShownFromBeginning(value.size()) ? 2 : 0;
                     },
                     [](dac::DataSource *source, const dac::Field &field) -> QWidget * {
                         auto *rich = new TDBRichEdit(source, field.Index());
                         rich->link()->start();
                         return rich;
                     },
                     nullptr, textEditMenu});
    kinds.push_back({QStringLiteral("HTML"), QStringLiteral("WebBrowser_"), anyText,
                     [](const dac::Field &, QByteArrayView) { return 0; },
                     [](dac::DataSource *, const dac::Field &) -> QWidget * { return new THtmlView; },
                     [](QWidget *page, const dac::Field &field) {
                         auto *html = static_cast<THtmlView *>(page);
                         if (IsShownFromBeginning(field.Size())) {
                             // Not rendered: a page cut short is no page, and the whole one
                             // would take as long as the editors.
                             const QByteArray value = field.AsBytes(); // shared, not copied
                             html->setPlainText(QString::fromUtf8(TextBeginning(value)));
                             return;
                         }
                         const QString value = field.AsString();
                         if (value.isEmpty())
                             ClearBrowser(html);
                         else
                             WriteBrowserHtml(html, value);
                     },
                     textEditMenu});
    kinds.push_back({QStringLiteral("JSON"), QStringLiteral("JsonView_"), anyText,
                     // Opened on for a JSON column; offered for any text that may be JSON.
                     [](const dac::Field &field, QByteArrayView value) {
                         return field.IsJson() && !value.isEmpty() ? 3 : 0;
                     },
                     [](dac::DataSource *, const dac::Field &) -> QWidget * { return new TJsonView; },
                     [](QWidget *page, const dac::Field &field) {
                         auto *json = static_cast<TJsonView *>(page);
                         if (field.IsNull())
                             json->clear();
                         else
                             json->setJson(field.AsBytes()); // shared, not copied
                     },
                     [](QWidget *, const QPoint &) { return new QMenu; }});
    kinds.push_back({QStringLiteral("Hex"), QStringLiteral("HexView_"), anyText,
                     [](const dac::Field &, QByteArrayView) { return 0; },
                     [](dac::DataSource *, const dac::Field &) -> QWidget * { return new THexView; },
                     [](QWidget *page, const dac::Field &field) {
                         auto *hex = static_cast<THexView *>(page);
                         if (field.IsNull())
                             hex->setNull();
                         else
                             hex->setData(field.AsBytes()); // shared, not copied
                     },
                     [](QWidget *page, const QPoint &) {
                         return static_cast<THexView *>(page)->createStandardContextMenu();
                     }});
    return kinds;
}

} // namespace

const std::vector<TextPageKind> &TextPageKinds()
{
    static const std::vector<TextPageKind> kinds = makeKinds();
    return kinds;
}
