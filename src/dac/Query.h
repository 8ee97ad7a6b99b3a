#pragma once

#include "common/Errors.h"
#include "dac/Connection.h"
#include "dac/EditBuffer.h"
#include "dac/RecordCursor.h"
#include "dac/LargeValues.h"
#include "dac/RecordList.h"
#include "dac/RowStore.h"
#include "dac/WriteStatement.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class QIODevice;

namespace dac {

class Connection;
class Query;
class ResultRows;
class KeyWalk;
struct WriteTarget;
struct SqlParam;
struct TextKeys;
struct FilterIndex;

// Data type codes reported for a field, one per FieldType; 13 and 30 mark the
// large objects. Users see these numbers: they stay as they are.
namespace DataTypeCode {
constexpr int String = 1;
constexpr int Integer = 3;
constexpr int Boolean = 5;
constexpr int Float = 6;
constexpr int Decimal = 8;
constexpr int Date = 9;
constexpr int Time = 10;
constexpr int DateTime = 11;
constexpr int Bytes = 12;
constexpr int Blob = 13;
constexpr int LargeInt = 25;
constexpr int Memo = 30;
} // namespace DataTypeCode

enum class FieldType { ftString, ftInteger, ftLargeint, ftFloat, ftBCD, ftDate, ftTime, ftDateTime, ftBytes,
                       ftBlob, ftMemo, ftBoolean };
// How a value is held, shown as text and compared on the server.
enum class ValueKind { Text, Bytes, Bit, Signed, Unsigned, Decimal, Float, Double, Temporal };
enum class DataAction { daFail, daAbort };

// The names of an ENUM or SET column type as the server prints it
// ("enum('a b','it''s','back\\slash')"): quotes doubled, backslash escapes.
QStringList MemberNames(QByteArrayView columnType);

// One key of an in-memory sort.
struct SortKeySpec
{
    int field = 0;
    bool descending = false;
    bool caseInsensitive = false;
};

// One column of the open result. Values are those of the current record
// (or of the record being edited).
class Field
{
public:
    const QString &FieldName() const { return m_name; }
    Query *query() const { return m_query; }
    int Index() const { return m_index; }
    int DataType() const; // follows from fieldType()
    FieldType fieldType() const { return m_type; }
    bool IsBlob() const { return m_type == FieldType::ftBlob || m_type == FieldType::ftMemo; }
    // Where the value comes from; empty for expressions.
    const QString &SourceDatabase() const { return m_db; }
    const QString &SourceTable() const { return m_table; }
    const QString &SourceColumn() const { return m_column; }
    // The table's name in the statement (its alias), empty for expressions.
    const QString &TableAlias() const { return m_alias; }
    // Where the value comes from, for a tool tip: `db`.`table`.`column`, or "an expression".
    QString Origin() const;
    // Characters the column shows at most, as the server declares it.
    qint64 DisplayWidth() const { return m_displayWidth; }
    bool CaseInsensitive() const { return m_caseInsensitive; }
    // Held in the binary character set: bytes, not text.
    bool IsBinary() const { return m_binary; }
    bool Required() const { return m_notNull; }
    bool AutoIncrement() const { return m_autoIncrement; }
    // A JSON column (MySQL's type, or MariaDB's JSON alias as its metadata tells).
    bool IsJson() const { return m_json; }
    ValueKind Kind() const { return m_kind; }
    // Numbers, dates and bits: an empty text means no value.
    bool IsNumericOrTemporal() const { return m_kind != ValueKind::Text && m_kind != ValueKind::Bytes; }
    // An ENUM or SET column: its values are names from the column's declared list.
    bool IsEnum() const { return m_enum; }
    bool IsSet() const { return m_set; }

