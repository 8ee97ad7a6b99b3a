#include "widgets/PlainTextSplice.h"

#include "common/Utf8.h"

#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {
// Positions between two remembered byte offsets of the original: a look-up scans at most this many.
constexpr qint64 kStride = 1024;
// Typed text is kept in pieces of about this many bytes, so that finding a position in it stays cheap.
constexpr qsizetype kTypedPiece = 64 * 1024;
// Removals remembered so that putting the same text back (undo) puts back the same bytes.
constexpr size_t kRemembered = 64;
constexpr qint64 kRememberedPositions = 64 * 1024;
// A piece of the value handed to the document at a time.
constexpr qsizetype kFillChunk = 1 << 20;

const QByteArray kBom("\xEF\xBB\xBF");

// One character of valid UTF-8 at b[i]: moves i past it and pos by the document
// positions it takes (CR LF is one block end, a character outside the BMP two).
inline void step(const char *b, qint64 n, qint64 &i, qint64 &pos)
{
    const uchar c = uchar(b[i]);
    if (c < 0x80) {
        i += (c == '\r' && i + 1 < n && b[i + 1] == '\n') ? 2 : 1;
        ++pos;
    } else if (c < 0xE0) {
        i += 2;
        ++pos;
    } else if (c < 0xF0) {
        i += 3;
        ++pos;
    } else {
        i += 4;
        pos += 2;
    }
}

bool isBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

qint64 countPositions(const QByteArray &utf8)
{
    qint64 i = 0, pos = 0;
    while (i < utf8.size())
        step(utf8.constData(), utf8.size(), i, pos);
    return pos;
}
} // namespace

PlainTextSplice::PlainTextSplice(QTextDocument *document, QObject *parent)
    : QObject(parent), m_document(document)
{
    connect(document, &QTextDocument::contentsChange, this, &PlainTextSplice::contentsChange);
}

PlainTextSplice::~PlainTextSplice() = default;

QString PlainTextSplice::documentText(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(utf8);
    QString out;
    out.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t c = decoded.at(i).unicode();
        if (c == u'\r' && i + 1 < decoded.size() && decoded.at(i + 1) == u'\n')
            ++i;
        out += (c == u'\r' || c == u'\n' || c == 0xFDD0 || c == 0xFDD1) ? QChar(QChar::ParagraphSeparator)
                                                                            : QChar(c);
    }
    return out;
}

void PlainTextSplice::show(const QByteArray &value)
{
    m_following = false;
    const bool undo = m_document->isUndoRedoEnabled();
    m_document->setUndoRedoEnabled(false); // what was shown before is not undone into this value
    m_document->clear();
    {
        // A piece at a time: the whole value as one string would hold it twice over,
        // as UTF-16, beside the document's own copy. A leading byte-order mark is not
        // shown; one further on is (fromUtf8 would drop it where a piece starts).
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QTextCursor cursor(m_document);
        cursor.beginEditBlock();
        const qsizetype size = value.size();
        for (qsizetype at = value.startsWith(kBom) ? kBom.size() : 0; at < size;) {
            qsizetype end = qMin(size, at + kFillChunk);
            while (end < size && end > at + 1 && (uchar(value[end]) & 0xC0) == 0x80)
                --end; // not inside a character
            if (end < size && value[end - 1] == '\r' && value[end] == '\n')
                ++end; // nor between the two halves of a line break
            const QByteArrayView piece = QByteArrayView(value).sliced(at, end - at);
            cursor.insertText(piece.startsWith(kBom) ? QString(decoder.decode(piece)) : QString::fromUtf8(piece));
            at = end;
        }
        cursor.endEditBlock();
    }
    m_document->setUndoRedoEnabled(undo);
    m_document->setModified(false);
    follow(value);
}

void PlainTextSplice::stop()
{
    m_following = false;
}

