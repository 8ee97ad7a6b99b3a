/*
 * Shows a byte value as rows of offset, hex digits and characters, with a selection that can be
 * copied, and converts bytes to hex or text. No row is stored: rowText builds each one from m_data
 * when it is painted. Keys, mouse and goToOffset change the selection through setSelection, which
 * clamps it, scrolls the cursor into view and emits SelectionChanged. m_top, a 64-bit row number,
 * is the true scroll position; the scroll bar, limited to int, follows it through HexRowScale.
 * updateMetrics has to run before anything is measured, and a new value goes through reset.
 */
#include "widgets/HexView.h"

#include "common/Errors.h"
#include "common/Utf8.h"
#include "widgets/Failures.h"
#include "widgets/Prompter.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

bool isPrintable(uchar b)
{
    return b >= 0x20 && b < 0x7F;
}

// Decimal, or hexadecimal after 0x; no sign. A number too large for qint64 is
// still an offset, one past any value's end.
std::optional<qint64> parseOffset(QString text)
{
    text = text.trimmed();
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text = text.mid(2);
        base = 16;
    }
    const auto isDigit = [base](QChar c) {
        return (c >= u'0' && c <= u'9') || (base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
    };
    // Signs and other characters are refused here, so the conversion below can fail only by
    // overflow. "0x1F" gives 31, while "1F" without the prefix and a bare "0x" give nothing.
    if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), isDigit))
        return std::nullopt;
    bool ok = false;
    const qint64 offset = text.toLongLong(&ok, base);
    return ok ? offset : std::numeric_limits<qint64>::max();
}

QString describeOffset(qint64 offset)
{
    return QStringLiteral("%1 (0x%2)").arg(offset).arg(QString::number(offset, 16).toUpper());
}

} // namespace

QString BytesAsHex(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    // Two digits a byte and a blank between bytes: the string starts as all blanks and only the
    // digits are written, so 0A FF takes 2 * 3 - 1 = 5 characters.
    QString out(bytes.size() * 3 - 1, u' ');
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        d[i * 3] = QLatin1Char(kDigits[b >> 4]);
        d[i * 3 + 1] = QLatin1Char(kDigits[b & 0xF]);
    }
    return out;
}

QString BytesAsText(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto n = std::size_t(bytes.size());
    // NextUtf8Char moves i past what it read, so the loop has no step of its own.
    for (std::size_t i = 0; i < n;) {
        const std::size_t from = i;
        const char32_t c = NextUtf8Char(s, n, i);
        // A U+FFFD that took one byte stands for a byte of no valid sequence; one
        // that took three is the character itself, stored as such.
        const bool invalid = c == kReplacementChar && i - from == 1;
        // Tabs and line breaks are kept; the other controls, with 0x7F to 0x9F, become dots.
        const bool control = (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0x7F && c < 0xA0);
        if (invalid || control) {
            out += u'.';
        } else if (c < 0x10000) {
            out += QChar(char16_t(c));
        } else {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        }
    }
    return out;
}

// Maps row numbers too large for a scroll bar onto at most kMaxSteps steps; both divisions round
// up. Were kMaxSteps 1000, a lastTop of 2500 would give (2500 + 999) / 1000 = 3 rows a step and
// (2500 + 2) / 3 = 834 steps. Each initialiser uses the ones before it, so the members have to be
// declared in this order.
HexRowScale::HexRowScale(qint64 lastTop)
    : m_lastTop(qMax<qint64>(0, lastTop)),
      m_rowsPerStep(m_lastTop <= kMaxSteps ? 1 : (m_lastTop + kMaxSteps - 1) / kMaxSteps),
      m_maximum(int((m_lastTop + m_rowsPerStep - 1) / m_rowsPerStep))
{
}