    bool IsNull() const;
    // The value as the user reads and types it: a BIT as its number, bytes that
    // are not plain text as 0x followed by hexadecimal digits.
    QString AsString() const;     // null reads as empty text
    QByteArray AsBytes() const;   // null reads as empty
    qint32 AsInteger() const;     // null reads as 0
    qint64 Size() const;          // bytes of the value
    // Takes the text form AsString gives; raises when the text is no value of the column.
    void SetAsString(const QString &value);
    void SetAsBytes(const QByteArray &value);
    void Clear();                 // sets the value to null

    // A column described without a result, for code that builds statements
    // from columns alone (and its tests); its values cannot be read.
    struct Description
    {
        QString name;
        QString database, table, column;
        FieldType type = FieldType::ftString;
        ValueKind kind = ValueKind::Text;
        bool binary = false;
        bool caseInsensitive = true;
    };
    static std::unique_ptr<Field> Describe(const Description &d, int index);

private:
    friend class Query;
    Query *m_query = nullptr;
    int m_index = 0;
    QString m_name;
    QString m_db, m_table, m_column;
    QString m_alias; // the table's name in the statement: tells two uses of one table apart
    // The column's type as the user sees it, and how its values are held and compared.
    FieldType m_type = FieldType::ftString;
    ValueKind m_kind = ValueKind::Text;
    unsigned m_length = 0; // declared length; bits for BIT
    bool m_binary = false;
    // The column's character set and collation, looked up when a sort first needs them.
    QByteArray m_charset, m_collation;
    bool m_caseInsensitive = true;
    bool m_notNull = false;
    bool m_autoIncrement = false;
    bool m_json = false;
    bool m_enum = false;
    bool m_set = false;
    qint64 m_displayWidth = 0;
};

// A statement and the result it opened, every row fetched on open. Rows are
// held in one compact store; sorting and editing work on it in memory, and
// saves go to the server at once.
class Query : public QObject
{
    Q_OBJECT
public:
    explicit Query(Connection *connection, QObject *parent = nullptr);
    ~Query() override;

    Connection *connection() const { return m_connection; }

    QString SQL() const { return m_sql; }
    // Closes the open result and forgets its fields.
    void SetSQL(const QString &sql);
    // The statement that reads these columns of a table of the default database.
    // Built here, it may leave the large-object columns out of the rows when a key
    // names each row: their values are then read a record at a time, when the
    // record becomes current, and kept for the records shown last.
    void SetTableColumns(const QString &table, const QStringList &columns);
    // The statement the next Execute opens, the result shown staying until then
    // (so that the grid is told once): a statement of the user's, or these columns of a table.
    void PrepareStatement(const QString &sql);
    void PrepareTableColumns(const QString &table, const QStringList &columns);
    // Opens these columns of a table of the default database, or with none its
    // ordinary columns (all but the large objects) as the server has them now,
    // read anew on every open and Refresh. The result shown stays until the new
    // one replaces it, so the grid is told once.
    void OpenTable(const QString &table, const QStringList &columns = {});
    // Whether the statement is one SetTableColumns or OpenTable built (not one the user typed).
    bool IsTableStatement() const { return m_own.has_value(); }
    // Values for the "?" placeholders of SQL, sent as string literals; null QString is NULL.
    QStringList Params;

    // Closes any open result, then opens the statement's result, or just runs
    // it when it returns no rows.
    void Execute();
    void Open() { Execute(); }
    void Close();
    bool Active() const { return m_active; }
    // Counts the results opened: another number, another result (its fields may differ).
    quint64 Generation() const { return m_generation; }
    // Whether Refresh can read the statement again: also after an open that failed or was cancelled.
    bool CanRefresh() const;
    // Rows changed by the last statement that returned no result.
    qint64 RowsAffected() const { return m_rowsAffected; }

    int FieldCount() const { return int(m_fields.size()); }
    // Each field's title: its name, or where two fields share a name (a join),
    // the name after its table's (film.id, actor.id).
    QStringList FieldTitles() const;
    Field *Fields(int index) const { return m_fields.at(size_t(index)).get(); }
    // Exact match with case; raises "Field %s not found".
    Field *FieldByName(const QString &name) const;
    Field *FindField(const QString &name) const;
    QStringList GetFieldNames() const;

