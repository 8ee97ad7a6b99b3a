#include "widgets/PictureZoom.h"

#include "widgets/Failures.h"
#include "widgets/PictureControl.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The zoom steps the keys, the buttons and the wheel go through, in percent.
constexpr int kSteps[] = {1,   2,   3,   5,   8,   12,  17,  25,   33,   50,   67,   75,   100,  125,
                          150, 200, 250, 300, 400, 500, 600, 800, 1000, 1200, 1600, 2000, 2400, 3200};
constexpr double kSmallest = kSteps[0] / 100.0;
constexpr double kLargest = kSteps[std::size(kSteps) - 1] / 100.0;
// A zoomed picture is decoded whole at the size shown: no more pixels than this (160 MB).
constexpr double kMostPixels = 40e6;
// Zoom factors closer than this are the same step.
constexpr double kSame = 1e-6;

QToolButton *makeButton(QWidget *bar, const char *name, const QString &text, const char *icon,
                        const QString &tip)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setIcon(QIcon::fromTheme(QLatin1String(icon)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setToolTip(tip);
    bar->layout()->addWidget(button);
    return button;
}

} // namespace

TPictureZoom::TPictureZoom(const QByteArray &bytes, const QByteArray &format, const QSize &natural, bool animated,
                           QImageIOHandler::Transformations turn, QWidget *parent)
    : QWidget(parent, Qt::Window), m_bytes(bytes), m_format(format), m_natural(natural), m_turn(turn),
      m_animated(animated)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = new QWidget(this);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(4, 4, 4, 4);
    m_fitButton = makeButton(m_bar, "ButtonZoomFit", tr("Fit"), "zoom-fit-best",
                             tr("Fit the whole picture in the window"));
    m_fitButton->setCheckable(true);
    m_actualButton = makeButton(m_bar, "ButtonZoomActual", tr("100%"), "zoom-original",
                                tr("Show the picture at its own size"));
    m_outButton = makeButton(m_bar, "ButtonZoomOut", tr("Zoom Out"), "zoom-out", tr("Zoom out (−, Ctrl+wheel)"));
    m_inButton = makeButton(m_bar, "ButtonZoomIn", tr("Zoom In"), "zoom-in", tr("Zoom in (+, Ctrl+wheel)"));
    m_label = new QLabel(m_bar);
    m_label->setObjectName(QStringLiteral("LabZoom"));
    m_label->setMinimumWidth(m_label->fontMetrics().horizontalAdvance(QStringLiteral("0000%")));
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(m_label);
    row->addStretch(1);
    layout->addWidget(m_bar);

    m_area = new QScrollArea(this);
    m_area->setObjectName(QStringLiteral("ZoomArea"));
    m_area->setAlignment(Qt::AlignCenter);
    m_area->setBackgroundRole(QPalette::Dark); // the picture's edges show against it
    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("ZoomPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_area->setWidget(m_picture);
    layout->addWidget(m_area, 1);
    m_area->viewport()->installEventFilter(this);
    setFocusProxy(m_area);

    connect(m_fitButton, &QAbstractButton::clicked, this, [this] { Guarded([this] { Fit(); }); });
    connect(m_actualButton, &QAbstractButton::clicked, this, [this] { Guarded([this] { SetZoom(1.0); }); });
    connect(m_inButton, &QAbstractButton::clicked, this, [this] { Guarded([this] { ZoomIn(); }); });
    connect(m_outButton, &QAbstractButton::clicked, this, [this] { Guarded([this] { ZoomOut(); }); });

    SetZoom(1.0);
    sizeToPicture();
}

TPictureZoom::~TPictureZoom()
{
    // The label lets go of the movie before the movie goes.
    m_picture->clear();
}

QSize TPictureZoom::shownSize(double factor) const
{
    return QSize(std::max(1, int(std::lround(m_natural.width() * factor))),
                 std::max(1, int(std::lround(m_natural.height() * factor))));
}

double TPictureZoom::largestZoom() const
{
    const double pixels = double(std::max(1, m_natural.width())) * double(std::max(1, m_natural.height()));
    // A picture larger than the limit is still shown at its own size, as its panel decoded it.
    return std::max(1.0, std::min(kLargest, std::sqrt(kMostPixels / pixels)));
}

double TPictureZoom::fitZoom() const
{
    const QSize room = m_area->viewport()->size();
    if (m_natural.isEmpty() || room.isEmpty())
        return m_zoom;
    const double factor = std::min(double(room.width()) / m_natural.width(), double(room.height()) / m_natural.height());
    return std::clamp(factor, kSmallest, largestZoom());
}

QPointF TPictureZoom::viewportCentre() const
{
    return QRectF(m_area->viewport()->rect()).center();
}

void TPictureZoom::SetZoom(double factor)
{
    m_fit = false;
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    showAt(std::clamp(factor, kSmallest, largestZoom()), viewportCentre());
}

void TPictureZoom::Fit()
{
    m_fit = true;
    // A fitted picture needs no scroll bars, and bars that come and go would change the fit.
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showAt(fitZoom(), viewportCentre());
}

void TPictureZoom::ZoomIn()
{
    step(1, viewportCentre());
}

