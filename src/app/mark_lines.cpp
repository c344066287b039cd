/*
 * Draws marks from a pool of line and label pairs that grows to the largest number needed and
 * never shrinks. Each show() refills the first pairs and hides the rest, and shown_ records how
 * many are in use.
 */
#include "mark_lines.h"

#include "plot_library.h"

#include <algorithm>

namespace sdx {

void MarkLines::show(const std::vector<DrawnMark> &marks, const QColor &colour)
{
    const std::size_t count = std::min(marks.size(), kMostDrawn);
    while (items_.size() < count) {
        auto *line = new QCPItemStraightLine(&plot_);
        auto *text = new QCPItemText(&plot_);
        // The height is a fraction of the axis rectangle, so labels stay near the top whatever the
        // value range.
        text->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        text->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setPadding(QMargins(3, 1, 3, 1));
        items_.push_back({line, text});
    }
    const QPen pen(colour, 1, Qt::DashLine);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item &item = items_[i];
        const bool used = i < count;
        item.line->setVisible(used);
        item.text->setVisible(used);
        if (!used)
            continue;
        const DrawnMark &mark = marks[i];
        // Two points with the same key make the line vertical; it runs on past both, so 0 and 1
        // need only differ.
        item.line->point1->setCoords(mark.key, 0);
        item.line->point2->setCoords(mark.key, 1);
        item.line->setPen(pen);
        // Each label a little lower than the one before, so that marks close together stay
        // readable.
        item.text->position->setCoords(mark.key, 0.02 + 0.05 * double(i % 4));
        const QFontMetrics metrics(item.text->font());
        // The limit is a width in pixels, 32 average characters, so narrow letters fit more.
        const QString label = metrics.elidedText(mark.text, Qt::ElideRight,
                                                 metrics.averageCharWidth() * kLongestLabel);
        if (item.text->text() != label)
            item.text->setText(label);
        item.text->setColor(colour);
    }
    shown_ = count;
}

QString MarkLines::label(std::size_t i) const
{
    // Pairs beyond shown_ are hidden but keep their old text, hence the test against shown_.
    return i < shown_ ? items_[i].text->text() : QString();
}

} // namespace sdx
