// The JSON page: the parser keeps what the document says (order, duplicate
// keys, numbers as written, strings decoded) and tells where invalid text
// stops; the page shows the tree, folds it by keys, writes the indented text
// and marks the place of an error in the raw text.
#include "TestSupport.h"

#include "common/JsonTree.h"
#include "common/LargeText.h"
#include "widgets/JsonModel.h"
#include "widgets/JsonView.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTreeView>

#include <functional>

namespace {
// Control characters and the replacement character spelled out, so that a
// decoded value can be compared as visible text.
QString Spelled(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        // Lower-case hexadecimal padded to four digits: a form feed comes out as U+000c in angle
        // brackets. DEL and U+2028 are not below 0x20 and stay as they are.
        if (c.unicode() < 0x20 || c.unicode() == 0xFFFD)
            out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// One line per value, indented by depth: "key: type text" or "key: type (count)",
// walking the tree through its parent/child links and checking them on the way.
QString Outline(const JsonTree &tree)
{
    QString out;
    // A std::function because the lambda has to call itself; it appends to out in document order,
    // a container before its children.
    std::function<void(int, int)> walk = [&](int node, int depth) {
        out += QString(depth * 2, QLatin1Char(' '));
        // Asks for the presence of a key and not for its text: a member named "" still prints ":
        // ", an array element prints no key.
        if (tree.hasKey(node))
            out += Spelled(tree.key(node)) + QStringLiteral(": ");
        out += JsonTree::kindName(tree.kind(node));
        if (tree.isContainer(node))
            out += QStringLiteral(" (%1)").arg(tree.childCount(node));
        else
            out += u' ' + Spelled(tree.text(node));
        out += u'\n';
        for (int row = 0; row < tree.childCount(node); ++row) {
            const int child = tree.child(node, row);
            // A failed comparison returns from this call of walk alone. It is recorded as a
            // failure, and the outline then lacks the rest of this node's children.
            QCOMPARE(tree.parent(child), node);
            QCOMPARE(tree.row(child), row);
            walk(child, depth + 1);
        }
    };
    // Node 0 is the top-level value. An invalid tree holds no nodes, so its outline is empty.
    if (tree.isValid())
        walk(0, 0);
    return out;
}

// The rows under `parent` as "key|value|type".
QStringList Rows(const QAbstractItemModel *model, const QModelIndex &parent)
{
    QStringList rows;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(parent); ++column)
            cells << model->index(row, column, parent).data().toString();
        // The columns are key, value and type. The top-level value has no key, so its row begins
        // with '|', as in "|5 members|object".
        rows << cells.join(u'|');
    }
    return rows;
}

// Nested(3) is "[[[]]]": depth is the number of arrays, and the innermost one is empty.
QByteArray Nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

const QByteArray kDocument = R"({"name": "Dorvane", "tags": ["a", "b\tc\r\nd\u0001"], "size": 12345678901234567890,
 "name": null, "nested": {"ok": true, "list": [], "ratio": 0.10000000000000000001}})";
} // namespace

