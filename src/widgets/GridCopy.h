#pragma once

#include <QList>
#include <QString>

#include <optional>

class QMimeData;

// A block of cells as the clipboard takes it: tab-separated text with a title
// line, for any program, and an HTML table, for spreadsheets. Cells that are
// not chosen stay empty; a null cell (std::nullopt) is empty, or `nullText`.
struct CopiedCells
{
    QStringList titles;
    QList<QList<std::optional<QString>>> rows; // one value per title
};

// Tab-separated: a value holding a tab, a line break or a double quote is quoted
// as spreadsheets read it ("a ""b"" c").
QString CellsAsText(const CopiedCells &cells, const QString &nullText);
QString CellsAsHtml(const CopiedCells &cells, const QString &nullText);
QMimeData *CellsAsMime(const CopiedCells &cells, const QString &nullText);
