#pragma once

#include <QByteArray>
#include <QImageIOHandler>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QBuffer;
class QLabel;
class QMovie;
class QScrollArea;

// A window of its own for one picture, zoomed: at its own size (100%), fitted
// to the window, or in steps in and out by the buttons, the + and − keys and
// Ctrl+wheel. It keeps its own (shared) copy of the encoded bytes and decodes
// them again at every size it shows, so that no more pixels are held than are
// shown, and only one decoded copy at a time.
class TPictureZoom : public QWidget
{
    Q_OBJECT
public:
    // The same description of the picture a picture control is given: `natural` is
    // its size as shown, after `turn`, the EXIF turn its decoder does not make.
    // The window is sized to show the picture at 100% on the parent's screen.
    TPictureZoom(const QByteArray &bytes, const QByteArray &format, const QSize &natural, bool animated,
                 QImageIOHandler::Transformations turn, QWidget *parent);
    ~TPictureZoom() override;

    // 1.0 is 100%.
    double Zoom() const { return m_zoom; }
    bool Fitted() const { return m_fit; }
    QSize PictureSize() const { return m_natural; }

    // Shows the picture at `factor` (kept within what can be shown) and leaves fitting.
    void SetZoom(double factor);
    // Fits the whole picture into the window, now and whenever the window changes size.
    void Fit();
    void ZoomIn();
    void ZoomOut();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSize shownSize(double factor) const;
    double largestZoom() const;
    double fitZoom() const;
    // Shows the picture at `factor`, keeping the point under `anchor` (in the viewport) where it is.
    void showAt(double factor, QPointF anchor);
    void step(int direction, QPointF anchor);
    void decode(const QSize &size);
    void sizeToPicture();
    void updateControls();
    QPointF viewportCentre() const;

    QByteArray m_bytes;
    QByteArray m_format;
    QSize m_natural;
    QImageIOHandler::Transformations m_turn;
    bool m_animated;
    double m_zoom = 1.0;
    bool m_fit = false;
    int m_wheel = 0; // eighths of a degree not yet turned into a step
    QSize m_decoded; // the size the picture was last decoded at

    QWidget *m_bar;
    QScrollArea *m_area;
    QLabel *m_picture;
    QAbstractButton *m_fitButton;
    QAbstractButton *m_actualButton;
    QAbstractButton *m_inButton;
    QAbstractButton *m_outButton;
    QLabel *m_label;
    // The movie reads from the buffer: the buffer goes after it.
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QMovie> m_movie;
};