void PlainTextSplice::follow(const QByteArray &value)
{
    m_original = value;
    m_pieces.clear();
    m_checkpoints.clear();
    m_removals.clear();
    m_notEditable.clear();
    m_changed = false;
    m_refused = false;
    m_following = true;
    m_break = "\n";
    m_bom = value.startsWith(kBom) ? kBom.size() : 0;
    m_length = m_document->characterCount() - 1;
    if (!QByteArrayView(value).isValidUtf8()) {
        m_notEditable = tr("This value is not valid UTF-8 text: the text page shows it with replacement characters"
                           " and cannot change it without changing bytes you did not type. The change was not"
                           " made; the value is kept as stored.");
        return;
    }

    // One pass: byte offsets at every kStride-th position, and the line breaks by kind.
    enum Kind { CrLf, Lf, Cr, Paragraph, Kinds };
    qint64 count[Kinds] = {}, first[Kinds] = {-1, -1, -1, -1};
    const auto note = [&](Kind k, qint64 at) {
        if (count[k]++ == 0)
            first[k] = at;
    };
    const char *b = value.constData();
    const qint64 n = value.size();
    qint64 i = m_bom, pos = 0, next = 0;
    m_checkpoints.reserve(size_t(n / kStride + 1));
    while (i < n) {
        if (pos >= next) {
            m_checkpoints.push_back({pos, i});
            next = pos + kStride;
        }
        const uchar c = uchar(b[i]);
        if (c == '\r')
            note(i + 1 < n && b[i + 1] == '\n' ? CrLf : Cr, i);
        else if (c == '\n')
            note(Lf, i);
        else if (c == 0xE2 && uchar(b[i + 1]) == 0x80 && uchar(b[i + 2]) == 0xA9)
            note(Paragraph, i);
        step(b, n, i, pos);
    }
    if (pos != m_length) {
        m_notEditable = tr("The text page does not show this value character for character, so it cannot"
                           " change it exactly. The change was not made; the value is kept as stored.");
        return;
    }
    int style = -1;
    for (int k = 0; k < Kinds; ++k)
        if (count[k] > 0 && (style < 0 || count[k] > count[style] || (count[k] == count[style] && first[k] < first[style])))
            style = k;
    static const QByteArray breaks[Kinds] = {"\r\n", "\n", "\r", "\xE2\x80\xA9"};
    if (style >= 0)
        m_break = breaks[style];
    if (m_length > 0)
        m_pieces.push_back({m_length, 0, m_bom, n, {}});
}

QByteArray PlainTextSplice::bytes() const
{
    if (!m_changed)
        return m_original;
    qint64 size = m_bom;
    for (const Piece &p : m_pieces)
        size += p.end - p.begin;
    QByteArray out;
    out.reserve(size);
    out.append(m_original.constData(), m_bom);
    for (const Piece &p : m_pieces)
        out.append(pieceData(p) + p.begin, p.end - p.begin);
    return out;
}

const char *PlainTextSplice::pieceData(const Piece &piece) const
{
    return piece.origPos >= 0 ? m_original.constData() : piece.typed.constData();
}

qint64 PlainTextSplice::originalByte(qint64 pos) const
{
    auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), pos,
                               [](qint64 p, const Checkpoint &c) { return p < c.pos; });
    qint64 at = m_bom, p = 0;
    if (it != m_checkpoints.begin()) {
        --it;
        at = it->byte;
        p = it->pos;
    }
    const char *b = m_original.constData();
    const qint64 n = m_original.size();
    while (p < pos && at < n)
        step(b, n, at, p);
    return p == pos ? at : -1;
}

qint64 PlainTextSplice::byteInPiece(const Piece &piece, qint64 offset) const
{
    if (offset == 0)
        return 0;
    if (offset == piece.positions)
        return piece.end - piece.begin;
    if (piece.origPos >= 0) {
        const qint64 at = originalByte(piece.origPos + offset);
        return at < 0 ? -1 : at - piece.begin;
    }
    qint64 at = 0, p = 0;
    while (p < offset)
        step(piece.typed.constData(), piece.typed.size(), at, p);
    return p == offset ? at : -1;
}

