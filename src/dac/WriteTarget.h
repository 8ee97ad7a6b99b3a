#pragma once

// Internal to the data access layer: how a result's rows are written back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct st_mysql;

namespace dac {

class Field;

// The base table that edits go to and how one of its rows is named.
struct WriteTarget
{
    enum class KeyKind { None, Primary, Unique, AllColumns };

    QString database;
    QString table;
    QString alias; // as the statement names it: a table joined with itself gives two targets
    KeyKind keyKind = KeyKind::None;
    std::vector<int> keyFields;   // result fields that name the row
    std::vector<int> tableFields; // result fields that are columns of the table
    int autoIncrementField = -1;
    QString refusal;              // why rows cannot be written, when keyKind is None

    QString qualifiedName() const;
    bool belongs(int field) const;
    bool keyed() const { return keyKind == KeyKind::Primary || keyKind == KeyKind::Unique; }
};

// A statement parameter and how it travels: numbers as numbers, so that the
// server compares them exactly and not through a floating-point conversion.
struct SqlParam
{
    enum class Type { Text, Bytes, Signed, Unsigned, Decimal };
    std::optional<QByteArray> value; // nullopt is NULL; numbers as their decimal digits
    Type type = Type::Text;
};

// A row of a table named by its key values, kept apart from any result.
struct RowKey
{
    QByteArray where;                               // the key's conditions, "?" for each parameter
    std::vector<SqlParam> params;                   // their values
    QStringList columns;                            // the key's columns
    std::vector<std::optional<QByteArray>> values;  // their values as the result holds them
};

// Where a condition's values go: "?" plus a parameter, or an inline literal.
using ParamSink = std::function<QByteArray(const SqlParam &)>;

// The parameter that writes the value into the field's column.
SqlParam ValueParam(const Field &field, const std::optional<QByteArray> &value);

// "column <=> value", compared the way that matches the stored value exactly.
// `exactText`: text by its characters, not folded by case or trailing blanks
// (naming a row without a key, where the collation's folding would find twins).
QByteArray NamingCondition(const Field &field, const std::optional<QByteArray> &value, bool exactText,
                           const ParamSink &sink);

// The SHA-256 of a column's value as hexadecimal digits; text is hashed as it
// arrives, in the session's character set, to compare with a digest of what was read.
QByteArray DigestExpr(const QString &column, bool binary);


// A BIT value as the server sends it (big-endian bytes) as its number.
quint64 BitValue(QByteArrayView bytes);

// Why a result with no columns of a table cannot be changed.
QString NoTableRefusal();

// The value as the user reads it, for messages.
QString ValueText(const Field &field, const std::optional<QByteArray> &value);

} // namespace dac