// Rounds to the nearest step: at 3 rows a step, row 4 gives (4 + 1) / 3 = 1, which topOf turns
// back into row 3. The way there and back can thus lose rows, so THexView keeps m_top itself.
int HexRowScale::valueOf(qint64 top) const
{
    if (top >= m_lastTop)
        return m_maximum;
    return top <= 0 ? 0 : int((top + m_rowsPerStep / 2) / m_rowsPerStep);
}

qint64 HexRowScale::topOf(int value) const
{
    // The last step stands for the last top row even where that is no multiple: in the example
    // above, step 834 is row 2500, not 2502.
    if (value >= m_maximum)
        return m_lastTop;
    return value <= 0 ? 0 : qMin(qint64(value) * m_rowsPerStep, m_lastTop);
}

THexView::THexView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Needed although setFont can lead here through changeEvent: no FontChange comes if the font
    // is already this one. It sets m_lineHeight, by which the page count in reset is divided.
    updateMetrics();
    reset();
}

void THexView::setData(const QByteArray &data)
{
    m_data = data;
    m_null = false;
    reset();
}

void THexView::setNull()
{
    m_data = QByteArray();
    m_null = true;
    reset();
}

void THexView::reset()
{
    // Wide enough for the offset of the last row, and never narrower than 32 bits' worth.
    const qint64 last = qMax<qint64>(0, rowCount() - 1) * kBytesPerRow;
    m_offsetDigits = 8;
    // A last row at 0x100000000 leaves 1 after the shift by 32 and so gets a ninth digit. Stopping
    // at 16 also keeps the shift below the 64 bits of the type.
    while (m_offsetDigits < 16 && (last >> (4 * m_offsetDigits)) != 0)
        ++m_offsetDigits;
    m_top = m_anchor = m_cursor = 0;
    // A drag begun on the old value must end: byteAt needs at least one byte, and mouseMoveEvent
    // relies on this flag for that.
    m_dragging = false;
    updateScrollBars();
    horizontalScrollBar()->setValue(0);
    updateGeometry();
    viewport()->update();
    // Sent even if the numbers are the same as before, because the value behind them was set anew.
    Q_EMIT SelectionChanged(selectionStart(), selectionLength());
}

qint64 THexView::rowCount() const
{
    return (m_data.size() + kBytesPerRow - 1) / kBytesPerRow;
}

QString THexView::rowText(qint64 row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const qint64 from = row * kBytesPerRow;
    const int n = int(qMin<qint64>(kBytesPerRow, m_data.size() - from));
    const auto *bytes = reinterpret_cast<const uchar *>(m_data.constData() + from);
    char line[kMaxRowChars];
    // Gaps, and the hex places of missing bytes in a short last row, are not written below, so
    // they have to be blank beforehand.
    std::fill(line, line + rowChars(), ' ');
    for (int d = 0; d < m_offsetDigits; ++d)
        line[m_offsetDigits - 1 - d] = kDigits[(from >> (4 * d)) & 0xF];
    for (int i = 0; i < n; ++i) {
        line[hexChar(i)] = kDigits[bytes[i] >> 4];
        line[hexChar(i) + 1] = kDigits[bytes[i] & 0xF];
        // One character a byte, unlike BytesAsText: a UTF-8 sequence of several bytes shows as
        // dots, so the columns line up.
        line[textChar(i)] = isPrintable(bytes[i]) ? char(bytes[i]) : '.';
    }
    return QString::fromLatin1(line, textChar(n));
}

QString THexView::placeholderText() const
{
    if (m_null)
        return QStringLiteral("NULL");
    return m_data.isEmpty() ? QStringLiteral("(empty)") : QString();
}

int THexView::pageRows() const
{
    return qMax(1, viewport()->height() / m_lineHeight);
}

void THexView::scrollToRow(qint64 row)
{
    setTop(row);
}

qint64 THexView::selectionStart() const
{
    return qMin(m_anchor, m_cursor);
}

