#pragma once

// The panel as the settings file keeps it: the twenty variable names, the ten outgoing texts and
// their ten send ticks, as plain values. The window copies its boxes into one and out of one.
//
// In a bag the panel is forty values, always all of them, in this order:
//   "txtLabel0" .. "txtLabel19"                          texts
//   "txtOut0", "cbxOut0", .. "txtOut9", "cbxOut9"         text, then 16-bit integer 0 or 1
// Reading looks each name up: a name the bag lacks reads as an empty text or unticked, names it
// does not know are ignored, and a known name with the wrong type, a tick other than 0 or 1, or a
// text longer than a box of the window holds, refuses the whole bag. The window's boxes would cut
// such a text short without a word, and the next save would make the loss permanent.

#include "core/result.h"
#include "settings/property_bag.h"

#include <QString>

#include <array>

namespace sdx {

struct PanelSettings {
    static constexpr int kLabels = 20;
    static constexpr int kOutputs = 10;
    // What an edit box of the window holds (QLineEdit's maximum length), in UTF-16 units.
    static constexpr qsizetype kMaxTextLength = 32767;

    std::array<QString, kLabels> txtLabel;
    std::array<QString, kOutputs> txtOut;
    std::array<bool, kOutputs> cbxOut{};

    friend bool operator==(const PanelSettings &, const PanelSettings &) = default;
};

// Whether every text fits a box: at most kMaxTextLength characters.
Status CheckTextLengths(const PanelSettings &settings);

PropertyBag ToPropertyBag(const PanelSettings &settings);
Result<PanelSettings> FromPropertyBag(const PropertyBag &bag);

} // namespace sdx
