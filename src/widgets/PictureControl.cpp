#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QTransform>

namespace {

// Mirrors first, then turns right, as the flags of a transformation are meant.
QImage turned(QImage image, QImageIOHandler::Transformations turn)
{
    const bool mirror = turn & QImageIOHandler::TransformationMirror;
    const bool flip = turn & QImageIOHandler::TransformationFlip;
    if (mirror || flip)
        image = image.mirrored(mirror, flip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

QImage DecodePicture(const QByteArray &bytes, const QByteArray &format, QImageIOHandler::Transformations turn,
                     const QSize &size)
{
    QBuffer buffer;
    buffer.setData(bytes); // shared, not copied: the buffer only reads
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    // The turn the reader does not make is made here, after it has decoded.
    const QImageIOHandler::Transformations own =
        reader.transformation() == QImageIOHandler::TransformationNone ? turn : QImageIOHandler::TransformationNone;
    const QImageIOHandler::Transformations all = reader.transformation() | own;
    // The picture is scaled before it is turned by its EXIF orientation, so a turned picture's size turns too.
    if (size.isValid())
        reader.setScaledSize(all & QImageIOHandler::TransformationRotate90 ? size.transposed() : size);
    return turned(reader.read(), own);
}

TPictureControl::TPictureControl(QWidget *parent) : QWidget(parent) {}

TPictureControl::~TPictureControl() = default;

void TPictureControl::SetStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

QPixmap TPictureControl::CurrentPixmap() const
{
    return m_movie ? m_movie->currentPixmap() : m_pixmap;
}

void TPictureControl::Clear()
{
    m_movie.reset();
    m_buffer.reset();
    m_pixmap = QPixmap();
    m_encoded.clear();
    m_natural = QSize();
    m_turn = QImageIOHandler::TransformationNone;
    update();
}

void TPictureControl::SetPixmap(const QPixmap &pixmap, QSize natural)
{
    Clear();
    m_pixmap = pixmap;
    m_natural = natural.isValid() ? natural : pixmap.size();
    update();
}

void TPictureControl::SetEncoded(const QByteArray &bytes, const QSize &natural, bool animated, const QSize &size,
                                 const QByteArray &format, QImageIOHandler::Transformations turn)
{
    Clear();
    m_encoded = bytes;
    m_format = format;
    m_natural = natural;
    m_turn = turn;
    if (animated)
        play(size, 0);
    else
        decode(size);
    update();
}

void TPictureControl::play(const QSize &size, int frame)
{
    const bool paused = m_movie && m_movie->state() != QMovie::Running;
    m_movie.reset();
    m_buffer = std::make_unique<QBuffer>(&m_encoded);
    m_buffer->open(QIODevice::ReadOnly);
    m_movie = std::make_unique<QMovie>(m_buffer.get());
    if (size.isValid() && size != m_natural)
        m_movie->setScaledSize(size);
    connect(m_movie.get(), &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
    m_movie->start();
    // A movie decoded again goes on from the frame it showed, and stays stopped if it was.
    if (frame > 0)
        m_movie->jumpToFrame(frame);
    if (paused)
        m_movie->setPaused(true);
    ++s_decodes;
}

void TPictureControl::decode(const QSize &size)
{
    // Decode no more pixels than will be shown; a panel larger than the picture scales it up when it paints.
    const bool smaller = size.isValid() && size.width() < m_natural.width() && size.height() < m_natural.height();
    m_pixmap = QPixmap::fromImage(DecodePicture(m_encoded, m_format, m_turn, smaller ? size : QSize()));
    ++s_decodes;
}

void TPictureControl::SharpenTo(const QSize &size)
{
    if (m_movie) {
        // Frames scaled up by the painter blur: the movie decodes them at the size shown.
        const QSize wanted = size == m_natural ? QSize() : size;
        if (!size.isEmpty() && m_movie->scaledSize() != wanted) {
            play(size, m_movie->currentFrameNumber());
            update();
        }
        return;
    }
    if (m_encoded.isEmpty() || m_pixmap.isNull())
        return;
    if (size.width() > m_pixmap.width() && m_pixmap.width() < m_natural.width()) {
        decode(size);
        update();
    }
}

void TPictureControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    Q_EMIT DoubleClicked();
}

void TPictureControl::paintEvent(QPaintEvent *)
{
    const QPixmap picture = CurrentPixmap();
    if (picture.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_stretch) {
        p.drawPixmap(rect(), picture);
    } else {
        const QSize s = picture.deviceIndependentSize().toSize();
        p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), picture);
    }
}