// Anchor and cursor both belong to the selection: anchor 5 and cursor 3 give start 3 and length 3.
// A value with bytes therefore has at least one selected.
qint64 THexView::selectionLength() const
{
    return m_data.isEmpty() ? 0 : qAbs(m_cursor - m_anchor) + 1;
}

void THexView::setSelection(qint64 anchor, qint64 cursor)
{
    if (m_data.isEmpty())
        return;
    const qint64 last = m_data.size() - 1;
    anchor = qBound<qint64>(0, anchor, last);
    cursor = qBound<qint64>(0, cursor, last);
    const bool changed = anchor != m_anchor || cursor != m_cursor;
    m_anchor = anchor;
    m_cursor = cursor;
    // Done also when nothing changed, so that a key pressed at the end of the value brings back a
    // cursor scrolled out of sight.
    ensureCursorVisible();
    if (changed) {
        viewport()->update();
        Q_EMIT SelectionChanged(selectionStart(), selectionLength());
    }
}

// The cursor goes to the last byte, so the view scrolls to the end.
void THexView::selectAll()
{
    setSelection(0, m_data.size() - 1);
}

void THexView::moveCursor(qint64 to, bool extend)
{
    setSelection(extend ? m_anchor : to, to);
}

QRect THexView::byteRect(qint64 offset, Column column) const
{
    const qint64 row = offset / kBytesPerRow;
    // The row just after the whole ones is let through, as part of it may show; a byte further out
    // has an empty rectangle.
    if (offset < 0 || offset >= m_data.size() || row < m_top || row > m_top + pageRows())
        return {};
    const int byte = int(offset % kBytesPerRow);
    const int y = int(row - m_top) * m_lineHeight;
    if (column == Column::Hex)
        return QRect(charX(hexChar(byte)), y, 2 * m_cellWidth, m_lineHeight);
    return QRect(charX(textChar(byte)), y, m_cellWidth, m_lineHeight);
}

// The limit is tested before any text is built, since hex takes about three characters of two
// bytes each for every byte. The view returned points into m_data and holds only until that
// changes.
QByteArrayView THexView::bytesToCopy() const
{
    if (selectionLength() > kCopyLimit)
        throw DorvaneError(QStringLiteral("The selection holds %1 bytes; at most %2 (16 MiB) can be copied. "
                                          "Select fewer bytes, or save the value to a file")
                               .arg(selectionLength())
                               .arg(kCopyLimit));
    return QByteArrayView(m_data.constData() + selectionStart(), selectionLength());
}

void THexView::copyAsHex()
{
    if (const QByteArrayView bytes = bytesToCopy(); !bytes.isEmpty())
        QGuiApplication::clipboard()->setText(BytesAsHex(bytes));
}

void THexView::copyAsText()
{
    if (const QByteArrayView bytes = bytesToCopy(); !bytes.isEmpty())
        QGuiApplication::clipboard()->setText(BytesAsText(bytes));
}

bool THexView::goToOffset(qint64 offset)
{
    if (offset < 0 || offset >= m_data.size())
        return false;
    // A row off screen comes to the middle, with what precedes it in view.
    const qint64 row = offset / kBytesPerRow;
    // With 20 rows on screen, row 100 sets the top to 90; setTop clamps near the ends. Scrolling
    // first means that setSelection finds the cursor in view and leaves the top alone.
    if (row < m_top || row >= m_top + pageRows())
        setTop(row - pageRows() / 2);
    setSelection(offset, offset);
    return true;
}