    // --- A table too big to hold, opened as a window onto the server ---
    // A table of the tool's own statement with a key that names each row (primary,
    // or unique over NOT NULL columns) opens as a window when the server expects it
    // to hold more rows than this, or more bytes than a quarter of the free memory:
    // the first page at once, the rest read as it is looked at. Tests lower it.
    static constexpr qint64 kWindowRows = 1'000'000;
    static inline qint64 WindowRows = kWindowRows;
    bool Windowed() const { return m_rows.windowed(); }
    // Whether opening the table (with the columns prepared for it, if any) would take the window.
    bool TableOpensAsWindow(const QString &table);
    // Whether RecordCount is exact; through a window it is the server's estimate
    // until the walk over the table's keys has counted the records.
    bool CountKnown() const { return !Windowed() || m_rows.window().counted(); }
    // Records the walk has gone through so far (for the status while counting).
    qint64 RecordsCounted() const;
    // Stops counting; the count stays an estimate, and reaching past the
    // records mapped so far takes the walk up again.
    void StopCounting();
    bool Counting() const { return m_walk != nullptr; }
    // Whether a record's values are at hand (always, for a result held whole).
    bool RecordLoaded(int recNo) const;
    // Asks for records to be read soon, when no work runs: the grid asks for
    // those it is about to paint, and is told by RowsRead.
    void WantRecords(int firstRecNo, int lastRecNo) const;
    // Reads the records now, as work.
    void LoadRecords(int firstRecNo, int lastRecNo);
    // Bytes the window's map and held rows take, for the benchmark's bound.
    std::size_t WindowHeldBytes() const;

    // Position in the current order: 1-based, 0 when there is no record.
    int RecNo() const { return m_active && !m_rows.empty() ? m_cursor.pos() + 1 : 0; }
    void SetRecNo(int recNo);
    int RecordCount() const { return int(m_rows.size()); }
    bool IsEmpty() const { return m_rows.empty(); }
    bool Bof() const { return m_cursor.bof(); }
    bool Eof() const { return m_cursor.eof(); }
    void First();
    void Prior();
    void Next();
    void Last();
    int MoveBy(int distance);

    DatasetState State() const { return m_buffer.state(); }
    // Editing a record or inserting one: values come from the edit buffer.
    bool isEditing() const { return m_buffer.editing(); }
    bool Modified() const { return m_buffer.modified(); }
    // Whether rows of this result can be written back to one base table.
    bool CanModify() const;
    // Kept for the column dialog, which sets it; a save writes only the columns the
    // user changed whatever it says: writing the others back would revert what
    // another session changed in them, and ON UPDATE columns are the server's.
    bool UpdateAllFields = false;
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    // Deletes the current record's row from one of its tables: `source` indexes
    // RecordSources(); -1 is the first table of the result.
    void Delete(int source = -1);
    // The tables the current record's fields come from and can be deleted from,
    // each with the row's name in it (its key values), for asking the user.
    struct RecordSource
    {
        QString table; // `database`.`table`
        QString row;   // "`id` = 5", or "holding the values shown" without a key
    };
    std::vector<RecordSource> RecordSources();
    // How messages name the current record: "Record 2 (`id` = 5)", "Record 2"
    // when its table has no key; empty without a record.
    QString CurrentRecordName();
    // Whether the record being edited or inserted holds changes not saved yet
    // (an editor's pending text counts).
    bool PendingChanges();
    // Reopens the statement, then returns to the remembered record or the first.
    void Refresh();
    // Reads the current record again from the server.
    void RefreshRecord();

    // Sort keys: names separated by ";" or ","; options ASC, DESC, CIS after a name;
    // a name may be backtick-quoted. Empty restores the server's order.
    QString IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const QString &keys);
    // Sorts ascending by one field, named by its position (names may repeat in a result).
    void SortByField(int field);

