#pragma once

#include <QStyledItemDelegate>

class TDBGridModel;

// The grid's cell editors. Writes back only what the user changed: an editor
// opened on a value and left untouched writes nothing, so a NULL stays NULL and
// no record goes into editing. The first character typed (or name chosen, or
// date picked) puts the record into editing; Enter moves on like Tab. ENUM and
// SET cells pick from their column's names, dates also from a calendar.
class TGridDelegate : public QStyledItemDelegate
{
public:
    TGridDelegate(TDBGridModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    // Emoji in a cell's text are drawn in colour.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    // The picker a cell's field takes, or none for a plain text editor.
    QWidget *pickerFor(QWidget *parent, const QModelIndex &index) const;

    TDBGridModel *m_model;
};
