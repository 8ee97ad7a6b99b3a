// The data layer's parts, checked without a server. The statements that write
// a record back: only the
// columns the user changed go out, each once; an update names its row by the
// key and by what the written columns held when read (a large value by its
// digest), so another session's change is found instead of overwritten; a row
// without a key is named by every column, exactly, and bound to one row; after
// a lost reply the counts compare the values as read and as sent. And the
// edit buffer's transitions, the cursor, and the filter's folded values. And
// the row store holding rows as the client library hands them over.
#include "dac/EditBuffer.h"
#include "dac/Query.h"
#include "dac/RecordCursor.h"
#include "dac/RowStore.h"
#include "dac/TableWindow.h"
#include "dac/TextMatch.h"
#include "dac/WriteStatement.h"

#include <QCryptographicHash>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

using namespace dac;
using Values = std::vector<std::optional<QByteArray>>;

namespace {

// `t`: id INT key, name VARCHAR, nick (a second field of the name column, as a
// join or a repeated column gives), note TEXT held large, photo BLOB held large.
struct Fixture
{
    std::vector<std::unique_ptr<Field>> fields;
    WriteTarget target;
    Values read{QByteArray("7"), QByteArray("Zoë"), QByteArray("Zoë"), QByteArray("long note"), std::nullopt};

    explicit Fixture(WriteTarget::KeyKind key = WriteTarget::KeyKind::Primary)
    {
        auto add = [&](const char *name, const char *column, ValueKind kind, FieldType type, bool binary = false) {
            Field::Description d;
            d.name = QString::fromLatin1(name);
            d.database = QStringLiteral("db");
            d.table = QStringLiteral("t");
            d.column = QString::fromLatin1(column);
            d.kind = kind;
            d.type = type;
            d.binary = binary;
            fields.push_back(Field::Describe(d, int(fields.size())));
        };
        add("id", "id", ValueKind::Signed, FieldType::ftInteger);
        add("name", "name", ValueKind::Text, FieldType::ftString);
        add("nick", "Name", ValueKind::Text, FieldType::ftString);
        add("note", "note", ValueKind::Text, FieldType::ftMemo);
        add("photo", "photo", ValueKind::Bytes, FieldType::ftBlob, true);
        target.database = QStringLiteral("db");
        target.table = QStringLiteral("t");
        target.keyKind = key;
        target.tableFields = {0, 1, 2, 3, 4};
        target.keyFields = key == WriteTarget::KeyKind::AllColumns ? std::vector<int>{0, 1, 2, 3, 4}
                                                                   : std::vector<int>{0};
    }

