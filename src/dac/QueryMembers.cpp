#include "dac/Query.h"

#include "dac/ResultRows.h"
#include "dac/WriteTarget.h"


namespace dac {

namespace {

// The character a backslash escape stands for, as the server reads string literals.
char unescaped(char c)
{
    switch (c) {
    case '0': return '\0';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'Z': return '\x1a';
    default: return c; // \\, \', \" and any other character stand for themselves
    }
}

// The names the server's metadata could not spell, read exactly. MariaDB keeps
// the metadata's text in utf8mb3 and prints "?" for a character beyond it (an
// emoji); a variable of the column's own type, given a name's number, holds the
// name itself. Servers without such variables (MySQL) keep the names as printed.
void spellOut(Connection &c, QObject *component, const Field &f, QStringList &names)
{
    std::vector<qsizetype> unsure;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names.at(i).contains(u'?'))
            unsure.push_back(i);
    if (unsure.empty())
        return;
    const QString table = QuoteIdent(f.SourceTable()) + u'.' + QuoteIdent(f.SourceColumn());
    const QByteArray type = (f.SourceDatabase().isEmpty() ? table : QuoteIdent(f.SourceDatabase()) + u'.' + table)
                                .toUtf8();
    QByteArray block = "BEGIN NOT ATOMIC ";
    QByteArray select = "SELECT ";
    for (size_t k = 0; k < unsure.size(); ++k) {
        // An ENUM's names count from 1; a SET's name is its bit.
        const QByteArray number = f.IsSet() ? QByteArray::number(quint64(1) << unsure[k])
                                            : QByteArray::number(unsure[k] + 1);
        const QByteArray name = "v" + QByteArray::number(qulonglong(k));
        block += "DECLARE " + name + " TYPE OF " + type + " DEFAULT " + number + "; ";
        select += (k ? ", " : "") + name;
    }
    block += select + "; END";
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    try {
        c.run(component, ConnLostCause::clServiceQuery, true, [&](Session &s) {
            rows = s.select(block);
            // The block's own status follows its rows.
            s.discardMoreResults();
        });
    } catch (const DatabaseError &e) {
        if (IsConnectionLostError(unsigned(e.code())))
            throw;
        return;
    }
    if (rows.size() != 1 || rows[0].size() != unsure.size())
        return;
    for (size_t k = 0; k < unsure.size(); ++k)
        if (rows[0][k])
            names[unsure[k]] = QString::fromUtf8(*rows[0][k]);
}

} // namespace

QStringList MemberNames(QByteArrayView type)
{
    qsizetype i = type.indexOf('(');
    if (i < 0)
        return {};
    ++i;
    QStringList names;
    while (i < type.size() && type[i] == '\'') {
        QByteArray name;
        bool closed = false;
        for (++i; i < type.size(); ++i) {
            const char c = type[i];
            if (c == '\'') {
                if (i + 1 < type.size() && type[i + 1] == '\'') {
                    name += '\'';
                    ++i;
                    continue;
                }
                closed = true;
                ++i;
                break;
            }
            if (c == '\\' && i + 1 < type.size())
                name += unescaped(type[++i]);
            else
                name += c;
        }
        if (!closed)
            return {}; // not a list the server printed: no names rather than wrong ones
        names << QString::fromUtf8(name);
        if (i < type.size() && type[i] == ',')
            ++i;
    }
    if (i >= type.size() || type[i] != ')')
        return {};
    return names;
}

bool Query::AllowedValuesKnown(int field) const
{
    const Field &f = *m_fields.at(size_t(field));
    return !(f.m_enum || f.m_set) || f.m_table.isEmpty() || f.m_column.isEmpty() || m_allowed.count(field);
}

const QStringList &Query::AllowedValues(int field)
{
    static const QStringList none;
    if (AllowedValuesKnown(field)) {
        const auto known = m_allowed.find(field);
        return known == m_allowed.end() ? none : known->second;
    }
    const Field &f = *m_fields[size_t(field)];
    const Connection::Task task(*m_connection, QStringLiteral("Reading the names %1 allows").arg(f.Origin()));
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    try {
        m_connection->run(this, ConnLostCause::clServiceQuery, true, [&](Session &s) {
            // The result names the database a column comes from; an older server may
            // leave it out, and then the column is the default database's.
            const QByteArray schema = f.m_db.isEmpty() ? QByteArray("DATABASE()")
                                                       : s.literal(f.m_db.toUtf8());
            rows = s.select("SELECT TABLE_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                                  + schema + " AND TABLE_NAME = " + s.literal(f.m_table.toUtf8())
                                  + " AND COLUMN_NAME = " + s.literal(f.m_column.toUtf8()));
        });
    } catch (const DatabaseError &e) {
        if (IsConnectionLostError(unsigned(e.code())) || !m_active)
            throw;
        rows.clear(); // the server would not tell (privileges): the column is edited as text
    }
    // The names compare without case there; on a server that tells table names
    // apart by case, the table of exactly this name is the one.
    const std::optional<QByteArray> *type = nullptr;
    for (const auto &row : rows) {
        if (row.size() != 2 || !row[0] || !row[1])
            continue;
        if (!type || *row[0] == f.m_table.toUtf8())
            type = &row[1];
    }
    QStringList names = type ? MemberNames(**type) : QStringList();
    if (m_active)
        spellOut(*m_connection, this, f, names);
    return m_allowed[field] = std::move(names);
}

} // namespace dac