void THexView::askGoToOffset()
{
    if (m_data.isEmpty())
        return;
    const qint64 last = m_data.size() - 1;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("GoToOffsetDialog"));
    dialog.setWindowTitle(QStringLiteral("Go to Offset"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(QStringLiteral("Offset, decimal or hexadecimal after 0x (0 to %1):").arg(describeOffset(last)));
    dialog.setTextValue(QStringLiteral("0x") + QString::number(m_cursor, 16).toUpper());
    if (prompter().execDialog(dialog) != QDialog::Accepted)
        return;
    const QString typed = dialog.textValue().trimmed();
    const std::optional<qint64> offset = parseOffset(typed);
    if (!offset)
        throw DorvaneError(
            QStringLiteral("\"%1\" is not an offset: type a decimal number, or a hexadecimal one after 0x").arg(typed));
    // The largest qint64 is how parseOffset reports a number that did not fit, so the typed text
    // is shown in its place.
    if (!goToOffset(*offset))
        throw DorvaneError(QStringLiteral("The value ends at offset %1: offset %2 is past its end")
                               .arg(describeOffset(last),
                                    *offset == std::numeric_limits<qint64>::max() ? typed : describeOffset(*offset)));
}

// The view is the menu's parent and deletes it with itself at the latest; a caller that wants it
// gone sooner sees to that. Items are enabled by the bytes present when the menu is made.
QMenu *THexView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenuHex"));
    auto add = [this, menu](const char *name, const QString &text, const QKeySequence &keys,
                            void (THexView::*handler)()) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        // Shown beside the item; the view takes the keys itself, in keyPressEvent.
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(!m_data.isEmpty());
        // Guarded, as copying and asking for an offset can throw, and Qt does not support
        // exceptions passing through a signal.
        connect(action, &QAction::triggered, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    add("CopyHex", QStringLiteral("Copy as &Hex"), QKeySequence::Copy, &THexView::copyAsHex);
    add("CopyText", QStringLiteral("Copy as &Text"), {}, &THexView::copyAsText);
    menu->addSeparator();
    add("SelectAllBytes", QStringLiteral("Select &All"), QKeySequence::SelectAll, &THexView::selectAll);
    add("GoToOffset", QStringLiteral("&Go to Offset..."), QKeySequence(Qt::CTRL | Qt::Key_G),
        &THexView::askGoToOffset);
    return menu;
}

QSize THexView::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return QSize(contentWidth() + frame + verticalScrollBar()->sizeHint().width(), 16 * m_lineHeight + frame);
}

QSize THexView::minimumSizeHint() const
{
    const int frame = 2 * frameWidth();
    return QSize(16 * m_cellWidth + frame, 3 * m_lineHeight + frame);
}

bool THexView::isGoToKey(const QKeyEvent *event) const
{
    const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    return event->key() == Qt::Key_G && (event->modifiers() & Qt::ControlModifier) && !(event->modifiers() & others);
}

bool THexView::event(QEvent *event)
{
    // The view's own keys win over window shortcuts on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt send the key on as a KeyPress; each key named here
        // therefore needs its branch in keyPressEvent.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) || isGoToKey(key)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void THexView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateMetrics();
    QAbstractScrollArea::changeEvent(event);
}

void THexView::updateMetrics()
{
    const QFont f = font();
    const QFontMetrics metrics(f);
    m_rawFont = QRawFont::fromFont(f);
    m_lineHeight = qMax(1, metrics.height());
    m_ascent = metrics.ascent();
    QString printable;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        printable += QChar(c);
    // The cell is as wide as the widest character drawn, so none is cut or overlaps
    // its neighbour, even in a font that turns out not to be of fixed pitch.
    qreal widest = 1;
    for (const QChar c : printable)
        widest = qMax<qreal>(widest, metrics.horizontalAdvance(c));
    // Glyph numbers are looked up once and kept by character code, so painting needs no text
    // layout. Without a valid raw font, paintEvent draws each character as text.
    if (m_rawFont.isValid()) {
        const QList<quint32> glyphs = m_rawFont.glyphIndexesForString(printable);
        const QList<QPointF> advances = m_rawFont.advancesForGlyphIndexes(glyphs);
        for (qsizetype i = 0; i < glyphs.size() && i < printable.size(); ++i) {
            m_glyphs[printable[i].unicode()] = glyphs[i];
            widest = qMax(widest, advances.value(i).x());
        }
    }
    m_cellWidth = qCeil(widest);
    m_margin = qMax(2, m_cellWidth / 2);
    updateScrollBars();
    updateGeometry();
    viewport()->update();
}

