// The hex view: the rows it paints for known bytes, selecting by keys and by
// mouse and what the clipboard then holds, going to an offset, the scroll bar's
// mapping for any size, the sizes of its columns, and a 1 GiB value.
#include "TestSupport.h"

#include "widgets/HexView.h"

#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringDecoder>

// Feeds byte arrays to a real, shown view and compares what it reports, paints and copies with
// results worked out here independently. The helpers turn byte offsets into mouse positions, key
// lists into events and painted pixels into colour shares; the tests drive the view through them
// and then read its cursor, selection, top row and row text. Functions ending in _data fill the
// tables that Qt Test runs through the function of the same name. The metatype declaration lets
// such a table carry a column of this enum, as the selection cases do.
Q_DECLARE_METATYPE(THexView::Column)

namespace {

using Column = THexView::Column;

// Byte n holds the value n, over 16 full rows. The layout test relies on this: offset 0x41 shows
// 'A' and offset 0x20 shows a blank.
QByteArray allByteValues()
{
    QByteArray out;
    // The counter is an int because 256, the value that ends the loop, does not fit in a byte.
    for (int b = 0; b < 256; ++b)
        out += char(b);
    return out;
}

// Control bytes, then text in several scripts: 101 bytes, seven rows, the last one short.
QByteArray sample()
{
    QByteArray out;
    // The conversion to char keeps the low eight bits, so the values wrap: byte 51 is 255 and byte
    // 52 is 260 - 256 = 4.
    for (int b = 0; b < 64; ++b)
        out += char(b * 5);
    // The literal is split after \x9f because a hex escape takes in as many hex digits as follow,
    // and the 'e' would be read as one. These 37 bytes start at offset 64.
    out += "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xf0\x9f\x98\x80 ok";
    return out;
}

// A row as the view must paint it, worked out here on its own: eight hex
// digits of offset, the bytes 8 + 8, and printable ASCII or '.'.
QString expectedRow(const QByteArray &data, qint64 row)
{
    // mid() stops at the end of the data, so the last row of the 101-byte sample gets the 5 bytes
    // from offset 96.
    const QByteArray bytes = data.mid(row * 16, 16);
    // Eight bytes make 23 characters with their blanks. Two such halves and the two blanks between
    // them make 48, the width a short row is padded to below so that its text starts in the same
    // place as in a full row.
    QString hex = QString::fromLatin1(bytes.left(8).toHex(' ').toUpper());
    if (bytes.size() > 8)
        hex += QStringLiteral("  ") + QString::fromLatin1(bytes.mid(8).toHex(' ').toUpper());
    QString text;
    for (const char c : bytes)
        text += uchar(c) >= 0x20 && uchar(c) <= 0x7E ? QChar::fromLatin1(c) : u'.';
    return QString::number(row * 16, 16).toUpper().rightJustified(8, u'0') + QStringLiteral("  ")
           + hex.leftJustified(48) + QStringLiteral("  ") + text;
}

QPoint centre(THexView &view, qint64 offset, Column column)
{
    // The rectangle is asked for at the time of the call, so the point is right for the present
    // scroll position. An empty one ends the program: its centre would be some unrelated point,
    // and the click would test the wrong byte.
    const QRect r = view.byteRect(offset, column);
    if (r.isEmpty())
        qFatal("byte %lld is not on screen", offset);
    return r.center();
}

// Sends a comma-separated list such as "Shift+Right,Left" in order, and repeats the whole list the
// given number of times. A count of zero sends nothing, which callers use when no move along a row
// or column is needed.
void key(THexView &view, const QString &keys, int times = 1)
{
    for (int i = 0; i < times; ++i)
        for (const QString &one : keys.split(u',')) {
            // A key sequence can hold several combinations; each part of the list is one
            // combination, so the first is taken.
            const QKeyCombination k = QKeySequence::fromString(one.trimmed())[0];
            QTest::keyClick(&view, k.key(), k.keyboardModifiers());
        }
}

// Presses the mouse on one byte and moves it, held, to another: as a hand would.
void drag(THexView &view, qint64 from, qint64 to, Column column)
{
    QWidget *area = view.viewport();
    QTest::mousePress(area, Qt::LeftButton, {}, centre(view, from, column));
    // Worked out after the press, so that the end point is still right should the press have
    // scrolled the view.
    const QPoint end = centre(view, to, column);
    // A move has no button as its cause but lists the left one as held; that is how a widget tells
    // a drag from a mouse merely passing over.
    QMouseEvent move(QEvent::MouseMove, end, area->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, end);
}

// Opens the view's menu with the right button and picks an item by its letter.
void pickFromMenu(THexView &view, const char *name, Qt::Key letter)
{
    // Sent as the window sends it on a right click: Qt Test's clicks go to the widget itself.
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &click);
    // Guarded, because the menu may be destroyed while the key below is handled; the pointer then
    // turns null instead of dangling.
    QPointer<QMenu> menu = view.findChild<QMenu *>(QStringLiteral("PopupMenuHex"));
    // The menu has to be open once the event returns, so it must be shown without blocking: a menu
    // run in its own loop would keep this function from going on.
    QVERIFY(menu && menu->isVisible());
    QVERIFY(ctl<QAction>(menu, name)->isEnabled());
    QTest::keyClick(menu, letter);
    // Picking an item closes the menu, which shows either as a hidden menu or as one already gone.
    QVERIFY(!menu || !menu->isVisible());
    // Left in place, it could be the menu that the next search by this name finds in the view.
    // Deleting a null pointer does nothing.
    delete menu; // it deletes itself on close only once the event loop runs
}