qsizetype PlainTextSplice::splitAt(qint64 pos)
{
    qint64 start = 0;
    for (qsizetype k = 0; k < qsizetype(m_pieces.size()); ++k) {
        Piece &piece = m_pieces[size_t(k)];
        if (pos == start)
            return k;
        if (pos < start + piece.positions) {
            const qint64 offset = pos - start;
            const qint64 at = byteInPiece(piece, offset);
            if (at < 0)
                return -1;
            Piece right = piece;
            right.positions = piece.positions - offset;
            piece.positions = offset;
            if (piece.origPos >= 0) {
                right.origPos = piece.origPos + offset;
                right.begin = piece.begin + at;
                piece.end = right.begin;
            } else {
                right.typed = piece.typed.mid(at);
                right.begin = 0;
                right.end = right.typed.size();
                piece.typed.truncate(at);
                piece.end = at;
            }
            m_pieces.insert(m_pieces.begin() + k + 1, std::move(right));
            return k + 1;
        }
        start += piece.positions;
    }
    return pos == start ? qsizetype(m_pieces.size()) : -1;
}

QString PlainTextSplice::oldText(qint64 from, qint64 to) const
{
    // Whole characters: a bound inside a surrogate pair takes the pair, cut after decoding.
    QByteArray bytes;
    qint64 start = 0, lo = from, hi = to;
    for (const Piece &p : m_pieces) {
        const qint64 pieceEnd = start + p.positions;
        if (pieceEnd > lo && start < hi) {
            qint64 a = std::max(lo, start) - start, z = std::min(hi, pieceEnd) - start;
            qint64 ba = byteInPiece(p, a), bz = byteInPiece(p, z);
            if (ba < 0) {
                --lo;
                ba = byteInPiece(p, --a);
            }
            if (bz < 0) {
                ++hi;
                bz = byteInPiece(p, ++z);
            }
            bytes.append(pieceData(p) + p.begin + ba, bz - ba);
        }
        start = pieceEnd;
    }
    return documentText(bytes).mid(from - lo, to - from);
}

