#include "incoming_displays.h"

#include <QLabel>

#include <cmath>

namespace sdx {

IncomingDisplays::IncomingDisplays(const std::array<QLabel *, kSlotCount> &labels, QObject *parent)
    : QObject(parent), labels_(labels), font_(labels[0]->font())
{
    // An opaque display repaints only itself; a transparent one has the group box beneath it,
    // frame and all, repainted with it on every refresh.
    for (QLabel *label : labels_)
        label->setAutoFillBackground(true);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &IncomingDisplays::tick);
}

void IncomingDisplays::framesReceived(const FrameBatch &batch)
{
    for (const Frame &frame : batch.frames) {
        const auto values = frame.values();
        for (std::size_t i = 0; i < values.size(); ++i) {
            latest_[i] = values[i];
            pending_.set(i);
        }
    }
    if (!pending_.any())
        return;
    // A quiet line shows the frame at once; the tick then holds back the frames that follow
    // closely, which only store their values until it fires.
    if (!refresh_.isActive()) {
        apply();
        refresh_.start();
    }
}

void IncomingDisplays::tick()
{
    if (!pending_.any())
        return;
    apply();
    refresh_.start();
}

void IncomingDisplays::apply()
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (pending_.test(i))
            showWhole(labels_[i], formatter_.text(latest_[i]));
    }
    pending_.reset();
}

void IncomingDisplays::showWhole(QLabel *label, const QString &text) const
{
    const QFontMetricsF metrics(font_);
    // A framed label indents its text by half an x on the aligned side.
    const qreal room = label->contentsRect().width() - metrics.horizontalAdvance(u'x') / 2 - 1;
    const qreal width = metrics.horizontalAdvance(text);
    QFont font = font_;
    if (width > room && room > 0)
        font.setPointSizeF(std::floor(font_.pointSizeF() * room / width * 10) / 10);
    if (label->font() != font)
        label->setFont(font);
    label->setText(text);
}

} // namespace sdx
