#include "incoming_displays.h"

#include <QLocale>

#include <algorithm>

namespace sdx {
namespace {

constexpr std::bitset<kSlotCount> kEveryDisplay{(1ULL << kSlotCount) - 1};

} // namespace

IncomingDisplays::IncomingDisplays(const std::array<ValueDisplay *, kSlotCount> &displays,
                                   QObject *parent, int growBackMs)
    : QObject(parent), displays_(displays), decimalPoint_(QLocale().decimalPoint()),
      font_(displays[0]->font())
{
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs + kFollowMs);
    connect(&refresh_, &QTimer::timeout, this, &IncomingDisplays::tick);
    growBack_.setSingleShot(true);
    growBack_.setInterval(growBackMs);
    connect(&growBack_, &QTimer::timeout, this, &IncomingDisplays::growBack);
    for (std::size_t i = 0; i < kSlotCount; ++i)
        captions_[i] = displays_[i]->text();
}

void IncomingDisplays::showCaptionsFrom(std::size_t first)
{
    for (std::size_t i = first; i < kSlotCount; ++i) {
        pending_.reset(i);
        if (!showsValue_.test(i))
            continue;
        showsValue_.reset(i);
        displays_[i]->showCaption(captions_[i], font_);
        spoken_.changed(displays_[i]);
    }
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
    // A quiet line shows the frame at once; the frames that follow closely only store their
    // values until the refresh is due.
    if (!refresh_.isActive()
        || std::chrono::steady_clock::now() - shownAt_ >= std::chrono::milliseconds(kRefreshMs))
        tick();
}

void IncomingDisplays::tick()
{
    if (!pending_.any())
        return;
    apply();
    shownAt_ = std::chrono::steady_clock::now();
    refresh_.start();
}

// A new value that does not fit shrinks all ten displays at once; one that would not fit a size
// larger than the present one holds the present size for growBackMs more.
void IncomingDisplays::apply()
{
    std::array<QString, kSlotCount> texts;
    bool cut = false;
    bool needsThisSize = false;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (!pending_.test(i)) {
            texts[i] = displays_[i]->text();
            continue;
        }
        texts[i] = formatter_.text(latest_[i]);
        if (!fits(i, texts[i], step_))
            cut = true;
        else if (step_ > 0 && !fits(i, texts[i], step_ - 1))
            needsThisSize = true;
    }
    const std::bitset<kSlotCount> changed = pending_;
    showsValue_ |= pending_;
    pending_.reset();
    if (cut) {
        std::size_t step = step_ + 1;
        while (!allFit(texts, step) && !isSmallest(step))
            ++step;
        show(texts, step, kEveryDisplay);
        growBack_.start();
        return;
    }
    if (needsThisSize)
        growBack_.start();
    show(texts, step_, changed);
}

void IncomingDisplays::growBack()
{
    // A value waiting for the tick may need the present size still.
    if (pending_.any())
        apply();
    if (growBack_.isActive())
        return;
    std::array<QString, kSlotCount> texts;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        texts[i] = displays_[i]->text();
    std::size_t step = 0;
    while (step < step_ && !allFit(texts, step))
        ++step;
    if (step < step_)
        show(texts, step, kEveryDisplay);
    if (step_ > 0)
        growBack_.start();
}

const ValueGlyphs &IncomingDisplays::glyphsAt(std::size_t step)
{
    while (sizes_.size() <= step) {
        QFont font = font_;
        const auto smaller = static_cast<qreal>(sizes_.size()) * kStepPoints;
        if (font_.pointSizeF() > 0)
            font.setPointSizeF(std::max(1.0, font_.pointSizeF() - smaller));
        else
            font.setPixelSize(std::max(1, font_.pixelSize() - static_cast<int>(sizes_.size())));
        sizes_.emplace_back(font, decimalPoint_);
    }
    return sizes_[step];
}

bool IncomingDisplays::fits(std::size_t slot, const QString &text, std::size_t step)
{
    const ValueGlyphs &glyphs = glyphsAt(step);
    return glyphs.width(text) <= displays_[slot]->room(glyphs);
}

// Captions are left out: the window is laid out so that they fit in its own size.
bool IncomingDisplays::allFit(const std::array<QString, kSlotCount> &texts, std::size_t step)
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (showsValue_.test(i) && !fits(i, texts[i], step))
            return false;
    }
    return true;
}

// The size in which the widest value text fits every display, or the smallest font there is.
bool IncomingDisplays::isSmallest(std::size_t step)
{
    const ValueGlyphs &glyphs = glyphsAt(step);
    const QFont &font = glyphs.font();
    if (font.pointSizeF() > 0 ? font.pointSizeF() <= 1.0 : font.pixelSize() <= 1)
        return true;
    return std::all_of(displays_.begin(), displays_.end(), [&](const ValueDisplay *display) {
        return glyphs.widestValue() <= display->room(glyphs);
    });
}

void IncomingDisplays::show(const std::array<QString, kSlotCount> &texts, std::size_t step,
                            std::bitset<kSlotCount> which)
{
    step_ = step;
    const ValueGlyphs &glyphs = glyphsAt(step);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (which.test(i)) {
            displays_[i]->showText(texts[i], glyphs);
            spoken_.changed(displays_[i]);
        }
    }
}

} // namespace sdx