int THexView::contentWidth() const
{
    return 2 * m_margin + rowChars() * m_cellWidth;
}

int THexView::charX(int column) const
{
    return m_margin + column * m_cellWidth - horizontalScrollBar()->value();
}

// The scale is rebuilt and m_top clamped before the bar is set. m_settingBar keeps
// scrollContentsBy from answering setValue by replacing the exact m_top with the bar's coarser
// one.
void THexView::updateScrollBars()
{
    const int page = pageRows();
    const qint64 lastTop = qMax<qint64>(0, rowCount() - page);
    m_scale = HexRowScale(lastTop);
    m_top = qBound<qint64>(0, m_top, lastTop);
    QScrollBar *bar = verticalScrollBar();
    const bool was = m_settingBar; // showing or hiding a bar resizes the viewport and comes back here
    m_settingBar = true;
    bar->setRange(0, m_scale.maximum());
    // At 4 rows a step, a page of 30 rows moves the bar 30 / 4 = 7 steps.
    bar->setPageStep(int(qMax<qint64>(1, page / m_scale.rowsPerStep())));
    bar->setSingleStep(1);
    bar->setValue(m_scale.valueOf(m_top));
    // Put back rather than cleared: after a nested call it stays true for the outer one.
    m_settingBar = was;
    // resizeEvent compares with this to tell what was in view before the size changed.
    m_shownRows = page;
    QScrollBar *across = horizontalScrollBar();
    across->setRange(0, qMax(0, contentWidth() - viewport()->width()));
    across->setPageStep(viewport()->width());
    across->setSingleStep(m_cellWidth);
}

void THexView::setTop(qint64 row)
{
    row = qBound<qint64>(0, row, qMax<qint64>(0, rowCount() - pageRows()));
    if (row == m_top)
        return;
    m_top = row;
    const bool was = m_settingBar;
    m_settingBar = true;
    verticalScrollBar()->setValue(m_scale.valueOf(row));
    m_settingBar = was;
    // Asked for outright, because a small move can leave the bar on the same step, and then no
    // scrollContentsBy comes.
    viewport()->update();
}

void THexView::scrollContentsBy(int, int dy)
{
    // Only a bar moved by the user sets the top row: the bar may be coarser than a row.
    if (dy != 0 && !m_settingBar)
        m_top = m_scale.topOf(verticalScrollBar()->value());
    viewport()->update();
}

void THexView::ensureCursorVisible()
{
    const qint64 row = m_cursor / kBytesPerRow;
    const int page = pageRows();
    if (row < m_top)
        setTop(row);
    else if (row >= m_top + page)
        setTop(row - page + 1);
    // Across: the cursor's byte in the column in use.
    const int byte = int(m_cursor % kBytesPerRow);
    // left leaves out the margin before the byte and right takes in one after it, so the byte is
    // shown with both. With cells 8 wide, a margin of 4 and a hex byte at character 10, they are
    // 80 and 104.
    const int left = m_column == Column::Hex ? hexChar(byte) * m_cellWidth : textChar(byte) * m_cellWidth;
    const int right = left + m_margin * 2 + (m_column == Column::Hex ? 2 : 1) * m_cellWidth;
    QScrollBar *across = horizontalScrollBar();
    if (left < across->value())
        across->setValue(left);
    else if (right > across->value() + viewport()->width())
        across->setValue(right - viewport()->width());
}

void THexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A cursor on screen stays on screen when the view grows shorter: the rows move instead.
    const qint64 row = m_cursor / kBytesPerRow;
    // Worked out before updateScrollBars, which overwrites m_shownRows and may move m_top. With
    // the top at 0, the cursor on row 18 and the page cut from 20 rows to 10, the top becomes 18 -
    // 10 + 1 = 9.
    const bool shown = row >= m_top && row < m_top + m_shownRows;
    updateScrollBars();
    if (shown && row >= m_top + pageRows())
        setTop(row - pageRows() + 1);
}

void THexView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const QString placeholder = placeholderText();
    if (!placeholder.isEmpty()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(viewport()->rect(), Qt::AlignCenter, placeholder);
        return;
    }
    enum Run { Offsets, Bytes, Selected, Runs };
    QList<quint32> glyphs[Runs];
    QList<QPointF> positions[Runs];
    const QColor colours[Runs] = {palette().color(QPalette::PlaceholderText), palette().color(QPalette::Text),
                                  palette().color(QPalette::HighlightedText)};
    const QColor highlight = palette().color(QPalette::Highlight);
    const qint64 selFrom = selectionStart();
    const qint64 selTo = selFrom + selectionLength();
    const qint64 end = qMin(rowCount(), m_top + viewport()->height() / m_lineHeight + 1);
    for (qint64 row = m_top; row < end; ++row) {
        const int y = int(row - m_top) * m_lineHeight;
        const qint64 from = row * kBytesPerRow;
        // The row's selected bytes: [lo, hi).
        const int lo = int(qBound<qint64>(0, selFrom - from, qint64(kBytesPerRow)));
        // If a row held 16 bytes, a selection from 10 up to 40 would give 10 to 16 in the first
        // row, 0 to 16 in the second and 0 to 8 in the third; elsewhere lo equals hi and nothing
        // is filled.
        const int hi = int(qBound<qint64>(0, selTo - from, qint64(kBytesPerRow)));
        if (lo < hi) {
            p.fillRect(QRect(charX(hexChar(lo)), y, (hexChar(hi - 1) + 2 - hexChar(lo)) * m_cellWidth, m_lineHeight),
                       highlight);
            p.fillRect(QRect(charX(textChar(lo)), y, (hi - lo) * m_cellWidth, m_lineHeight), highlight);
        }
        const QString text = rowText(row);
        for (int k = 0; k < text.size(); ++k) {
            const char16_t c = text[k].unicode();
            if (c == u' ')
                continue;
            // Turns a character's place into its byte. Hex takes three places a byte, with one
            // more blank before the second half, which is taken off first; place 4 of the hex
            // column, counted from 0, is the second digit of byte 1. Offset digits keep -1.
            int byte = -1;
            if (k >= textChar(0))
                byte = k - textChar(0);
            else if (k >= hexChar(0))
                byte = (k - hexChar(0) - (k >= hexChar(kBytesPerRow / 2) ? 1 : 0)) / 3;
            const Run run = byte < 0 ? Offsets : byte >= lo && byte < hi ? Selected : Bytes;
            const QPointF at(charX(k), y + m_ascent);
            if (m_rawFont.isValid()) {
                glyphs[run] << m_glyphs[c];
                positions[run] << at;
            } else {
                p.setPen(colours[run]);
                p.drawText(at, QString(QChar(c)));
            }
        }
    }
    // One run of glyphs per colour: a few calls per paint, however many rows.
    for (int run = 0; run < Runs; ++run) {
        if (glyphs[run].isEmpty())
            continue;
        QGlyphRun glyphRun;
        glyphRun.setRawFont(m_rawFont);
        glyphRun.setGlyphIndexes(glyphs[run]);
        glyphRun.setPositions(positions[run]);
        p.setPen(colours[run]);
        p.drawGlyphRun(QPointF(0, 0), glyphRun);
    }
}

