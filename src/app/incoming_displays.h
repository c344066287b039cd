#pragma once

#include "accessible_views.h"
#include "protocol/frame_format.h"
#include "protocol/received_stream.h"
#include "protocol/value_text.h"
#include "value_display.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <bitset>
#include <chrono>
#include <deque>

namespace sdx {

// The incoming displays lblIn0..lblIn9, repainted at screen rate instead of once per frame: a
// fast device sends far more frames than anyone can read, and setting ten labels per frame costs
// most of a core. Every frame stores its values as the latest of their slots; the displays show
// them at once when the line has been quiet, and otherwise kRefreshMs after they last changed:
// in the wake-up of a frame that comes then, or, when none does, from a timer a little later
// (kFollowMs), so that a steady stream costs no wake-up of the displays' own. Slots a frame does
// not carry keep what they showed, so the displays always end exactly as per-frame updates would
// have left them.
//
// The ten displays share one text size, so that neighbours never differ. A value too wide for
// its display in that size (seven digits, a sign and an exponent in a box drawn for a narrower
// font) makes all ten smaller at once, since a cut number reads as a different one. They grow
// back only when no value has needed the smaller size for growBackMs, and then to the largest size
// in which every value they show fits: values that keep changing width leave the size alone.
//
// A screen reader is told of changed values a few times a second at most (SpokenChanges).
class IncomingDisplays : public QObject, public FrameListener {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 33;
    static constexpr int kFollowMs = 15;
    static constexpr int kGrowBackMs = 5000;
    // The sizes the displays can take: the window's, and down from it in these steps.
    static constexpr qreal kStepPoints = 0.25;

    IncomingDisplays(const std::array<ValueDisplay *, kSlotCount> &displays,
                     QObject *parent = nullptr, int growBackMs = kGrowBackMs);

    // Unusable frames (no values) change nothing.
    void framesReceived(const FrameBatch &batch) override;

    // The displays from slot first on show their captions again, as before any value came (after
    // a replay, where the line has brought none).
    void showCaptionsFrom(std::size_t first);

    // Whether some value waits for the next tick.
    bool pending() const { return pending_.any(); }
    const SpokenChanges &spokenChanges() const { return spoken_; }

private:
    void apply();
    void tick();
    void growBack();

    const ValueGlyphs &glyphsAt(std::size_t step);
    bool fits(std::size_t slot, const QString &text, std::size_t step);
    bool allFit(const std::array<QString, kSlotCount> &texts, std::size_t step);
    bool isSmallest(std::size_t step);
    // Shows the texts of the chosen displays in the size of the step.
    void show(const std::array<QString, kSlotCount> &texts, std::size_t step,
              std::bitset<kSlotCount> which);

    std::array<ValueDisplay *, kSlotCount> displays_;
    std::array<QString, kSlotCount> captions_;
    std::array<float, kSlotCount> latest_{};
    std::bitset<kSlotCount> pending_;
    // Which displays show a value; the others still show their caption.
    std::bitset<kSlotCount> showsValue_;
    QTimer refresh_;
    std::chrono::steady_clock::time_point shownAt_{};
    QTimer growBack_;
    ValueFormatter formatter_;
    QString decimalPoint_;
    QFont font_;
    // The glyphs of each size, made on first use; step 0 is the window's size.
    std::deque<ValueGlyphs> sizes_;
    std::size_t step_ = 0;
    SpokenChanges spoken_;
};

} // namespace sdx