void TPictureZoom::ZoomOut()
{
    step(-1, viewportCentre());
}

void TPictureZoom::step(int direction, QPointF anchor)
{
    // The next step past the factor shown, which may lie between steps after a fit.
    double next = m_zoom;
    if (direction > 0) {
        for (int percent : kSteps)
            if (percent / 100.0 > m_zoom + kSame) {
                next = std::min(percent / 100.0, largestZoom());
                break;
            }
    } else {
        for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it)
            if (*it / 100.0 < m_zoom - kSame) {
                next = *it / 100.0;
                break;
            }
    }
    if (std::abs(next - m_zoom) < kSame)
        return;
    m_fit = false;
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    showAt(next, anchor);
}

void TPictureZoom::showAt(double factor, QPointF anchor)
{
    const QSize size = shownSize(factor);
    // Where the anchor falls on the picture, as a share of its width and height.
    const QSizeF before = m_picture->size();
    const bool shown = m_picture->isVisible() && !before.isEmpty();
    QPointF share;
    if (shown) {
        const QPointF onPicture = QPointF(m_picture->mapFrom(m_area->viewport(), anchor.toPoint()));
        share = QPointF(std::clamp(onPicture.x() / before.width(), 0.0, 1.0),
                        std::clamp(onPicture.y() / before.height(), 0.0, 1.0));
    }
    m_zoom = factor;
    if (size != m_decoded)
        decode(size);
    m_picture->setFixedSize(size);
    // The scroll area takes the new size into its scroll ranges as the picture gets it.
    // A window that opens shows the picture from its top left corner.
    if (shown) {
        m_area->horizontalScrollBar()->setValue(int(std::lround(share.x() * size.width() - anchor.x())));
        m_area->verticalScrollBar()->setValue(int(std::lround(share.y() * size.height() - anchor.y())));
    }
    updateControls();
}

void TPictureZoom::decode(const QSize &size)
{
    // The old copy goes before the new one is made.
    const int frame = m_movie ? m_movie->currentFrameNumber() : 0;
    m_picture->clear();
    m_movie.reset();
    m_buffer.reset();
    m_decoded = size;
    // At 100% the decoder makes its own size, with no scaling step at all.
    const QSize scaled = size == m_natural ? QSize() : size;
    if (m_animated) {
        m_buffer = std::make_unique<QBuffer>();
        m_buffer->setData(m_bytes);
        m_buffer->open(QIODevice::ReadOnly);
        m_movie = std::make_unique<QMovie>(m_buffer.get(), m_format);
        m_movie->setScaledSize(scaled);
        m_picture->setMovie(m_movie.get());
        m_movie->start();
        // Decoded again, the animation goes on from the frame it showed.
        if (frame > 0)
            m_movie->jumpToFrame(frame);
        return;
    }
    QImage image = DecodePicture(m_bytes, m_format, m_turn, scaled);
    if (image.isNull())
        m_picture->setText(tr("The picture could not be decoded at this size."));
    else
        m_picture->setPixmap(QPixmap::fromImage(std::move(image)));
}

void TPictureZoom::updateControls()
{
    m_label->setText(QStringLiteral("%1%").arg(std::lround(m_zoom * 100)));
    m_fitButton->setChecked(m_fit);
    m_inButton->setEnabled(m_zoom < largestZoom() - kSame);
    m_outButton->setEnabled(m_zoom > kSmallest + kSame);
}

void TPictureZoom::sizeToPicture()
{
    QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    // Room for the window's frame and the desktop around it.
    const QSize most = available.size() * 0.9;
    const int frame = 2 * m_area->frameWidth();
    const QSize bar = m_bar->sizeHint();
    QSize size = shownSize(m_zoom) + QSize(frame, frame + bar.height());
    // A picture wider than the room gets a scroll bar below it, one taller a bar beside it.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_area);
    if (size.width() > most.width())
        size.rheight() += extent;
    if (size.height() > most.height())
        size.rwidth() += extent;
    size = size.expandedTo(QSize(bar.width(), bar.height() + 120)).boundedTo(most);
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void TPictureZoom::keyPressEvent(QKeyEvent *event)
{
    // + and − with or without Ctrl, from the main keys or the keypad; Shift makes + on many keyboards.
    const Qt::KeyboardModifiers held = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool plain = held == Qt::NoModifier || held == Qt::ControlModifier;
    if (plain && (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal))
        Guarded([this] { ZoomIn(); });
    else if (plain && event->key() == Qt::Key_Minus)
        Guarded([this] { ZoomOut(); });
    else if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

bool TPictureZoom::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_area->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Resize && m_fit) {
        Guarded([this] { showAt(fitZoom(), viewportCentre()); });
    } else if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier))
            return false; // the area scrolls
        // A step for every notch; a fine-grained wheel adds up to one first.
        m_wheel += wheel->angleDelta().y();
        const QPointF at = wheel->position();
        Guarded([&] {
            for (; m_wheel >= 120; m_wheel -= 120)
                step(1, at);
            for (; m_wheel <= -120; m_wheel += 120)
                step(-1, at);
        });
        return true;
    }
    return false;
}
