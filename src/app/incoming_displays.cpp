#include "incoming_displays.h"

#include <QLabel>

namespace sdx {

IncomingDisplays::IncomingDisplays(const std::array<QLabel *, kSlotCount> &labels, QObject *parent)
    : QObject(parent), labels_(labels)
{
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &IncomingDisplays::tick);
}

void IncomingDisplays::show(const Frame &frame)
{
    if (!frame.usable())
        return;
    const auto values = frame.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        latest_[i] = values[i];
        pending_.set(i);
    }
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
            labels_[i]->setText(formatter_.text(latest_[i]));
    }
    pending_.reset();
}

} // namespace sdx