// The slots keep no common state: each one makes the tree or the page it needs. The first ones
// test JsonTree alone; those with a TJsonView find its parts by object name (JsonTree, JsonText,
// JsonError, JsonNote), so renaming a part breaks them.
class TestJsonView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QuietOffscreenWarnings(); }

    void validDocumentsKeepWhatTheySay_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("outline");
        QTest::newRow("nested") << QByteArray(R"({"a":{"b":[1,{"c":null}]},"d":[]})")
                                << QStringLiteral("object (2)\n  a: object (1)\n    b: array (2)\n      number 1\n"
                                                  "      object (1)\n        c: null null\n  d: array (0)\n");
        // Two names but four members: a repeated key neither replaces the earlier value nor moves
        // next to it.
        QTest::newRow("duplicate keys in order") << QByteArray(R"({"b":1,"a":2,"b":3,"b":[]})")
                                                 << QStringLiteral("object (4)\n  b: number 1\n  a: number 2\n  b: number 3\n  b: array (0)\n");
        // The second number fits no 64-bit integer, so the row passes only if the digits are kept
        // as text.
        QTest::newRow("big integers") << QByteArray("[12345678901234567890, -98765432109876543210987654321]")
                                      << QStringLiteral("array (2)\n  number 12345678901234567890\n  number -98765432109876543210987654321\n");
        // Through a double, 1.50 would lose its last zero and 0.10000000000000000001 would become
        // 0.1.
        QTest::newRow("decimals and minus zero") << QByteArray("[0.10000000000000000001,-0,-0.0,1.50]")
                                                 << QStringLiteral("array (4)\n  number 0.10000000000000000001\n  number -0\n"
                                                                   "  number -0.0\n  number 1.50\n");
        // 1E400 is beyond the range of a double and would turn into infinity, and 1e5 and 1E+5
        // would become the same text.
        QTest::newRow("exponents") << QByteArray("[1e5,1E+5,2.5e-10,-0e0,1E400]")
                                   << QStringLiteral("array (5)\n  number 1e5\n  number 1E+5\n  number 2.5e-10\n  number -0e0\n  number 1E400\n");
        QTest::newRow("escapes") << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"a\\u0041\\u00e9\\u20ac\"]")
                                 << QStringLiteral("array (2)\n  string \"\\/<U+0008><U+000c><U+000a><U+000d><U+0009>\n  string aAé€\n");
        QTest::newRow("surrogate pair and NUL") << QByteArray(R"("\ud83d\ude00 \uD834\uDD1E|\u0000|")")
                                                << QStringLiteral("string 😀 𝄞|<U+0000>|\n");
        QTest::newRow("lone surrogates") << QByteArray(R"(["\ud800x", "\udc00", "\ud83d\u0041"])")
                                         << QStringLiteral("array (3)\n  string <U+fffd>x\n  string <U+fffd>\n  string <U+fffd>A\n");
        // The empty key and the empty value leave just ": string " on the line, with a blank at
        // its end.
        QTest::newRow("raw UTF-8 keys and values") << QByteArray("{\"名前\":\"Grüße 😀\",\"\":\"\"}")
                                                   << QStringLiteral("object (2)\n  名前: string Grüße 😀\n  : string \n");
        QTest::newRow("top-level number") << QByteArray(" 42 ") << QStringLiteral("number 42\n");
        QTest::newRow("top-level string") << QByteArray("\"x\"") << QStringLiteral("string x\n");
        QTest::newRow("top-level literals") << QByteArray("true") << QStringLiteral("boolean true\n");
        QTest::newRow("false") << QByteArray("\t\r\nfalse\n") << QStringLiteral("boolean false\n");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("null null\n");
        QTest::newRow("empty object") << QByteArray("{}") << QStringLiteral("object (0)\n");
        QTest::newRow("empty array") << QByteArray("[ ]") << QStringLiteral("array (0)\n");
        QTest::newRow("empty ones nested") << QByteArray("[{},[],[[]],{\"\":{}}]")
                                           << QStringLiteral("array (4)\n  object (0)\n  array (0)\n  array (1)\n    array (0)\n"
                                                             "  object (1)\n    : object (0)\n");
        // JSON's four blanks, which are space, tab, CR and LF, in front of and behind every kind
        // of token.
        QTest::newRow("blanks of every kind") << QByteArray("\r\n\t {\n \"a\" :\r 1 ,\"b\":[ true ,\tfalse ] }\n")
                                              << QStringLiteral("object (2)\n  a: number 1\n  b: array (2)\n    boolean true\n    boolean false\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[1]") << QStringLiteral("array (1)\n  number 1\n");
        // JSON demands an escape only below U+0020, so both characters may stand in a string as
        // they are.
        QTest::newRow("DEL and U+2028 raw") << QByteArray("\"a\x7F\xE2\x80\xA8\"") << QStringLiteral("string a\x7F\u2028\n");
    }

    void validDocumentsKeepWhatTheySay()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, outline);
        JsonTree tree;
        // The error text is the failure message, so a document refused by mistake tells where the
        // parser stopped.
        QVERIFY2(tree.parse(json), qPrintable(tree.errorText()));
        QCOMPARE(tree.errorText(), QString());
        QCOMPARE(Outline(tree), outline);
        // The indented text says the same, so nothing was lost in escaping it again.
        JsonTree again;
        QVERIFY2(again.parse(tree.pretty()), qPrintable(again.errorText() + u'\n' + QString::fromUtf8(tree.pretty())));
        QCOMPARE(Outline(again), outline);
    }

    // Lines and columns count from 1, the offset counts bytes from 0. In the first row the '}'
    // that comes too early is byte 8, hence column 9.
    void invalidDocumentsSayWhatAndWhere_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("offset");
        // Messages used by several rows. Where the input ends at the place of the error, the rows
        // append ", but the text ends" to them.
        const QString noValue = QStringLiteral("Expected a value (object, array, string, number, true, false or null)");
        const QString afterMember = QStringLiteral("Expected ',' or '}' after an object member");
        const QString afterElement = QStringLiteral("Expected ',' or ']' after an array element");
        const QString unterminated = QStringLiteral("Unterminated string: it has no closing quote");
        QTest::newRow("trailing comma in an object") << QByteArray(R"({"a": 1,})") << QStringLiteral("Expected a member name in double quotes after ','") << 1 << 9 << 8;
        QTest::newRow("trailing comma in an array") << QByteArray("[1, 2,]") << QStringLiteral("Expected a value after ','") << 1 << 7 << 6;
        QTest::newRow("missing colon") << QByteArray(R"({"a" 1})") << QStringLiteral("Expected ':' after the member name") << 1 << 6 << 5;
        QTest::newRow("missing comma, line 4") << QByteArray("{\n  \"a\": 1,\n  \"b\": 2\n  \"c\": 3\n}") << afterMember << 4 << 3 << 23;
        QTest::newRow("CR LF and lone CR end lines") << QByteArray("[1,\r\n2,\r3 4]") << afterElement << 3 << 3 << 10;
        // ü takes two bytes and the emoji four, but each is one column: the 1 is at byte 10 and
        // column 7. Counting UTF-16 units would give column 8.
        QTest::newRow("columns count characters") << QByteArray("[\"ü😀\" 1]") << afterElement << 1 << 7 << 10;
        // The mark's three bytes count in the offset but not in the column: the ']' is byte 6 and
        // column 4.
        QTest::newRow("byte-order mark is no column") << QByteArray("\xEF\xBB\xBF[1,]") << QStringLiteral("Expected a value after ','") << 1 << 4 << 6;
        QTest::newRow("single quotes") << QByteArray("{'a':1}") << QStringLiteral("Expected a member name in double quotes or '}'") << 1 << 2 << 1;
        // A string without an end is reported at its opening quote, since the end of the text
        // would not tell which string was left open.
        QTest::newRow("unterminated string") << QByteArray("[1,\n \"abc") << unterminated << 2 << 2 << 5;
        QTest::newRow("unterminated after a backslash") << QByteArray("\"abc\\") << unterminated << 1 << 1 << 0;
        // Errors in an escape point at its backslash, here byte 3, and not at the character after
        // it.
        QTest::newRow("bad escape") << QByteArray(R"(["a\x"])") << QStringLiteral("Invalid escape: '\\' followed by 'x' in a string") << 1 << 4 << 3;
        QTest::newRow("short \\u escape") << QByteArray(R"("\u12G4")") << QStringLiteral("Expected four hexadecimal digits after '\\u'") << 1 << 2 << 1;
        QTest::newRow("tab in a string") << QByteArray("\"a\tb\"") << QStringLiteral("Unescaped control character U+0009 in a string") << 1 << 3 << 2;
        QTest::newRow("line break in a string") << QByteArray("[\"ab\ncd\"]") << QStringLiteral("Unescaped control character U+000A in a string") << 1 << 5 << 4;
        // The length is given because a QByteArray made from the bare literal would stop at the
        // NUL.
        QTest::newRow("NUL in a string") << QByteArray("\"a\0\"", 4) << QStringLiteral("Unescaped control character U+0000 in a string") << 1 << 3 << 2;
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("[\"é\xFF\"]") << QStringLiteral("Invalid UTF-8: byte 0xFF") << 1 << 4 << 4;
        // C0 AF spells '/' in two bytes where one is enough, which UTF-8 forbids. The error names
        // the first byte of the bad sequence.
        QTest::newRow("overlong UTF-8") << QByteArray("\"\xC0\xAF\"") << QStringLiteral("Invalid UTF-8: byte 0xC0") << 1 << 2 << 1;
        // ED A0 80 would be the surrogate U+D800, which UTF-8 may not encode. As an escape the
        // same half is accepted and replaced.
        QTest::newRow("surrogate in UTF-8") << QByteArray("\"\xED\xA0\x80\"") << QStringLiteral("Invalid UTF-8: byte 0xED") << 1 << 2 << 1;
        // The string is unterminated as well, but the cut sequence comes first in the text and is
        // what gets reported.
        QTest::newRow("UTF-8 cut at the end") << QByteArray("\"\xE2\x82") << QStringLiteral("Invalid UTF-8: byte 0xE2") << 1 << 2 << 1;
        QTest::newRow("invalid UTF-8 between values") << QByteArray("[1,\xFF]") << QStringLiteral("Invalid UTF-8: byte 0xFF") << 1 << 4 << 3;
        QTest::newRow("text after the value") << QByteArray("{\"a\":1} x") << QStringLiteral("Unexpected text after the JSON value; only blanks may follow it") << 1 << 9 << 8;
        QTest::newRow("two values") << QByteArray("1\n2") << QStringLiteral("Unexpected text after the JSON value; only blanks may follow it") << 2 << 1 << 2;
        // Reported at the number's first digit, unlike the three rows below, which point to where
        // a digit should have been.
        QTest::newRow("leading zero") << QByteArray("[01]") << QStringLiteral("A number cannot start with 0 followed by more digits") << 1 << 2 << 1;
        QTest::newRow("minus alone") << QByteArray("[-]") << QStringLiteral("Expected a digit after '-'") << 1 << 3 << 2;
        QTest::newRow("point without digits") << QByteArray("1.") << QStringLiteral("Expected a digit after the decimal point, but the text ends") << 1 << 3 << 2;
        QTest::newRow("exponent without digits") << QByteArray("[1e+]") << QStringLiteral("Expected a digit in the exponent") << 1 << 5 << 4;
        QTest::newRow("no value after a colon") << QByteArray("{\"a\":]") << noValue << 1 << 6 << 5;
        QTest::newRow("point first") << QByteArray("[.5]") << noValue << 1 << 2 << 1;
        // The whole word is quoted in the message while the place is its first letter.
        QTest::newRow("NaN") << QByteArray("[NaN]") << QStringLiteral("'NaN' is not a JSON value") << 1 << 2 << 1;
        QTest::newRow("misspelt literal") << QByteArray("{\"a\": tru}") << QStringLiteral("'tru' is not a JSON value") << 1 << 7 << 6;
        QTest::newRow("empty text") << QByteArray() << noValue + QStringLiteral(", but the text ends") << 1 << 1 << 0;
        QTest::newRow("blanks only") << QByteArray(" \n ") << noValue + QStringLiteral(", but the text ends") << 2 << 2 << 3;
        // At the end of the text the place is one past the last byte: six bytes give offset 6 and
        // column 7.
        QTest::newRow("unclosed object") << QByteArray("{\"a\":1") << afterMember + QStringLiteral(", but the text ends") << 1 << 7 << 6;
        QTest::newRow("unclosed array") << QByteArray("[[1]") << afterElement + QStringLiteral(", but the text ends") << 1 << 5 << 4;
        QTest::newRow("wrong closing bracket") << QByteArray("[1}") << afterElement << 1 << 3 << 2;
        // The first bracket beyond the limit is the 1001st, at offset 1000, and parsing stops
        // there.
        QTest::newRow("nested beyond the limit") << Nested(JsonTree::kMaxDepth + 1)
                                                 << QStringLiteral("Objects and arrays nested deeper than 1000 levels") << 1 << 1001 << 1000;
        // Same place as with one level too many, so the length of the rest does not matter. A
        // parser that recursed without a limit would run out of stack here.
        QTest::newRow("far beyond the limit") << QByteArray(2'000'000, '[')
                                              << QStringLiteral("Objects and arrays nested deeper than 1000 levels") << 1 << 1001 << 1000;
        // Each level takes the five bytes of {"a": so the object beyond the limit begins at 1000 *
        // 5 = 5000.
        QTest::newRow("objects beyond the limit") << QByteArray("{\"a\":").repeated(JsonTree::kMaxDepth + 1)
                                                  << QStringLiteral("Objects and arrays nested deeper than 1000 levels") << 1 << 5001 << 5000;
    }

    void invalidDocumentsSayWhatAndWhere()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(int, offset);
        JsonTree tree;
        QVERIFY(!tree.parse(json));
        QVERIFY(!tree.isValid());
        // No part of the tree is left over from before the error.
        QCOMPARE(tree.size(), 0);
        QCOMPARE(tree.error().message, message);
        QCOMPARE(tree.error().line, line);
        QCOMPARE(tree.error().column, column);
        // The data column is an int, and QCOMPARE needs both sides of one type.
        QCOMPARE(tree.error().offset, qsizetype(offset));
        QCOMPARE(tree.errorText(), QStringLiteral("%1 at line %2, column %3").arg(message).arg(line).arg(column));
    }

    // At the limit the tree is whole, and walking or writing it needs no stack.
    void nestingUpToTheLimit()
    {
        JsonTree tree;
        QVERIFY2(tree.parse(Nested(JsonTree::kMaxDepth)), qPrintable(tree.errorText()));
        QCOMPARE(tree.size(), JsonTree::kMaxDepth);
        int depth = 1;
        // Each array holds one child except the innermost, which has none and ends the loop: 999
        // steps, counted from 1.
        for (int node = 0; tree.childCount(node) > 0; node = tree.child(node, 0))
            ++depth;
        QCOMPARE(depth, JsonTree::kMaxDepth);
        const QByteArray text = tree.pretty();
        // The 999 outer arrays take a line to open and a line to close, and the innermost "[]"
        // takes one: 1999 lines with 1998 breaks between them and none at the end.
        QCOMPARE(text.count('\n'), 2 * JsonTree::kMaxDepth - 2);
        // The innermost array stands at level 999, with two blanks for each level.
        QVERIFY(text.contains("\n" + QByteArray(2 * (JsonTree::kMaxDepth - 1), ' ') + "[]\n"));
    }

    void indentedText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("pretty");
        // Empty containers stay on one line, order and repeated keys are kept, and no line break
        // follows the last bracket.
        QTest::newRow("nesting, empty ones, duplicates, numbers as written")
            << QByteArray(R"({"b":[1,{"c":[]}],"a":{},"b":-0.0e+00})")
            << QByteArray("{\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    }\n  ],\n  \"a\": {},\n  \"b\": -0.0e+00\n}");
        QTest::newRow("escapes kept only where needed")
            << QByteArray("[\"\\u00e9\\/\\u0041\\ud83d\\ude00\", \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001F\", \"\\ud800x\", \"é\", {\"k\\u0022\": 1}]")
            << QByteArray("[\n  \"é/A😀\",\n  \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\",\n  \"\\ud800x\",\n  \"é\",\n"
                          "  {\n    \"k\\\"\": 1\n  }\n]");
        QTest::newRow("top-level scalar") << QByteArray(" \r\n12345678901234567890\t") << QByteArray("12345678901234567890");
        // The byte-order mark goes as well as the blanks, so the result starts with the bracket.
        QTest::newRow("layout of the source dropped") << QByteArray("\xEF\xBB\xBF[ 1 ,\r\n\t2 ]") << QByteArray("[\n  1,\n  2\n]");
    }

    void indentedText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, pretty);
        JsonTree tree;
        QVERIFY(tree.parse(json));
        QCOMPARE(tree.pretty(), pretty);
    }

    // A cell shows the beginning of a long value: never half a surrogate pair.
    void decodedTextCutWhole_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        // The limit counts UTF-16 units, two for each emoji. Three units would end in the middle
        // of the second one, so a single emoji comes back and the value counts as cut.
        QTest::newRow("pair at the edge") << QByteArray("\"😀😀😀\"") << 3 << QStringLiteral("😀") << true;
        // Six units are just the whole value: reaching the limit is not a cut when nothing
        // follows.
        QTest::newRow("exactly all") << QByteArray("\"😀😀😀\"") << 6 << QStringLiteral("😀😀😀") << false;
        // A pair written as two escapes is treated like a raw one. With room for one unit nothing
        // fits, and an empty text marked as cut is the right answer.
        QTest::newRow("escaped pair at the edge") << QByteArray(R"("\ud83d\ude00ab")") << 1 << QString() << true;
        // The limit applies to decoded characters: \n counts as one, although it takes two bytes
        // in the source.
        QTest::newRow("after an escape") << QByteArray(R"("ab\ncd")") << 3 << QStringLiteral("ab\n") << true;
        QTest::newRow("long run") << QByteArray('"' + QByteArray(100'000, 'x') + "é\"") << 300 << QString(300, u'x') << true;
        // A negative limit means the whole value.
        QTest::newRow("no limit") << QByteArray('"' + QByteArray(5000, 'y') + '"') << -1 << QString(5000, u'y') << false;
    }

    void decodedTextCutWhole()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, maxChars);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        JsonTree tree;
        QVERIFY(tree.parse(json));
        // Starts as the opposite of what is expected, so the check fails if text() leaves the flag
        // untouched.
        bool wasCut = !cut;
        QCOMPARE(tree.text(0, maxChars, &wasCut), text);
        QCOMPARE(wasCut, cut);
    }

    // Text that opens with '{' or '[' after an optional byte-order mark and blanks is accepted,
    // valid or not. Strings and numbers are refused although they are valid documents.
    void looksLikeJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("looks");
        QTest::newRow("object") << QByteArray("{\"a\":1}") << true;
        QTest::newRow("array after blanks") << QByteArray(" \r\n\t[") << true;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF {") << true;
        QTest::newRow("invalid but opens an object") << QByteArray("{oops") << true;
        QTest::newRow("string") << QByteArray("\"x\"") << false;
        QTest::newRow("number") << QByteArray("42") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("blanks") << QByteArray("  \n") << false;
        QTest::newRow("HTML") << QByteArray("<p>{}</p>") << false;
        QTest::newRow("RTF") << QByteArray("{\\rtf1") << true; // cheap on purpose: the page then tells it is no JSON
    }

    void looksLikeJson()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, looks);
        QCOMPARE(TJsonView::looksLikeJson(text), looks);
    }

    void treeShowsKeysValuesTypesAndCounts()
    {
        TJsonView view;
        view.resize(900, 500);
        // isVisible() is true only if the parents are shown too, so the page must be on screen
        // before the checks below.
        view.show();
        view.setJson(kDocument);
        QVERIFY(view.isValid());
        auto *tree = view.findChild<QTreeView *>(QStringLiteral("JsonTree"));
        QVERIFY(tree && tree->isVisible());
        QVERIFY(!view.findChild<QLabel *>(QStringLiteral("JsonError"))->isVisible());
        QAbstractItemModel *model = tree->model();
        // Stays attached to the model until the slot ends and reports broken rules of indexes,
        // parents and row counts as test failures.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->columnCount(), 3);
        // The extra brackets keep the commas inside the braces from being taken as separators of
        // the macro's arguments.
        QCOMPARE((QStringList{model->headerData(0, Qt::Horizontal).toString(), model->headerData(1, Qt::Horizontal).toString(),
                              model->headerData(2, Qt::Horizontal).toString()}),
                 (QStringList{"Key", "Value", "Type"}));
        // The model's one top row is the document itself. Both members called name are counted.
        QCOMPARE(Rows(model, {}), QStringList{"|5 members|object"});
        const QModelIndex root = model->index(0, 0);
        // Array elements show their position as the key, seen in the next check, where CR LF also
        // comes out as one sign and not two.
        QCOMPARE(Rows(model, root), (QStringList{"name|Dorvane|string", "tags|2 elements|array",
                                                 "size|12345678901234567890|number", "name|null|null",
                                                 "nested|3 members|object"}));
        // A cell is one line: breaks, tabs and other control characters show as signs.
        QCOMPARE(Rows(model, model->index(1, 0, root)), (QStringList{"0|a|string", "1|b\u2192c\u21B5d\u2401|string"}));
        QCOMPARE(Rows(model, model->index(4, 0, root)),
                 (QStringList{"ok|true|boolean", "list|0 elements|array", "ratio|0.10000000000000000001|number"}));
        // A small document opens whole.
        for (const int row : {1, 4})
            QVERIFY(tree->isExpanded(model->index(row, 0, root)));
    }

    void aScalarIsOneRow()
    {
        TJsonView view;
        // The page is not shown here: the tree's model is filled all the same, unlike the text,
        // which waits for the page to be seen.
        view.setJson("\"\\u00e9t\\u00e9\"");
        const QAbstractItemModel *model = view.findChild<QTreeView *>(QStringLiteral("JsonTree"))->model();
        QCOMPARE(Rows(model, {}), QStringList{"|été|string"});
        // A view draws its fold arrow by this answer, so a scalar must not claim children.
        QVERIFY(!model->hasChildren(model->index(0, 0)));
    }

    void foldingByKeys()
    {
        TJsonView view;
        view.resize(900, 500);
        view.show();
        view.setJson(kDocument);
        auto *tree = view.findChild<QTreeView *>(QStringLiteral("JsonTree"));
        const QAbstractItemModel *model = tree->model();
        const QModelIndex root = model->index(0, 0);
        const QModelIndex nested = model->index(4, 0, root);
        const QModelIndex ok = model->index(0, 0, nested);
        tree->setFocus();
        tree->setCurrentIndex(nested);
        // indexBelow() steps through the rows that are laid out, so what lies under a folded row
        // is not counted.
        auto visibleRows = [&] {
            int n = 0;
            for (QModelIndex i = model->index(0, 0); i.isValid(); i = tree->indexBelow(i))
                ++n;
            return n;
        };
        // The document, its five members, the two tags and the three members of nested: 11 rows,
        // since the page opens it whole.
        QCOMPARE(visibleRows(), 1 + 5 + 2 + 3);
        // Left on an open row folds it and leaves it current, so Right below acts on the same row.
        QTest::keyClick(tree, Qt::Key_Left);
        QVERIFY(!tree->isExpanded(nested));
        QCOMPARE(visibleRows(), 1 + 5 + 2);
        // nested is the last member, so nothing comes after it once it is folded.
        QCOMPARE(tree->indexBelow(nested), QModelIndex());
        QTest::keyClick(tree, Qt::Key_Right);
        QVERIFY(tree->isExpanded(nested));
        QCOMPARE(tree->indexBelow(nested), ok);
        // The top-level value folds the whole document to one row.
        tree->setCurrentIndex(root);
        QTest::keyClick(tree, Qt::Key_Left);
        QCOMPARE(visibleRows(), 1);
        // The view remembers which rows inside were open, so one key brings all 11 back and not
        // just the five members.
        QTest::keyClick(tree, Qt::Key_Right);
        QCOMPARE(visibleRows(), 1 + 5 + 2 + 3);
    }

    void indentedTextOnThePage()
    {
        TJsonView view;
        view.resize(900, 500);
        view.show();
        view.setJson(kDocument);
        auto *text = view.findChild<QPlainTextEdit *>(QStringLiteral("JsonText"));
        QVERIFY(text && text->isVisible() && text->isReadOnly());
        // The doubled backslashes stand for single ones in the text: a break inside a value stays
        // an escape and does not start a new line in the editor.
        QCOMPARE(text->toPlainText(), QStringLiteral("{\n"
                                                     "  \"name\": \"Dorvane\",\n"
                                                     "  \"tags\": [\n"
                                                     "    \"a\",\n"
                                                     "    \"b\\tc\\r\\nd\\u0001\"\n"
                                                     "  ],\n"
                                                     "  \"size\": 12345678901234567890,\n"
                                                     "  \"name\": null,\n"
                                                     "  \"nested\": {\n"
                                                     "    \"ok\": true,\n"
                                                     "    \"list\": [],\n"
                                                     "    \"ratio\": 0.10000000000000000001\n"
                                                     "  }\n"
                                                     "}"));
    }

    // The text is laid out when the page is first seen, not for every value shown.
    void textWaitsForThePageToShow()
    {
        TJsonView view;
        view.setJson("[1]");
        view.setJson("[2]");
        auto *text = view.findChild<QPlainTextEdit *>(QStringLiteral("JsonText"));
        // Empty although the document is valid and its tree is there: the text is still pending.
        QCOMPARE(text->toPlainText(), QString());
        view.show();
        // Filled by show() itself, as no events are processed in between, and with the later of
        // the two values.
        QCOMPARE(text->toPlainText(), QStringLiteral("[\n  2\n]"));
    }

    void errorShownAndMarked_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<int>("markedLine"); // from 0, as the editor counts blocks
        // The editor holds one character for each CR LF. Three of them come before the error, so a
        // place taken unchanged from the source would mark a character three positions too far on.
        QTest::newRow("missing comma after CR LF lines")
            << QByteArray("{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n  \"c\": 3\r\n}")
            << QStringLiteral("Expected ',' or '}' after an object member at line 4, column 3") << QStringLiteral("\"") << 3;
        // The emoji is four bytes in the source, one column in the message and two positions in
        // the editor; the mark hits the x only if each count is converted.
        QTest::newRow("after an emoji") << QByteArray("[\"😀\" x]")
                                        << QStringLiteral("Expected ',' or ']' after an array element at line 1, column 6")
                                        << QStringLiteral("x") << 0;
        // The bad byte shows as the replacement character, and that is the character to be marked.
        QTest::newRow("invalid UTF-8") << QByteArray("[\n\"é\xFF\"]") << QStringLiteral("Invalid UTF-8: byte 0xFF at line 2, column 3")
                                       << QString(QChar(0xFFFD)) << 1;
        // Past the end there is no character to select: the mark is empty, but the cursor still
        // stands on the line where the text ends.
        QTest::newRow("the text ends") << QByteArray("[1,\n2")
                                       << QStringLiteral("Expected ',' or ']' after an array element, but the text ends at line 2, column 2")
                                       << QString() << 1;
        QTest::newRow("empty value") << QByteArray()
                                     << QStringLiteral("Expected a value (object, array, string, number, true, false or null), "
                                                       "but the text ends at line 1, column 1")
                                     << QString() << 0;
    }

    void errorShownAndMarked()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        QFETCH(QString, marked);
        QFETCH(int, markedLine);
        TJsonView view;
        view.resize(900, 500);
        view.show();
        // A valid document comes first, so the error has to replace a tree and a text that are
        // already on screen.
        view.setJson(kDocument);
        view.setJson(json);
        QVERIFY(!view.isValid());
        QCOMPARE(view.errorText(), label);
        auto *error = view.findChild<QLabel *>(QStringLiteral("JsonError"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), label);
        QVERIFY(!view.findChild<QTreeView *>(QStringLiteral("JsonTree"))->isVisible());
        auto *text = view.findChild<QPlainTextEdit *>(QStringLiteral("JsonText"));
        QVERIFY(text->isVisible());
        // An invalid document is shown as it came and not indented; the editor merely turns CR LF
        // into a single break.
        QCOMPARE(text->toPlainText(), QString::fromUtf8(json).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        QCOMPARE(text->textCursor().selectedText(), marked);
        QCOMPARE(text->textCursor().block().blockNumber(), markedLine);
        // The place is marked twice: by the text cursor's selection, and by an extra selection
        // with a cursor of its own, which stays when the text cursor moves.
        QCOMPARE(text->extraSelections().size(), 1);
        QCOMPARE(text->extraSelections().at(0).cursor.selectedText(), marked);

        // A valid document afterwards shows as one again.
        view.setJson("{}");
        QVERIFY(!error->isVisible());
        QVERIFY(view.findChild<QTreeView *>(QStringLiteral("JsonTree"))->isVisible());
        QCOMPARE(text->toPlainText(), QStringLiteral("{}"));
        QVERIFY(text->extraSelections().isEmpty());
        // Cleared, the page shows nothing and no error.
        view.clear();
        QVERIFY(!error->isVisible());
        QVERIFY(view.errorText().isEmpty());
        QVERIFY(!view.findChild<QTreeView *>(QStringLiteral("JsonTree"))->isVisible());
        QCOMPARE(text->toPlainText(), QString());
    }

    // Millions of values: the tree holds them all, the text shows its beginning.
    void largeDocument()
    {
        const int count = 600'000;
        QByteArray json = "[";
        for (int i = 0; i < count; ++i)
            json += "\"abcdefghij\",";
        // Each element brought a comma with it; the last one is overwritten by the closing
        // bracket, which needs at least one element.
        json.back() = ']';
        TJsonView view;
        view.resize(900, 500);
        view.show();
        view.setJson(json);
        QVERIFY(view.isValid());
        const QAbstractItemModel *model = view.findChild<QTreeView *>(QStringLiteral("JsonTree"))->model();
        QCOMPARE(Rows(model, {}), QStringList{"|600000 elements|array"});
        // Column 1 is the value. The last row is present, so the limit on the text does not apply
        // to the tree.
        QCOMPARE(model->index(count - 1, 1, model->index(0, 0)).data().toString(), QStringLiteral("abcdefghij"));
        auto *note = view.findChild<QLabel *>(QStringLiteral("JsonNote"));
        // The note tells that the text is cut; the short document at the end must hide it again.
        QVERIFY(note->isVisible());
        auto *text = view.findChild<QPlainTextEdit *>(QStringLiteral("JsonText"));
        QCOMPARE(text->blockCount(), int(kTextBeginningLines) + 1); // the lines and the empty one after the last break
        QVERIFY(text->toPlainText().startsWith(QStringLiteral("[\n  \"abcdefghij\",\n  \"abcdefghij\",\n")));

        view.setJson("[]");
        QVERIFY(!note->isVisible());
    }

    // An error deep in a long text shows the text around it.
    void largeInvalidDocument()
    {
        // Half as many two-byte elements as the limit has bytes, plus the brackets and the x,
        // bring the text two or three bytes over kLargestEditableText.
        QByteArray json = "[" + QByteArray("1,").repeated(int(kLargestEditableText / 2)) + "x]";
        // The x is the last byte but one. The text is one line of ASCII, so its column is this
        // offset plus one.
        const qsizetype at = json.size() - 2;
        TJsonView view;
        view.resize(900, 500);
        view.show();
        view.setJson(json);
        QCOMPARE(view.errorText(), QStringLiteral("'x' is not a JSON value at line 1, column %1").arg(at + 1));
        auto *note = view.findChild<QLabel *>(QStringLiteral("JsonNote"));
        QVERIFY(note->isVisible());
        // Half of the shown amount lies in front of the error. Behind it just the x and the
        // bracket are left, so the part runs to the end of the text.
        const qsizetype from = at - kTextBeginningBytes / 2;
        // The end of the shown part and the length of the text are the same number here, hence
        // json.size() twice.
        QCOMPARE(note->text(), QStringLiteral("The text is long: bytes %1 to %2 of %3 are shown, around the place of the error.")
                                   .arg(from).arg(json.size()).arg(json.size()));
        auto *text = view.findChild<QPlainTextEdit *>(QStringLiteral("JsonText"));
        QCOMPARE(text->toPlainText(), QString::fromLatin1(json.sliced(from)));
        QCOMPARE(text->textCursor().selectedText(), QStringLiteral("x"));
        // Positions in the editor count from the start of the shown part, so from has to be taken
        // off the offset in the document.
        QCOMPARE(text->textCursor().selectionStart(), int(at - from));
    }
};

DORVANE_TEST_MAIN(TestJsonView)
#include "tst_jsonview.moc"