// Answers the next modal dialog once it is open: polls, since the menu's own events may run first.
void whenModal(const std::function<void(QWidget *)> &answer)
{
    // Has to be called before the action that opens the dialog, since that action does not return
    // until the dialog closes. The timer lives on the heap because it must outlast this call and
    // fire from the dialog's own event loop.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            // Stopped before the answer runs, so that events handled while answering cannot start
            // a second answer. The timer is inside its own signal here, hence deleteLater() and
            // not delete.
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    // An interval of zero fires whenever the event loop has nothing else waiting, so the dialog is
    // met as soon as it is modal.
    poll->start(0);
}

// The share of a byte's cell painted in a colour: its glyphs cover the rest.
double share(THexView &view, const QRect &cell, const QColor &colour)
{
    // Grabbing paints the viewport afresh, so the result shows the state at the time of the call.
    // Cell coordinates serve directly as image pixels, which takes a device pixel ratio of 1.
    const QImage image = view.viewport()->grab().toImage();
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside, so both loops include them and
    // visit width times height pixels.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            count += image.pixelColor(x, y) == colour;
    // A cell wholly in the colour gives exactly 1.0 and one without it exactly 0.0; callers
    // compare with both. Where glyphs are expected, callers ask for more than a half or less than
    // the whole.
    return double(count) / (cell.width() * cell.height());
}

} // namespace

