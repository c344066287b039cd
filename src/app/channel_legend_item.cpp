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
    const QSize named = QCPPlottableLegendItem::minimumOuterSizeHint();
    return {named.width() + kGap + QFontMetrics(getFont()).horizontalAdvance(kWidestValue),
            named.height()};
}

void ChannelLegendItem::draw(QCPPainter *painter)
{
    painter->save();
    if (!shown_)
        painter->setOpacity(kHiddenOpacity);
    QCPPlottableLegendItem::draw(painter);
    painter->setFont(getFont());
    painter->setPen(QPen(getTextColor()));
    painter->drawText(mRect, Qt::AlignRight | Qt::AlignVCenter, value_);
    painter->restore();
}

} // namespace sdx
