/*
 * Makes, fills, places and reads back the editors of the grid's cells, and draws the cells.
 * pickerFor chooses a picker by the field's type, and the base class supplies the editor where it
 * gives none. createEditor links the editor's signals of user input to the model's beginTyping.
 * setEditorData and setModelData ask the editor whether the user touched it, the first so as not
 * to overwrite that input, the second so as to write nothing without it. View columns and rows
 * become field and record numbers through the model's fieldOf and recNoOf.
 */
#include "widgets/GridDelegate.h"

#include "dac/Query.h"
#include "widgets/CellPickers.h"
#include "widgets/DBGrid.h"
#include "widgets/EmojiText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <optional>

QWidget *TGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QWidget *editor = pickerFor(parent, index);
    if (!editor)
        editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Persistent, since rows can come or go while the editor is open; if its own row goes, the
    // index turns invalid and a late signal does nothing.
    const QPersistentModelIndex at(index);
    auto typing = [model = m_model, at] {
        if (at.isValid())
            model->beginTyping(at);
    };
    if (auto *list = qobject_cast<TEnumPicker *>(editor))
        connect(list, &TEnumPicker::picked, m_model, typing);
    else if (auto *set = qobject_cast<TSetPicker *>(editor))
        connect(set, &TSetPicker::picked, m_model, typing);
    // Not part of the chain above: an editor that matches both this cast and the next gets both
    // connections.
    if (auto *date = qobject_cast<TDatePicker *>(editor))
        connect(date, &TDatePicker::picked, m_model, typing);
    // textEdited, unlike textChanged, is not sent for setText, so loading the value does not count
    // as typing.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        connect(line, &QLineEdit::textEdited, m_model, typing);
    return editor;
}

void TGridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // Called again when the record changes under an open editor: what the user did there stays.
    const dac::Query *q = m_model->query();
    const int field = m_model->fieldOf(index.column());
    std::optional<QString> value;
    const int recNo = m_model->recNoOf(index.row());
    // Past the last record, or for a null cell, value stays std::nullopt, which is not the same as
    // an empty text.
    if (field >= 0 && recNo <= q->RecordCount() && !q->CellIsNull(recNo, field))
        value = q->CellText(recNo, field);
    if (auto *list = qobject_cast<TEnumPicker *>(editor)) {
        if (!list->chosen())
            list->setValue(value);
    } else if (auto *set = qobject_cast<TSetPicker *>(editor)) {
        if (!set->changed())
            set->setValue(value);
    } else if (auto *line = qobject_cast<QLineEdit *>(editor); !line || !line->isModified()) {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void TGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (PaintItemWithColorEmoji(painter, cell, cell.widget))
        return;
    QStyle *style = cell.widget ? cell.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
}

void TGridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (auto *list = qobject_cast<TEnumPicker *>(editor)) {
        // currentIndex() is -1 when no name is selected, and then there is nothing to write.
        if (list->chosen() && list->currentIndex() >= 0)
            model->setData(index, list->value(), Qt::EditRole);
        return;
    }
    if (auto *set = qobject_cast<TSetPicker *>(editor)) {
        if (set->changed())
            model->setData(index, set->value(), Qt::EditRole);
        return;
    }
    if (auto *line = qobject_cast<QLineEdit *>(editor); line && !line->isModified())
        return;
    QStyledItemDelegate::setModelData(editor, model, index);
}

void TGridDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    QRect r = option.rect;
    if (auto *set = qobject_cast<TSetPicker *>(editor)) {
        // The whole list drops from the cell.
        r.setSize(set->sizeHint().expandedTo(QSize(r.width(), 0)));
    } else if (auto *list = qobject_cast<TEnumPicker *>(editor)) {
        r.setWidth(qMax(r.width(), list->minimumSizeHint().width()));
    } else if (auto *date = qobject_cast<TDatePicker *>(editor)) {
        // Room for the longest value beside the calendar button.
        const int field = m_model->fieldOf(index.column());
        const qint64 chars = field >= 0 ? m_model->query()->Fields(field)->DisplayWidth() : 10;
        // A field 19 wide holding 10 characters gets room for 19, one 60 wide is held to 40, and
        // one 4 wide with a short text is raised to 10.
        const qint64 shown = std::clamp<qint64>(std::max<qint64>(chars, date->text().size()), 10, 40);
        r.setWidth(qMax(r.width(), date->WidthFor(int(shown))));
        if (r.height() < date->Height()) {
            // Grown evenly about the cell's middle: an editor 26 high over a cell 20 high starts 3
            // higher.
            r.moveTop(r.top() - (date->Height() - r.height()) / 2);
            r.setHeight(date->Height());
        }
    } else {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    // Kept inside the grid: moved left or up rather than cut.
    const QRect room = editor->parentWidget() ? editor->parentWidget()->rect() : r;
    // Sizes are cut first so that the moves below can succeed: in a grid 300 wide, an editor 100
    // wide at 250 moves to 200. The last move brings in an editor whose cell begins left of or
    // above the edge.
    r.setWidth(qMin(r.width(), room.width()));
    r.setHeight(qMin(r.height(), room.height()));
    if (r.right() > room.right())
        r.moveRight(room.right());
    if (r.bottom() > room.bottom())
        r.moveBottom(room.bottom());
    r.moveTopLeft(QPoint(qMax(r.left(), room.left()), qMax(r.top(), room.top())));
    editor->setGeometry(r);
}

bool TGridDelegate::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *editor = qobject_cast<QWidget *>(object);
        const bool ours = qobject_cast<QLineEdit *>(object) || qobject_cast<TEnumPicker *>(object)
                          || qobject_cast<TSetPicker *>(object);
        if (ours && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // Committed before closing, as the view lets go of the editor on closeEditor and the
            // input would go with it.
            Q_EMIT commitData(editor);
            Q_EMIT closeEditor(editor, QAbstractItemDelegate::EditNextItem);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

QWidget *TGridDelegate::pickerFor(QWidget *parent, const QModelIndex &index) const
{
    dac::Query *q = m_model->query();
    const int field = m_model->fieldOf(index.column());
    if (field < 0)
        return nullptr;
    const dac::Field *f = q->Fields(field);
    // The names were read when the edit began (TDBGrid::edit), not here while the view makes its editor.
    if ((f->IsEnum() || f->IsSet()) && q->AllowedValuesKnown(field)) {
        // With no names the cell falls through to the checks below rather than getting an empty
        // list.
        if (const QStringList &names = q->AllowedValues(field); !names.isEmpty()) {
            if (f->IsEnum())
                return new TEnumPicker(names, parent);
            return new TSetPicker(names, parent);
        }
    }
    if (f->fieldType() == dac::FieldType::ftDate || f->fieldType() == dac::FieldType::ftDateTime)
        return new TDatePicker(f->fieldType() == dac::FieldType::ftDateTime, parent);
    return nullptr;
}