// Each test builds its own view, so none depends on the order they run in. The clipboard belongs
// to the application and outlives a test, so those that check it first put a known text there.
class TestHexView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsOfKnownBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        // A flag of its own, because the empty value and NULL both come with an empty array and
        // differ in the call that sets them.
        QTest::addColumn<bool>("null");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("all 256 byte values") << allByteValues() << false << QString();
        QTest::newRow("101 bytes, the last row short") << sample() << false << QString();
        QTest::newRow("one byte") << QByteArray("A") << false << QString();
        QTest::newRow("empty") << QByteArray() << false << QStringLiteral("(empty)");
        QTest::newRow("NULL") << QByteArray() << true << QStringLiteral("NULL");
    }

    void rowsOfKnownBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, null);
        QFETCH(QString, placeholder);
        THexView view;
        view.resize(view.sizeHint());
        view.show();
        if (null)
            view.setNull();
        else
            view.setData(data);
        QCOMPARE(view.isNull(), null);
        // Rounded up to whole rows: 101 bytes give 116 / 16 = 7, one byte gives 1, and no bytes
        // give 0.
        QCOMPARE(view.rowCount(), qint64(data.size() + 15) / 16);
        for (qint64 row = 0; row < view.rowCount(); ++row)
            QCOMPARE(view.rowText(row), expectedRow(data, row));
        // The row just past the end reads as an empty string. For an empty value or NULL that is
        // row 0 already.
        QCOMPARE(view.rowText(view.rowCount()), QString());
        QCOMPARE(view.placeholderText(), placeholder);
        // A value with bytes starts with the cursor's byte selected, so the length is 1 before any
        // key or click.
        QCOMPARE(view.selectionLength(), data.isEmpty() ? 0 : 1);
    }

    void emptyAndNullLookDifferent()
    {
        THexView view;
        view.resize(300, 200);
        view.show();
        view.setData(QByteArray());
        const QImage empty = view.viewport()->grab().toImage();
        view.setNull();
        const QImage null = view.viewport()->grab().toImage();
        QVERIFY(empty != null);
        // Neither is a blank area.
        QImage blank(empty.size(), empty.format());
        // Filled with the colour of one corner pixel, in the same size and format, so the images
        // differ as soon as the placeholder paints any pixel in another colour.
        blank.fill(empty.pixel(0, 0));
        QVERIFY(empty != blank && null != blank);
    }

    void bytesAsText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The rule behind these cases: valid UTF-8 is decoded, a control character other than tab
        // and line breaks becomes one dot, and bytes that do not decode become one dot each.
        QTest::newRow("ASCII") << QByteArray("Hello, world") << QStringLiteral("Hello, world");
        QTest::newRow("tab and line breaks stay") << QByteArray("a\tb\r\nc") << QStringLiteral("a\tb\r\nc");
        // The length is given because the literal starts with a zero byte; without it the array
        // would end there and be empty.
        QTest::newRow("controls and DEL") << QByteArray("\x00\x01\x1b\x7f", 4) << QStringLiteral("....");
        QTest::newRow("two-byte character") << QByteArray("K\xc3\xb6ln") << QStringLiteral("K\u00f6ln");
        QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80!") << QStringLiteral("\U0001F600!");
        // These three bytes are the valid encoding of U+FFFD, the character decoders also put in
        // for bad input. The two must be told apart, or stored text would turn into dots.
        QTest::newRow("a stored U+FFFD is kept") << QByteArray("\xef\xbf\xbd") << QStringLiteral("\ufffd");
        // C2 85 is a valid sequence for U+0085, so two bytes make one dot; two undecodable bytes
        // would make two.
        QTest::newRow("a C1 control is one dot") << QByteArray("\xc2\x85x") << QStringLiteral(".x");
        // E9 announces a three-byte sequence, but '!' cannot continue it. The dot stands for E9
        // alone and the '!' must not be swallowed with it.
        QTest::newRow("Latin-1 byte alone") << QByteArray("caf\xe9!") << QStringLiteral("caf.!");
        QTest::newRow("sequence cut short") << QByteArray("\xe2\x82") << QStringLiteral("..");
        QTest::newRow("starting mid-character") << QByteArray("\x98\x80z") << QStringLiteral("..z");
        QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QStringLiteral("..");
        // ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow;
        // the case below would decode to U+110000. Both count as bad bytes, so they give three
        // dots and four.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("...");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("....");
    }

    void bytesAsText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(BytesAsText(bytes), text);
    }

    void selectAndCopy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Column>("column");
        // The anchor is where the selection starts and stays, the cursor where it ends. The anchor
        // may be the larger one, as when dragging backwards.
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<QString>("copy");
        const QByteArray data = sample();
        // Offset 76: the 64 leading bytes, then 12 bytes of text before the K.
        const qint64 koeln = data.indexOf("K\xc3\xb6ln");
        // The smiley takes four bytes from offset 94, so its last byte is at 97. Ending there
        // keeps the character whole, which the text copy needs.
        const qint64 smileEnd = data.indexOf("\xf0\x9f\x98\x80") + 3;
        QTest::newRow("keys across a row, Ctrl+C") << "keys" << Column::Hex << qint64(3) << qint64(22) << "Ctrl+C";
        QTest::newRow("keys backwards, Copy as Hex") << "keys" << Column::Hex << qint64(40) << qint64(23) << "CopyHex";
        // From byte 76 to byte 97, which is 22 bytes running from row 4 into the short row 6.
        QTest::newRow("keys over text, Copy as Text") << "keys" << Column::Hex << koeln << smileEnd << "CopyText";
        QTest::newRow("drag in the hex column") << "drag" << Column::Hex << qint64(17) << qint64(50) << "Ctrl+C";
        QTest::newRow("drag back in the text column, Copy as Text")
            << "drag" << Column::Text << smileEnd << koeln << "CopyText";
        QTest::newRow("drag to the short last row") << "drag" << Column::Text << qint64(90) << qint64(data.size() - 1) << "CopyHex";
        QTest::newRow("shift+click") << "shift+click" << Column::Text << qint64(5) << qint64(70) << "Ctrl+C";
        QTest::newRow("one click, one byte") << "shift+click" << Column::Hex << qint64(33) << qint64(33) << "Ctrl+C";
    }

    void selectAndCopy()
    {
        QFETCH(QString, how);
        QFETCH(Column, column);
        QFETCH(qint64, anchor);
        QFETCH(qint64, cursor);
        QFETCH(QString, copy);
        const QByteArray data = sample();
        THexView view;
        view.resize(view.sizeHint());
        view.show();
        view.setData(data);
        view.setFocus();
        // Set up after the data is loaded, so that it records the changes made by the keys or the
        // mouse and not those of loading.
        QSignalSpy changed(&view, &THexView::SelectionChanged);

        if (how == u"keys") {
            key(view, QStringLiteral("Ctrl+Home"));
            // Reaches the anchor from byte 0 by rows and then columns: for 40, two times Down and
            // eight times Right.
            key(view, QStringLiteral("Down"), int(anchor / 16));
            key(view, QStringLiteral("Right"), int(anchor % 16));
            // Along the row first: a move down into the short last row may not keep its column.
            const qint64 rows = cursor / 16 - anchor / 16, columns = cursor % 16 - anchor % 16;
            // From 76 to 97 this goes 11 to the left, to 65, and then two rows down, to 97. Down
            // first would aim at 108, stop at the last byte, 100, and end on 89 after the moves to
            // the left.
            key(view, columns > 0 ? QStringLiteral("Shift+Right") : QStringLiteral("Shift+Left"), int(qAbs(columns)));
            key(view, rows > 0 ? QStringLiteral("Shift+Down") : QStringLiteral("Shift+Up"), int(qAbs(rows)));
        } else if (how == u"drag") {
            drag(view, anchor, cursor, column);
        } else {
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre(view, anchor, column));
            QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(view, cursor, column));
        }
        // Both ends belong to the selection: bytes 3 to 22 are 20 bytes.
        const qint64 lo = qMin(anchor, cursor), n = qAbs(cursor - anchor) + 1;
        QCOMPARE(view.anchorOffset(), anchor);
        QCOMPARE(view.cursorOffset(), cursor);
        QCOMPARE(view.selectionStart(), lo);
        QCOMPARE(view.selectionLength(), n);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().at(0).toLongLong(), lo);
        QCOMPARE(changed.last().at(1).toLongLong(), n);

        // Painted as selected in both columns, where a click on it lands; the byte before is not.
        const QColor highlight = view.palette().color(QPalette::Highlight);
        for (const Column c : {Column::Hex, Column::Text}) {
            QVERIFY(share(view, view.byteRect(lo, c), highlight) > 0.5);
            QVERIFY(share(view, view.byteRect(lo + n - 1, c), highlight) > 0.5);
            // Byte 0 has no byte before it to look at.
            if (lo > 0)
                QCOMPARE(share(view, view.byteRect(lo - 1, c), highlight), 0.0);
        }

        // A known text first, so that a copy that does nothing cannot pass on what an earlier case
        // left behind.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (copy == u"Ctrl+C")
            key(view, copy);
        else
            pickFromMenu(view, copy.toLatin1().constData(), copy == u"CopyHex" ? Qt::Key_H : Qt::Key_T);
        const QByteArray chosen = data.mid(lo, n);
        if (copy == u"CopyText") {
            QStringDecoder utf8(QStringDecoder::Utf8);
            // The decoder hands back a proxy that decodes when it is converted, so the result has
            // to become a QString here, before hasError() is asked.
            const QString text = utf8(chosen);
            QVERIFY2(!utf8.hasError(), "a case copied as text selects whole characters");
            QCOMPARE(QGuiApplication::clipboard()->text(), text);
        } else {
            // One line of upper-case pairs, without the row breaks or the wider gap of the view:
            // bytes 3 to 22 start "0F 14 19" and end in "6E".
            QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(chosen.toHex(' ').toUpper()));
        }
        // The selection stays after a copy.
        QCOMPARE(view.selectionLength(), n);
    }

    void keysMoveTheCursor_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<int>("pages"); // pages of rows added to both ends
        // 1000 bytes: 63 rows, the last one holding 992 to 999.
        QTest::newRow("right, right, left") << qint64(5) << "Right,Right,Left" << qint64(6) << qint64(6) << 0;
        QTest::newRow("left at the start stays") << qint64(0) << "Left" << qint64(0) << qint64(0) << 0;
        QTest::newRow("right at the end stays") << qint64(999) << "Right" << qint64(999) << qint64(999) << 0;
        QTest::newRow("up on the first row stays") << qint64(5) << "Up" << qint64(5) << qint64(5) << 0;
        // Byte 990 is column 14 of row 61. One row down would be 1006, past the end, so the cursor
        // stops at 999.
        QTest::newRow("down into the short last row") << qint64(990) << "Down" << qint64(999) << qint64(999) << 0;
        // Already on the last row, the cursor keeps its column and does not run on to the last
        // byte.
        QTest::newRow("down on the last row stays") << qint64(995) << "Down" << qint64(995) << qint64(995) << 0;
        QTest::newRow("end, then home of the row") << qint64(37) << "End,Home" << qint64(32) << qint64(32) << 0;
        QTest::newRow("end of the row") << qint64(37) << "End" << qint64(47) << qint64(47) << 0;
        QTest::newRow("end of the short last row") << qint64(993) << "End" << qint64(999) << qint64(999) << 0;
        QTest::newRow("ctrl+end") << qint64(37) << "Ctrl+End" << qint64(999) << qint64(999) << 0;
        QTest::newRow("ctrl+end, ctrl+home") << qint64(37) << "Ctrl+End,Ctrl+Home" << qint64(0) << qint64(0) << 0;
        QTest::newRow("shift+ctrl+end") << qint64(37) << "Shift+Ctrl+End" << qint64(37) << qint64(999) << 0;
        QTest::newRow("shift+home") << qint64(37) << "Shift+Home" << qint64(37) << qint64(32) << 0;
        // The cursor goes 10, 11, 27 with the anchor left at 10. The plain Left then moves from
        // the cursor, not from the start of the selection, and brings the anchor along to 26.
        QTest::newRow("a key without shift collapses")
            << qint64(10) << "Shift+Right,Shift+Down,Left" << qint64(26) << qint64(26) << 0;
        QTest::newRow("page down") << qint64(21) << "PgDown" << qint64(21) << qint64(21) << 1;
        QTest::newRow("shift+page down") << qint64(21) << "Shift+PgDown" << qint64(21) << qint64(21) << 1;
        QTest::newRow("page down and up") << qint64(21) << "PgDown,PgUp" << qint64(21) << qint64(21) << 0;
        // Fewer rows lie above than a page holds, so the cursor goes to the first row and keeps
        // its column: 40 is column 8 of row 2, and becomes 8. Page down near the end does the same
        // with the last row.
        QTest::newRow("page up on the first page") << qint64(40) << "PgUp" << qint64(8) << qint64(8) << 0;
        QTest::newRow("page down on the last page") << qint64(980) << "PgDown" << qint64(996) << qint64(996) << 0;
        QTest::newRow("ctrl+a") << qint64(40) << "Ctrl+A" << qint64(0) << qint64(999) << 0;
    }

    void keysMoveTheCursor()
    {
        QFETCH(qint64, start);
        QFETCH(QString, keys);
        QFETCH(qint64, anchor);
        QFETCH(qint64, cursor);
        QFETCH(int, pages);
        THexView view;
        // Half the usual height, so that 63 rows make several pages.
        view.resize(view.sizeHint().width(), view.sizeHint().height() / 2);
        view.show();
        view.setData(QByteArray(1000, 'x'));
        view.setFocus();
        QVERIFY(view.goToOffset(start));
        const int page = view.pageRows();
        // The page size depends on the font, so it is checked and not assumed: with more than
        // three pages, one page down from the first rows cannot reach the end and be cut short.
        QVERIFY(page > 1 && page * 3 < view.rowCount());
        const qint64 topBefore = view.topRow();
        key(view, keys);
        // The table leaves out the page size, which is added here. With 10 rows a page, PgDown
        // takes byte 21 to 21 + 160 = 181; with Shift held the anchor gets no share of that and
        // stays at 21.
        const qint64 shift = (keys.startsWith(u"Shift") ? 0 : 1) * pages * page * 16;
        QCOMPARE(view.anchorOffset(), anchor + shift);
        QCOMPARE(view.cursorOffset(), cursor + pages * page * 16);
        // The cursor's row is on screen, and a page key moves the rows with it.
        const qint64 row = view.cursorOffset() / 16;
        QVERIFY(view.topRow() <= row && row < view.topRow() + page);
        if (pages)
            QCOMPARE(view.topRow(), topBefore + pages * page);
        // With so few rows the bar has one step per row, so its value is the top row itself.
        QCOMPARE(view.verticalScrollBar()->value(), int(view.topRow()));
    }

    void goToOffset_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<qint64>("offset"); // -1: nothing changes
        QTest::addColumn<QString>("message");
        // A value of 300 bytes, the cursor on byte 7.
        QTest::newRow("decimal") << "256" << true << qint64(256) << QString();
        QTest::newRow("hex") << "0x1f" << true << qint64(31) << QString();
        // 0x12B is 299, the last byte of the 300. The blanks around it and the capital X must not
        // matter.
        QTest::newRow("the last byte, 0X and blanks") << " 0X12B " << true << qint64(299) << QString();
        QTest::newRow("zero") << "0" << true << qint64(0) << QString();
        QTest::newRow("cancelled") << "256" << false << qint64(-1) << QString();
        QTest::newRow("past the end") << "300" << true << qint64(-1)
                                      << "The value ends at offset 299 (0x12B): offset 300 (0x12C) is past its end.";
        QTest::newRow("past the end in hex") << "0x1000" << true << qint64(-1)
                                             << "The value ends at offset 299 (0x12B): "
                                                "offset 4096 (0x1000) is past its end.";
        // Too large for a 64-bit number, so the message repeats the digits as typed and gives no
        // hexadecimal form.
        QTest::newRow("past any value") << "99999999999999999999999" << true << qint64(-1)
                                        << "The value ends at offset 299 (0x12B): "
                                           "offset 99999999999999999999999 is past its end.";
        const QString notAnOffset = QStringLiteral(
            "\"%1\" is not an offset: type a decimal number, or a hexadecimal one after 0x.");
        QTest::newRow("letters") << "abc" << true << qint64(-1) << notAnOffset.arg(QStringLiteral("abc"));
        QTest::newRow("negative") << "-1" << true << qint64(-1) << notAnOffset.arg(QStringLiteral("-1"));
        QTest::newRow("0x alone") << "0x" << true << qint64(-1) << notAnOffset.arg(QStringLiteral("0x"));
        // Without the prefix the text is refused instead of being guessed to be hexadecimal.
        QTest::newRow("hex digits without 0x") << "1f" << true << qint64(-1) << notAnOffset.arg(QStringLiteral("1f"));
    }

    void goToOffset()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(qint64, offset);
        QFETCH(QString, message);
        ScopedPrompter p;
        QString dialogName, offered;
        // Called in place of showing the dialog to a user: it notes what the dialog offers, types
        // the text, and returns the result the dialog is to end with.
        p->onDialog = [&](QDialog &dialog) {
            dialogName = dialog.objectName();
            auto *edit = dialog.findChild<QLineEdit *>();
            offered = edit->text();
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        };
        THexView view;
        view.resize(view.sizeHint().width(), view.sizeHint().height() / 2);
        view.show();
        // 256 + 44 = 300 bytes, the size that the offsets in the table's messages are built on.
        view.setData(allByteValues() + QByteArray(44, 'z'));
        view.setFocus();
        QVERIFY(view.goToOffset(7));
        const qint64 top = view.topRow();
        key(view, QStringLiteral("Ctrl+G"));
        QCOMPARE(dialogName, QStringLiteral("GoToOffsetDialog"));
        QCOMPARE(offered, QStringLiteral("0x7"));
        if (message.isEmpty()) {
            QVERIFY(p->boxes.isEmpty());
        } else {
            QCOMPARE(p->boxes.size(), 1);
            QCOMPARE(p->boxes[0].text, message);
        }
        // A cancelled or refused entry leaves the cursor on byte 7, where it was put before the
        // dialog opened.
        const qint64 expected = offset < 0 ? 7 : offset;
        QCOMPARE(view.cursorOffset(), expected);
        QCOMPARE(view.selectionLength(), qint64(1));
        if (offset < 0)
            QCOMPARE(view.topRow(), top);
        QVERIFY(view.topRow() <= expected / 16 && expected / 16 < view.topRow() + view.pageRows());
    }

    void goToOffsetFromTheMenuInItsDialog()
    {
        THexView view;
        view.resize(view.sizeHint().width(), view.sizeHint().height() / 2);
        view.show();
        view.setData(QByteArray(4096, 'q'));
        // The size itself is the first offset refused, since the bytes run from 0 to 4095. A
        // refused call leaves the cursor alone.
        QVERIFY(!view.goToOffset(4096));
        QVERIFY(!view.goToOffset(-1));
        QCOMPARE(view.cursorOffset(), qint64(0));
        QString title;
        QString name;
        // Set up before the menu is used, because picking the item blocks until the dialog closes.
        // The strings captured by reference are still alive when the answer runs for the same
        // reason.
        whenModal([&](QWidget *dialog) {
            name = dialog->objectName();
            title = dialog->windowTitle();
            auto *edit = dialog->findChild<QLineEdit *>();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("0x800"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        pickFromMenu(view, "GoToOffset", Qt::Key_G);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(name, QStringLiteral("GoToOffsetDialog"));
        QCOMPARE(title, QStringLiteral("Go to Offset"));
        QCOMPARE(view.cursorOffset(), qint64(0x800));
        // Byte 0x800 is in row 0x80, far below the first page, so the view must have scrolled,
        // though not past that row.
        QVERIFY(view.topRow() > 0 && view.topRow() <= 0x80 && 0x80 < view.topRow() + view.pageRows());
    }

    void menuOnEmptyAndNullHasNothingToDo()
    {
        THexView view;
        for (bool null : {false, true}) {
            if (null)
                view.setNull();
            else
                view.setData(QByteArray(""));
            // The menu is examined without being shown, so no closing gets rid of it; the test
            // owns it and deletes it on each round.
            std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
            for (const char *name : {"CopyHex", "CopyText", "GoToOffset", "SelectAllBytes"})
                QVERIFY(!ctl<QAction>(menu.get(), name)->isEnabled());
        }
    }

    void scrollBarStepsForAnySize_data()
    {
        QTest::addColumn<qint64>("lastTop");
        QTest::newRow("nothing to scroll") << qint64(0);
        QTest::newRow("one row") << qint64(1);
        // 2^30 bytes make 2^26 rows, and the last top row is that less the 40 rows on screen.
        QTest::newRow("1 GiB in rows, a tall view") << (qint64(1) << 26) - 40;
        QTest::newRow("as many steps as the bar takes") << qint64(HexRowScale::kMaxSteps);
        QTest::newRow("one row more") << qint64(HexRowScale::kMaxSteps) + 1;
        QTest::newRow("2^31 - 1 bytes in rows, a tall view") << qint64(0x7fffffff) / 16 - 3;
        // 2^36 bytes make 2^32 rows, more than the int of a scroll bar can count, so a step has to
        // stand for several rows.
        QTest::newRow("64 GiB in rows") << (qint64(1) << 32);
        QTest::newRow("as large as a QByteArray") << (qint64(1) << 59) - 1;
    }

    void scrollBarStepsForAnySize()
    {
        QFETCH(qint64, lastTop);
        const HexRowScale scale(lastTop);
        QVERIFY(scale.maximum() >= 0 && scale.maximum() <= HexRowScale::kMaxSteps);
        // A step is a single row for as long as the steps suffice, and more than one from the very
        // next row on.
        QCOMPARE(scale.rowsPerStep() == 1, lastTop <= HexRowScale::kMaxSteps);
        QCOMPARE(scale.valueOf(0), 0);
        QCOMPARE(scale.topOf(0), qint64(0));
        // Both ends must map exactly in both directions, whatever the rounding between them, or
        // the last rows could not be reached with the bar.
        QCOMPARE(scale.valueOf(lastTop), scale.maximum());
        QCOMPARE(scale.topOf(scale.maximum()), lastTop);
        qint64 previousTop = 0;
        int previousValue = 0;
        // In ascending order, as the comparison with the previous result requires. The qMax keeps
        // the third entry from being -1 when there is nothing to scroll.
        for (const qint64 top : {lastTop / 3, lastTop / 2, qMax<qint64>(0, lastTop - 1), lastTop}) {
            const int value = scale.valueOf(top);
            const qint64 back = scale.topOf(value);
            QVERIFY(value >= previousValue && back >= previousTop);
            // Rounding to the nearest step is off by half a step at most. With one row per step
            // that leaves no error at all: the top row must come back unchanged.
            QVERIFY2(qAbs(back - top) <= scale.rowsPerStep() / 2, qPrintable(QString::number(back - top)));
            previousTop = back;
            previousValue = value;
        }
    }

    void columnsAreWhole()
    {
        THexView view;
        QCOMPARE(view.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        view.resize(view.sizeHint());
        view.show();
        view.setData(allByteValues());
        // At its size hint every row fits: no bar across, the last character inside the viewport.
        QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
        QVERIFY(view.byteRect(0, Column::Hex).left() > 0);
        QVERIFY(view.byteRect(15, Column::Text).right() < view.viewport()->width());
        // Each cell holds the widest character it may show, and each line the font's height.
        const QFontMetricsF metrics(view.font());
        const QRect text = view.byteRect(0, Column::Text), hex = view.byteRect(0, Column::Hex);
        for (int c = 0x20; c < 0x7F; ++c)
            QVERIFY2(metrics.horizontalAdvance(QChar(c)) <= text.width(), qPrintable(QString(QChar(c))));
        QCOMPARE(hex.width(), 2 * text.width());
        QVERIFY(text.height() >= metrics.height());
        // Rows follow one another; a page is the rows wholly on screen.
        QCOMPARE(view.byteRect(16, Column::Text).top(), text.bottom() + 1);
        QVERIFY(view.pageRows() * text.height() <= view.viewport()->height());
        // One more row would not fit, so together with the line above this pins the page to the
        // whole rows that the height holds.
        QVERIFY((view.pageRows() + 1) * text.height() > view.viewport()->height());
        // Each character is drawn in its own cell: a letter's cell has ink, a blank's none, and
        // so have the gap between the two halves of the hex bytes and the area past the last column.
        const QColor base = view.palette().color(QPalette::Base);
        // Offsets 0x40 to 0x4F hold '@' to 'O', which all leave ink. They are also far from byte
        // 0, whose cell has the selection's colour.
        for (qint64 b = 0x40; b < 0x50; ++b) {
            QVERIFY(share(view, view.byteRect(b, Column::Hex), base) < 1);
            QVERIFY(share(view, view.byteRect(b, Column::Text), base) < 1);
        }
        QCOMPARE(share(view, view.byteRect(0x20, Column::Text), base), 1.0);
        const QRect h7 = view.byteRect(0x47, Column::Hex), h8 = view.byteRect(0x48, Column::Hex);
        // 0x47 is the eighth byte of its row and 0x48 the ninth, so the wider gap between the
        // halves lies between them.
        QVERIFY(h8.left() - h7.right() > text.width());
        QCOMPARE(share(view, QRect(QPoint(h7.right() + 1, h7.top()), QPoint(h8.left() - 1, h8.bottom())), base), 1.0);
        const QRect last = view.byteRect(0x4F, Column::Text);
        QCOMPARE(share(view, QRect(QPoint(last.right() + 1, last.top()), QPoint(view.viewport()->width() - 1, last.bottom())),
                       base),
                 1.0);
        // Narrower than a row: a bar across, and at its end the text column shows whole.
        view.resize(view.sizeHint().width() / 2, view.height());
        QVERIFY(view.horizontalScrollBar()->maximum() > 0);
        // Cell positions follow the scrolling, so the checks below see the text column as it
        // stands with the bar at its far end.
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
        QVERIFY(view.byteRect(0, Column::Text).left() >= 0);
        QVERIFY(view.byteRect(15, Column::Text).right() < view.viewport()->width());
    }

    void gibibyteValue()
    {
        QByteArray big(qsizetype(1) << 30, '\0');
        const QByteArray tail("\x01the end of 1 GiB\x7f\xfe");
        // The tail has 19 bytes: 16 fill the last row and 3 end the row before it, so the two row
        // checks further down both meet bytes that are not zero.
        std::copy(tail.begin(), tail.end(), big.end() - tail.size());
        THexView view;
        view.resize(view.sizeHint());
        view.show();
        view.setFocus();
        view.setData(big);
        // The same address means the view holds the caller's buffer. A copy would take another
        // gigabyte.
        QVERIFY(view.data().constData() == big.constData()); // shared, not copied
        QVERIFY(!view.viewport()->grab().isNull());
        const qint64 rows = qint64(1) << 26;
        QCOMPARE(view.rowCount(), rows);
        // 2^26 rows still get one step each, so the maximum is the last top row itself.
        QCOMPARE(view.verticalScrollBar()->maximum(), int(rows - view.pageRows()));
        QCOMPARE(view.rowText(0), expectedRow(big, 0));

        key(view, QStringLiteral("Ctrl+End"));
        QCOMPARE(view.cursorOffset(), qint64(big.size()) - 1);
        QCOMPARE(view.topRow(), rows - view.pageRows());
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QCOMPARE(view.rowText(rows - 1), expectedRow(big, rows - 1));
        QCOMPARE(view.rowText(rows - 2), expectedRow(big, rows - 2));
        // The last row starts at 2^30 - 16, which is 0x3FFFFFF0 and fills the eight digits.
        QVERIFY(view.rowText(rows - 1).startsWith(u"3FFFFFF0  "));
        // Shorter, the view keeps the cursor's row on screen.
        view.resize(view.width(), view.height() / 2);
        // Fewer rows fit now, so the top row has to move down for the last row to stay in sight.
        QCOMPARE(view.topRow(), rows - view.pageRows());
        QVERIFY(share(view, view.byteRect(big.size() - 1, Column::Hex), view.palette().color(QPalette::Highlight)) > 0.5);

        // Too much to copy: the user is told, and the clipboard keeps what it had.
        ScopedPrompter p;
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // The selection is 2^30 bytes, 64 times the 16777216 that the message names as the most.
        key(view, QStringLiteral("Ctrl+A,Ctrl+C"));
        QCOMPARE(view.selectionLength(), qint64(big.size()));
        QCOMPARE(p->boxes.size(), 1);
        QVERIFY2(p->boxes[0].text.startsWith(u"The selection holds 1073741824 bytes; at most 16777216"),
                 qPrintable(p->boxes[0].text));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        // Painting, selecting and the refused copy must all have left the buffer shared.
        QVERIFY(view.data().constData() == big.constData());
    }
};

DORVANE_TEST_MAIN(TestHexView)
#include "tst_hexview.moc"
