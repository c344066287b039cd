/*
 * Paints two small icons in code, each on a transparent pixmap from blank(), with the link drawn
 * first and the nodes from drawNode() over its ends.
 */
#include "connect_pictures.h"

#include <QPainter>

namespace sdx {

namespace {

struct Palette {
    QColor fill;
    QColor edge;
};

QPixmap blank(QSize size, qreal ratio)
{
    // The pixmap is sized in device pixels, rounded: 18 x 17 at ratio 1.5 gives 27 x 26. Setting
    // the ratio afterwards lets the callers keep drawing in 18 x 17 coordinates.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawNode(QPainter &painter, QPointF centre, const Palette &colours)
{
    painter.setPen(QPen(colours.edge, 1.0));
    painter.setBrush(colours.fill);
    painter.drawEllipse(centre, 3.3, 3.3);
}

} // namespace

QPixmap ConnectPicture(qreal devicePixelRatio)
{
    const Palette green{QColor(0x3c, 0xc8, 0x3c), QColor(0x10, 0x60, 0x10)};
    QPixmap pixmap = blank(QSize(18, 17), devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF left(4.5, 12.5);
    const QPointF right(13.5, 4.5);
    painter.setPen(QPen(green.edge, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(left, right);
    drawNode(painter, left, green);
    drawNode(painter, right, green);
    return pixmap;
}

QPixmap DisconnectPicture(qreal devicePixelRatio)
{
    const Palette red{QColor(0xe0, 0x3c, 0x3c), QColor(0x70, 0x10, 0x10)};
    QPixmap pixmap = blank(QSize(18, 16), devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF left(4.5, 11.5);
    const QPointF right(13.5, 4.5);
    // Each node keeps a stub of the link; the gap between the stubs is the break.
    painter.setPen(QPen(red.edge, 2.0, Qt::SolidLine, Qt::RoundCap));
    // The stub ends about 3.4 from the node's centre and its round cap adds 1, so it shows just
    // past the disc, whose outline reaches 3.8.
    painter.drawLine(left, QPointF(7.2, 9.4));
    painter.drawLine(right, QPointF(10.8, 6.6));
    drawNode(painter, left, red);
    drawNode(painter, right, red);
    return pixmap;
}

} // namespace sdx
