#pragma once

// Internal to the data access layer: finding text inside values as the
// server's collations compare characters.

#include "dac/RowStore.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dac {

class Session;
enum class ValueKind;

// The text a value shows as: a BIT as its number, bytes that are not plain text as 0x and hexadecimal digits.
QString ValueText(ValueKind kind, QByteArrayView bytes);

// Turns text into a string of character classes: characters the rule holds
// equal get one class, characters that weigh nothing are left out. Plain byte
// search of one folded text in another then finds it as the collation compares
// character by character. Classes are written the way UTF-8 writes code points
// (self-synchronising, never a zero byte), so a byte match starts and ends on
// whole characters. Two letters that weigh as one, or one that weighs as two,
// are compared one character at a time.
class TextFolder
{
public:
    enum class Rule { Exact, IgnoreCase, Collation };
    explicit TextFolder(Rule rule, QByteArray charset = {}, QByteArray collation = {});

    Rule rule() const { return m_rule; }
    const QByteArray &collation() const { return m_collation; }
    // Notes the characters of a text whose classes are not known yet.
    void see(QByteArrayView utf8);
    bool hasUnknown() const { return !m_pending.empty(); }
    // Asks the server the classes of the characters noted, in one statement per
    // few thousand. False when it cannot: those characters then match only themselves.
    bool learn(Session *s);
    // Appends the folded form of a text (UTF-8, as the session reads text).
    void fold(QByteArrayView utf8, std::string &out) const;

private:
    static constexpr std::uint32_t kIgnored = 0xFFFFFFFF;
    std::uint32_t classOf(char32_t c) const;
    void setClass(char32_t c, std::uint32_t cls);
    std::uint32_t intern(const QByteArray &weight);

    Rule m_rule;
    QByteArray m_charset, m_collation;
    std::uint32_t m_ascii[128] = {};
    std::vector<std::int32_t> m_pageOf;  // code point / 256 -> page, or -1
    std::vector<std::uint32_t> m_pages;  // 256 classes per page; 0: not known
    std::vector<std::uint64_t> m_noted;  // one bit per code point noted or known
    std::vector<char32_t> m_pending;     // noted, not known yet
    std::unordered_map<std::string, std::uint32_t> m_classOfWeight;
};

// The folded values of one field, one after another in one buffer, each after
// a zero byte, so that one byte search runs over all of them at once.
class FoldedColumn
{
public:
    FoldedColumn(int field, TextFolder *folder) : m_field(field), m_folder(folder) {}
    int field() const { return m_field; }
    TextFolder &folder() const { return *m_folder; }
    // Room for `values` values of `bytes` bytes in all, of rows below `rows`,
    // so that the buffers grow once instead of doubling.
    void reserve(std::size_t values, std::size_t bytes, std::size_t rows);
    // Gives back the room not used.
    void squeeze();
    // Adds a row's value; a row added again leaves its older value unmatched.
    void add(RowId row, QByteArrayView utf8);
    // Bytes held, for the benchmark's bound: the folded text and about 4.6 per value.
    std::size_t heldBytes() const;
    // Marks every row whose value holds the folded needle.
    void match(const std::string &needle, std::vector<bool> &keep) const;
    // The same, looking only at the rows given: quicker when they are few.
    void match(const std::string &needle, const std::vector<RowId> &rows, std::vector<bool> &keep) const;

private:
    // Where value `value` starts in m_text: from the nearest anchor, past the zero bytes between.
    std::size_t startOf(std::size_t value) const;
    // The newest value of a row, if it has one.
    std::optional<std::size_t> valueOf(RowId row) const;

    static constexpr std::size_t kAnchorEvery = 16;
    int m_field;
    TextFolder *m_folder;
    std::string m_text;
    // Per value, in the order added: its row, and whether a newer value of that row came since.
    std::vector<RowId> m_owner;
    std::vector<bool> m_replaced;
    std::vector<std::size_t> m_anchor;                 // where every kAnchorEvery-th value starts
    std::size_t m_inOrder = 0;                         // the first values came in increasing row order
    std::unordered_map<RowId, std::uint32_t> m_later;  // the newest value of rows added after those
};

// What a result's filter searches: each field's folded values.
struct FilterIndex
{
    std::vector<std::unique_ptr<TextFolder>> folders; // one per rule and collation
    std::vector<FoldedColumn> columns;
    std::vector<RowId> stale; // rows given new values since they were folded
};

} // namespace dac
