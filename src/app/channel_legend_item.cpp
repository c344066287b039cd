/*
 * Draws a legend entry from two cached pictures and reserves a fixed width for its value. The
 * setters only store state: the next draw compares it with the Look each picture was made for, and
 * drawPicture repaints the one that differs. Vector output bypasses the pictures and calls the
 * same two paint methods directly.
 */
#include "channel_legend_item.h"

#include <QFontMetrics>

namespace sdx {

namespace {

// The widest text a value can have (value_text.h), and the room between name and value.
const QString kWidestValue = QStringLiteral("-0.0001234567");
constexpr int kGap = 12;
constexpr qreal kHiddenOpacity = 0.3;

} // namespace

ChannelLegendItem::ChannelLegendItem(QCPLegend *legend, QCPAbstractPlottable *graph)
    : QCPPlottableLegendItem(legend, graph)
{
    setSelectable(false);
}

QSize ChannelLegendItem::minimumOuterSizeHint() const
{
    // An empty size means not measured yet, which is how setShowsValue forces a new measurement. A
    // name entry 80 wide and a widest value of 70 give 80 + 12 + 70 = 162.
    if (measuredName_ != mPlottable->name() || measuredSize_.isEmpty()) {
        const QSize named = QCPPlottableLegendItem::minimumOuterSizeHint();
        measuredName_ = mPlottable->name();
        measuredSize_
            = {named.width()
                   + (showsValue_ ? kGap + QFontMetrics(getFont()).horizontalAdvance(kWidestValue)
                                  : 0),
               named.height()};
    }
    return measuredSize_;
}

void ChannelLegendItem::draw(QCPPainter *painter)
{
    if (painter->modes().testFlag(QCPPainter::pmVectorized)) {
        paintName(painter);
        paintValue(painter);
        return;
    }
    drawPicture(painter, name_, mPlottable->name(), &ChannelLegendItem::paintName);
    drawPicture(painter, valuePicture_, value_, &ChannelLegendItem::paintValue);
}

void ChannelLegendItem::drawPicture(QCPPainter *painter, Picture &picture, const QString &text,
                                    void (ChannelLegendItem::*paint)(QCPPainter *))
{
    // Before the plot's first layout (a window that draws before it is shown) there is no room.
    if (mRect.isEmpty())
        return;
    const qreal ratio = painter->device()->devicePixelRatioF();
    const Look look{text, shown_, mRect.size(), ratio};
    if (!(look == picture.look)) {
        // At ratio 2, a 100 by 20 entry gets a 200 by 40 pixmap that is still painted in logical
        // units.
        picture.pixmap = QPixmap(mRect.size() * ratio);
        picture.pixmap.setDevicePixelRatio(ratio);
        picture.pixmap.fill(Qt::transparent);
        QCPPainter onPicture(&picture.pixmap);
        // The paint methods draw at the entry's place in the plot; the shift brings its corner to
        // the pixmap's origin.
        onPicture.translate(-mRect.topLeft());
        applyDefaultAntialiasingHint(&onPicture);
        (this->*paint)(&onPicture);
        picture.look = look;
    }
    painter->drawPixmap(mRect.topLeft(), picture.pixmap);
}

void ChannelLegendItem::paintName(QCPPainter *painter)
{
    // Saving the state keeps the faded opacity from reaching whatever is drawn next.
    painter->save();
    if (!shown_)
        painter->setOpacity(kHiddenOpacity);
    QCPPlottableLegendItem::draw(painter);
    painter->restore();
}

void ChannelLegendItem::paintValue(QCPPainter *painter)
{
    painter->save();
    if (!shown_)
        painter->setOpacity(kHiddenOpacity);
    painter->setFont(getFont());
    painter->setPen(QPen(getTextColor()));
    painter->drawText(mRect, Qt::AlignRight | Qt::AlignVCenter, value_);
    painter->restore();
}

} // namespace sdx