    // Shows only the records where `text` occurs in a field's value as the grid
    // shows it, compared as the field's collation compares characters (accents
    // and case as the server treats them): in `field`, or with -1 in any of
    // FilterFields. Empty shows every record. Sorting, moving, editing and
    // deleting then work on the records shown; a saved new record stays shown.
    void SetFilter(const QString &text, int field = -1);
    // Gets ready to filter: every value is folded once (a moment for a million
    // rows), so that the keys typed next answer at once.
    void PrepareFilter();
    const QString &FilterText() const { return m_filterText; }
    // Bytes the filter's prepared values hold (0 before the first Find), for the benchmark's bound.
    std::size_t FilterHeldBytes() const;
    int FilterField() const { return m_filterField; }
    bool Filtered() const { return m_rows.filtered(); }
    // The fields a filter looks into: all but binary large objects.
    std::vector<int> FilterFields() const;
    // Records of the result, the filter aside.
    // Through a window: the records Find keeps, their total being the server's to count.
    int TotalCount() const
    {
        return Windowed() ? RecordCount() : int(m_rows.all().size()) + (m_buffer.inserting() ? 1 : 0);
    }

    // The names an ENUM or SET field's column allows, in its declared order, read
    // from the server the first time they are asked for and kept while the result
    // is open. Empty for other fields, for expressions and for a column the server
    // does not describe. Raises when the session is lost or the user cancels.
    const QStringList &AllowedValues(int field);
    // Whether AllowedValues answers without asking the server.
    bool AllowedValuesKnown(int field) const;

    // Reading values of any record without moving (1-based record number).
    bool CellIsNull(int recNo, int field) const;
    QString CellText(int recNo, int field) const;
    QByteArrayView CellBytes(int recNo, int field) const;

    // A stream over the value of a field of the current record: read, or
    // write (starts empty and replaces the whole value when closed).
    // ReadFromServer, for copying the value out: a value that the result reads a
    // record at a time is read from the server again, not taken from what is held.
    enum class StreamMode { Read, Write, ReadFromServer };
    std::unique_ptr<QIODevice> CreateBlobStream(Field *field, StreamMode mode);

    // A value of a row named by its table's key, apart from the current record and
    // the result: a file opened from it is stored back to that row whatever record
    // is current by then, even after the result was read again.
    struct ValueAddress
    {
        QString table;     // `db`.`table`
        QString column;    // the column's name in the table
        QString field;     // the field's name in the result
        QString record;    // "`id` = 3", as messages name the row; its number without a key
        QString refusal;   // why the value cannot be stored back, when it cannot
        bool binary = false;
        bool wasNull = false;
        QByteArray digest; // SHA-256 of the value as read
        std::shared_ptr<const struct RowKey> key;
    };
    // The address of the field's value in the current record, read as `digest` (its
    // SHA-256; `isNull` for NULL). A row its table's key does not name gets a refusal.
    ValueAddress AddressOf(const Field *field, const QByteArray &digest, bool isNull);
    enum class StoreOutcome { Stored, ChangedOnServer, RowGone };
    // Writes `bytes` as the value at the address, in a strict SQL mode, and only while
    // the server still holds the value the address was read with, unless `overwrite`.
    // A stored value shows in the result when its row is one of the result's records.
    StoreOutcome StoreValue(const ValueAddress &address, const QByteArray &bytes, bool overwrite);

    // A save found that another session changed the columns it writes since the
    // record was read. Without a handler the record stays in edit and the save fails.
    struct WriteConflict
    {
        QString message;      // which record and column, their value and the user's
        QStringList columns;  // the columns changed on both sides
    };
    enum class ConflictChoice { Overwrite, TakeTheirs, KeepEditing };
    std::function<ConflictChoice(Query &, const WriteConflict &)> OnWriteConflict;

    std::function<void(Query &, const DatabaseError &, DataAction &)> OnPostError;
    std::function<void(Query &, const DatabaseError &, DataAction &)> OnEditError;
    std::function<void(Query &, const DatabaseError &, DataAction &)> OnDeleteError;

