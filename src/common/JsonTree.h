#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

// A JSON document (RFC 8259, UTF-8) parsed once into a flat list of values that
// keeps what the document says: members in their order, duplicate keys, numbers
// as written and strings as escaped in the text, decoded only when asked for.
// A general-purpose JSON reader would sort keys, drop duplicates and round
// numbers to doubles, showing values the column does not hold.
//
// Values are numbered in document order; 0 is the top-level value, which may
// be a scalar. The parser keeps no recursion, so nesting costs no stack.
class JsonTree
{
public:
    enum class Kind : quint8 { Object, Array, String, Number, True, False, Null };

    struct Error
    {
        QString message;
        qsizetype offset = -1; // bytes from the start of the text
        int line = 0;          // from 1; LF, CR LF and a lone CR each end a line
        int column = 0;        // from 1, in characters
    };

    // Deeper nesting is refused: servers store far less, and no one reads a
    // tree that deep.
    static constexpr int kMaxDepth = 1000;

    // Parses UTF-8 text; a leading byte-order mark is skipped. False, with
    // error() telling what and where, when the text is no JSON document.
    bool parse(const QByteArray &utf8);
    void clear();

    bool isValid() const { return m_valid; }
    const Error &error() const { return m_error; }
    // "<message> at line L, column C"; empty for a valid document.
    QString errorText() const;
    const QByteArray &source() const { return m_source; }

    int size() const { return int(m_nodes.size()); }
    Kind kind(int node) const;
    bool isContainer(int node) const { return kind(node) <= Kind::Array; }
    int parent(int node) const { return m_nodes[size_t(node)].parent; } // -1 for the top-level value
    int row(int node) const { return m_nodes[size_t(node)].row; }       // among its parent's children
    int childCount(int node) const { return m_nodes[size_t(node)].count; }
    int child(int node, int row) const { return m_children[size_t(m_nodes[size_t(node)].first + row)]; }
    // Where the value starts in the text, in bytes.
    qsizetype offset(int node) const { return m_nodes[size_t(node)].begin; }
    bool hasKey(int node) const { return m_nodes[size_t(node)].key != kNoKey; }

    // The member's name, decoded. With maxChars >= 0 at most that many UTF-16
    // units (never half a pair); *cut tells whether anything was left out.
    QString key(int node, qsizetype maxChars = -1, bool *cut = nullptr) const;
    // A string decoded, a number as written, true, false or null; nothing for
    // objects and arrays. A lone surrogate escape reads as U+FFFD.
    QString text(int node, qsizetype maxChars = -1, bool *cut = nullptr) const;
    // A number's or literal's bytes as written; a string with its quotes and escapes.
    QByteArrayView sourceText(int node) const;

    // The document indented by two spaces, as UTF-8: numbers as written,
    // strings escaped only where JSON requires it. Stops after passing `limit`
    // bytes (when >= 0), setting *cut.
    QByteArray pretty(qsizetype limit = -1, bool *cut = nullptr) const;

    static QString kindName(Kind kind);
    // A cheap guess for text values: the first character past blanks (and a
    // byte-order mark) opens an object or an array.
    static bool looksLikeJson(QByteArrayView utf8);

private:
    friend class JsonParser;

    // Small, as a document may hold millions: offsets fit 32 bits (the text
    // is refused from 4 GiB on, beyond what a server sends), and the kind is
    // read from the value's first byte.
    struct Node
    {
        quint32 begin;
        quint32 key; // the name's opening quote; kNoKey outside objects
        qint32 parent;
        qint32 row;
        qint32 first; // containers: their first child's place in m_children
        qint32 count;
    };
    static constexpr quint32 kNoKey = 0xFFFFFFFF;

    QString decodeString(qsizetype quote, qsizetype maxChars, bool *cut) const;
    void appendPrettyString(QByteArray &out, qsizetype quote) const;

    QByteArray m_source;
    std::vector<Node> m_nodes;
    std::vector<int> m_children; // each container's children, side by side
    bool m_valid = false;
    Error m_error;
};