    RecordToWrite record(UpdateKind kind, const EditBuffer &edit) const
    {
        return {target, kind, [this](int f) -> const Field & { return *fields[size_t(f)]; },
                [this](int f) { return read[size_t(f)]; },
                [this](int f) -> std::optional<QByteArray> {
                    if (f != 3 && f != 4)
                        return std::nullopt;
                    return QCryptographicHash::hash(read[size_t(f)].value_or(QByteArray()),
                                                    QCryptographicHash::Sha256);
                },
                edit};
    }
};

QList<QByteArray> paramValues(const StatementParams &params)
{
    QList<QByteArray> out;
    for (const SqlParam &p : params)
        out << (p.value ? *p.value : QByteArray("NULL"));
    return out;
}

QByteArray sha(const char *text)
{
    return QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statements_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("keyless");
        QTest::addColumn<QList<int>>("changedFields");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QList<QByteArray>>("params");

        const int modify = int(UpdateKind::ukModify), insert = int(UpdateKind::ukInsert),
                  remove = int(UpdateKind::ukDelete);
        QTest::newRow("update writes only the changed column, guarded by its old value")
            << modify << false << QList<int>{1}
            << QByteArray("UPDATE `db`.`t` SET `name` = ? WHERE `id` <=> ? AND CAST(CONVERT(`name` USING utf8mb4) "
                          "AS BINARY) <=> ?")
            << QList<QByteArray>{"Ana", "7", "Zoë"};
        QTest::newRow("a column shown twice is written once, from its first field")
            << modify << false << QList<int>{1, 2}
            << QByteArray("UPDATE `db`.`t` SET `name` = ? WHERE `id` <=> ? AND CAST(CONVERT(`name` USING utf8mb4) "
                          "AS BINARY) <=> ?")
            << QList<QByteArray>{"Ana", "7", "Zoë"};
        QTest::newRow("large values are guarded by their digest, NULL by NULL")
            << modify << false << QList<int>{3, 4}
            << QByteArray("UPDATE `db`.`t` SET `note` = ?, `photo` = ? WHERE `id` <=> ? AND "
                          "SHA2(CONVERT(`note` USING utf8mb4), 256) <=> ? AND SHA2(`photo`, 256) <=> ?")
            << QList<QByteArray>{"new note", "\x89PNG", "7", sha("long note"), "NULL"};
        QTest::newRow("nothing changed: nothing to send") << modify << false << QList<int>{} << QByteArray()
                                                          << QList<QByteArray>{};
        QTest::newRow("insert sends the columns given") << insert << false << QList<int>{0, 1}
                                                        << QByteArray("INSERT INTO `db`.`t` (`id`, `name`) VALUES (?, ?)")
                                                        << QList<QByteArray>{"8", "Ana"};
        QTest::newRow("delete names the row by its key")
            << remove << false << QList<int>{} << QByteArray("DELETE FROM `db`.`t` WHERE `id` <=> ?")
            << QList<QByteArray>{"7"};
        QTest::newRow("without a key every column names the row, exactly, and one row only")
            << modify << true << QList<int>{1}
            << QByteArray("UPDATE `db`.`t` SET `name` = ? WHERE `id` <=> ? AND CAST(CONVERT(`name` USING utf8mb4) AS "
                          "BINARY) <=> ? AND CAST(CONVERT(`Name` USING utf8mb4) AS BINARY) <=> ? AND "
                          "CAST(CONVERT(`note` USING utf8mb4) AS BINARY) <=> ? AND `photo` <=> ? LIMIT 1")
            << QList<QByteArray>{"Ana", "7", "Zoë", "Zoë", "long note", "NULL"};
        QTest::newRow("delete without a key") << remove << true << QList<int>{}
                                              << QByteArray("DELETE FROM `db`.`t` WHERE `id` <=> ? AND "
                                                            "CAST(CONVERT(`name` USING utf8mb4) AS BINARY) <=> ? AND "
                                                            "CAST(CONVERT(`Name` USING utf8mb4) AS BINARY) <=> ? AND "
                                                            "CAST(CONVERT(`note` USING utf8mb4) AS BINARY) <=> ? AND "
                                                            "`photo` <=> ? LIMIT 1")
                                              << QList<QByteArray>{"7", "Zoë", "Zoë", "long note", "NULL"};
    }

    void statements()
    {
        QFETCH(int, kind);
        QFETCH(bool, keyless);
        QFETCH(QList<int>, changedFields);
        QFETCH(QByteArray, sql);
        QFETCH(QList<QByteArray>, params);
        const Fixture fx(keyless ? WriteTarget::KeyKind::AllColumns : WriteTarget::KeyKind::Primary);
        const std::map<int, QByteArray> typed{{0, "8"}, {1, "Ana"}, {2, "Anita"}, {3, "new note"}, {4, "\x89PNG"}};
        EditBuffer edit;
        if (UpdateKind(kind) == UpdateKind::ukInsert)
            edit.beginInsert(fx.fields.size());
        else
            edit.beginEdit(fx.read);
        for (int f : changedFields)
            edit.set(f, typed.at(f));
        const WriteStatement w = BuildWriteStatement(fx.record(UpdateKind(kind), edit));
        QCOMPARE(w.sql, sql);
        QCOMPARE(paramValues(w.params), params);
        QCOMPARE(w.keyless, keyless);
    }

    // After a lost reply: the row as sent and as read, by key and written values.
    void lostReplyConditions()
    {
        const Fixture fx;
        EditBuffer edit;
        edit.beginEdit(fx.read);
        edit.set(1, QByteArray("Ana"));
        const RecordToWrite record = fx.record(UpdateKind::ukModify, edit);
        StatementParams sent, read, key;
        QCOMPARE(LostReplyCondition(record, {1}, true, true, sent),
                 QByteArray("`id` <=> ? AND CAST(CONVERT(`name` USING utf8mb4) AS BINARY) <=> ?"));
        QCOMPARE(paramValues(sent), (QList<QByteArray>{"7", "Ana"}));
        LostReplyCondition(record, {1}, false, true, read);
        QCOMPARE(paramValues(read), (QList<QByteArray>{"7", "Zoë"}));
        QCOMPARE(LostReplyCondition(record, {1}, false, false, key), QByteArray("`id` <=> ?"));
    }