    // --- A column as a folder of files: one value per record, named by its row's key ---
    // The records such work covers: those shown, in their order.
    // Each record's values in the key columns of the table the field's column
    // belongs to, as read. Raises, saying why, when the field is no column of a
    // table or that table has no primary or unique key among the result's fields.
    std::vector<std::vector<QByteArray>> RecordKeys(int field);
    // The names of those key columns.
    QStringList KeyColumnNames(int field);
    // The field's value in a record (1-based) as the server holds it now, read
    // for that record alone. nullptr for NULL; `found` tells whether the row was
    // still there (false: nullptr too).
    std::unique_ptr<QIODevice> ServerValue(int recNo, int field, bool &found);
    // The engine of the field's table when it cannot take a write back (MyISAM,
    // Aria, ...); empty when it can or when the server does not tell (a view).
    QString EngineWithoutRollback(int field);
    // Stores `value(k)`, asked for when its turn comes, into the field of record
    // recNos[k], all in one transaction in a strict SQL mode: a value the column
    // cannot hold is refused, not cut, and then, as on any failure or a cancel,
    // nothing is stored (where the engine can take writes back). The records are
    // read again afterwards. `failedAt` tells which value a failure came with.
    void WriteColumnValues(int field, const std::vector<int> &recNos,
                           const std::function<QByteArray(size_t k)> &value, size_t *failedAt = nullptr);

Q_SIGNALS:
    void AfterOpen();
    void AfterClose();
    void AfterScroll();
    void AfterRefresh(); // after Refresh has read the result again and gone back to its record
    // For bound widgets: values of the current record, the records and their order, the state.
    void RecordChanged();
    void LayoutChanged();
    void StateChanged();
    // A save is about to be written: bound controls put what they hold into the record.
    void UpdateRecord();
    // The large values of a record could not be read (the row has gone from the
    // server, or the server refused): they read as empty. Told once per record.
    void LargeValuesUnavailable(const QString &message);
    // A save was stored, but the server changed what it stored (its warnings) and the
    // table's engine could not undo it.
    void WriteChangedByServer(const QString &message);
    // Through a window: records came from the server (1-based, inclusive), and
    // the number of records changed (the count arrived, or others changed rows).
    void RowsRead(int firstRecNo, int lastRecNo);
    void CountChanged();

private:
    friend class Field;
    friend class RecordWriter;
    friend class Connection;
    friend class BlobWriteDevice;

