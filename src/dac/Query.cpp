/*
 * Runs a statement, holds its rows on the client and gives typed access to their values. Execute
 * closes the earlier result, lets the connection run a step that fills the row store and the row
 * list (or the first page of a window), and then tells the listeners. A Field holds no value: it
 * asks its query by index, and the query picks the edit buffer, the large values read apart or the
 * row store. The row list maps record positions to store rows, so both have to be reset together.
 * Blob streams and the data source build on the same calls and signals.
 */
#include "dac/Query.h"
#include "dac/TextMatch.h"

#include "dac/Connection.h"
#include "dac/KeyWalk.h"
#include "dac/ResultRows.h"

#include <QHash>
#include "dac/WriteTarget.h"

#include <QBuffer>
#include <QIODevice>
#include <QScopeGuard>
#include <QUtf8StringView>

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace dac {

namespace {

// The server reports this character set for numbers and dates too, so it tells bytes from text
// only once the column's type is known.
constexpr unsigned kBinaryCharset = 63;

// A column is classified twice: `type` is the dataset's view of it, `kind` decides how its bytes
// are turned into text and back.
struct ColumnType
{
    FieldType type;
    ValueKind kind;
};

// The one place that reads a column's type from the server's description of it.
ColumnType columnType(const MYSQL_FIELD &m)
{
    const bool binaryCharset = m.charsetnr == kBinaryCharset;
    // ENUM and SET names in the binary character set are still names.
    const bool bytes = binaryCharset && !(m.flags & (ENUM_FLAG | SET_FLAG));
    // Used by the integer types alone; the other cases below name their kind themselves.
    const ValueKind integer = (m.flags & UNSIGNED_FLAG) ? ValueKind::Unsigned : ValueKind::Signed;
    switch (m.type) {
    case MYSQL_TYPE_TINY:
        // TINYINT(1), as BOOLEAN columns are declared, holds a truth value.
        return {m.length == 1 ? FieldType::ftBoolean : FieldType::ftInteger, integer};
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
        return {FieldType::ftInteger, integer};
    case MYSQL_TYPE_YEAR: // flagged unsigned, but compared as the plain number it is
        return {FieldType::ftInteger, ValueKind::Signed};
    case MYSQL_TYPE_LONGLONG:
        return {FieldType::ftLargeint, integer};
    // BIT values arrive as raw big-endian bytes, not as digits, so they need a kind of their own
    // for BitValue to decode.
    case MYSQL_TYPE_BIT:
        return {FieldType::ftLargeint, ValueKind::Bit};
    case MYSQL_TYPE_FLOAT:
        return {FieldType::ftFloat, ValueKind::Float};
    case MYSQL_TYPE_DOUBLE:
        return {FieldType::ftFloat, ValueKind::Double};
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return {FieldType::ftBCD, ValueKind::Decimal};
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return {FieldType::ftDate, ValueKind::Temporal};
    case MYSQL_TYPE_TIME:
        return {FieldType::ftTime, ValueKind::Temporal};
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return {FieldType::ftDateTime, ValueKind::Temporal};
    case MYSQL_TYPE_GEOMETRY:
        return {FieldType::ftBlob, ValueKind::Bytes};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        // The character set tells binary from text; the BINARY flag is also set
        // on text with a _bin collation and on JSON.
        return {binaryCharset ? FieldType::ftBlob : FieldType::ftMemo, bytes ? ValueKind::Bytes : ValueKind::Text};
    // Fixed as text, whatever character set the server reports for the column.
    case MYSQL_TYPE_JSON:
        return {FieldType::ftMemo, ValueKind::Text};
    case MYSQL_TYPE_NULL: // a bare NULL: nothing to show as bytes
        return {bytes ? FieldType::ftBytes : FieldType::ftString, ValueKind::Text};
    default:
        return {bytes ? FieldType::ftBytes : FieldType::ftString, bytes ? ValueKind::Bytes : ValueKind::Text};
    }
}

// MySQL has a JSON type; MariaDB keeps JSON as LONGTEXT and says so in the
// extended metadata its newer servers send.
bool isJsonColumn(const MYSQL_FIELD &m)
{
    if (m.type == MYSQL_TYPE_JSON)
        return true;
#ifdef MARIADB_FIELD_ATTR_LAST
    MARIADB_CONST_STRING format{nullptr, 0};
    if (mariadb_field_attr(&format, &m, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str)
        return QByteArrayView(format.str, qsizetype(format.length)) == "json";
#endif
    // Without the extended metadata a JSON column of MariaDB cannot be told from other long text,
    // and counts as such.
    return false;
}

// Characters a column shows at most: its byte length over the character set's widest character.
qint64 displayWidth(const MYSQL_FIELD &m)
{
    // A VARCHAR(50) in utf8mb4 has a length of 200 bytes, and 200 / 4 gives 50. Binary columns and
    // character sets the client library does not know divide by 1; the qMax keeps a zero width
    // from becoming the divisor.
    unsigned maxLen = 1;
    if (m.charsetnr != kBinaryCharset)
        if (const MARIADB_CHARSET_INFO *cs = mariadb_get_charset_by_nr(m.charsetnr))
            maxLen = qMax(1u, cs->char_maxlen);
    return qint64(m.length / maxLen);
}

// Bytes read as text when they are plain text that cannot be mistaken for the hexadecimal form.
bool isPlainText(QByteArrayView bytes)
{
    // Bytes that happen to spell 0x41 are shown as 0x30783431, so typing the shown text back
    // through SetAsString gives the same four bytes again.
    if (bytes.startsWith("0x") || bytes.startsWith("0X"))
        return false;
    for (char c : bytes)
        if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return QUtf8StringView(bytes).isValidUtf8();
}


// Needed before QByteArray::fromHex, which skips characters that are not hexadecimal digits
// instead of failing. Empty text passes, so a bare 0x does too.
bool isHexDigits(QStringView text)
{
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

bool isReadStatement(const QString &sql)
{
    // Skips blanks, comments and opening brackets before the first word.
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        if (sql.at(i).isSpace() || sql.at(i) == u'(') {
            ++i;
        } else if (sql.mid(i, 2) == u"/*") {
            const qsizetype end = sql.indexOf(u"*/", i + 2);
            i = end < 0 ? n : end + 2;
        } else if (sql.mid(i, 2) == u"--" || sql.at(i) == u'#') {
            const qsizetype end = sql.indexOf(u'\n', i);
            i = end < 0 ? n : end + 1;
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && sql.at(j).isLetter())
        ++j;
    const QString word = sql.mid(i, j - i).toUpper();
    return word == u"SELECT" || word == u"SHOW" || word == u"DESCRIBE" || word == u"DESC"
           || word == u"EXPLAIN" || word == u"WITH" || word == u"VALUES" || word == u"TABLE";
}

} // namespace

// The form shown in the grid. It loses nothing for bytes: either they are valid text as they
// stand, or they come out as 0x and two digits for each byte.
QString ValueText(ValueKind kind, QByteArrayView bytes)
{
    if (kind == ValueKind::Bit)
        return QString::number(BitValue(bytes));
    if (kind == ValueKind::Bytes && !isPlainText(bytes))
        return QStringLiteral("0x") + QString::fromLatin1(bytes.toByteArray().toHex().toUpper());
    return QString::fromUtf8(bytes);
}

// The first byte is the highest: 01 02 gives 1 * 256 + 2 = 258. No bytes give 0, and the 64 bits
// of the widest BIT column just fill the result.
quint64 BitValue(QByteArrayView bytes)
{
    quint64 v = 0;
    for (char c : bytes)
        v = (v << 8) | quint8(c);
    return v;
}

QString ValueText(const Field &field, const std::optional<QByteArray> &value)
{
    constexpr qsizetype kShown = 200;
    if (!value)
        return QStringLiteral("NULL");
    // Measured in bytes before any conversion, so that a picture of many megabytes is not turned
    // into text just to be cut.
    if (field.IsBlob() && value->size() > kShown)
        return QStringLiteral("(%1 bytes)").arg(value->size());
    const QString text = ValueText(field.Kind(), *value);
    // Here characters count, not bytes: 150 binary bytes become 302 characters with their 0x, of
    // which 200 and the ellipsis remain.
    return text.size() > kShown ? text.left(kShown) + u'…' : text;
}

// ---- Field -----------------------------------------------------------------

int Field::DataType() const
{
    switch (m_type) {
    case FieldType::ftString: return DataTypeCode::String;
    case FieldType::ftInteger: return DataTypeCode::Integer;
    case FieldType::ftLargeint: return DataTypeCode::LargeInt;
    case FieldType::ftFloat: return DataTypeCode::Float;
    case FieldType::ftBCD: return DataTypeCode::Decimal;
    case FieldType::ftDate: return DataTypeCode::Date;
    case FieldType::ftTime: return DataTypeCode::Time;
    case FieldType::ftDateTime: return DataTypeCode::DateTime;
    case FieldType::ftBytes: return DataTypeCode::Bytes;
    case FieldType::ftBlob: return DataTypeCode::Blob;
    case FieldType::ftMemo: return DataTypeCode::Memo;
    case FieldType::ftBoolean: return DataTypeCode::Boolean;
    }
    return DataTypeCode::String;
}

// Makes a field from a description alone. No query is set on it, so it serves for its name, type
// and origin; the methods that read or set a value go through the query and are not for such a
// field.
std::unique_ptr<Field> Field::Describe(const Description &d, int index)
{
    auto f = std::make_unique<Field>();
    f->m_index = index;
    f->m_name = d.name;
    f->m_db = d.database;
    f->m_table = d.table;
    // A description carries no alias, so the table's own name stands in for it.
    f->m_alias = d.table;
    f->m_column = d.column;
    f->m_type = d.type;
    f->m_kind = d.kind;
    f->m_binary = d.binary;
    f->m_caseInsensitive = d.caseInsensitive;
    return f;
}

bool Field::IsNull() const { return m_query->valueIsNull(m_index); }

QString Field::AsString() const
{
    if (IsNull())
        return {};
    // Large objects are read as they are: their viewers decide how to show them.
    return IsBlob() ? QString::fromUtf8(m_query->valueBytes(m_index)) : ValueText(m_kind, m_query->valueBytes(m_index));
}

QByteArray Field::AsBytes() const
{
    if (IsNull())
        return {};
    // An array of its own rather than a view, so the caller may keep the bytes after the record
    // has moved.
    return m_query->valueShared(m_index).value_or(QByteArray());
}

// NULL reads as 0. Other kinds than BIT are parsed from their text, blanks around it allowed;
// empty text, "12.5" or a number beyond 32 bits such as 3000000000 raises the error.
qint32 Field::AsInteger() const
{
    if (IsNull())
        return 0;
    const QByteArrayView v = m_query->valueBytes(m_index);
    if (m_kind == ValueKind::Bit)
        return qint32(BitValue(v));
    bool ok = false;
    const qint32 value = v.toByteArray().trimmed().toInt(&ok);
    if (!ok)
        throw DorvaneError(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(v)));
    return value;
}

// Counts bytes, not characters. NULL and an empty value both give 0, so IsNull has to tell them
// apart.
qint64 Field::Size() const
{
    return IsNull() ? 0 : m_query->valueBytes(m_index).size();
}

void Field::SetAsString(const QString &value)
{
    if (m_kind == ValueKind::Bit) {
        // The number the grid shows, as the big-endian bytes the column holds.
        bool ok = false;
        const quint64 n = value.trimmed().toULongLong(&ok);
        // For BIT columns the length is in bits. In a BIT(10), 1023 fits, while 1024 >> 10 leaves
        // 1 and is refused. At 64 bits the shift is left out, since shifting a 64-bit number by 64
        // is undefined, and toULongLong has already refused anything larger.
        const unsigned bits = qBound(1u, m_length, 64u);
        if (!ok || (bits < 64 && n >> bits))
            throw DorvaneError(QStringLiteral("'%1' is not a valid value for the BIT(%2) column %3")
                                   .arg(value).arg(bits).arg(m_name));
        // Rounded up to whole bytes and filled from the last one: 515 in a BIT(10) takes (10 + 7)
        // / 8 = 2 bytes, 03 at the end and 02 before it.
        QByteArray bytes(qsizetype((bits + 7) / 8), '\0');
        for (qsizetype i = bytes.size() - 1, shift = 0; i >= 0; --i, shift += 8)
            bytes[i] = char((n >> shift) & 0xff);
        m_query->setValue(m_index, bytes);
        return;
    }
    // Bytes that are shown as 0x... are typed back the same way; text starting so
    // is never plain text here (the grid shows it in hexadecimal), so no guess is made.
    if (m_kind == ValueKind::Bytes && !IsBlob() && (value.startsWith(u"0x") || value.startsWith(u"0X"))) {
        // The prefix is two characters long, so the whole text has an even length exactly when the
        // digits do.
        if (!isHexDigits(QStringView(value).sliced(2)) || value.size() % 2 != 0)
            throw DorvaneError(QStringLiteral("'%1' is not a valid value for the binary column %2: after 0x, type "
                                              "an even number of hexadecimal digits (0-9, A-F), two for each byte")
                                   .arg(value, m_name));
        m_query->setValue(m_index, QByteArray::fromHex(value.sliced(2).toLatin1()));
        return;
    }
    // Numbers, dates and text go on as typed, in UTF-8; this method does not check them against
    // the column's type.
    m_query->setValue(m_index, value.toUtf8());
}

void Field::SetAsBytes(const QByteArray &value)
{
    // A null array means an empty value here. NULL is a different thing, set by Clear with an
    // empty optional.
    m_query->setValue(m_index, value.isNull() ? QByteArray("") : value);
}

void Field::Clear()
{
    m_query->setValue(m_index, std::nullopt);
}

// ---- Query: opening and reading --------------------------------------------

Query::Query(Connection *connection, QObject *parent) : QObject(parent), m_connection(connection)
{
    // Paired with the detach in the destructor, which first tests the pointer because the
    // connection may be gone before the query.
    m_connection->attach(this);
    m_walkTimer.setInterval(100);
    connect(&m_walkTimer, &QTimer::timeout, this, &Query::pollWalk);
}

Query::~Query()
{
    if (m_connection)
        m_connection->detach(this);
}

void Query::SetSQL(const QString &sql)
{
    // Closed while the old fields still stand, so that listeners told of the close can still look
    // at them.
    Close();
    m_fields.clear();
    m_sql = sql;
    // With no table of its own, the query takes the plain path in Execute: no deferred columns, no
    // window, and placeholders filled in by boundStatement.
    m_own.reset();
}

// Replaces each ? outside quotes and comments with the next parameter as a literal; a null string
// becomes NULL, an empty one an empty literal. It needs the session because the session makes the
// literals. Scanning bytes is enough: the marks looked for are ASCII, and no byte of a longer
// UTF-8 character can equal one.
QByteArray Query::boundStatement(Session &s) const
{
    if (Params.isEmpty())
        return m_sql.toUtf8();
    QByteArray out;
    const QByteArray sql = m_sql.toUtf8();
    int next = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const char c = sql.at(i);
        if (c == '\'' || c == '"' || c == '`') {
            // Copy the quoted part whole; placeholders inside it are text.
            qsizetype j = i + 1;
            // A backslash takes the next character with it, so the quote in 'it\'s ?' does not end
            // the text; between backticks it is an ordinary character. A doubled quote needs no
            // case of its own: 'a''b' reads as two quoted parts side by side.
            while (j < sql.size() && sql.at(j) != c)
                j += (sql.at(j) == '\\' && c != '`') ? 2 : 1;
            out += sql.mid(i, j - i + 1);
            i = j;
        } else if (c == '-' && sql.mid(i, 3) == "-- ") {
            // The blank after the dashes is part of the test: in 5--? they are two minus signs,
            // and the ? is still a placeholder.
            const qsizetype end = sql.indexOf('\n', i);
            out += sql.mid(i, end < 0 ? -1 : end - i + 1);
            i = end < 0 ? sql.size() : end;
        } else if (c == '#') {
            const qsizetype end = sql.indexOf('\n', i);
            out += sql.mid(i, end < 0 ? -1 : end - i + 1);
            i = end < 0 ? sql.size() : end;
        } else if (c == '/' && sql.mid(i, 2) == "/*") {
            const qsizetype end = sql.indexOf("*/", i + 2);
            out += sql.mid(i, end < 0 ? -1 : end + 2 - i);
            // Left on the closing slash, as the loop's own step moves past it.
            i = end < 0 ? sql.size() : end + 1;
        } else if (c == '?') {
            if (next >= Params.size())
                throw DorvaneError(QStringLiteral("Not enough parameter values"));
            const QString &p = Params.at(next++);
            out += p.isNull() ? QByteArray("NULL") : s.literal(p.toUtf8());
        } else {
            out += c;
        }
    }
    return out;
}

// The old result goes first, then the statement runs on the connection, then the new state is set
// up, and the signals come last, so that listeners never see a half-built result. A statement
// without a result set leaves the query closed with m_rowsAffected set.
void Query::Execute()
{
    // One piece of work, however many statements the open takes.
    const Connection::Task task(*m_connection,
                                m_own ? QStringLiteral("Opening %1").arg(QuoteIdent(m_own->table)) : QString());
    // The result shown goes without a word to the grid: the open that follows
    // tells it once, whether it succeeds or not.
    const bool wasActive = m_active;
    closeResult(false);
    if (wasActive)
        Q_EMIT AfterClose();
    const bool read = isReadStatement(m_sql);
    // Turns true only when the open has succeeded. Each earlier way out, by return or by
    // exception, leaves the signals to the guard below, including a statement that returned no
    // columns.
    bool told = false;
    m_reopenable = false;
    const auto tell = qScopeGuard([&] {
        if (told)
            return;
        // Failed or cancelled: nothing shows, and Refresh reads the statement again.
        m_reopenable = read && !m_active;
        if (wasActive)
            Q_EMIT LayoutChanged();
        Q_EMIT StateChanged();
    });
    // A statement that changes data is not repeated after a lost connection, so the connection is
    // looked at before the statement goes out.
    if (!read)
        m_connection->ensureAlive(this, ConnLostCause::clExecute);
    m_rowsAffected = 0;
    QByteArray statement;
    // planDeferred also writes the statement that leaves the deferred columns out; the numbers it
    // returns are indexes into m_fields.
    const std::vector<int> deferred = m_own ? planDeferred(statement) : std::vector<int>();
    if (m_own && statement.isEmpty())
        return; // a table of large objects only: direct mode shows nothing of it
    qint64 estimate = 0;
    std::optional<TableWindow::Plan> window = m_own ? windowPlan(statement, deferred, estimate) : std::nullopt;
    bool opened = false;
    // The step sets its results afresh instead of adding to them, so running it a second time
    // still leaves one result.
    auto step = [&](Session &s) {
        if (window) {
            readFirstPage(s, *window, estimate, deferred);
            opened = true;
            return;
        }
        if (!m_own)
            statement = boundStatement(s);
        s.exec(statement);
        // No columns means the statement returned no result set, so the number of affected rows is
        // what there is to report.
        if (s.fieldCount() == 0) {
            m_rowsAffected = s.affectedRows();
            opened = false;
        } else {
            // Streamed rows are read to the end by fetchResult, and the object is gone before the
            // session moves on to further results.
            ResultRows rows(s, ResultRows::Mode::Streamed);
            fetchResult(rows, deferred);
            opened = true;
        }
        // Further results of a procedure call are read and dropped.
        s.discardMoreResults();
    };
    try {
        m_connection->run(this, read ? ConnLostCause::clOpen : ConnLostCause::clExecute, read, step);
    } catch (const DatabaseError &e) {
        // A statement that changes data is not sent again: say what may have happened.
        if (read || !IsConnectionLostError(unsigned(e.code())))
            throw;
        throw DatabaseError(QStringLiteral("The connection to the server was lost while the statement ran; the server "
                                           "may or may not have run it. (%1)")
                                .arg(e.message()),
                            e.code());
    }
    if (!opened)
        return;
    m_active = true;
    ++m_generation;
    m_buffer.opened();
    m_cursor.restart(0, int(m_rows.size()));
    m_deferred = deferred;
    // Maps a field to its place among the large values, -1 for fields read with the row. With four
    // fields and 1 and 3 deferred it becomes -1, 0, -1, 1; with none deferred it stays empty.
    m_slotOf.assign(m_deferred.empty() ? 0 : m_fields.size(), -1);
    for (size_t k = 0; k < m_deferred.size(); ++k)
        m_slotOf[size_t(m_deferred[k])] = int(k);
    m_none = LargeValues{0, std::vector<std::optional<QByteArray>>(m_deferred.size())};
    if (!m_deferred.empty() && !m_rows.empty()) {
        try {
            // Read before any signal goes out, so that the first record is complete when listeners
            // ask for it.
            largeValues(m_rows[0], true);
        } catch (...) {
            // Closed without signals: the guard above tells the listeners once the exception
            // leaves.
            closeResult(false);
            throw;
        }
        if (!m_active)
            return; // the session ended on the way
    }
    // From here on the signals below do the telling, and the guard keeps silent.
    told = true;
    if (m_rows.windowed())
        startWalk();
    Q_EMIT LayoutChanged();
    Q_EMIT StateChanged();
    Q_EMIT AfterOpen();
    if (!m_rows.empty())
        Q_EMIT AfterScroll();
}

// Names the real table and column, not their aliases: for "SELECT a.id AS n FROM orders a" it ends
// in `orders`.`id`. A column that lacks either name was computed.
QString Field::Origin() const
{
    if (m_table.isEmpty() || m_column.isEmpty())
        return QStringLiteral("an expression");
    QString origin = QuoteIdent(m_table) + u'.' + QuoteIdent(m_column);
    return m_db.isEmpty() ? origin : QuoteIdent(m_db) + u'.' + origin;
}

// A name used more than once gets its table's alias in front: a.id, b.ID and a.name become "a.id",
// "b.ID" and "name". A computed column has no alias and keeps its bare name even then.
QStringList Query::FieldTitles() const
{
    // Names compare as the server's do: without regard to case.
    QHash<QString, int> uses;
    for (const auto &f : m_fields)
        ++uses[f->m_name.toLower()];
    QStringList titles;
    titles.reserve(qsizetype(m_fields.size()));
    for (const auto &f : m_fields) {
        const bool shared = uses.value(f->m_name.toLower()) > 1;
        titles << (shared && !f->m_alias.isEmpty() ? f->m_alias + u'.' + f->m_name : f->m_name);
    }
    return titles;
}

// Rebuilds the fields from the result's column descriptions, so Field pointers handed out earlier
// end here. The names are copied, as the descriptions belong to the result. What was worked out
// for the old fields is cleared along with them.
void Query::readFields(ResultRows &rows)
{
    const unsigned count = rows.columnCount();
    const MYSQL_FIELD *defs = rows.columns();
    m_fields.clear();
    m_targets.clear();
    m_allowed.clear();
    for (unsigned i = 0; i < count; ++i) {
        auto f = std::make_unique<Field>();
        const MYSQL_FIELD &m = defs[i];
        f->m_query = this;
        f->m_index = int(i);
        f->m_name = QString::fromUtf8(m.name, m.name_length);
        f->m_db = QString::fromUtf8(m.db, m.db_length);
        // The org_ names are those of the table itself, which Origin needs; m.table is the alias
        // used in the statement, which the titles show.
        f->m_table = QString::fromUtf8(m.org_table, m.org_table_length);
        f->m_alias = QString::fromUtf8(m.table, m.table_length);
        f->m_column = QString::fromUtf8(m.org_name, m.org_name_length);
        f->m_binary = m.charsetnr == kBinaryCharset;
        // A _bin collation compares case exactly and is known by the BINARY flag, as its character
        // set is not the binary one.
        f->m_caseInsensitive = !f->m_binary && !(m.flags & BINARY_FLAG);
        f->m_notNull = m.flags & NOT_NULL_FLAG;
        f->m_autoIncrement = m.flags & AUTO_INCREMENT_FLAG;
        f->m_enum = m.flags & ENUM_FLAG;
        f->m_set = m.flags & SET_FLAG;
        f->m_json = isJsonColumn(m);
        f->m_displayWidth = displayWidth(m);
        const ColumnType type = columnType(m);
        f->m_type = type.type;
        f->m_kind = type.kind;
        f->m_length = unsigned(m.length);
        m_fields.push_back(std::move(f));
    }
}

// Reads a whole result into the store. With deferred columns the fields known from before stay,
// because the statement returns fewer columns than there are fields: of five fields with two
// deferred, three must come back.
void Query::fetchResult(ResultRows &rows, const std::vector<int> &deferred)
{
    if (deferred.empty())
        readFields(rows);
    else if (rows.columnCount() + deferred.size() != m_fields.size())
        throw DorvaneError(QStringLiteral("The columns of the table changed while it was being opened: open it again"));
    const unsigned count = unsigned(m_fields.size());
    m_store.reset(int(count));
    m_rows.clear();
    // Rows of a read that broke off are not kept.
    auto dropRows = qScopeGuard([&] { m_store.reset(int(count)); });
    storeRows(m_store, rows, deferred);
    // A fresh store numbers its rows from 0: the list is made once, not grown row by row.
    std::vector<RowId> fetched(m_store.rowCount());
    std::iota(fetched.begin(), fetched.end(), RowId(0));
    // Dismissed only after the row list is made, so that running out of memory there empties the
    // store as well.
    dropRows.dismiss();
    m_rows.reset(std::move(fetched));
    forgetFilter();
    m_indexFieldNames.clear();
}

void Query::storeRows(RowStore &store, ResultRows &rows, const std::vector<int> &deferred) const
{
    if (deferred.empty()) {
        rows.forEach([&](MYSQL_ROW row, const unsigned long *lengths) { store.append(row, lengths); });
        return;
    }
    // Each value goes to its field's place; the fields left out hold NULL until shown.
    const unsigned count = unsigned(m_fields.size());
    // The field index for each column that was read. With four fields and 1 deferred it holds 0,
    // 2, 3, so the row's second column lands in field 2.
    std::vector<unsigned> at;
    for (unsigned i = 0; i < count; ++i)
        if (std::find(deferred.begin(), deferred.end(), int(i)) == deferred.end())
            at.push_back(i);
    // Reused for each row: the places in `at` are overwritten every time, and those of the
    // deferred fields keep their null pointer.
    std::vector<const char *> values(count, nullptr);
    std::vector<unsigned long> lengths(count, 0);
    rows.forEach([&](MYSQL_ROW row, const unsigned long *length) {
        for (size_t k = 0; k < at.size(); ++k) {
            values[at[k]] = row[k];
            lengths[at[k]] = length[k];
        }
        store.append(values.data(), lengths.data());
    });
}

void Query::Close()
{
    // A close that was asked for must not leave Refresh with a statement to read again.
    m_reopenable = false;
    closeResult(true);
}

// Lets go of all that belongs to the result but keeps m_fields, so names and titles can still be
// asked for afterwards. Does nothing when no result is open.
void Query::closeResult(bool notify)
{
    if (!m_active)
        return;
    m_active = false;
    m_buffer.closed();
    // The walk and its timer end before the row list is cleared, so that no later poll brings
    // anchors for it.
    m_walk.reset();
    m_walkTimer.stop();
    m_walkFailure.clear();
    m_failedPages.clear();
    m_rows.clear();
    forgetFilter();
    m_store.reset(m_store.columns());
    m_targets.clear();
    m_allowed.clear();
    m_deferred.clear();
    m_slotOf.clear();
    m_recent.clear();
    m_unavailable.clear();
    m_cursor.restart(0, 0);
    m_indexFieldNames.clear();
    // Last, so that listeners find the query fully closed. Execute passes false and sends its own
    // signals instead.
    if (notify) {
        Q_EMIT LayoutChanged();
        Q_EMIT StateChanged();
        Q_EMIT AfterClose();
    }
}

// Compares names exactly, case included, and gives the first match when several columns share a
// name. The query owns the field; the pointer lasts until the fields are rebuilt or cleared.
Field *Query::FindField(const QString &name) const
{
    for (const auto &f : m_fields)
        if (f->m_name == name)
            return f.get();
    return nullptr;
}

Field *Query::FieldByName(const QString &name) const
{
    if (Field *f = FindField(name))
        return f;
    throw DorvaneError(QStringLiteral("Field %1 not found").arg(name));
}

QStringList Query::GetFieldNames() const
{
    QStringList names;
    for (const auto &f : m_fields)
        names << f->m_name;
    return names;
}

// While a record is edited the buffer answers; a closed or empty result counts as NULL. The cursor
// counts from 0 and record numbers from 1, hence the + 1.
bool Query::valueIsNull(int field) const
{
    if (isEditing())
        return !m_buffer.value(field).has_value();
    if (!m_active || m_rows.empty())
        return true;
    return CellIsNull(m_cursor.pos() + 1, field);
}

std::optional<QByteArray> Query::valueShared(int field) const
{
    if (isEditing())
        return m_buffer.value(field);
    // A record whose page has not been loaded gives the same answer as NULL.
    if (!m_active || m_rows.empty() || !m_rows.loaded(size_t(m_cursor.pos())))
        return std::nullopt;
    return rowValue(m_rows[size_t(m_cursor.pos())], field);
}

// Returns a view, not a copy, so it has to be used before the buffer, the store or the held large
// values change. NULL and an empty value look alike here.
QByteArrayView Query::valueBytes(int field) const
{
    if (isEditing()) {
        const auto &v = m_buffer.value(field);
        return v ? QByteArrayView(*v) : QByteArrayView();
    }
    if (!m_active || m_rows.empty())
        return {};
    return CellBytes(m_cursor.pos() + 1, field);
}

bool Query::CellIsNull(int recNo, int field) const
{
    // The edited record is answered by the buffer. This does not go round in circles: valueIsNull
    // comes back here only when nothing is being edited.
    if (recNo == RecNo() && isEditing())
        return valueIsNull(field);
    // Tested before the row is looked up, since a window may not hold the record's page yet; until
    // then its cells read as NULL.
    if (!m_rows.loaded(size_t(recNo - 1)))
        return true;
    const RowId row = m_rows.at(size_t(recNo - 1));
    if (isDeferred(field))
        return !largeValue(row, field).has_value();
    return m_store.isNull(row, field);
}

QByteArrayView Query::CellBytes(int recNo, int field) const
{
    if (recNo == RecNo() && isEditing())
        return valueBytes(field);
    if (!m_rows.loaded(size_t(recNo - 1)))
        return {};
    const RowId row = m_rows.at(size_t(recNo - 1));
    // The store holds NULL in the place of a deferred field, so its value has to come from the
    // large values.
    if (isDeferred(field)) {
        const auto &v = largeValue(row, field);
        return v ? QByteArrayView(*v) : QByteArrayView();
    }
    return m_store.value(row, field);
}

QString Query::CellText(int recNo, int field) const
{
    if (CellIsNull(recNo, field))
        return {};
    // The same rule as in Field::AsString, for any record: large objects as plain UTF-8, the rest
    // by kind.
    const Field &f = *m_fields.at(size_t(field));
    return f.IsBlob() ? QString::fromUtf8(CellBytes(recNo, field)) : ValueText(f.m_kind, CellBytes(recNo, field));
}

// ---- Blob streams ------------------------------------------------------------

// Collects what is written and sets the field's value when closed.
class BlobWriteDevice : public QIODevice
{
public:
    BlobWriteDevice(Query *query, int field) : m_query(query), m_field(field) { open(QIODevice::WriteOnly); }
    // Dropping the stream also sets the value, so the query has to outlive it. The call names its
    // class because a destructor does not reach overrides further down.
    ~BlobWriteDevice() override { BlobWriteDevice::close(); }

    void close() override
    {
        if (!isOpen())
            return;
        // Marks the device closed first, so that the destructor's call after an explicit close
        // returns early and does not set the value twice.
        QIODevice::close();
        m_data.squeeze(); // the result keeps these very bytes
        m_query->setValue(m_field, std::move(m_data));
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        m_data.append(data, qsizetype(length));
        return length;
    }

private:
    Query *m_query;
    int m_field;
    // A stream closed without a single write hands over an empty value, not NULL.
    QByteArray m_data = QByteArray("");
};

std::unique_ptr<QIODevice> Query::CreateBlobStream(Field *field, StreamMode mode)
{
    if (mode == StreamMode::Write) {
        if (!isEditing())
            throw DorvaneError(QStringLiteral("Dataset not in edit or insert mode"));
        return std::make_unique<BlobWriteDevice>(this, field->Index());
    }
    // Streaming from the server applies to a deferred field of a stored record. During an edit the
    // buffer may hold a newer value, so the local path below serves then, as it does for fields
    // read with the row.
    if (mode == StreamMode::ReadFromServer && !isEditing() && isDeferred(field->Index()) && m_active
        && !m_rows.empty())
        return serverValueStream(m_rows[size_t(m_cursor.pos())], field->Index());
    // Large values are shared, not copied, and stay valid however long the stream lives.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(valueShared(field->Index()).value_or(QByteArray()));
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// ---- Table and data source ---------------------------------------------------

void Table::SetTableName(const QString &name)
{
    m_tableName = name;
    // The remembered columns belong to the old name; the next GetFieldNames asks the server again.
    m_columns.reset();
}

QStringList Table::GetFieldNames()
{
    if (m_columns)
        return *m_columns;
    QStringList names;
    m_connection->run(this, ConnLostCause::clOpen, true, [&](Session &s) {
        names = s.firstColumn("SHOW COLUMNS FROM " + QuoteIdent(m_tableName).toUtf8());
    });
    // Remembered only after the read has succeeded: an error leaves the cache empty, and the next
    // call tries again.
    m_columns = names;
    return names;
}

// Passes the query's signals on under its own names by connecting signal to signal, so listeners
// need to know only the data source. AfterOpen and AfterClose are not among them; an open or a
// close shows as a change of layout and state.
DataSource::DataSource(Query *dataSet, QObject *parent) : QObject(parent), m_dataSet(dataSet)
{
    connect(dataSet, &Query::RecordChanged, this, &DataSource::DataChanged);
    connect(dataSet, &Query::LayoutChanged, this, &DataSource::LayoutChanged);
    connect(dataSet, &Query::AfterScroll, this, &DataSource::RecordMoved);
    connect(dataSet, &Query::StateChanged, this, &DataSource::StateChanged);
    connect(dataSet, &Query::UpdateRecord, this, &DataSource::UpdateData);
}

} // namespace dac
