/*
 * Shows one JSON value as a tree beside its indented text, both taken from the JsonTree inside
 * m_model. setJson and clear fill the model and then call showDocument, which updates the error
 * label and the tree at once but only marks the text as due. showText does that work immediately
 * on a visible page and otherwise at the next showEvent, so several values set while hidden cost
 * one text layout. When the document is not valid, showFailure puts the raw source in the text
 * pane and marks where the parser stopped.
 */
#include "widgets/JsonView.h"

#include "common/JsonTree.h"
#include "common/LargeText.h"
#include "widgets/JsonModel.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

TJsonView::TJsonView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("JsonView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("JsonError"));
    m_error->setWordWrap(true);
    m_error->setMargin(4);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The message is shown literally; with automatic format detection, one that looks like markup
    // could be rendered as rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("JsonNote"));
    m_note->setWordWrap(true);
    m_note->setMargin(4);
    m_note->hide();
    m_split = new QSplitter(this);
    m_split->setObjectName(QStringLiteral("JsonSplit"));
    m_split->setChildrenCollapsible(false);
    column->addWidget(m_error);
    column->addWidget(m_note);
    column->addWidget(m_split, 1);

    m_model = new TJsonModel(this);
    m_tree = new QTreeView(m_split);
    m_tree->setObjectName(QStringLiteral("JsonTree"));
    m_tree->setModel(m_model);
    m_tree->setUniformRowHeights(true); // a million rows are then laid out without measuring each
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setAlternatingRowColors(true);
    QHeaderView *header = m_tree->header();
    // The value column takes the spare width, so the last column must not stretch as well.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(TJsonModel::ValueColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(TJsonModel::TypeColumn, QHeaderView::ResizeToContents);

    m_text = new QPlainTextEdit(m_split);
    m_text->setObjectName(QStringLiteral("JsonText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // This has to follow setReadOnly, which sets the interaction flags itself; the keyboard flag
    // lets the text be selected without a mouse.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 1);
}

void TJsonView::setJson(QByteArrayView utf8)
{
    // The bytes are copied here, so the caller's buffer need not outlive the call.
    m_model->setJson(utf8.toByteArray());
    showDocument();
}

void TJsonView::clear()
{
    m_model->clear();
    showDocument();
}

void TJsonView::showDocument()
{
    const bool valid = isValid();
    m_error->setText(errorText());
    m_error->setVisible(!errorText().isEmpty());
    // A note belongs to the previous text; showText or showFailure brings it back if the new one
    // is cut.
    m_note->hide();
    m_tree->setVisible(valid);
    if (valid)
        openFirstLevels();
    // Set before the visibility test, because showText returns at once unless the text is due. On
    // a hidden page the flag stays set for showEvent.
    m_textDue = true;
    if (isVisible())
        showText();
}

bool TJsonView::isValid() const
{
    return document().isValid();
}

QString TJsonView::errorText() const
{
    return document().errorText();
}

const JsonTree &TJsonView::document() const
{
    return m_model->tree();
}

bool TJsonView::looksLikeJson(QByteArrayView utf8)
{
    return JsonTree::looksLikeJson(utf8);
}

void TJsonView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showText();
}

void TJsonView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Tree beside text on a wide page, above it on a tall one.
    m_split->setOrientation(width() >= height() ? Qt::Horizontal : Qt::Vertical);
}

void TJsonView::openFirstLevels()
{
    // The top-level value opens whatever its size; each level below opens
    // whole while all the rows shown stay within kOpenRows.
    const JsonTree &tree = document();
    // Starts at node 0, with rows counting what the tree shows so far. For an array of 20 objects
    // with 3 members each, rows goes 1, 21, 81 and everything opens. With 150 such objects, 151 +
    // 450 exceeds 200, so only the array itself opens.
    std::vector<int> level{0};
    int rows = 1;
    for (bool top = true; !level.empty(); top = false) {
        std::vector<int> containers;
        int added = 0;
        for (const int node : level) {
            if (tree.isContainer(node)) {
                containers.push_back(node);
                added += tree.childCount(node);
            }
        }
        if (!top && rows + added > kOpenRows)
            break;
        for (const int node : containers)
            m_tree->expand(m_model->indexOf(node));
        rows += added;
        level.clear();
        // Once the limit is reached no children are collected: the top-level value may have
        // millions, and no further level with rows of its own could open. The empty level then
        // ends the loop.
        if (rows < kOpenRows) {
            for (const int node : containers) {
                for (int row = 0; row < tree.childCount(node); ++row)
                    level.push_back(tree.child(node, row));
            }
        }
    }
    m_tree->resizeColumnToContents(TJsonModel::KeyColumn);
    // A long key would otherwise push the value column out of view, so the key column starts at
    // 300 pixels at most.
    m_tree->setColumnWidth(TJsonModel::KeyColumn, std::min(m_tree->columnWidth(TJsonModel::KeyColumn), 300));
}

