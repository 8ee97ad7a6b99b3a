/*
 * Presents a parsed JSON document as a three-column item model that stores nothing per row. Each
 * index carries its node number as its internal id, so parent, child and text lookups go straight
 * to m_tree, where node 0 is the top-level value. setJson and clear replace the whole tree inside
 * a model reset, after which indexes taken earlier no longer apply. Cell text is built on demand
 * by cellText, which data calls with a smaller limit for display than for the tool tip.
 */
#include "widgets/JsonModel.h"

#include <QGuiApplication>
#include <QPalette>

namespace {
// A cell is one line: line breaks and tabs in a value show as arrows, which
// common fonts have, and other control characters as their symbols (U+2400...),
// so that none vanishes or wraps the row.
QString Visible(const QString &text, bool cut)
{
    QString out;
    // Each input character gives at most one output character; the one extra is for the ellipsis
    // of a cut text.
    out.reserve(text.size() + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue; // CR LF is one break
        if (c == '\n' || c == '\r')
            out += QChar(0x21B5);
        else if (c == '\t')
            out += QChar(0x2192);
        else if (c < 0x20)
            out += QChar(0x2400 + c);
        else if (c == 0x7F)
            out += QChar(0x2421);
        else
            out += QChar(c);
    }
    if (cut)
        out += QChar(0x2026);
    return out;
}

// Only 1 takes the singular: 0 gives "0 members", 1 gives "1 member".
QString Count(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}
} // namespace

TJsonModel::TJsonModel(QObject *parent) : QAbstractItemModel(parent) {}

// A failed parse replaces the earlier document too: rowCount then gives 0 at the top level and the
// result is false.
bool TJsonModel::setJson(const QByteArray &utf8)
{
    beginResetModel();
    m_tree.parse(utf8);
    endResetModel();
    return m_tree.isValid();
}

void TJsonModel::clear()
{
    beginResetModel();
    m_tree.clear();
    endResetModel();
}

QModelIndex TJsonModel::indexOf(int node, int column) const
{
    // The top-level value has a negative parent, so parent() gets an invalid index for it here,
    // which tells a view that it is at the top.
    if (node < 0 || node >= m_tree.size())
        return {};
    return createIndex(m_tree.row(node), column, quintptr(node));
}

QModelIndex TJsonModel::index(int row, int column, const QModelIndex &parent) const
{
    // This check has to come before the child lookup, which is then asked only for rows the parent
    // has. Without a parent, rowCount allows row 0 alone, and that is node 0.
    if (row < 0 || column < 0 || column >= ColumnCount || row >= rowCount(parent))
        return {};
    return createIndex(row, column, quintptr(parent.isValid() ? m_tree.child(nodeOf(parent), row) : 0));
}

QModelIndex TJsonModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(m_tree.parent(nodeOf(child)));
}

int TJsonModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_tree.isValid() ? 1 : 0; // the top-level value, a scalar too
    // Children hang from the key column only, as Qt views expect; the other cells of a row report
    // none.
    if (parent.column() != KeyColumn)
        return 0;
    return m_tree.isContainer(nodeOf(parent)) ? m_tree.childCount(nodeOf(parent)) : 0;
}

int TJsonModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool TJsonModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QString TJsonModel::cellText(int node, int column, qsizetype maxChars) const
{
    bool cut = false;
    switch (column) {
    case KeyColumn:
        if (m_tree.hasKey(node))
            return Visible(m_tree.key(node, maxChars, &cut), cut);
        // An array element shows its position, counted from 0; the top-level value has neither key
        // nor position, so its cell stays blank.
        return m_tree.parent(node) >= 0 ? QString::number(m_tree.row(node)) : QString();
    case ValueColumn:
        switch (m_tree.kind(node)) {
        case JsonTree::Kind::Object: return Count(m_tree.childCount(node), "member", "members");
        case JsonTree::Kind::Array: return Count(m_tree.childCount(node), "element", "elements");
        default: return Visible(m_tree.text(node, maxChars, &cut), cut);
        }
    case TypeColumn: return JsonTree::kindName(m_tree.kind(node));
    }
    return {};
}

QVariant TJsonModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole: return cellText(node, index.column(), kCellChars);
    case Qt::ToolTipRole:
        if (index.column() == TypeColumn)
            return {};
        return cellText(node, index.column(), kToolTipChars);
    case Qt::ForegroundRole: {
        // Array positions and member counts are the viewer's, not the document's.
        const bool ours = (index.column() == KeyColumn && !m_tree.hasKey(node))
                          || (index.column() == ValueColumn && m_tree.isContainer(node));
        if (ours)
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    }
    default: return {};
    }
}

QVariant TJsonModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case KeyColumn: return QStringLiteral("Key");
    case ValueColumn: return QStringLiteral("Value");
    case TypeColumn: return QStringLiteral("Type");
    }
    return {};
}
