// The zoom window a double-click on a picture panel opens, in the real window against the private test server.
#include "WindowSupport.h"

#include "app/MainForm_U.h"
#include "dac/Query.h"
#include "widgets/PictureControl.h"
#include "widgets/PictureZoom.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(DORVANE_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// w x h in `format`, its top left quarter red and the rest blue: where the red is tells how it was turned.
QByteArray quarters(int w, int h, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, format, 100); // lossless WebP, the best JPEG
    return bytes;
}

QByteArray bigEndian(quint32 v)
{
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// Little-endian TIFF data with one IFD holding only the Orientation tag.
QByteArray exifOrientation(int orientation)
{
    return QByteArray::fromHex("49492A0008000000" "0100" "1201030001000000") + char(orientation)
           + QByteArray::fromHex("000000" "00000000");
}

// A JPEG that its EXIF APP1 segment says to turn.
QByteArray turnedJpeg(int w, int h, int orientation)
{
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + exifOrientation(orientation);
    return quarters(w, h, "JPEG").insert(2, QByteArray::fromHex("FFE1") + bigEndian(app1.size() + 2).right(2) + app1);
}

// A PNG that its eXIf chunk, right after IHDR, says to turn; Qt's decoder leaves that to the program.
QByteArray turnedPng(int w, int h, int orientation)
{
    const QByteArray body = "eXIf" + exifOrientation(orientation);
    return quarters(w, h, "PNG").insert(33, bigEndian(quint32(body.size() - 4)) + body + bigEndian(Crc32(body)));
}

// The corner (0 left | 1 right, 0 top | 1 bottom) that is red; (-1, -1) unless exactly one is.
QPoint redCorner(const QImage &image)
{
    QPoint found(-1, -1);
    int count = 0;
    for (int cx : {0, 1})
        for (int cy : {0, 1}) {
            const QRgb p = image.pixel(cx * (image.width() - 1), cy * (image.height() - 1));
            if (qRed(p) > 128 && qBlue(p) < 128) {
                found = QPoint(cx, cy);
                ++count;
            }
        }
    return count == 1 ? found : QPoint(-1, -1);
}

QSize scaled(QSize natural, double factor)
{
    return QSize(int(std::lround(natural.width() * factor)), int(std::lround(natural.height() * factor)));
}

// What the zoom window decoded last: its picture, or the frame its animation shows.
QImage decoded(TPictureZoom *zoom)
{
    auto *picture = ctl<QLabel>(zoom, "ZoomPicture");
    return picture->movie() ? picture->movie()->currentImage() : picture->pixmap().toImage();
}

// How many scroll bars the area shows; it shows and hides them from a queued call.
int scrollBars(QScrollArea *area)
{
    QCoreApplication::processEvents();
    return int(area->horizontalScrollBar()->isVisible()) + int(area->verticalScrollBar()->isVisible());
}

enum Gesture { Plus, KeypadPlus, CtrlPlus, Minus, KeypadMinus, CtrlMinus, WheelUp, WheelDown, PlainWheel,
               ButtonIn, ButtonOut, ButtonActual };

void wheel(QWidget *viewport, int notches, Qt::KeyboardModifiers modifiers)
{
    const QPointF at = QRectF(viewport->rect()).center();
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

void perform(TPictureZoom *zoom, Gesture gesture)
{
    // Keys go where the focus is in the window: the picture's area, which leaves + and − to the window.
    QWidget *area = ctl<QScrollArea>(zoom, "ZoomArea");
    QWidget *viewport = ctl<QScrollArea>(zoom, "ZoomArea")->viewport();
    switch (gesture) {
    case Plus: QTest::keyClick(area, Qt::Key_Plus); break;
    case KeypadPlus: QTest::keyClick(area, Qt::Key_Plus, Qt::KeypadModifier); break;
    case CtrlPlus: QTest::keyClick(area, Qt::Key_Plus, Qt::ControlModifier); break;
    case Minus: QTest::keyClick(area, Qt::Key_Minus); break;
    case KeypadMinus: QTest::keyClick(area, Qt::Key_Minus, Qt::KeypadModifier); break;
    case CtrlMinus: QTest::keyClick(area, Qt::Key_Minus, Qt::ControlModifier); break;
    case WheelUp: wheel(viewport, 1, Qt::ControlModifier); break;
    case WheelDown: wheel(viewport, -1, Qt::ControlModifier); break;
    case PlainWheel: wheel(viewport, -1, Qt::NoModifier); break;
    case ButtonIn: ctl<QAbstractButton>(zoom, "ButtonZoomIn")->click(); break;
    case ButtonOut: ctl<QAbstractButton>(zoom, "ButtonZoomOut")->click(); break;
    case ButtonActual: ctl<QAbstractButton>(zoom, "ButtonZoomActual")->click(); break;
    }
}

} // namespace

class TestZoom : public QObject
{
    Q_OBJECT

    std::unique_ptr<RawDb> m_admin;

    void store(int id, const QByteArray &value)
    {
        m_admin->exec(QStringLiteral("REPLACE INTO tst_zoom.pics VALUES (%1, %2)")
                          .arg(id)
                          .arg(value.isNull() ? QStringLiteral("NULL") : RawDb::hex(value)));
    }

    static std::unique_ptr<TMainForm_F> open(ScopedPrompter &answers)
    {
        auto w = ConnectedWindow(QStringLiteral("tst_zoom"));
        OpenWithStatement(*w, answers, QStringLiteral("pics"), QStringLiteral("SELECT id, pic FROM pics ORDER BY id"));
        return w;
    }

    // Double-clicks the picture panel; gives the zoom window it opened, or nullptr.
    static TPictureZoom *doubleClick(TMainForm_F &w)
    {
        const QList<TPictureZoom *> before = w.findChildren<TPictureZoom *>();
        auto *picture = ctl<TPictureControl>(&w, "pic");
        QTest::mouseDClick(picture, Qt::LeftButton, Qt::NoModifier, picture->rect().center());
        for (TPictureZoom *zoom : w.findChildren<TPictureZoom *>())
            if (!before.contains(zoom))
                return zoom;
        return nullptr;
    }

    // A zoom window showing a picture of the given size.
    std::unique_ptr<TMainForm_F> zoomOn(const QByteArray &value, ScopedPrompter &answers, TPictureZoom *&zoom)
    {
        store(1, value);
        auto w = open(answers);
        zoom = doubleClick(*w);
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QuietOffscreenWarnings();
        m_admin = std::make_unique<RawDb>();
        m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_zoom"));
        m_admin->exec(QStringLiteral("CREATE DATABASE tst_zoom"));
        m_admin->exec(QStringLiteral("CREATE TABLE tst_zoom.pics (id INT PRIMARY KEY, pic LONGBLOB)"));
    }

    void cleanupTestCase() { m_admin->exec(QStringLiteral("DROP DATABASE IF EXISTS tst_zoom")); }

    void init() { m_admin->exec(QStringLiteral("DELETE FROM tst_zoom.pics")); }

    void opensAtItsOwnSize_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QPoint>("red"); // the red corner as shown; (-1, -1) for a fixture not drawn here
        QTest::newRow("PNG") << quarters(40, 30, "PNG") << QSize(40, 30) << QPoint(0, 0);
        QTest::newRow("JPEG turned right by its EXIF") << turnedJpeg(40, 30, 6) << QSize(30, 40) << QPoint(1, 0);
        QTest::newRow("PNG turned left by its eXIf") << turnedPng(40, 30, 8) << QSize(30, 40) << QPoint(0, 1);
        QTest::newRow("WebP") << quarters(40, 30, "WEBP") << QSize(40, 30) << QPoint(0, 0);
        QTest::newRow("BMP") << fixture("sample.bmp") << QSize(40, 30) << QPoint(-1, -1);
        QTest::newRow("ICO") << fixture("sample.ico") << QSize(32, 32) << QPoint(-1, -1);
        QTest::newRow("animated GIF") << fixture("anim.gif") << QSize(20, 20) << QPoint(-1, -1);
    }

    // A double-click opens a window of its own, at 100%, the picture upright and whole;
    // zoomed, it is decoded again at the new size, still upright.
    void opensAtItsOwnSize()
    {
        QFETCH(QByteArray, value);
        QFETCH(QSize, natural);
        QFETCH(QPoint, red);
        QVERIFY(!value.isEmpty());
        ScopedPrompter answers;
        TPictureZoom *zoom = nullptr;
        auto w = zoomOn(value, answers, zoom);
        QVERIFY(zoom);
        QCOMPARE(zoom->objectName(), QStringLiteral("ZoomWindow_pic"));
        QVERIFY(zoom->isWindow());
        QVERIFY(zoom->isVisible());
        QCOMPARE(zoom->parentWidget(), w.get());
        QVERIFY(zoom->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(zoom->windowTitle(), QStringLiteral("pic — Record 1 (`id` = 1)"));
        QCOMPARE(ctl<QLabel>(zoom, "LabZoom")->text(), QStringLiteral("100%"));
        QCOMPARE(ctl<QLabel>(zoom, "ZoomPicture")->size(), natural);
        QCOMPARE(decoded(zoom).size(), natural);
        if (red.x() >= 0)
            QCOMPARE(redCorner(decoded(zoom)), red);
        // The window shows all of a small picture.
        auto *area = ctl<QScrollArea>(zoom, "ZoomArea");
        QVERIFY(area->viewport()->width() >= natural.width() && area->viewport()->height() >= natural.height());
        QCOMPARE(scrollBars(area), 0);

        perform(zoom, Plus);
        QCOMPARE(ctl<QLabel>(zoom, "LabZoom")->text(), QStringLiteral("125%"));
        QCOMPARE(decoded(zoom).size(), scaled(natural, 1.25));
        if (red.x() >= 0)
            QCOMPARE(redCorner(decoded(zoom)), red);
        QCOMPARE(answers->boxes.size(), 0);
    }

    void zoomSteps_data()
    {
        QTest::addColumn<QList<int>>("gestures");
        QTest::addColumn<int>("percent");
        QTest::newRow("+") << QList<int>{Plus} << 125;
        QTest::newRow("keypad + twice") << QList<int>{KeypadPlus, KeypadPlus} << 150;
        QTest::newRow("Ctrl++") << QList<int>{CtrlPlus} << 125;
        QTest::newRow("−") << QList<int>{Minus} << 75;
        QTest::newRow("keypad −, Ctrl+−") << QList<int>{KeypadMinus, CtrlMinus} << 67;
        QTest::newRow("Ctrl+wheel up") << QList<int>{WheelUp} << 125;
        QTest::newRow("Ctrl+wheel down twice") << QList<int>{WheelDown, WheelDown} << 67;
        QTest::newRow("wheel without Ctrl") << QList<int>{PlainWheel} << 100;
        QTest::newRow("buttons in, in, out") << QList<int>{ButtonIn, ButtonIn, ButtonOut} << 125;
        QTest::newRow("100% after zooming out") << QList<int>{Minus, Minus, ButtonActual} << 100;
    }

    // Each step decodes the picture at the size it is shown at: the decoded copy is that size.
    void zoomSteps()
    {
        QFETCH(QList<int>, gestures);
        QFETCH(int, percent);
        const QSize natural(400, 300);
        ScopedPrompter answers;
        TPictureZoom *zoom = nullptr;
        auto w = zoomOn(quarters(natural.width(), natural.height(), "PNG"), answers, zoom);
        QVERIFY(zoom);
        for (int g : gestures)
            perform(zoom, Gesture(g));
        const QSize shown = scaled(natural, percent / 100.0);
        QCOMPARE(ctl<QLabel>(zoom, "LabZoom")->text(), QStringLiteral("%1%").arg(percent));
        QCOMPARE(ctl<QLabel>(zoom, "ZoomPicture")->size(), shown);
        const QImage image = decoded(zoom);
        QCOMPARE(image.size(), shown);
        QCOMPARE(redCorner(image), QPoint(0, 0));
        QVERIFY(!ctl<QAbstractButton>(zoom, "ButtonZoomFit")->isChecked());
    }

    void fitFollowsTheWindow_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::newRow("larger than the screen") << QSize(1600, 1200);
        QTest::newRow("smaller than the window") << QSize(40, 30);
    }

    // Fit shows the whole picture as large as the window lets it, in its proportions,
    // and fits it again as the window changes size; 100% goes back to its own size.
    void fitFollowsTheWindow()
    {
        QFETCH(QSize, natural);
        ScopedPrompter answers;
        TPictureZoom *zoom = nullptr;
        auto w = zoomOn(quarters(natural.width(), natural.height(), "PNG"), answers, zoom);
        QVERIFY(zoom);
        auto *area = ctl<QScrollArea>(zoom, "ZoomArea");
        auto *picture = ctl<QLabel>(zoom, "ZoomPicture");
        const QRect screen = zoom->screen()->availableGeometry();
        QVERIFY(screen.width() >= zoom->width() && screen.height() >= zoom->height());
        const bool larger = natural.width() > screen.width();
        QCOMPARE(scrollBars(area), larger ? 2 : 0);
        QCOMPARE(picture->size(), natural);

        ctl<QAbstractButton>(zoom, "ButtonZoomFit")->click();
        QVERIFY(ctl<QAbstractButton>(zoom, "ButtonZoomFit")->isChecked());
        for (const QSize window : {QSize(), QSize(500, 250), QSize(300, 500)}) {
            if (window.isValid())
                zoom->resize(window);
            const QSize room = area->viewport()->size();
            const QSize shown = picture->size();
            QCOMPARE(scrollBars(area), 0);
            QVERIFY2(shown.width() <= room.width() && shown.height() <= room.height(), "the whole picture shows");
            QVERIFY2(shown.width() == room.width() || shown.height() == room.height(), "as large as it can be");
            // In proportion, to the rounding of a pixel.
            QVERIFY(std::abs(shown.width() * natural.height() - shown.height() * natural.width())
                    <= std::max(natural.width(), natural.height()));
            QCOMPARE(decoded(zoom).size(), shown);
            QCOMPARE(ctl<QLabel>(zoom, "LabZoom")->text(),
                     QStringLiteral("%1%").arg(std::lround(100.0 * shown.width() / natural.width())));
        }

        ctl<QAbstractButton>(zoom, "ButtonZoomActual")->click();
        QVERIFY(!ctl<QAbstractButton>(zoom, "ButtonZoomFit")->isChecked());
        QCOMPARE(picture->size(), natural);
        QCOMPARE(decoded(zoom).size(), natural);
        QCOMPARE(ctl<QLabel>(zoom, "LabZoom")->text(), QStringLiteral("100%"));
        // A window that no longer fits its picture leaves it be.
        zoom->resize(zoom->size() + QSize(40, 40));
        QCOMPARE(picture->size(), natural);
    }

    // An animated picture plays in the window, at the size it is zoomed to.
    void animationPlays()
    {
        ScopedPrompter answers;
        TPictureZoom *zoom = nullptr;
        auto w = zoomOn(fixture("anim.gif"), answers, zoom);
        QVERIFY(zoom);
        for (int step = 0; step < 2; ++step) {
            QMovie *movie = ctl<QLabel>(zoom, "ZoomPicture")->movie();
            QVERIFY(movie);
            QCOMPARE(movie->state(), QMovie::Running);
            QCOMPARE(movie->currentPixmap().size(), step ? QSize(25, 25) : QSize(20, 20));
            const int frame = movie->currentFrameNumber();
            QSignalSpy frames(movie, &QMovie::frameChanged);
            QVERIFY(frames.wait());
            QVERIFY(movie->currentFrameNumber() != frame);
            QCOMPARE(movie->currentPixmap().size(), step ? QSize(25, 25) : QSize(20, 20));
            if (step == 0)
                perform(zoom, Plus);
        }
    }

    // The window keeps the picture it opened with while the panel moves on; each
    // double-click opens another window; Esc closes one.
    void windowKeepsItsPicture()
    {
        store(2, quarters(60, 20, "PNG"));
        ScopedPrompter answers;
        TPictureZoom *first = nullptr;
        auto w = zoomOn(quarters(40, 30, "PNG"), answers, first);
        QVERIFY(first);
        const QImage shown = decoded(first);
        QCOMPARE(shown.size(), QSize(40, 30));

        w->query()->SetRecNo(2);
        QCOMPARE(ctl<TPictureControl>(w, "pic")->PictureSize(), QSize(60, 20));
        QCOMPARE(first->windowTitle(), QStringLiteral("pic — Record 1 (`id` = 1)"));
        QCOMPARE(decoded(first), shown);
        // Decoded again at another size, from its own bytes.
        perform(first, Plus);
        QCOMPARE(decoded(first).size(), QSize(50, 38));

        QPointer<TPictureZoom> second = doubleClick(*w);
        QVERIFY(second);
        QCOMPARE(second->windowTitle(), QStringLiteral("pic — Record 2 (`id` = 2)"));
        QCOMPARE(decoded(second).size(), QSize(60, 20));
        QCOMPARE(w->findChildren<TPictureZoom *>().size(), 2);

        QPointer<TPictureZoom> closing = first;
        QTest::keyClick(ctl<QScrollArea>(first, "ZoomArea"), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!closing);
        QVERIFY(second && second->isVisible());
    }

    void nothingToZoom_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("NULL") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("text") << QByteArray("just a few words, not a picture");
        QTest::newRow("PNG that does not decode") << QByteArray("\x89PNG\r\n\x1a\n" "broken beyond repair");
    }

    // A panel without a decoded picture opens nothing, and says nothing.
    void nothingToZoom()
    {
        QFETCH(QByteArray, value);
        ScopedPrompter answers;
        TPictureZoom *zoom = nullptr;
        auto w = zoomOn(value, answers, zoom);
        QVERIFY(!zoom);
        QVERIFY(w->findChildren<TPictureZoom *>().isEmpty());
        QCOMPARE(answers->boxes.size(), 0);
    }
};

DORVANE_TEST_MAIN(TestZoom)
#include "tst_zoom.moc"