    // Value access for the current record, edit buffer first.
    bool valueIsNull(int field) const;
    QByteArrayView valueBytes(int field) const;
    std::optional<QByteArray> valueShared(int field) const; // large values shared, small ones copied
    void setValue(int field, std::optional<QByteArray> value);
    void closeResult(bool notify);
    void readFields(ResultRows &rows);
    // Reads the rows; `deferred` fields are not in them (their fields were read by the probe).
    void fetchResult(ResultRows &rows, const std::vector<int> &deferred);
    // For the tool's own statement: reads the fields, and when the large columns
    // can be left out, returns them and the statement without them.
    std::vector<int> planDeferred(QByteArray &statement);
    bool isDeferred(int field) const { return !m_slotOf.empty() && m_slotOf[size_t(field)] >= 0; }
    // The row's large values, read from the server unless held. A lost connection
    // raises when `raise`; any other failure reads as empty and is told once.
    const LargeValues &largeValues(RowId row, bool raise);
    // The value of a field read when shown; NULL when it could not be read.
    const std::optional<QByteArray> &largeValue(RowId row, int field) const;
    QString missingRowMessage(const WriteTarget &t, RowId row) const;
    std::optional<QByteArray> rowValue(RowId row, int field) const; // stored or read when shown
    // After the current record changed under a finished operation: its large values are read now, not raised.
    void readCurrentLargeValues();
    // Gives the row new values. Those of fields read when shown go to the cache
    // when `large` (the values hold them), else the cache keeps what it has.
    void storeRow(RowId row, const std::vector<std::optional<QByteArray>> &values, bool large);
    std::unique_ptr<QIODevice> serverValueStream(RowId row, int field);
    // A value read alone from the row the target's key names, and how many rows that key found.
    struct ServerRead
    {
        std::unique_ptr<QIODevice> device; // when one row was found
        qsizetype rows = 0;
        bool null = false;
    };
    ServerRead serverValue(const WriteTarget &t, RowId row, int field);
    // The table of a field whose rows a key names; raises, saying why, for any other field.
    WriteTarget &keyedTarget(const Field &field);
    QByteArray boundStatement(Session &s) const;
    void moveTo(int pos);
    void ensureBrowseForMove();
    void failRecordOp(const DatabaseError &error,
                      const std::function<void(Query &, const DatabaseError &, DataAction &)> &handler);
    WriteTarget &writeTarget(const Field &field);
    WriteTarget *primaryTarget(); // the table of the result's first column that has one
    WriteTarget &targetOfChanges(UpdateKind kind);
    // The fields' naming conditions joined by AND ("1" without fields), with the
    // row's values as read or, `asSent`, those of the edit buffer.
    QByteArray rowCondition(const std::vector<int> &fields, RowId row, bool asSent, bool exactText,
                            const std::function<QByteArray(const SqlParam &)> &sink) const;
    // Writes through the record writer, the part that owns saves, inserts and deletes.
    void writeBack(UpdateKind kind, WriteTarget *deleteFrom = nullptr);
    RecordToWrite recordToWrite(const WriteTarget &t, UpdateKind kind, RowId row) const;
    // The statement that reads `select` of a row of the table by its key (by every
    // value read, without one): two rows at most, to tell a row gone from one doubled.
    QByteArray rowSelect(Session &s, const WriteTarget &t, RowId row, const QByteArray &select,
                         bool exactText = false) const;
    std::vector<WriteTarget *> recordTargets(); // those RecordSources names, in its order
    // "Record 2 (`id` = 5)": how messages name the current record.
    QString recordName(const WriteTarget &t, RowId row) const;
    QString keyText(const WriteTarget &t, RowId row) const; // "`id` = 5"
    void failLostWrite(const LostWriteError &error,
                       const std::function<void(Query &, const DatabaseError &, DataAction &)> &handler);
    // Reads the addressed row again when the result holds it.
    void showRowOf(const ValueAddress &address);
    void rereadRow(RowId row, bool raiseWhenMissing);
    void rereadRow(const WriteTarget &t, RowId row, bool raiseWhenMissing);
    void sortRows(Session *s, const std::vector<SortKeySpec> &keys, std::vector<RowId> &rows);
    // Whether a text field's character set and collation are known (asked once); false for other fields.
    bool textCollation(Session *s, Field &f);
    // Sort keys of a text field in its collation's order; false when the server cannot tell them.
    bool collationKeys(Session *s, const SortKeySpec &spec, const std::vector<RowId> &rows, TextKeys &keys);
    void applySort(const std::vector<SortKeySpec> &keys, const QString &text);
    // The folded values the filter searches, made when first needed and kept in
    // step with saves; forgotten with the result.
    void updateFilterIndex(Session *s);
    // Runs CPU work with the session (on its thread, in a step), or without one when not connected.
    void withSession(const std::function<void(Session *)> &work);
    // Marks the rows whose large text, read a record at a time, holds `text`, as the server finds them.
    void matchOnServer(const QString &text, int field, std::vector<bool> &keep);
    void forgetFilter();

