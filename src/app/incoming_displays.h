#pragma once

#include "protocol/frame_format.h"
#include "protocol/received_stream.h"
#include "protocol/value_text.h"

#include <QFont>
#include <QObject>
#include <QTimer>

#include <array>
#include <bitset>

class QLabel;

namespace sdx {

// The incoming displays lblIn0..lblIn9, repainted at screen rate instead of once per frame: a
// fast device sends far more frames than anyone can read, and setting ten labels per frame costs
// most of a core. Every frame stores its values as the latest of their slots; the labels show
// them at once when the line has been quiet, and otherwise on the next tick. Slots a frame does
// not carry keep what they showed, so the labels always end exactly as per-frame updates would
// have left them.
//
// A value that is too wide for its display in the window's font (seven digits, a sign and an
// exponent in a box drawn for a narrower font) is shown in a smaller size instead of being cut,
// since a cut number reads as a different one.
class IncomingDisplays : public QObject, public FrameListener {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 33;

    IncomingDisplays(const std::array<QLabel *, kSlotCount> &labels, QObject *parent = nullptr);

    // Unusable frames (no values) change nothing.
    void framesReceived(const FrameBatch &batch) override;

    // Whether some value waits for the next tick.
    bool pending() const { return pending_.any(); }

private:
    void apply();
    void tick();
    void showWhole(QLabel *label, const QString &text) const;

    std::array<QLabel *, kSlotCount> labels_;
    std::array<float, kSlotCount> latest_{};
    std::bitset<kSlotCount> pending_;
    QTimer refresh_;
    ValueFormatter formatter_;
    QFont font_;
};

} // namespace sdx