    void editBufferTransitions()
    {
        EditBuffer b;
        QCOMPARE(b.state(), DatasetState::dsInactive);
        QVERIFY_THROWS_EXCEPTION(DorvaneError, b.set(0, QByteArray("x")));
        b.opened();
        b.beginEdit({QByteArray("a"), QByteArray("b")});
        QVERIFY(b.editing() && !b.modified() && !b.changed(1));
        b.set(1, QByteArray("b")); // the same value typed again is still the user's
        QVERIFY(b.modified() && b.changed(1));
        b.cancel();
        QCOMPARE(b.state(), DatasetState::dsBrowse);
        QVERIFY(!b.modified());
        QVERIFY(b.values().empty());
        // A new edit after Cancel starts with nothing changed.
        b.beginEdit({QByteArray("a"), QByteArray("b")});
        QVERIFY(!b.changed(1));
        b.set(0, QByteArray("z"));
        b.takeTheirs(0, QByteArray("theirs"));
        QVERIFY(!b.changed(0));
        QCOMPARE(*b.value(0), QByteArray("theirs"));
        b.beginInsert(2);
        QVERIFY(b.inserting());
        b.fill(0, QByteArray("41")); // the server's number is not the user's change
        QVERIFY(!b.changed(0) && !b.modified());
        b.set(1, std::nullopt);
        const std::vector<bool> changed = b.saved();
        QCOMPARE(changed, (std::vector<bool>{false, true}));
        QCOMPARE(b.state(), DatasetState::dsBrowse);
    }

    // Values added in row order, replaced, added out of order and for new rows:
    // both searches find exactly the rows whose newest value holds the text.
    void foldedColumnFindsNewestValues()
    {
        TextFolder folder(TextFolder::Rule::IgnoreCase);
        FoldedColumn column(0, &folder);
        std::map<RowId, QByteArray> newest;
        auto add = [&](RowId row, const QByteArray &value) {
            column.add(row, value);
            newest[row] = value;
        };
        // Enough values for several anchors; every third row has none (NULL).
        for (RowId r = 0; r < 100; ++r)
            if (r % 3 != 0)
                add(r, "name " + QByteArray::number(r) + (r % 7 == 0 ? " Élan" : ""));
        add(14, "plain");        // replaced: held "élan" before
        add(50, "now ÉLAN too"); // replaced from a value without it
        add(3, "élan from NULL");
        add(120, "new élan");     // a row added later
        add(110, "no");           // after it, out of order
        add(120, "changed again");
        std::string needle;
        folder.fold(QByteArrayView("élan"), needle);
        std::vector<RowId> expected;
        for (const auto &[row, value] : newest)
            if (QString::fromUtf8(value).contains(QStringLiteral("élan"), Qt::CaseInsensitive))
                expected.push_back(row);
        QVERIFY(expected.size() > 5);
        auto kept = [](const std::vector<bool> &keep) {
            std::vector<RowId> rows;
            for (RowId r = 0; r < keep.size(); ++r)
                if (keep[r])
                    rows.push_back(r);
            return rows;
        };
        std::vector<bool> all(130, false);
        column.match(needle, all);
        QCOMPARE(kept(all), expected);
        std::vector<RowId> candidates;
        for (RowId r = 0; r < 130; ++r)
            candidates.push_back(r);
        std::vector<bool> some(130, false);
        column.match(needle, candidates, some);
        QCOMPARE(kept(some), expected);
        std::vector<bool> every(130, false);
        column.match(std::string(), every);
        QCOMPARE(int(std::count(every.begin(), every.end(), true)), int(newest.size()));
    }

    void cursorKeepsItsInvariant()
    {
        RecordCursor c;
        QVERIFY(c.bof() && c.eof() && c.pos() == 0);
        c.restart(5, 3);
        QCOMPARE(c.pos(), 2);
        QVERIFY(c.bof() && !c.eof());
        QCOMPARE(c.aim(-1, 3), 0);
        QVERIFY(c.bof() && !c.eof());
        QCOMPARE(c.aim(9, 3), 2);
        QVERIFY(c.eof());
        c.moved(2);
        c.keepNear(1); // two records went
        QCOMPARE(c.pos(), 0);
        QVERIFY(!c.bof() && !c.eof());
        c.keepNear(0);
        QVERIFY(c.pos() == 0 && c.bof() && c.eof());
    }

