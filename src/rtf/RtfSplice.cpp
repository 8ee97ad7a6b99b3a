#include "rtf/RtfSplice.h"

#include "rtf/RtfText.h"

#include <QTextDocument>

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace {

// Whether a byte right after a control word would be read as part of it, or eaten as its delimiter.
bool continuesWord(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ' ';
}

QString refusal(RtfPiece piece)
{
    switch (piece) {
    case RtfPiece::Picture:
        return QStringLiteral("Pictures and objects in rich text cannot be deleted, replaced or typed into here");
    case RtfPiece::Cell:
    case RtfPiece::Row:
        return QStringLiteral("Table cells and rows cannot be deleted, joined or split here; type within one cell");
    case RtfPiece::Section:
        return QStringLiteral("A section break cannot be deleted here");
    case RtfPiece::Generated:
        return QStringLiteral("Field results, list numbers and shapes are made by the word processor and cannot be "
                              "edited here");
    default:
        return QStringLiteral("This change cannot be made in the stored rich text without rewriting it");
    }
}

bool removable(RtfPiece piece)
{
    switch (piece) {
    case RtfPiece::Text:
    case RtfPiece::Tab:
    case RtfPiece::Line:
    case RtfPiece::Paragraph:
    case RtfPiece::Page:
        return true;
    default:
        return false;
    }
}

} // namespace

RtfSplice::RtfSplice(const QByteArray &rtf, QTextDocument *document) : m_source(rtf)
{
    if (document)
        ReadRtf(m_source, *document, &m_map);
    else
        m_map = MapRtf(m_source);
}

bool RtfSplice::bareWordEndsAt(qsizetype offset) const
{
    return std::binary_search(m_map.bareWordEnds.begin(), m_map.bareWordEnds.end(), offset);
}

// Where text typed at `position` goes: after the character before it, in its format,
// as the page itself formats it; at the start of a paragraph, before the character after it.
RtfSplice::Anchor RtfSplice::insertionPoint(qsizetype position) const
{
    const auto &chars = m_map.chars;
    const RtfChar *before = position > 0 ? &chars[size_t(position - 1)] : nullptr;
    const RtfChar *after = position < qsizetype(chars.size()) ? &chars[size_t(position)] : nullptr;
    auto in = [](const RtfChar *c, std::initializer_list<RtfPiece> pieces) {
        return c && std::find(pieces.begin(), pieces.end(), c->piece) != pieces.end();
    };
    using P = RtfPiece;
    if (in(before, {P::Text, P::Tab, P::Line}))
        return {before->end, before};
    // Before a cell's end is the end of that cell's text; before a row's end is outside every cell,
    // and so is a paragraph right after a row that still has the table's paragraph properties.
    if (in(after, {P::Text, P::Tab, P::Line, P::Paragraph, P::Page, P::Section, P::Cell, P::Picture})
        && !(after->inTable && in(before, {P::Row})))
        return {after->begin, after};
    if (in(before, {P::Paragraph, P::Page, P::Section}))
        return {before->end, before};
    if (!after && m_map.end.piece == P::Text && !m_map.end.inTable
        && !in(before, {P::Cell, P::Row, P::Generated}))
        return {m_map.end.begin, &m_map.end};
    return {};
}