    // --- The window onto a big table ---
    // The plan of a window when the table qualifies for one; the estimate with it.
    std::optional<TableWindow::Plan> windowPlan(const QByteArray &statement, const std::vector<int> &deferred,
                                                qint64 &estimate);
    // Appends a result's rows to a store; `deferred` fields are not in them.
    void storeRows(RowStore &store, ResultRows &rows, const std::vector<int> &deferred) const;
    std::vector<RowId> appendRows(RowStore &store, ResultRows &rows, const std::vector<int> &deferred);
    // Copies rows read apart into the dataset's store, on the window's thread.
    std::vector<RowId> adopt(const RowStore &incoming, const std::vector<RowId> &rows);
    void readFirstPage(Session &s, TableWindow::Plan plan, qint64 estimate, const std::vector<int> &deferred);
    // Opens the window anew in another order or with another filter, as work named `what`.
    void reopenWindow(TableWindow::Plan plan, const QString &what);
    void startWalk();
    void pollWalk();
    // Reads the position's page when it is not held, waiting for the walk to map it
    // first; returns the position, kept within the records.
    int ensureLoaded(int pos);
    void readPages(const std::vector<int> &pages);
    void loadWanted();
    void compactStore();
    void windowSort(const std::vector<SortKeySpec> &keys, const QString &text);
    void windowFilter(const QString &text, int field);
    void refuseWindow() const; // for work over every record at once
    void reachCurrent(); // reads the current record's page when it is not held

    QPointer<Connection> m_connection; // the window may destroy the connection first
    QString m_sql;
    bool m_active = false;
    quint64 m_generation = 0;
    bool m_reopenable = false; // the last open of a read statement failed or was cancelled
    qint64 m_rowsAffected = 0;
    std::vector<std::unique_ptr<Field>> m_fields;
    RowStore m_store;
    RecordList m_rows; // the records shown, in their order
    std::unique_ptr<FilterIndex> m_filterIndex;
    QString m_filterText;
    int m_filterField = -1;
    RecordCursor m_cursor;  // the current record
    EditBuffer m_buffer;    // the record being edited or inserted, and the state
    QString m_indexFieldNames;
    std::vector<std::unique_ptr<WriteTarget>> m_targets; // one per base table, read when a write needs it

    // The tool's own statement: a table and its columns.
    struct OwnStatement
    {
        QString table;
        QStringList columns;
    };
    std::optional<OwnStatement> m_own;
    std::map<int, QStringList> m_allowed; // by field: the names read for ENUM and SET fields
    std::vector<int> m_deferred; // fields whose values are read when a record shows them
    std::vector<int> m_slotOf;   // field -> its place in m_deferred, or -1
    LargeValueCache m_recent;
    std::unordered_set<RowId> m_unavailable; // rows whose large values could not be read
    LargeValues m_none;                       // what they read as: all NULL
    std::unique_ptr<KeyWalk> m_walk;          // mapping and counting a window's records
    QTimer m_walkTimer;                       // takes in what the walk found
    qint64 m_walkBase = 0;                    // records before the walk's first row
    int m_walkFirstAt = 0;                    // the walk's row of its first anchor
    QString m_walkFailure;
    mutable std::pair<int, int> m_wanted{-1, -1}; // positions the grid asked for
    mutable bool m_loadPosted = false;
    std::vector<int> m_failedPages; // not read again on their own until the user moves
};

// The column list of one table.
class Table : public QObject
{
    Q_OBJECT
public:
    explicit Table(Connection *connection, QObject *parent = nullptr)
        : QObject(parent), m_connection(connection) {}

    Connection *connection() const { return m_connection; }
    QString TableName() const { return m_tableName; }
    // Forgets the column definitions.
    void SetTableName(const QString &name);
    // All columns of the table in table order, read from the server when not known.
    QStringList GetFieldNames();

private:
    Connection *m_connection;
    QString m_tableName;
    std::optional<QStringList> m_columns;
};

// Tells bound widgets of the dataset's record, data and state changes.
class DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(Query *dataSet, QObject *parent = nullptr);

    Query *DataSet() const { return m_dataSet; }

Q_SIGNALS:
    void DataChanged();   // values of the current record
    void LayoutChanged(); // the result, its records or their order
    void RecordMoved();   // another record became current
    void StateChanged();  // browse, edit, insert, inactive
    void UpdateData();    // a save is about to be written: put the control's value into the record

private:
    Query *m_dataSet;
};

} // namespace dac