    // A window's positions follow what its pages hold: pages read short (rows
    // deleted meanwhile) or emptied move the pages after them, the count
    // follows, and the last page holds what the walk counted after the full ones.
    void windowPositionsFollowPages()
    {
        using dac::RowId;
        dac::TableWindow w;
        dac::TableWindow::Plan plan;
        plan.order.push_back({"`id`", false, false, false});
        const int stride = dac::TableWindow::kMinStride;
        w.start(plan, stride, 10 * stride, stride);
        std::vector<RowId> first(static_cast<size_t>(stride));
        for (int i = 0; i < stride; ++i)
            first[size_t(i)] = RowId(i);
        w.firstPage(first);
        QVERIFY(!w.counted());
        QCOMPARE(w.count(), 10 * stride); // the estimate, until counted
        QCOMPARE(w.pageOf(stride), -1);   // not mapped yet
        w.anchorsArrived({{QByteArray("256")}, {QByteArray("512")}, {QByteArray("768")}});
        QCOMPARE(w.pages(), 4);
        QCOMPARE(w.pageOf(2 * stride + 5), 2);
        w.walkEnded(3 * stride + 10);
        QVERIFY(w.counted());
        QCOMPARE(w.count(), 3 * stride + 10);
        // Page 1 comes back with 6 rows; page 2 with none.
        w.pageRead(1, {RowId(1000), RowId(1001), RowId(1002), RowId(1003), RowId(1004), RowId(1005)}, 0);
        w.pageRead(2, {}, 0);
        QCOMPARE(w.count(), stride + 6 + 0 + 10);
        QCOMPARE(w.pageOf(stride + 5), 1);
        QCOMPARE(w[stride + 5], RowId(1005));
        QCOMPARE(w.pageOf(stride + 6), 3); // past the empty page
        QVERIFY(!w.loadedAt(stride + 6));
        QCOMPARE(w.pageOf(w.count()), -1);
        // A new record shown inside page 1, then deleted.
        w.showNew(stride + 2, RowId(2000));
        QCOMPARE(w[stride + 2], RowId(2000));
        QCOMPARE(w[stride + 3], RowId(1002));
        QCOMPARE(w.start(3), stride + 7);
        w.remove(stride + 2);
        QCOMPARE(w[stride + 2], RowId(1002));
        QCOMPARE(w.count(), stride + 16);
        // Only so many pages stay held; the one asked to stay does.
        dac::TableWindow many;
        many.start(plan, stride, 0, stride);
        many.firstPage(first);
        std::vector<dac::TableWindow::Tuple> anchors;
        for (int p = 1; p < 40; ++p)
            anchors.push_back({QByteArray::number(p * stride)});
        many.anchorsArrived(anchors);
        for (int p = 1; p < 40; ++p)
            many.pageRead(p, {RowId(p)}, 0);
        int held = 0;
        for (int p = 0; p < many.pages(); ++p)
            held += many.loaded(p) ? 1 : 0;
        QCOMPARE(held, dac::TableWindow::kResident);
        QVERIFY(many.loaded(0));
        QVERIFY(many.loaded(39));
    }