QString PlainTextSplice::newText(qint64 from, qint64 to) const
{
    QTextCursor cursor(m_document);
    cursor.setPosition(int(from));
    cursor.setPosition(int(to), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

bool PlainTextSplice::encode(const QString &text, QByteArray &out, QString &why) const
{
    out.reserve(out.size() + text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isBreak(c)) {
            out += m_break;
        } else if (c == QChar::ObjectReplacementCharacter) {
            why = tr("A picture or other object cannot be stored in a plain text value: the change was not made.");
            return false;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            AppendUtf8(out, QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            why = tr("Half of a character cannot be stored: the change was not made.");
            return false;
        } else {
            AppendUtf8(out, c);
        }
    }
    return true;
}

bool PlainTextSplice::moved(qint64 position, qint64 length)
{
    // Text dragged within the document comes as one change over everything between
    // where it was and where it went: the same characters turned round. Both parts
    // keep their bytes, the moved text its own line breaks included.
    const QString was = oldText(position, position + length), now = newText(position, position + length);
    if (was.size() != length || now.size() != length)
        return false;
    const qsizetype turn = (was + was).indexOf(now);
    if (turn <= 0 || turn >= length || was.at(turn - 1).isHighSurrogate())
        return false;
    const qsizetype first = splitAt(position);
    const qsizetype middle = first < 0 ? -1 : splitAt(position + turn);
    const qsizetype last = middle < 0 ? -1 : splitAt(position + length);
    if (last < 0)
        return false;
    // The pieces of [position, position + turn) go after those of the rest.
    std::rotate(m_pieces.begin() + first, m_pieces.begin() + middle, m_pieces.begin() + last);
    m_changed = true;
    return true;
}

void PlainTextSplice::refuse(const QString &message, qint64 position)
{
    m_refused = true;
    Q_EMIT refused(message, int(position));
}

void PlainTextSplice::contentsChange(int position, int removed, int added)
{
    if (!m_following || m_refused)
        return;
    if (!m_notEditable.isEmpty()) {
        refuse(m_notEditable, position);
        return;
    }
    apply(position, removed, added);
}

void PlainTextSplice::apply(qint64 position, qint64 removed, qint64 added)
{
    const qint64 length = m_document->characterCount() - 1;
    // A change may count the document's final block end as removed or added
    // (emptying the document, setPlainText): the lengths say what really changed.
    const qint64 reportedRemoved = removed, reportedAdded = added;
    removed = std::min(removed, m_length - position);
    added = length - (m_length - removed);
    if (position < 0 || position > m_length || reportedRemoved - removed > 1 || added < 0
        || added > reportedAdded || reportedAdded - added > 1) {
        // Counts that do not add up (QTextDocument::clear reports the document
        // emptied before it is): the whole text, less what it starts and ends with.
        position = 0;
        removed = m_length;
        added = length;
    }

    if (removed == added && removed > 1 && moved(position, removed))
        return;
    // What the change reports but did not alter (a format change reports it all) keeps its bytes.
    if (const qint64 k = std::min(removed, added); k > 0) {
        const QString was = oldText(position, position + k), now = newText(position, position + k);
        if (was.size() != k || now.size() != k) {
            refuse(tr("The text page lost track of the stored value: the change was not made."), position);
            return;
        }
        qint64 same = 0;
        while (same < k && was.at(same) == now.at(same))
            ++same;
        if (same > 0 && was.at(same - 1).isHighSurrogate())
            --same;
        position += same;
        removed -= same;
        added -= same;
    }
    if (const qint64 k = std::min(removed, added); k > 0) {
        const QString was = oldText(position + removed - k, position + removed),
                      now = newText(position + added - k, position + added);
        if (was.size() != k || now.size() != k) {
            refuse(tr("The text page lost track of the stored value: the change was not made."), position);
            return;
        }
        qint64 same = 0;
        while (same < k && was.at(k - 1 - same) == now.at(k - 1 - same))
            ++same;
        if (same > 0 && was.at(k - same).isLowSurrogate())
            --same;
        removed -= same;
        added -= same;
    }
    if (removed == 0 && added == 0)
        return;

    const QString text = newText(position, position + added);
    QByteArray bytes;
    // Text put back where it was removed (an undo) takes back its own bytes.
    for (auto r = m_removals.rbegin(); r != m_removals.rend(); ++r) {
        if (r->position == position && r->text == text) {
            bytes = r->bytes;
            m_removals.erase(std::next(r).base());
            break;
        }
    }
    QString why;
    if (bytes.isNull() && !text.isEmpty() && !encode(text, bytes, why)) {
        refuse(why, position);
        return;
    }
    const qsizetype first = splitAt(position);
    const qsizetype last = first < 0 ? -1 : splitAt(position + removed);
    if (first < 0 || last < 0) {
        refuse(tr("Half of a character cannot be changed: the change was not made."), position);
        return;
    }
    if (removed > 0 && removed <= kRememberedPositions) {
        Removal r{position, oldText(position, position + removed), {}};
        for (qsizetype k = first; k < last; ++k) {
            const Piece &p = m_pieces[size_t(k)];
            r.bytes.append(pieceData(p) + p.begin, p.end - p.begin);
        }
        m_removals.push_back(std::move(r));
        if (m_removals.size() > kRemembered)
            m_removals.erase(m_removals.begin());
    }
    m_pieces.erase(m_pieces.begin() + first, m_pieces.begin() + last);

    // Typed text joins the typed piece before it while that stays small.
    qsizetype at = first;
    qsizetype from = 0;
    if (at > 0) {
        Piece &before = m_pieces[size_t(at - 1)];
        if (before.origPos < 0 && before.typed.size() < kTypedPiece) {
            qsizetype take = std::min(bytes.size(), kTypedPiece - before.typed.size());
            while (take < bytes.size() && take > 0 && (uchar(bytes[take]) & 0xC0) == 0x80)
                --take;
            if (take < bytes.size() && take > 0 && bytes[take - 1] == '\r' && bytes[take] == '\n')
                ++take;
            const QByteArray head = bytes.left(take);
            before.typed += head;
            before.end = before.typed.size();
            before.positions += countPositions(head);
            from = take;
        }
    }
    while (from < bytes.size()) {
        qsizetype end = std::min(bytes.size(), from + kTypedPiece);
        while (end < bytes.size() && end > from + 1 && (uchar(bytes[end]) & 0xC0) == 0x80)
            --end;
        if (end < bytes.size() && bytes[end - 1] == '\r' && bytes[end] == '\n')
            ++end;
        Piece piece;
        piece.typed = bytes.mid(from, end - from);
        piece.end = piece.typed.size();
        piece.positions = countPositions(piece.typed);
        m_pieces.insert(m_pieces.begin() + at++, std::move(piece));
        from = end;
    }
    m_length += added - removed;
    m_changed = true;
}
