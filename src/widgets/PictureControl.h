#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QPixmap>
#include <QWidget>

#include <memory>

class QBuffer;
class QMovie;

// Decodes picture bytes at `size`, as shown after the EXIF turn (the picture's own size when
// empty). `turn` is an EXIF turn the decoder does not make itself; it is made here.
QImage DecodePicture(const QByteArray &bytes, const QByteArray &format, QImageIOHandler::Transformations turn,
                     const QSize &size);

// A picture control: shows one picture, stretched over its whole area or
// centred at its own size. It keeps the encoded bytes of what it shows, so
// that it can decode again at a larger size when its panel grows.
class TPictureControl : public QWidget
{
    Q_OBJECT
public:
    explicit TPictureControl(QWidget *parent = nullptr);
    ~TPictureControl() override;

    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);

    bool HasPicture() const { return !m_pixmap.isNull() || m_movie; }
    // Width and height of the picture itself, not of its decoded copy.
    QSize PictureSize() const { return m_natural; }
    bool IsAnimated() const { return m_movie != nullptr; }
    // The pixels drawn now (a frame of an animation).
    QPixmap CurrentPixmap() const;

    void Clear();
    void SetPixmap(const QPixmap &pixmap, QSize natural = {});
    // Decodable picture bytes: the control decodes them at `size` (its natural size when empty).
    // `turn` is an EXIF turn the decoder does not make itself; `natural` is the size after it.
    void SetEncoded(const QByteArray &bytes, const QSize &natural, bool animated, const QSize &size,
                    const QByteArray &format = {},
                    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone);
    const QByteArray &Encoded() const { return m_encoded; }
    // What SetEncoded was given, for a view that decodes the same picture at other sizes.
    const QByteArray &Format() const { return m_format; }
    QImageIOHandler::Transformations Turn() const { return m_turn; }
    // Decodes the kept bytes again when the control has grown past the decoded size;
    // an animation is decoded again at every new size.
    void SharpenTo(const QSize &size);
    // Decodes made by all controls so far (an animation counts when its player is made):
    // decoding is the costly step, and the benchmarks and tests watch how often it runs.
    static qint64 Decodes() { return s_decodes; }

Q_SIGNALS:
    // A left double-click on the picture.
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void decode(const QSize &size);
    void play(const QSize &size, int frame);

    bool m_stretch = false;
    QPixmap m_pixmap;
    QSize m_natural;
    QByteArray m_encoded;
    QByteArray m_format;
    QImageIOHandler::Transformations m_turn = QImageIOHandler::TransformationNone;
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QMovie> m_movie;
    static inline qint64 s_decodes = 0;
};
