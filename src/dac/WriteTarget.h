#pragma once

// Internal to the data access layer: how a result's rows are written back.

#include <QByteArray>
#include <QString>

#include <vector>

struct st_mysql;

namespace dac {

// The base table that edits go to and how one of its rows is named.
struct WriteTarget
{
    enum class KeyKind { None, Primary, Unique, AllColumns };

    QString database;
    QString table;
    KeyKind keyKind = KeyKind::None;
    std::vector<int> keyFields;   // result fields that name the row
    std::vector<int> tableFields; // result fields that are columns of the table
    int autoIncrementField = -1;
    QString refusal;              // why rows cannot be written, when keyKind is None

    QString qualifiedName() const;
    bool belongs(int field) const;
};

// A string literal escaped by the server's rules (_binary for bytes).
QByteArray SqlLiteral(st_mysql *db, const QByteArray &value, bool binary);

} // namespace dac
