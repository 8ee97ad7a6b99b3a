/*
 * Paints the application icon and the donation picture in code, on transparent pixmaps. AppIcon
 * gathers AppIconPixmap's drawings at several sizes into one shared icon, while DonationPicture
 * stands apart with a fixed size.
 */
#include "widgets/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

QPixmap AppIconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below lie on a 64-unit square; at size 16 the scale is 0.25, so the 2-unit rim
    // is half a pixel wide.
    p.scale(size / 64.0, size / 64.0);

    // Drum: three stacked discs.
    const QColor body(38, 110, 180), top(120, 180, 235), rim(20, 60, 110);
    p.setPen(QPen(rim, 2));
    p.setBrush(body);
    p.drawRect(QRectF(6, 14, 36, 34));
    p.setPen(Qt::NoPen);
    // Has no outline, and covers the rectangle's straight bottom edge before the arc draws the
    // front rim.
    p.drawEllipse(QRectF(6, 40, 36, 14));
    p.setPen(QPen(rim, 2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6, 40, 36, 14), 180 * 16, 180 * 16);
    p.drawArc(QRectF(6, 29, 36, 14), 180 * 16, 180 * 16);
    p.setBrush(top);
    p.drawEllipse(QRectF(6, 7, 36, 14));

    // Lens.
    p.setPen(QPen(QColor(60, 60, 60), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 50), QPointF(60, 60));
    p.setPen(QPen(QColor(240, 170, 30), 4));
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QPointF(41, 41), 13, 13);
    return pixmap;
}

QIcon AppIcon()
{
    // Built on the first call, which must come after the application object exists, since pixmaps
    // need it.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48, 64, 72, 96, 128})
            i.addPixmap(AppIconPixmap(size));
        return i;
    }();
    return icon;
}

QPixmap DonationPicture()
{
    QPixmap pixmap(122, 47);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(1, 1, 120, 26), 13, 13);
    p.fillPath(pill, QColor(255, 196, 57));
    p.setPen(QColor(150, 100, 0));
    p.drawPath(pill);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(QColor(20, 40, 90));
    p.drawText(QRectF(1, 1, 120, 26), Qt::AlignCenter, QStringLiteral("Donate"));
    const QColor marks[] = {QColor(26, 31, 113), QColor(235, 0, 27), QColor(0, 112, 186), QColor(60, 60, 60)};
    for (int i = 0; i < 4; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(marks[i]);
        // Marks start at x 13, 38, 63 and 88, so the last ends at 109, within the 122-pixel width.
        p.drawRoundedRect(QRectF(13 + i * 25, 32, 21, 14), 2, 2);
    }
    return pixmap;
}
