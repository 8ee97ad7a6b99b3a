#include "widgets/PictureControl.h"

#include <QBuffer>
#include <QImageReader>
#include <QMovie>
#include <QPainter>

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
                                 const QByteArray &format)
{
    Clear();
    m_encoded = bytes;
    m_format = format;
    m_natural = natural;
    if (animated) {
        m_buffer = std::make_unique<QBuffer>(&m_encoded);
        m_buffer->open(QIODevice::ReadOnly);
        m_movie = std::make_unique<QMovie>(m_buffer.get());
        if (size.isValid() && size != natural)
            m_movie->setScaledSize(size);
        connect(m_movie.get(), &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
        m_movie->start();
    } else {
        decode(size);
    }
    update();
}

void TPictureControl::decode(const QSize &size)
{
    QBuffer buffer(&m_encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, m_format);
    reader.setAutoTransform(true);
    // Decode no more pixels than will be shown. The reader scales before it
    // turns a picture by its EXIF orientation, so a turned picture's size turns too.
    if (size.isValid() && size.width() < m_natural.width() && size.height() < m_natural.height())
        reader.setScaledSize(reader.transformation() & QImageIOHandler::TransformationRotate90 ? size.transposed()
                                                                                                : size);
    m_pixmap = QPixmap::fromImage(reader.read());
}

void TPictureControl::SharpenTo(const QSize &size)
{
    if (m_movie || m_encoded.isEmpty() || m_pixmap.isNull())
        return;
    if (size.width() > m_pixmap.width() && m_pixmap.width() < m_natural.width()) {
        decode(size);
        update();
    }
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
