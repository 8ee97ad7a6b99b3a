#pragma once

#include "common/JsonTree.h"

#include <QAbstractItemModel>

// The values of a JSON document as a tree of rows (key, value, type), made
// for the rows a view asks for: a document of millions of values costs its
// parsed list and nothing per row.
class TJsonModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { KeyColumn, ValueColumn, TypeColumn, ColumnCount };
    // A cell shows at most this many characters of a key or a string; its
    // tool tip shows more.
    static constexpr qsizetype kCellChars = 300;
    static constexpr qsizetype kToolTipChars = 2000;

    explicit TJsonModel(QObject *parent = nullptr);

    // Parses the text; the model then holds its values, or no row when it is no JSON.
    bool setJson(const QByteArray &utf8);
    void clear();
    const JsonTree &tree() const { return m_tree; }
    QModelIndex indexOf(int node, int column = KeyColumn) const;
    static int nodeOf(const QModelIndex &index) { return int(index.internalId()); }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString cellText(int node, int column, qsizetype maxChars) const;

    JsonTree m_tree;
};
