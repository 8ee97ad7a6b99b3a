#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QRawFont>

#include <array>

class QMenu;

// The bytes as copied in hex: two upper-case digits each, one space between ("4D 5A 90 00").
QString BytesAsHex(QByteArrayView bytes);
// The bytes as copied in text: decoded as UTF-8 where they form valid sequences, so
// that text stored in a binary column pastes as itself. A byte that belongs to no
// valid sequence, and a control character other than tab and the line breaks,
// becomes one '.', as in the view's text column.
QString BytesAsText(QByteArrayView bytes);

// How a value's rows map onto a scroll bar, whose range is an int: up to
// kMaxSteps top rows one step is one row; past that one step covers several,
// so that any value fits (2^31 bytes and more) and both ends stay exact.
class HexRowScale
{
public:
    static constexpr int kMaxSteps = 1 << 30;

    explicit HexRowScale(qint64 lastTop = 0);
    qint64 rowsPerStep() const { return m_rowsPerStep; }
    int maximum() const { return m_maximum; }
    int valueOf(qint64 top) const;
    qint64 topOf(int value) const;

private:
    qint64 m_lastTop;
    qint64 m_rowsPerStep;
    int m_maximum;
};

// A read-only hex view of one value: rows of 16 bytes with their offset, the
// bytes in hex (8 + 8) and as text (printable ASCII, '.' for the rest). Only the
// rows on screen are laid out and painted, so a value of any size shows at once;
// the value is shared with the caller, never copied.
//
// The selection runs from an anchor byte to the cursor byte, both included, and
// holds at least the cursor byte while there is a value. Arrows, PageUp/PageDown,
// Home/End (Ctrl: the whole value) move the cursor, Shift extends; a click or a
// drag in the hex or the text column selects bytes. Ctrl+C copies as hex, Ctrl+A
// selects everything, Ctrl+G asks for an offset to go to.
class THexView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 16;
    // Copying more than this would hand the clipboard hundreds of megabytes of text.
    static constexpr qint64 kCopyLimit = 16 << 20;

    enum class Column { Hex, Text };

    explicit THexView(QWidget *parent = nullptr);

    // Shows a value; QByteArray shares it, so the view costs no copy of it.
    void setData(const QByteArray &data);
    // Shows that the value is NULL (as distinct from empty).
    void setNull();
    const QByteArray &data() const { return m_data; }
    bool isNull() const { return m_null; }

    qint64 rowCount() const;
    // A row as it is painted: offset, hex bytes and text, columns two blanks apart;
    // a short last row keeps its text column in place. Empty past the last row.
    QString rowText(qint64 row) const;
    // What is painted in place of rows: "(empty)", "NULL", or nothing when there are rows.
    QString placeholderText() const;
    qint64 topRow() const { return m_top; }
    // Rows wholly on screen: what PageUp and PageDown move by.
    int pageRows() const;
    void scrollToRow(qint64 row);
    // Where a byte is painted in the viewport, in one of its columns; empty when its row is not on screen.
    QRect byteRect(qint64 offset, Column column) const;

    qint64 cursorOffset() const { return m_cursor; }
    qint64 anchorOffset() const { return m_anchor; }
    qint64 selectionStart() const;
    qint64 selectionLength() const;
    // Both ends are kept inside the value; scrolls to show the cursor.
    void setSelection(qint64 anchor, qint64 cursor);
    void selectAll();

    // The selected bytes to the clipboard; a selection over kCopyLimit raises.
    void copyAsHex();
    void copyAsText();
    // Selects the byte at `offset` and scrolls to it; false, with nothing
    // changed, when the value has no such byte.
    bool goToOffset(qint64 offset);
    // Asks for an offset (decimal, or hex after 0x) in the GoToOffsetDialog and
    // goes there; text that is no offset, or one past the end, raises.
    void askGoToOffset();

    // The view's own menu items (CopyHex, CopyText, GoToOffset, SelectAllBytes) in
    // a new menu that the caller owns, with its actions, as a text edit's is.
    QMenu *createStandardContextMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void SelectionChanged(qint64 start, qint64 length);

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    static constexpr int kHexChars = kBytesPerRow * 3; // two digits and a blank each, one more between the halves
    static constexpr int kMaxRowChars = 16 + 2 + kHexChars + 2 + kBytesPerRow;

    void reset();
    void updateMetrics();
    void updateScrollBars();
    void setTop(qint64 row);
    void moveCursor(qint64 to, bool extend);
    QByteArrayView bytesToCopy() const; // raises over kCopyLimit
    void ensureCursorVisible();
    int rowChars() const { return m_offsetDigits + 2 + kHexChars + 2 + kBytesPerRow; }
    int hexChar(int byte) const { return m_offsetDigits + 2 + byte * 3 + (byte >= kBytesPerRow / 2 ? 1 : 0); }
    int textChar(int byte) const { return m_offsetDigits + 2 + kHexChars + 2 + byte; }
    int contentWidth() const;
    int charX(int column) const;
    qint64 byteAt(const QPoint &at, Column column) const;
    Column columnAt(const QPoint &at) const;
    bool isGoToKey(const QKeyEvent *event) const;

    QByteArray m_data;
    bool m_null = false;
    int m_offsetDigits = 8;
    qint64 m_top = 0;
    qint64 m_anchor = 0;
    qint64 m_cursor = 0;
    Column m_column = Column::Hex; // the column clicked last: a drag stays in it
    bool m_dragging = false;
    bool m_settingBar = false; // the bar follows m_top, not the other way round
    int m_shownRows = 1;       // pageRows() when the bars were last set
    HexRowScale m_scale;

    // Every character is drawn in a cell of one width, whatever the font's own
    // advances, so that the columns line up and clicks land on the byte drawn.
    QRawFont m_rawFont;
    std::array<quint32, 128> m_glyphs{};
    int m_cellWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    int m_margin = 4;
};