    // The keyset bounds of a page: NULLs first going up and last going down, the key deciding ties.
    void windowPageBounds_data()
    {
        QTest::addColumn<bool>("descending");
        QTest::addColumn<bool>("nullAnchor");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("up, value") << false << false
                                   << QByteArray("SELECT a FROM t WHERE (`c` > 'v' OR (`c` = 'v' AND `id` >= '7')) "
                                                 "AND (`c` IS NULL OR `c` < 'w' OR (`c` = 'w' AND `id` < '9')) "
                                                 "ORDER BY `c`, `id` LIMIT 1024");
        QTest::newRow("up, NULL") << false << true
                                  << QByteArray("SELECT a FROM t WHERE (`c` IS NOT NULL OR (`c` IS NULL AND `id` >= '7')) "
                                                "AND (`c` IS NULL OR `c` < 'w' OR (`c` = 'w' AND `id` < '9')) "
                                                "ORDER BY `c`, `id` LIMIT 1024");
        QTest::newRow("down, value") << true << false
                                     << QByteArray("SELECT a FROM t WHERE (`c` IS NULL OR `c` < 'v' OR (`c` = 'v' AND `id` >= '7')) "
                                                   "AND (`c` > 'w' OR (`c` = 'w' AND `id` < '9')) "
                                                   "ORDER BY `c` DESC, `id` LIMIT 1024");
        QTest::newRow("down, NULL") << true << true
                                    << QByteArray("SELECT a FROM t WHERE (`c` IS NULL AND `id` >= '7') "
                                                  "AND (`c` > 'w' OR (`c` = 'w' AND `id` < '9')) "
                                                  "ORDER BY `c` DESC, `id` LIMIT 1024");
    }
    void windowPageBounds()
    {
        QFETCH(bool, descending);
        QFETCH(bool, nullAnchor);
        QFETCH(QByteArray, expected);
        dac::TableWindow w;
        dac::TableWindow::Plan plan;
        plan.columns = "a";
        plan.from = " FROM t";
        plan.order = {{"`c`", descending, true, false}, {"`id`", false, false, false}};
        w.start(plan, dac::TableWindow::kMinStride, 0, dac::TableWindow::kMinStride);
        w.firstPage(std::vector<dac::RowId>(dac::TableWindow::kMinStride));
        w.anchorsArrived({{nullAnchor ? std::nullopt : std::optional(QByteArray("v")), QByteArray("7")},
                          {QByteArray("w"), QByteArray("9")}});
        const auto literal = [](const QByteArray &v) { return "'" + v + "'"; };
        QCOMPARE(w.pageStatement(1, literal), expected);
    }

    void rowStoreKeepsFetchedRows_data()
    {
        // The shapes of the rows, taken in turn: each number a value's length, -1 NULL.
        QTest::addColumn<QList<QList<int>>>("shapes");
        QTest::addColumn<int>("rows");
        const int large = int(RowStore::kLargeValue);
        QList<int> everyWidth;
        for (int n = 0; n <= 40; ++n)
            everyWidth << n;
        QTest::newRow("every short width, over several blocks") << QList<QList<int>>{everyWidth} << 6000;
        QTest::newRow("NULL beside empty") << QList<QList<int>>{{-1, 0, -1, 3}, {0, -1, 0, -1}} << 4;
        QTest::newRow("at the large size and one above") << QList<QList<int>>{{large, large + 1, -1, 5}} << 3;
        QTest::newRow("rows of their own block between small ones")
                << QList<QList<int>>{{60000, 60000, 60000, 60000, 60000}, {10, -1, 20, 0, 7}} << 40;
    }

    void rowStoreKeepsFetchedRows()
    {
        QFETCH(QList<QList<int>>, shapes);
        QFETCH(int, rows);
        const int columns = int(shapes.first().size());
        auto shapeOf = [&](int r) { return shapes[r % shapes.size()]; };
        // Bytes that differ by row, column and place, so a value cut short,
        // shifted or taken from a neighbour shows.
        auto bytesOf = [](int r, int c, int length) {
            QByteArray bytes(length, Qt::Uninitialized);
            for (int i = 0; i < length; ++i)
                bytes[i] = char('!' + (r * 7 + c * 13 + i) % 90);
            return bytes;
        };
        RowStore store;
        for (int pass = 0; pass < 2; ++pass) { // a reset store starts over
            store.reset(columns);
            for (int r = 0; r < rows; ++r) {
                // The row's buffers go once appended, as the client library's do.
                std::vector<QByteArray> bytes;
                std::vector<const char *> values;
                std::vector<unsigned long> lengths;
                for (int c = 0; c < columns; ++c) {
                    const int length = shapeOf(r)[c];
                    bytes.push_back(bytesOf(r, c, std::max(length, 0)));
                    values.push_back(length < 0 ? nullptr : bytes.back().constData());
                    lengths.push_back(length < 0 ? 0 : (unsigned long)length);
                }
                QCOMPARE(store.append(values.data(), lengths.data()), RowId(r));
            }
            QCOMPARE(store.rowCount(), std::size_t(rows));
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    const int length = shapeOf(r)[c];
                    QCOMPARE(store.isNull(RowId(r), c), length < 0);
                    QCOMPARE(store.isLarge(RowId(r), c), length > int(RowStore::kLargeValue));
                    if (store.value(RowId(r), c).toByteArray() != bytesOf(r, c, std::max(length, 0)))
                        QFAIL(qPrintable(QStringLiteral("row %1, column %2 differs").arg(r).arg(c)));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestParts)
#include "tst_parts.moc"