void THexView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        Guarded([this] { copyAsHex(); });
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (isGoToKey(event)) {
        Guarded([this] { askGoToOffset(); });
        return;
    }
    if (m_data.isEmpty())
        return QAbstractScrollArea::keyPressEvent(event);
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool whole = event->modifiers() & Qt::ControlModifier;
    const qint64 last = m_data.size() - 1;
    const qint64 column = m_cursor % kBytesPerRow;
    const qint64 rowStart = m_cursor - column;
    const qint64 lastRowStart = last - last % kBytesPerRow;
    const qint64 page = qint64(pageRows()) * kBytesPerRow;
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursor(m_cursor - 1, extend);
        break;
    case Qt::Key_Right:
        moveCursor(m_cursor + 1, extend);
        break;
    case Qt::Key_Up:
        // On the first row the cursor stays put rather than jumping to byte 0, as clamping alone
        // would make it.
        if (rowStart > 0)
            moveCursor(m_cursor - kBytesPerRow, extend);
        break;
    case Qt::Key_Down:
        if (rowStart < lastRowStart)
            moveCursor(qMin(m_cursor + kBytesPerRow, last), extend);
        break;
    case Qt::Key_PageUp:
        // The page moves with the cursor, which keeps its place on screen.
        setTop(m_top - pageRows());
        moveCursor(m_cursor - page >= 0 ? m_cursor - page : column, extend);
        break;
    case Qt::Key_PageDown:
        setTop(m_top + pageRows());
        // Near the end it takes the same column of the last row, or the last byte if that row is
        // shorter: with 16 bytes a row, column 10 and last at 37 would give min(32 + 10, 37) = 37.
        moveCursor(m_cursor + page <= last ? m_cursor + page : qMin(lastRowStart + column, last), extend);
        break;
    case Qt::Key_Home:
        moveCursor(whole ? 0 : rowStart, extend);
        break;
    case Qt::Key_End:
        moveCursor(whole ? last : qMin(rowStart + kBytesPerRow - 1, last), extend);
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

THexView::Column THexView::columnAt(const QPoint &at) const
{
    // The boundary is the middle of the two blanks between the columns.
    return at.x() < charX(textChar(0) - 1) ? Column::Hex : Column::Text;
}

qint64 THexView::byteAt(const QPoint &at, Column column) const
{
    // Above or below the viewport counts as the rows there, so a drag out of it scrolls.
    const qint64 row = m_top + (at.y() >= 0 ? at.y() / m_lineHeight : -1 - (-at.y() - 1) / m_lineHeight);
    const int x = at.x() - charX(0);
    const int cell = x >= 0 ? x / m_cellWidth : -1;
    int byte = 0;
    if (column == Column::Hex) {
        // A blank after a byte counts with that byte, and the extra blank in the middle with the
        // byte after it. Points left or right of the column are held to its ends.
        const int k = qBound(0, cell - hexChar(0), kHexChars - 1);
        byte = (k - (k >= hexChar(kBytesPerRow / 2) - hexChar(0) ? 1 : 0)) / 3;
    } else {
        byte = cell - textChar(0);
    }
    byte = qBound(0, byte, kBytesPerRow - 1);
    // Rows before the start or past the end give the first or last byte. The value must not be
    // empty, as the upper bound would then be -1.
    return qBound<qint64>(0, row * kBytesPerRow + byte, m_data.size() - 1);
}

void THexView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_data.isEmpty())
        return QAbstractScrollArea::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    // Set before the selection, because ensureCursorVisible scrolls across by the column in use. A
    // drag keeps it even when the pointer crosses into the other column.
    m_column = columnAt(at);
    const qint64 offset = byteAt(at, m_column);
    setSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : offset, offset);
    m_dragging = true;
    event->accept();
}

void THexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    // A move beyond the top or bottom edge gives a row out of view, which setSelection then
    // scrolls to.
    setSelection(m_anchor, byteAt(event->position().toPoint(), m_column));
    event->accept();
}

void THexView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    m_dragging = false;
    event->accept();
}

void THexView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // popup returns at once, so the menu has to outlive this method and delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