void TJsonView::showText()
{
    if (!m_textDue)
        return;
    m_textDue = false;
    // The old error mark goes before the text under it is replaced.
    m_text->setExtraSelections({});
    if (!isValid()) {
        showFailure();
        return;
    }
    // Indented text past what an editor lays out comfortably shows from its
    // beginning, as large text values do; the tree has the whole document.
    bool cut = false;
    QByteArray text = document().pretty(kLargestEditableText, &cut);
    if (cut) {
        text = TextBeginning(text).toByteArray();
        m_note->setText(QStringLiteral("The indented text is long: only its beginning is shown here. "
                                       "The tree holds the whole document."));
        m_note->show();
    }
    m_text->setPlainText(QString::fromUtf8(text));
}

void TJsonView::showFailure()
{
    const JsonTree &tree = document();
    const QByteArrayView raw(tree.source());
    const qsizetype at = tree.error().offset;
    // A long text shows around the place the parser stopped, in whole characters.
    qsizetype from = 0, to = raw.size();
    if (raw.size() > kLargestEditableText) {
        from = std::max<qsizetype>(0, at - kTextBeginningBytes / 2);
        to = std::min(raw.size(), at + kTextBeginningBytes / 2);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. The start moves back to the
        // character's first byte and the end moves forward past its last, so neither edge cuts a
        // character in two.
        while (from > 0 && (uchar(raw[from]) & 0xC0) == 0x80)
            --from;
        while (to < raw.size() && (uchar(raw[to]) & 0xC0) == 0x80)
            ++to;
        m_note->setText(QStringLiteral("The text is long: bytes %1 to %2 of %3 are shown, around the place of the error.")
                            .arg(from).arg(to).arg(raw.size()));
        m_note->show();
    }
    m_text->setPlainText(QString::fromUtf8(raw.sliced(from, to - from)));
    // A negative offset means there is no place to mark; the text is still shown.
    if (at < 0)
        return;

    // The document's position of the byte: the characters before it, less one
    // for each CR LF, which the editor makes one line break.
    const QString before = QString::fromUtf8(raw.sliced(from, at - from));
    // For the bytes {, CR, LF, "a", blank, x with the error at x, at is 7 and the text before it
    // has 7 characters with one CR LF, so place is 6. Counting starts at from, since the editor
    // holds only that part.
    const qsizetype place = before.size() - before.count(QStringView(u"\r\n"));
    QTextCursor cursor(m_text->document());
    cursor.setPosition(int(place));
    QTextEdit::ExtraSelection mark;
    if (at < to) {
        // One character: a byte that is no UTF-8 reads as one replacement character.
        const QString next = QString::fromUtf8(raw.sliced(at, std::min<qsizetype>(4, to - at)));
        // Four bytes hold the longest UTF-8 character. Cursor positions count UTF-16 units, so a
        // character outside the basic plane, such as an emoji, needs a selection of 2 instead of
        // 1.
        cursor.setPosition(int(place + (next.at(0).isHighSurrogate() ? 2 : 1)), QTextCursor::KeepAnchor);
        mark.cursor = cursor;
    } else {
        mark.cursor = cursor;
        mark.format.setProperty(QTextFormat::FullWidthSelection, true); // the end of the text: its last line
    }
    mark.format.setBackground(QColor(255, 160, 160));
    // The mark is a separate highlight in its own colour; the text cursor is then set to the same
    // place so that centerCursor can scroll to it.
    m_text->setExtraSelections({mark});
    m_text->setTextCursor(cursor);
    m_text->centerCursor();
}
