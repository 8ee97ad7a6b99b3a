#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

class QTextDocument;

// Keeps a text value's stored UTF-8 bytes in step with a QTextDocument that shows
// it. Each change of the document (position, characters removed, characters
// added) is applied to the bytes, so what the user did not touch stays as stored:
// CR LF, bare CR and mixed breaks, U+2028/U+2029, a leading byte-order mark, a
// final line break or none. A line break typed or pasted is written the way the
// value already breaks its lines (its most frequent break, the first of equals;
// LF when it has none).
//
// The document shows the value the way QTextCursor::insertText shows
// QString::fromUtf8 of it: CR LF, CR, LF and U+2029 each become one block
// separator, a character outside the BMP takes two positions, a leading
// byte-order mark is not shown. A change that cannot be applied exactly (the
// value is not valid UTF-8, an object that plain text cannot hold, half of a
// surrogate pair) is refused: bytes() keeps the value from before it, and the
// owner shows the document again from bytes().
class PlainTextSplice : public QObject
{
    Q_OBJECT
public:
    explicit PlainTextSplice(QTextDocument *document, QObject *parent = nullptr);
    ~PlainTextSplice() override;

    // Fills the document with `value`, a piece at a time (the value is never held
    // twice over as one string), and follows the document from there on.
    void show(const QByteArray &value);
    // The document already shows `value`: follows it from here on.
    void follow(const QByteArray &value);
    // Stops following; the document may be cleared or refilled by others.
    void stop();

    // The value as the document now shows it, exact outside what was changed.
    QByteArray bytes() const;
    // Whether a change was applied since show() or follow().
    bool changed() const { return m_changed; }
    // Empty when changes can be applied exactly; else why they cannot.
    QString notEditable() const { return m_notEditable; }
    // The line break written for one typed: "\n", "\r\n", "\r" or U+2029 in UTF-8.
    QByteArray lineBreak() const { return m_break; }

    // The document's lines as the value's characters: decodes `utf8` the way the
    // document shows it (breaks as U+2029, no leading byte-order mark dropped).
    static QString documentText(QByteArrayView utf8);

Q_SIGNALS:
    // A change was not applied; bytes() still holds the value from before it.
    // Emitted from inside the document's change: act on it later (a queued call).
    void refused(const QString &message, int position);

private:
    struct Piece
    {
        qint64 positions = 0; // document positions it covers
        qint64 origPos = -1;  // first position in the original, -1 for typed text
        qint64 begin = 0;     // bytes of the original it covers, or of `typed`
        qint64 end = 0;
        QByteArray typed;
    };
    struct Removal // text removed, with its bytes: put back where it was (an undo), it takes them back
    {
        qint64 position;
        QString text;
        QByteArray bytes;
    };
    struct Checkpoint
    {
        qint64 pos;
        qint64 byte;
    };

    void contentsChange(int position, int removed, int added);
    void apply(qint64 position, qint64 removed, qint64 added);
    void refuse(const QString &message, qint64 position);
    // Applies a change of `length` characters that turns them round (a drag and drop); false when it is not one.
    bool moved(qint64 position, qint64 length);
    // Byte offset in the original of an original position; -1 inside a surrogate pair.
    qint64 originalByte(qint64 pos) const;
    // Byte offset, within the piece's bytes, of `offset` positions into it; -1 inside a pair.
    qint64 byteInPiece(const Piece &piece, qint64 offset) const;
    const char *pieceData(const Piece &piece) const;
    // Splits the pieces so that one starts at `pos`; its index, or -1 inside a pair.
    qsizetype splitAt(qint64 pos);
    // The document's characters of the value's positions [from, to), breaks as U+2029.
    QString oldText(qint64 from, qint64 to) const;
    QString newText(qint64 from, qint64 to) const;
    // UTF-8 for typed document text; false when it holds what plain text cannot.
    bool encode(const QString &text, QByteArray &out, QString &why) const;

    QTextDocument *m_document;
    QByteArray m_original;
    qint64 m_bom = 0; // bytes of a leading byte-order mark, not shown
    std::vector<Checkpoint> m_checkpoints;
    std::vector<Piece> m_pieces;
    std::vector<Removal> m_removals;
    qint64 m_length = 0; // document positions of the value (without the final block end)
    QByteArray m_break = "\n";
    QString m_notEditable;
    bool m_following = false;
    bool m_refused = false;
    bool m_changed = false;
};