QString RtfSplice::replace(qsizetype position, qsizetype removed, const QString &added)
{
    const QString &text = m_map.text;
    if (position < 0 || removed < 0 || position + removed > text.size())
        return refusal(RtfPiece::Text);
    // Only what differs: a report may name more than changed.
    qsizetype same = 0;
    while (same < removed && same < added.size() && text.at(position + same) == added.at(same))
        ++same;
    qsizetype sameEnd = 0;
    while (sameEnd < removed - same && sameEnd < added.size() - same
           && text.at(position + removed - 1 - sameEnd) == added.at(added.size() - 1 - sameEnd))
        ++sameEnd;
    const qsizetype at = position + same;
    const qsizetype gone = removed - same - sameEnd;
    const QString typed = added.mid(same, added.size() - same - sameEnd);
    if (gone == 0 && typed.isEmpty())
        return {};
    QString expected = text;
    expected.replace(at, gone, typed);

    // The text as it was earlier: its bytes as they were then, not a splice that reads the same
    // (a delimiting space or a paragraph mark in another place would stay behind).
    for (auto e = m_earlier.rbegin(); e != m_earlier.rend(); ++e)
        if (e->text == expected) {
            QByteArray source = e->source;
            RtfMap map = MapRtf(source, &m_map);
            if (map.text == expected) {
                adopt(std::move(source), std::move(map));
                return {};
            }
        }

    // Text dragged within the page comes as one change over everything between where
    // it was and where it went: the same characters turned round. The shorter part
    // moves (as text typed there, like a paste); the rest keeps its bytes.
    if (gone == typed.size() && gone > 1) {
        const QString was = text.mid(at, gone);
        const qsizetype turn = (was + was).indexOf(typed);
        if (turn > 0 && turn < gone) {
            RtfSplice moved = *this;
            const bool firstMoves = turn <= gone - turn;
            QString why = firstMoves ? moved.replace(at, turn, {}) : moved.replace(at + turn, gone - turn, {});
            if (why.isEmpty())
                why = firstMoves ? moved.replace(at + gone - turn, 0, was.left(turn)) : moved.replace(at, 0, was.mid(turn));
            if (!why.isEmpty())
                return why;
            *this = std::move(moved);
            return {};
        }
    }

    // What goes: each character's own tokens, joined where they touch.
    struct Edit
    {
        qsizetype begin, end;
        QByteArray bytes;
    };
    std::vector<Edit> edits;
    for (qsizetype k = at; k < at + gone; ++k) {
        const RtfChar &c = m_map.chars[size_t(k)];
        if (!removable(c.piece))
            return refusal(c.piece);
        if (!edits.empty() && c.begin < edits.back().end)
            return refusal(RtfPiece::Text); // sources out of order: not a plain run of text
        if (!edits.empty() && edits.back().end == c.begin)
            edits.back().end = c.end;
        else
            edits.push_back({c.begin, c.end, {}});
    }
    // What comes: where the first character removed was, else beside its neighbours.
    if (!typed.isEmpty()) {
        Anchor anchor;
        if (gone > 0)
            anchor = {m_map.chars[size_t(at)].begin, &m_map.chars[size_t(at)]};
        else
            anchor = insertionPoint(at);
        if (!anchor.state) {
            // Named after what stands in the way, on either side.
            RtfPiece why = RtfPiece::Text;
            for (const qsizetype k : {at, at - 1})
                if (k >= 0 && k < qsizetype(m_map.chars.size()) && why == RtfPiece::Text && !removable(m_map.chars[size_t(k)].piece))
                    why = m_map.chars[size_t(k)].piece;
            return refusal(why);
        }
        QByteArray bytes;
        AppendRtfText(bytes, typed, anchor.state->unicodeSkip);
        if (!edits.empty() && edits.front().begin == anchor.at)
            edits.front().bytes = bytes;
        else
            edits.insert(edits.begin(), Edit{anchor.at, anchor.at, bytes});
    }

    QByteArray source = m_source;
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
        QByteArray bytes = e->bytes;
        // A control word just before must still end where it ended.
        if (bareWordEndsAt(e->begin)) {
            const char next = !bytes.isEmpty() ? bytes.front() : e->end < source.size() ? source.at(e->end) : '}';
            if (continuesWord(next))
                bytes.prepend(' ');
        }
        source.replace(e->begin, e->end - e->begin, bytes);
    }

    // The change stands only when the changed source reads as the page shows it.
    RtfMap map = MapRtf(source, &m_map);
    if (map.text != expected)
        return refusal(RtfPiece::Text);
    adopt(std::move(source), std::move(map));
    return {};
}

void RtfSplice::adopt(QByteArray source, RtfMap map)
{
    // Kept: the state left, once for each text; as many as fit the budget, newest first.
    constexpr qsizetype kBudget = 32 << 20;
    constexpr size_t kMost = 200;
    std::erase_if(m_earlier, [&](const Earlier &e) {
        if (e.text != m_map.text)
            return false;
        m_earlierBytes -= e.source.size() + e.text.size() * 2;
        return true;
    });
    m_earlierBytes += m_source.size() + m_map.text.size() * 2;
    m_earlier.push_back({std::move(m_source), std::move(m_map.text)});
    while (!m_earlier.empty() && (m_earlierBytes > kBudget || m_earlier.size() > kMost)) {
        m_earlierBytes -= m_earlier.front().source.size() + m_earlier.front().text.size() * 2;
        m_earlier.erase(m_earlier.begin());
    }
    m_source = std::move(source);
    m_map = std::move(map);
}
